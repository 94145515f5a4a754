/*
 * Runs the program as one copy per support folder and passes package paths between copies over a
 * local socket. run() answers help and version, makes the arguments absolute and tries handOver();
 * when a running copy takes them, the process ends before a window is built. Otherwise it builds
 * the model and window, and listen() lets later starts arrive in receive(). Paths from the command
 * line, the window and the socket meet in enqueueImports(). Sender and listener find each other
 * because both compute instanceAddress() from the same folder.
 */
#include "ZentropeApp.h"

#include "previews/media/MediaFramework.h"

#include "ContentView.h"
#include "NotificationSound.h"

#include "model/AppModel.h"
#include "model/AppPaths.h"
#include "model/AppServices.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

namespace {

constexpr int handOverTimeoutMs = 2000;
// A hand-over is a short list of paths; anything longer is not one.
constexpr qint64 maxMessageBytes = 1024 * 1024;

} // namespace

ZentropeApp::ZentropeApp()
    : m_services(std::make_unique<AppServices>()), m_sound(std::make_unique<NotificationSound>()),
      m_model(std::make_unique<AppModel>(*m_services))
{
    m_window = std::make_unique<MainWindow>(m_model.get());
    // The handler reaches the model through this, so the window has to go before the model does;
    // the destructor keeps that order.
    m_window->setImportHandler([this](const QStringList &paths) { enqueueImports(paths); });
    connect(m_model.get(), &AppModel::downloadFinished, m_sound.get(), &NotificationSound::play);
}

ZentropeApp::~ZentropeApp()
{
    // Null until listen() has got past its probe. Closing first keeps new connections out of
    // receive() while the window and model go.
    if (m_server)
        m_server->close();
    // The window goes before the model it shows; the model then stops its running operation.
    m_window.reset();
    m_model.reset();
}

void ZentropeApp::configure()
{
    QApplication::setOrganizationName(QStringLiteral("Zentrope"));
    QApplication::setApplicationName(QStringLiteral("Zentrope"));
    QApplication::setApplicationDisplayName(QStringLiteral("IPA Quorval"));
    QApplication::setApplicationVersion(QStringLiteral(ZENTROPE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("zentrope"));
    QIcon icon(QStringLiteral(":/zentrope/zentrope.svg"));
    QApplication::setWindowIcon(icon.isNull() ? QIcon::fromTheme(QStringLiteral("zentrope")) : icon);
    // One style everywhere, so that the drawn cards, capsules and chips sit on the controls they were
    // drawn for.
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    // Read after the style is set, because "light" asks the current style for its standard
    // palette. Case does not matter; an unset or other value leaves the palette as it is.
    const QString scheme = qEnvironmentVariable("ZENTROPE_COLOR_SCHEME").toLower();
    if (scheme == QLatin1String("dark"))
        QApplication::setPalette(darkPalette());
    else if (scheme == QLatin1String("light"))
        QApplication::setPalette(QApplication::style()->standardPalette());
}

QPalette ZentropeApp::darkPalette()
{
    QPalette palette;
    const QColor window(0x2b, 0x2b, 0x2d);
    const QColor base(0x1e, 0x1e, 0x20);
    const QColor text(0xec, 0xec, 0xee);
    const QColor accent(0x3d, 0x84, 0xf7);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x8e));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::Mid, QColor(0x44, 0x44, 0x46));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent.lighter(120));
    // The two-argument setColor() calls above fill the disabled group too, so the greyed colours
    // must come after them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x72));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x33, 0x33, 0x35));
    return palette;
}

QString ZentropeApp::instanceAddress()
{
    // One copy per support folder: a demonstration with a folder of its own runs beside the real one.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // The first 16 of the 64 hex digits tell folders apart and keep the path short, since Unix
    // limits a socket path to roughly a hundred bytes.
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(AppPaths::support()), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return folder + QStringLiteral("/zentrope-") + QString::fromLatin1(key) + QStringLiteral(".socket");
}

