#include "TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Isolation {
    QByteArray root;
    quint16 closedPort = 0;
};

Isolation &isolation()
{
    static Isolation state;
    return state;
}

// A port of the loopback interface that refuses connections: bound by this process and never listened
// on, so nothing else can take it while the tests run.
quint16 reserveClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return 1;
    }
    return ntohs(address.sin_port); // the descriptor stays open for the life of the process
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

// Plain system calls: this runs after main(), when Qt's own globals may be gone.
void removeRoot()
{
    if (!isolation().root.isEmpty())
        ::nftw(isolation().root.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void isolate()
{
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    QByteArray pattern = base + "/zentrope-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("zentrope tests: cannot create a private folder");
        std::abort(); // a test without isolation could touch the user's own data
    }
    Isolation &state = isolation();
    state.root = pattern;
    std::atexit(removeRoot);

    const auto folder = [&](const char *name) {
        const QByteArray path = state.root + '/' + name;
        QDir().mkpath(QFile::decodeName(path));
        QFile::setPermissions(QFile::decodeName(path),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    qputenv("HOME", folder("home"));
    qputenv("XDG_DATA_HOME", folder("data"));
    qputenv("XDG_CONFIG_HOME", folder("config"));
    qputenv("XDG_CACHE_HOME", folder("cache"));
    qputenv("XDG_STATE_HOME", folder("state"));
    qputenv("XDG_RUNTIME_DIR", folder("runtime"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + state.root + "/no-session-bus");
    qputenv("PATH", "/usr/bin:/bin");
    qputenv("ZENTROPE_IPATOOL", state.root + "/no-ipatool");
    state.closedPort = reserveClosedPort();
    qputenv("ZENTROPE_STORE_URL", TestEnvironment::closedStoreUrl().toString().toUtf8());
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(isolate)

namespace TestEnvironment {

QString root()
{
    return QFile::decodeName(isolation().root);
}

QUrl closedStoreUrl()
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(isolation().closedPort));
}

std::unique_ptr<QTemporaryDir> freshDataFolder()
{
    auto folder = std::make_unique<QTemporaryDir>(root() + QStringLiteral("/data-XXXXXX"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder->path()));
    return folder;
}

} // namespace TestEnvironment
