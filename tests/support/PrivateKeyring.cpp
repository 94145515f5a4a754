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

    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    qunsetenv("DISPLAY");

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
    return true;
}
