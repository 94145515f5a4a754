#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QThread;
class QTcpServer;

// A small HTTP server on 127.0.0.1 for tests of the store client: it answers every GET through a handler
// and records each request. It runs on a thread of its own, so a test may block its main thread while
// the code under test talks to it.
class StoreServer {
public:
    struct Request {
        QString path;
        QList<std::pair<QString, QString>> parameters; // decoded, in the order sent
        QString parameter(const QString &name) const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    using Handler = std::function<Response(const Request &)>;

    // Listens on `port` of 127.0.0.1, or on any free port for 0.
    explicit StoreServer(quint16 port = 0);
    ~StoreServer();

    QUrl url() const;
    void setHandler(Handler handler);
    QList<Request> requests() const;
    void clearRequests();

private:
    Response answer(const Request &request);

    std::unique_ptr<QThread> m_thread;
    QObject *m_context = nullptr;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    Handler m_handler;
    QList<Request> m_requests;
};
