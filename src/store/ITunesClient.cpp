#include "ITunesClient.h"

#include "formats/Json.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>
#include <limits>

namespace ITunesClient {

namespace {

// The platform client that the original design relies on gives up on a request after 60 seconds without
// progress; ours does the same rather than waiting for ever on a stalled connection.
constexpr int transferTimeoutMs = 60000;
// No catalogue answer comes near this; a larger body is not an answer of the service.
constexpr qint64 maxBodyBytes = 64 * 1024 * 1024;
// How often a request looks for a stop while it waits.
constexpr int stopCheckMs = 100;
// Spreads the ids of a long list over several requests, since they all travel in the URL's query.
constexpr qsizetype enrichBatchSize = 150;

QUrl endpoint(const QString &path, const QList<std::pair<QString, QString>> &parameters)
{
    QUrl url = baseURL();
    QString base = url.path();
    // Paths passed in begin with a slash, so a base path of "/api/" plus "/search" becomes
    // "/api/search" and not "/api//search".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    QUrlQuery query;
    // Encoded before QUrlQuery sees them, because it leaves a plus sign as it is and servers
    // commonly read that as a space. A term of "c++ & co" goes in as "c%2B%2B%20%26%20co".
    for (const auto &[name, value] : parameters)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// One GET on the calling thread's own event loop, ended early when its job stops.
Expected<QByteArray> get(const QUrl &url, const StopToken &stop)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    bool tooLarge = false;
    // Counts the bytes as they arrive, so the limit holds even when the server announces no
    // length. The abort finishes the reply, which also ends the loop below.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64) {
        if (received > maxBodyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Closing the program ends the request instead of waiting for a slow server.
    bool stopped = stop.shouldStop();
    // A stop that came before the call ends the request here, without waiting for the first timer
    // tick.
    if (stopped)
        reply->abort();
    QTimer stopCheck;
    stopCheck.setInterval(stopCheckMs);
    QObject::connect(&stopCheck, &QTimer::timeout, reply, [&] {
        // The flag keeps abort() from being called twice and records why the reply ended.
        if (stop.shouldStop() && !stopped) {
            stopped = true;
            reply->abort();
        }
    });
    // An abort above has already emitted finished(), and a quit() sent before exec() has no
    // effect; entering the loop then would wait for a signal that is already gone.
    if (!reply->isFinished()) {
        stopCheck.start();
        loop.exec();
    }
    // Deletion is deferred, so the reply can still be read below. It is also a child of the
    // manager and goes with it on return.
    reply->deleteLater();
    // Both flags are tested before reply->error(), because abort() sets a cancel error of its own.
    // Without them a stop would look like a network failure or, once a status had arrived, a
    // cut-off body would pass as an answer.
    if (tooLarge)
        return AppError{QStringLiteral("Network"), 0, QStringLiteral("The store's answer is too large.")};
    if (stopped)
        return AppError::stopped();
    // Only transport failures count; an HTTP error status still carries a body to read.
    if (reply->error() != QNetworkReply::NoError &&
        !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return AppError{QStringLiteral("Network"), int(reply->error()), reply->errorString()};
    return reply->readAll();
}

// Accepts the size as a JSON number or as a string of digits: 1048576.9 and "1048576" both give
// 1048576, while "12 MB", null or a missing key give no size.
std::optional<qint64> sizeFrom(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The bounds lie just inside the range of qint64, about 9.22e18; converting a double
        // beyond that range is undefined behaviour.
        if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18)
            return std::nullopt;
        return static_cast<qint64>(std::trunc(number));
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    bool ok = false;
    const qint64 size = text.toLongLong(&ok, 10);
    // toLongLong forgives surrounding spaces and a plus sign; a decimal integer has neither.
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace() || text.front() == '+')
        return std::nullopt;
    return size;
}

std::optional<QUrl> urlFrom(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    // Only web addresses: an answer must not make the program read a local file as an icon.
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!isWebAddress(url))
        return std::nullopt;
    return url;
}

StoreApp appFrom(const QJsonObject &object)
{
    StoreApp app;
    app.bundleId = object.value(QLatin1String("bundleId")).toString();
    // An id of 0 stands for "none"; enrich() asks only for ids above 0.
    app.id = Json::integer(object.value(QLatin1String("trackId"))).value_or(0);
    const QJsonValue name = object.value(QLatin1String("trackName"));
    app.name = name.isString() ? name.toString() : app.bundleId;
    app.version = object.value(QLatin1String("version")).toString();
    app.price = object.value(QLatin1String("price")).toDouble(0.0);
    app.sizeBytes = sizeFrom(object.value(QLatin1String("fileSizeBytes")));
    app.iconURL = urlFrom(object.value(QLatin1String("artworkUrl100")));
    // The smaller picture is used only when the key of the larger one is absent. A key that is
    // present with an unusable value leaves the app without an icon.
    if (!object.contains(QLatin1String("artworkUrl100")))
        app.iconURL = urlFrom(object.value(QLatin1String("artworkUrl60")));
    return app;
}

// The objects of the "results" array, when the answer is an object that has one.
std::optional<QJsonArray> resultsOf(const QJsonValue &answer)
{
    if (!answer.isObject())
        return std::nullopt;
    const QJsonValue results = answer.toObject().value(QLatin1String("results"));
    if (!results.isArray())
        return std::nullopt;
    return results.toArray();
}

} // namespace

