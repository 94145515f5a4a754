#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkReply;

// Icons of store results, fetched from web addresses without blocking: requests run on the owner's
// thread, images are decoded on a worker, and everything still in flight is dropped with the object, so
// closing a window never waits for a slow server. Decoded icons are kept process-wide, so that rows built
// again for new results show them at once; an address that gave no image is asked again next time.
class RemoteIcons : public QObject {
    Q_OBJECT

public:
    // Decoded icons are scaled down to at most `keepSide` pixels square.
    explicit RemoteIcons(int keepSide, QObject *parent = nullptr);
    ~RemoteIcons() override;

    // Calls `done` on this object's thread with the icon of `url`, or a null image when the address is
    // not a web address, the answer fails or does not decode: at once when the icon has been decoded
    // before. Nothing is called once `receiver` is gone. Requests for the same address share one fetch.
    void fetch(const QUrl &url, QObject *receiver, std::function<void(const QImage &)> done);

    // Largest answer read for one icon.
    static constexpr qint64 maxBytes = 8 * 1024 * 1024;
    // Decoded icons kept at most before the cache starts over.
    static constexpr qsizetype maxCached = 200;

private:
    struct Waiter {
        QPointer<QObject> receiver;
        std::function<void(const QImage &)> done;
    };
    void answer(const QUrl &url, const QImage &image);
    void received(const QUrl &url, QNetworkReply *reply);

    int m_keepSide;
    QNetworkAccessManager m_network;
    QHash<QUrl, QList<Waiter>> m_waiting;
    QList<QNetworkReply *> m_replies;
};
