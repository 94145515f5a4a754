#include "PrivateKeyring.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

// Whether the keyring owns the Secret Service's name on the session bus (asked without starting it).
bool secretsServiceAnswers()
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    return ask.waitForFinished(5000) && ask.exitCode() == 0 &&
           ask.readAllStandardOutput().contains("boolean true");
}

} // namespace

PrivateKeyring::~PrivateKeyring() = default;

bool PrivateKeyring::start(QString *error)
{
    const QString busDaemon = QStandardPaths::findExecutable("dbus-daemon");
    const QString keyringDaemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
    if (busDaemon.isEmpty() || keyringDaemon.isEmpty()) {
        *error = "dbus-daemon or gnome-keyring-daemon is not installed";
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    const QString home = m_dir->filePath("home");
    const QString runtime = m_dir->filePath("run");
    QDir().mkpath(home + "/data");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString address = "unix:path=" + runtime + "/bus";

    // Set before the bus starts: a keyring daemon the bus starts on demand inherits the bus's environment,
    // and only with the same runtime folder does it find the unlocked one instead of asking for a password.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + "/cache"));
    qunsetenv("DISPLAY");

    // The bus must outlive this process: the keyring client library raises SIGTERM in a process whose
    // session bus goes away. A detached watcher ends the bus once this process has gone.
    const QString script = QString("\"$0\" --session --nofork --nopidfile --address=\"$1\" & bus=$!; "
                                   "while kill -0 %1 2>/dev/null; do sleep 0.2; done; kill $bus")
                               .arg(QCoreApplication::applicationPid());
    if (!QProcess::startDetached("/bin/sh", {"-c", script, busDaemon, address})) {
        *error = "the private session bus did not start";
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(runtime + "/bus") && !deadline.hasExpired())
        QThread::msleep(20);
    if (!QFileInfo::exists(runtime + "/bus")) {
        *error = "the private session bus did not come up";
        return false;
    }

    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QProcess keyring;
    keyring.setProgram(keyringDaemon);
    keyring.setArguments({"--unlock", "--components=secrets"});
    // Its own session and process group: whatever the daemon signals when it leaves must not reach us.
    keyring.setChildProcessModifier([] { ::setsid(); });
    keyring.start();
    keyring.write("zentrope-test");
    keyring.closeWriteChannel();
    if (!keyring.waitForFinished(15000) || keyring.exitCode() != 0) {
        *error = "gnome-keyring-daemon did not start: " + QString::fromUtf8(keyring.readAllStandardError());
        return false;
    }
    // The daemon claims its name on the bus after the starter has returned; a client that asks before
    // would have the bus start a second, locked daemon.
    QDeadlineTimer claimed(15000);
    while (!secretsServiceAnswers()) {
        if (claimed.hasExpired()) {
            *error = "the unlocked keyring did not appear on the private bus";
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}