// Read from the environment again for each URL built. The override must be an absolute URL:
// "store/api" is valid to QUrl but has no scheme, so the default is used.
QUrl baseURL()
{
    const QByteArray overridden = qgetenv("ZENTROPE_STORE_URL");
    if (!overridden.isEmpty()) {
        const QUrl url(QString::fromUtf8(overridden), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            return url;
    }
    return QUrl(QStringLiteral("https://itunes.apple.com"));
}

// The order matters, as enrich() and artwork() turn to the second country only for what the first
// did not give. A German locale yields "us" and "de"; a US or C locale yields just "us".
QStringList countries(const QLocale &locale)
{
    QStringList list{QStringLiteral("us")};
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory)
        return list;
    const QString region = QLocale::territoryToCode(locale.territory()).toLower();
    if (!region.isEmpty() && region != QLatin1String("us"))
        list.append(region);
    return list;
}

QUrl queryURL(const QString &term)
{
    return endpoint(QStringLiteral("/search"), {{QStringLiteral("term"), term},
                                                {QStringLiteral("entity"), QStringLiteral("software")},
                                                {QStringLiteral("limit"), QStringLiteral("20")},
                                                {QStringLiteral("country"), QStringLiteral("us")}});
}

QUrl lookupURL(const QString &bundleId)
{
    return endpoint(QStringLiteral("/lookup"), {{QStringLiteral("bundleId"), bundleId},
                                                {QStringLiteral("country"), QStringLiteral("us")},
                                                {QStringLiteral("entity"), QStringLiteral("software")}});
}

QUrl batchLookupURL(const QList<qint64> &ids, const QString &country)
{
    QStringList texts;
    for (qint64 id : ids)
        texts.append(QString::number(id));
    return endpoint(QStringLiteral("/lookup"), {{QStringLiteral("id"), texts.join(QLatin1Char(','))},
                                                {QStringLiteral("country"), country},
                                                {QStringLiteral("entity"), QStringLiteral("software")}});
}

QUrl artworkLookupURL(const QString &bundleId, const QString &country)
{
    return endpoint(QStringLiteral("/lookup"),
                    {{QStringLiteral("bundleId"), bundleId}, {QStringLiteral("country"), country}});
}

// An answer without a "results" array gives an empty list, just like a search with no match.
// Entries that are not objects or have no text bundleId are dropped one by one, and the others
// keep their order.
QList<StoreApp> parseResults(const QJsonValue &answer)
{
    QList<StoreApp> apps;
    const std::optional<QJsonArray> results = resultsOf(answer);
    if (!results)
        return apps;
    for (const QJsonValue &item : *results) {
        if (!item.isObject())
            continue;
        const QJsonObject object = item.toObject();
        if (!object.value(QLatin1String("bundleId")).isString())
            continue;
        apps.append(appFrom(object));
    }
    return apps;
}

// Fails only when the transfer fails or the body is not JSON; readable JSON of another shape
// counts as no results.
Expected<QList<StoreApp>> fetch(const QUrl &url, const StopToken &stop)
{
    Expected<QByteArray> body = get(url, stop);
    if (!body)
        return body.error();
    QString error;
    const std::optional<QJsonValue> answer = Json::parse(*body, &error);
    if (!answer)
        return AppError{QStringLiteral("JSON"), 0,
                        QStringLiteral("The store's answer could not be read: %1").arg(error)};
    return parseResults(*answer);
}

