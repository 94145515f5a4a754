#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

// Keeps a preview test away from the user's session: a private data folder, no session bus (so nothing
// reaches a real file manager or desktop portal) and no tools from PATH. Call from initMain(), before
// the application object exists.
inline void isolatePreviewTest()
{
    static QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(home.filePath(QStringLiteral("no-bus"))));
    qputenv("PATH", "/nonexistent");
}
