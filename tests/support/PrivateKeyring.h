#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A D-Bus session bus of its own with an unlocked GNOME keyring on it, for tests of the credential store.
// Start it before anything talks to the session bus: the test process's DBUS_SESSION_BUS_ADDRESS (and
// HOME and XDG folders for the keyring's files) point at it from then on.
class PrivateKeyring {
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();

    // False (with `error` set) when the packages are missing or the daemons do not come up.
    bool start(QString *error);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};
