/*
 * Fetches icons over the network, decodes them on a worker and hands them to whoever asked. An
 * address passes from fetch to received, through the decoding job, to answer, which empties its
 * list of waiters. That list exists from the first request until the answer, so it also marks the
 * address as under way.
 */
#include "RemoteIcons.h"

#include "formats/ImageDecoder.h"
#include "platform/BackgroundJob.h"
#include "store/ITunesClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

constexpr int transferTimeoutMs = 30000;

// Decoded icons by address; used on the UI thread only.
QHash<QUrl, QImage> &iconCache()
{
    static QHash<QUrl, QImage> cache;
    return cache;
}

} // namespace

RemoteIcons::RemoteIcons(int keepSide, QObject *parent) : QObject(parent), m_keepSide(keepSide) {}

RemoteIcons::~RemoteIcons()
{
    // Aborting emits `finished`; the waiters must not hear of it.
    m_waiting.clear();
    const QList<QNetworkReply *> replies = std::exchange(m_replies, {});
    for (QNetworkReply *reply : replies) {
        // Disconnected before the abort, so that received does not run on a half-destroyed object.
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
}

void RemoteIcons::fetch(const QUrl &url, QObject *receiver, std::function<void(const QImage &)> done)
{
    const auto cached = iconCache().constFind(url);
    if (cached != iconCache().cend()) {
        done(*cached);
        return;
    }
    if (!ITunesClient::isWebAddress(url)) {
        done(QImage());
        return;
    }
    // Checked before the append, since operator[] creates the entry. A request that arrives during
    // decoding joins the list too.
    const bool started = m_waiting.contains(url);
    m_waiting[url].append(Waiter{receiver, std::move(done)});
    if (started)
        return;

    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = m_network.get(request);
    m_replies.append(reply);
    // `total` is -1 while the length is unknown, so the bytes received are checked as well.
    // Aborting emits `finished`, and the waiters get a null image.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, url, reply] { received(url, reply); });
}

void RemoteIcons::received(const QUrl &url, QNetworkReply *reply)
{
    m_replies.removeOne(reply);
    reply->deleteLater();
    // Zero when the reply carries no HTTP status; the error alone then decides.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || (status != 0 && (status < 200 || status > 299))) {
        answer(url, QImage());
        return;
    }
    // One byte beyond the limit tells a full answer from an oversized one: 8388608 bytes pass,
    // 8388609 do not.
    const QByteArray bytes = reply->read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
        answer(url, QImage());
        return;
    }

    // Decoding may be slow for a large picture: a worker does it, and the answer is dropped with this object.
    const int keep = m_keepSide;
    BackgroundJob::start(
        this,
        [bytes, keep] {
            QImage image = ImageDecoder::decode(bytes);
            // Both sides become `keep`: with 64, a 256 by 128 picture turns into 64 by 64, while a
            // 48 by 48 one stays as it is.
            if (image.width() > keep || image.height() > keep)
                image = image.scaled(keep, keep, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return image;
        },
        [this, url](const QImage &image) { answer(url, image); });
}

void RemoteIcons::answer(const QUrl &url, const QImage &image)
{
    if (!image.isNull()) {
        QHash<QUrl, QImage> &cache = iconCache();
        if (cache.size() >= maxCached)
            cache.clear();
        cache.insert(url, image);
    }
    // Taken out before the calls, so a callback that fetches the same address again starts a new
    // entry instead of changing this list.
    const QList<Waiter> waiters = m_waiting.take(url);
    for (const Waiter &waiter : waiters)
        if (waiter.receiver)
            waiter.done(image);
}