bool ZentropeApp::handOver(const QStringList &paths)
{
    QLocalSocket socket;
    socket.connectToServer(instanceAddress());
    if (!socket.waitForConnected(handOverTimeoutMs))
        return false;
    // One line per message: a compact JSON array and a line feed, for example ["/tmp/a.ipa"]. JSON
    // escapes line feeds inside strings, so the final one marks the end without doubt. An empty
    // list goes out as [] and still brings the running copy forward.
    socket.write(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact));
    socket.write("\n");
    if (!socket.waitForBytesWritten(handOverTimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(handOverTimeoutMs);
    return true;
}

bool ZentropeApp::listen()
{
    const QString address = instanceAddress();
    // Listening would take the address over from a running copy (the socket is put in place by a
    // rename), so ask first whether one answers; a socket left by a copy that crashed answers nobody.
    {
        // The probe writes nothing, so a running copy sees a connection without a line and imports
        // nothing.
        QLocalSocket probe;
        probe.connectToServer(address);
        if (probe.waitForConnected(500))
            return false;
    }
    QLocalServer::removeServer(address);
    m_server = new QLocalServer(this);
    // Only this user may connect; the runtime folder is private to the user as well.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(address))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &ZentropeApp::receive);
    return true;
}

void ZentropeApp::receive()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A message can arrive in pieces, so this runs again for each and returns until the line
        // feed is there.
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (socket->bytesAvailable() > maxMessageBytes) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(maxMessageBytes);
            socket->disconnectFromServer();
            // A line that is not a JSON array yields no paths, and the window just comes forward.
            // Relative paths are dropped, as they would resolve against this process's folder, not
            // the sender's.
            QStringList paths;
            for (const QJsonValue &value : QJsonDocument::fromJson(line).array())
                if (value.isString() && QFileInfo(value.toString()).isAbsolute())
                    paths.append(value.toString());
            m_window->bringForward();
            enqueueImports(paths);
        });
    }
}

void ZentropeApp::enqueueImports(const QStringList &paths)
{
    for (const QString &path : paths)
        m_model->importIPA(QUrl::fromLocalFile(path));
}

QStringList ZentropeApp::pendingImports() const
{
    return m_model->pendingImports();
}

namespace {

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Inspects iOS application packages without running them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("ipa"), QStringLiteral("Packages to import."),
                                 QStringLiteral("[ipa\u2026]"));
}

} // namespace

int ZentropeApp::run(int argc, char **argv)
{
    // Help and version are answered without a display.
    for (int index = 1; index < argc; ++index) {
        // These exact spellings count at any position. QCoreApplication needs no display, unlike
        // the QApplication below.
        const QByteArray argument(argv[index]);
        if (argument == "--help" || argument == "-h" || argument == "--version" || argument == "-v") {
            QCoreApplication core(argc, argv);
            QCoreApplication::setApplicationName(QStringLiteral("zentrope"));
            QCoreApplication::setApplicationVersion(QStringLiteral(ZENTROPE_VERSION));
            QCommandLineParser parser;
            describe(parser);
            parser.process(core); // prints and exits
            return 0;
        }
    }

    QApplication application(argc, argv);
    configure();
    QCommandLineParser parser;
    describe(parser);
    parser.process(application);
    QStringList paths;
    for (const QString &argument : parser.positionalArguments()) {
        // file:// addresses come from file managers; everything else is a path.
        const QUrl url(argument);
        paths.append(QFileInfo(url.isLocalFile() ? url.toLocalFile() : argument).absoluteFilePath());
    }

    if (handOver(paths))
        return 0;

    // Declared after the QApplication and so destroyed before it, as widgets must not outlive the
    // application object.
    ZentropeApp app;
    app.listen();
    // The media framework starts while the user looks at the window, not when a media file is chosen.
    MediaFramework::prepareInBackground(&app);
    app.window()->show();
    app.enqueueImports(paths);
    return application.exec();
}
