/*
 * Serves canned HTTP answers from a worker thread. The constructor and destructor run their socket
 * work there through m_context and block until it is done. Each complete request is parsed on that
 * thread and passed to answer(), which records it and calls the handler. The mutex guards the
 * handler and the recorded list, which the test's thread also uses.
 */
#include "StoreServer.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

// The first match wins when a name was sent twice; a missing name gives a null string.
QString StoreServer::Request::parameter(const QString &name) const
{
    for (const auto &[key, value] : parameters)
        if (key == name)
            return value;
    return QString();
}

StoreServer::StoreServer(quint16 port) : m_thread(std::make_unique<QThread>())
{
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    // Creates the server on the thread whose event loop will drive it. Blocking means m_port is
    // set before the constructor returns, so url() can read it without the lock.
    QMetaObject::invokeMethod(
        m_context,
        [this, port] {
            m_server = new QTcpServer;
            m_server->listen(QHostAddress::LocalHost, port);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
                while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                    // Shared by the calls of one connection's readyRead slot, since a request may
                    // arrive in several pieces.
                    auto buffer = std::make_shared<QByteArray>();
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                        buffer->append(socket->readAll());
                        const qsizetype end = buffer->indexOf("\r\n\r\n");
                        // The blank line that ends the headers has not arrived yet; wait for more
                        // data.
                        if (end < 0)
                            return;
                        // "GET /a?b=c HTTP/1.1" splits into three parts, and value(1) is "/a?b=c".
                        // A malformed line without a second part gives an empty target, not an
                        // out-of-range access.
                        const QList<QByteArray> requestLine =
                            buffer->left(buffer->indexOf("\r\n")).split(' ');
                        Request request;
                        const QUrl target(QString::fromLatin1(requestLine.value(1)));
                        request.path = target.path();
                        for (const auto &[key, value] : QUrlQuery(target).queryItems(QUrl::FullyDecoded))
                            request.parameters.append({key, value});
                        const Response response = answer(request);
                        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
                        head += "Content-Type: " + response.contentType + "\r\n";
                        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
                        head += "Connection: close\r\n\r\n";
                        socket->write(head + response.body);
                        // Closes only after the pending response bytes have been written.
                        socket->disconnectFromHost();
                    });
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

StoreServer::~StoreServer()
{
    // Sockets belong to the worker thread, so they are deleted there while its event loop still
    // runs; quitting first would leave this blocking call waiting forever.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_server;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

QUrl StoreServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void StoreServer::setHandler(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
}

QList<StoreServer::Request> StoreServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void StoreServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

StoreServer::Response StoreServer::answer(const Request &request)
{
    // The handler is copied under the lock but called outside it, so it may itself call
    // setHandler() or requests() without deadlock. It runs on the server's thread.
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
        handler = m_handler;
    }
    if (!handler)
        return {404, "{}"};
    return handler(request);
}