Expected<QList<StoreApp>> search(const QString &term, const StopToken &stop)
{
    const QString trimmed = term.trimmed();
    if (trimmed.isEmpty())
        return QList<StoreApp>();
    // A dot is taken as the mark of a bundle id: "com.example.app" goes to the exact lookup,
    // "photo editor" to the text search.
    if (trimmed.contains(QLatin1Char('.')))
        return fetch(lookupURL(trimmed), stop);
    return fetch(queryURL(trimmed), stop);
}

// Returns the same apps in the same order. Lookup failures are not reported; the apps concerned
// simply come back as they were.
QList<StoreApp> enrich(const QList<StoreApp> &apps, const QLocale &locale, const StopToken &stop)
{
    // Holds the ids still without an answer. It gives quick membership tests, while the list
    // beside it supplies the order, which a QSet does not keep.
    QSet<qint64> remaining;
    QList<qint64> order; // first-seen order, so batches are reproducible
    for (const StoreApp &app : apps) {
        if (!app.iconURL && app.id > 0 && !remaining.contains(app.id)) {
            remaining.insert(app.id);
            order.append(app.id);
        }
    }
    if (remaining.isEmpty())
        return apps;

    QHash<qint64, StoreApp> found;
    for (const QString &country : countries(locale)) {
        QList<qint64> ids;
        // Asks this country only for what is still open: if ids 1, 2 and 3 are wanted and the
        // first country returns 1 and 3, the second is asked for 2 alone.
        for (qint64 id : order)
            if (remaining.contains(id))
                ids.append(id);
        if (ids.isEmpty())
            continue;
        for (const QList<qint64> &piece : chunked(ids, enrichBatchSize)) {
            const Expected<QList<StoreApp>> results = fetch(batchLookupURL(piece, country), stop);
            // The ids of a failed batch stay in remaining, so the next country tries them again.
            if (!results)
                continue;
            for (const StoreApp &result : *results) {
                found.insert(result.id, result);
                remaining.remove(result.id);
            }
        }
    }

    QList<StoreApp> enriched;
    enriched.reserve(apps.size());
    // Works on a copy, leaving the caller's list untouched. Apps that share an id were looked up
    // once, and each of them gets the result here.
    for (StoreApp app : apps) {
        if (!app.iconURL) {
            const auto hit = found.constFind(app.id);
            if (hit != found.constEnd()) {
                app.iconURL = hit->iconURL;
                // A size the app already has is kept; the looked-up one only fills a gap.
                if (!app.sizeBytes)
                    app.sizeBytes = hit->sizeBytes;
            }
        }
        enriched.append(app);
    }
    return enriched;
}

// Makes up to two requests per country, the lookup and then the picture it names. A failure at
// either step moves on to the next country, and nullopt means that none gave a picture.
std::optional<QByteArray> artwork(const QString &bundleId, const QLocale &locale, const StopToken &stop)
{
    for (const QString &country : countries(locale)) {
        // get() reports a stop as an error, which the loop below treats like any other failure;
        // this check keeps it from starting on another country.
        if (stop.shouldStop())
            return std::nullopt;
        const Expected<QByteArray> body = get(artworkLookupURL(bundleId, country), stop);
        if (!body)
            continue;
        const std::optional<QJsonValue> answer = Json::parse(*body);
        if (!answer)
            continue;
        const std::optional<QJsonArray> results = resultsOf(*answer);
        if (!results || results->isEmpty() || !results->first().isObject())
            continue;
        const QJsonObject first = results->first().toObject();
        const QJsonValue art = first.contains(QLatin1String("artworkUrl512"))
                                   ? first.value(QLatin1String("artworkUrl512"))
                                   : first.value(QLatin1String("artworkUrl100"));
        const std::optional<QUrl> url = urlFrom(art);
        if (!url)
            continue;
        const Expected<QByteArray> image = get(*url, stop);
        if (image)
            return *image;
    }
    return std::nullopt;
}

// The scheme passes in upper or lower case. A file path, a data URL and a relative address without
// a scheme all give false.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

} // namespace ITunesClient
