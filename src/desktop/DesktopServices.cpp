/*
 * Connects the program to the desktop: icons from the theme, showing a file in the file manager,
 * opening it with its default application, and copying text. Opening runs through whyNotOpen,
 * which looks at the file on disk, and whyNotOpenContent, which judges name, first bytes and the
 * executable mark; only when neither gives a reason is the path handed over. Icon lookups share
 * one cache and call prepareIconTheme before asking the theme. Showing a file asks over D-Bus and
 * falls back to opening its folder.
 */
#include "desktop/DesktopServices.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace DesktopServices {

namespace {

// How long the file manager may take to answer before its folder is opened instead.
constexpr int showItemsTimeoutMs = 1500;

// Input shorter than the magic, empty input included, does not match. The cast keeps bytes from
// 0x80 up comparable where char is signed.
bool startsWith(QByteArrayView bytes, std::initializer_list<unsigned char> magic)
{
    if (bytes.size() < qsizetype(magic.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char byte : magic)
        if (static_cast<unsigned char>(bytes[i++]) != byte)
            return false;
    return true;
}

// Native code of any platform the desktop might load or start (with an emulator or compatibility layer).
bool isProgramImage(QByteArrayView bytes)
{
    return startsWith(bytes, {0x7F, 'E', 'L', 'F'}) ||    // ELF
           startsWith(bytes, {'M', 'Z'}) ||               // DOS and PE
           startsWith(bytes, {0xFE, 0xED, 0xFA, 0xCE}) || // Mach-O, 32-bit
           startsWith(bytes, {0xFE, 0xED, 0xFA, 0xCF}) || // Mach-O, 64-bit
           startsWith(bytes, {0xCE, 0xFA, 0xED, 0xFE}) || startsWith(bytes, {0xCF, 0xFA, 0xED, 0xFE}) ||
           startsWith(bytes, {0xCA, 0xFE, 0xBA, 0xBE}) || // universal Mach-O (and Java classes)
           startsWith(bytes, {0xBE, 0xBA, 0xFE, 0xCA}) || startsWith(bytes, {'J', 'o', 'y', '!'}); // PEF
}

// QMimeType::inherits is also true for the type itself, so the lists cover the named types as well
// as those derived from them.
bool inheritsAny(const QMimeType &type, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (type.inherits(QLatin1String(name)))
            return true;
    return false;
}

// Native programs and libraries by type (the name alone can say so, or the bytes the magic check above
// does not know).
bool isProgramType(const QMimeType &type)
{
    // Compared by exact name, unlike the list below it: script types inherit
    // application/x-executable, and inherits would claim them here before isScriptType could give
    // them its own message.
    return type.name() == QLatin1String("application/x-executable") ||
           inheritsAny(type,
                       {"application/x-sharedlib", "application/x-object", "application/x-ms-dos-executable",
                        "application/x-msi", "application/vnd.microsoft.portable-executable",
                        "application/x-ms-shortcut", "application/x-java", "application/x-java-archive"});
}

// Script types mostly inherit application/x-executable; JSON does too (through JavaScript) but is data,
// so it is let through.
bool isScriptType(const QMimeType &type)
{
    // This only keeps JSON from being called a script. The type application/json is not among the
    // viewable ones, so whyNotOpenContent still refuses it, with its last message.
    if (type.inherits(QStringLiteral("application/json")))
        return false;
    return inheritsAny(type, {"application/x-executable", "application/x-shellscript", "application/x-csh",
                              "application/x-perl", "application/x-ruby", "text/x-python", "text/x-python3",
                              "application/x-php", "text/x-lua", "text/tcl", "text/vbscript",
                              "application/javascript", "application/x-awk", "text/x-ms-regedit",
                              "application/x-java-jnlp-file"});
}

bool isInstaller(const QMimeType &type)
{
    return inheritsAny(type, {"application/vnd.debian.binary-package", "application/x-rpm",
                              "application/vnd.flatpak", "application/vnd.flatpak.ref",
                              "application/vnd.flatpak.repo", "application/vnd.snap",
                              "application/vnd.appimage", "application/x-iso9660-appimage"});
}

bool isDesktopEntry(const QString &fileName, QByteArrayView firstBytes, const QMimeType &type)
{
    const QString lower = fileName.toLower();
    // Name, type and content each suffice. The group header is searched for throughout the given
    // bytes, since comments may stand before it; a plain text that merely quotes it is therefore
    // refused too.
    return lower.endsWith(QStringLiteral(".desktop")) || lower.endsWith(QStringLiteral(".kdelnk")) ||
           type.inherits(QStringLiteral("application/x-desktop")) ||
           QByteArrayView(firstBytes).indexOf(QByteArrayView("[Desktop Entry]")) >= 0;
}

// What the desktop is handed at all: kinds its viewers show without running anything. SVG is left out
// (a browser runs its scripts), and so is every text type but plain text (HTML, XML, scripts). Plain text
// goes only under a name that says so: other programs register themselves for names whose content reads
// as plain text (a Windows compatibility layer for ".bat").
bool isViewableType(const QMimeType &type, const QString &fileName)
{
    const QString name = type.name();
    if (name == QLatin1String("image/svg+xml") || name == QLatin1String("image/svg+xml-compressed"))
        return false;
    if (name == QLatin1String("text/plain")) {
        // Only the part after the last dot counts: "notes.txt" gives "txt" and passes,
        // "notes.txt.bat" gives "bat" and does not, and a name without a dot gives an empty suffix
        // and is refused.
        const QString suffix = QFileInfo(fileName).suffix().toLower();
        return QStringList{"txt", "text", "log", "md", "csv", "tsv", "strings"}.contains(suffix);
    }
    return name.startsWith(QLatin1String("image/")) || name.startsWith(QLatin1String("audio/")) ||
           name.startsWith(QLatin1String("video/")) || name.startsWith(QLatin1String("font/")) ||
           name == QLatin1String("application/pdf") ||
           inheritsAny(type,
                       {"application/x-font-ttf", "application/x-font-otf", "application/vnd.ms-opentype"});
}

// Both what the name and the bytes say and what the name alone says must be viewable: the desktop may
// go by the name.
bool isViewable(const QMimeType &type, const QString &fileName)
{
    if (!isViewableType(type, fileName))
        return false;
    // A name that matches no pattern gives an empty list, for which all_of is true, so the first
    // check alone decides. PNG bytes named "picture" can pass, while the same bytes named
    // "picture.html" are refused because of text/html.
    const QList<QMimeType> byName = QMimeDatabase().mimeTypesForFileName(fileName);
    return std::all_of(byName.begin(), byName.end(),
                       [&fileName](const QMimeType &t) { return isViewableType(t, fileName); });
}

QMimeType mimeType(const QString &fileName, QByteArrayView firstBytes)
{
    // QMimeDatabase is thread-safe; one instance per call costs nothing, the data are shared.
    return QMimeDatabase().mimeTypeForFileNameAndData(fileName, firstBytes.toByteArray());
}

// Shared by themeIcon and iconForMimeType, whose keys differ in form: "name\nfallback" against
// "mime:" and the type name. There is no lock, so callers have to stay on one thread. Entries are
// not removed, and a null icon is remembered like a found one.
QHash<QString, QIcon> &iconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

QIcon themeIcon(const QString &name, const QString &fallbackName)
{
    prepareIconTheme();
    const QString key = name + QLatin1Char('\n') + fallbackName;
    auto found = iconCache().constFind(key);
    if (found != iconCache().constEnd())
        return *found;
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() && !fallbackName.isEmpty())
        icon = QIcon::fromTheme(fallbackName);
    iconCache().insert(key, icon);
    return icon;
}

void openContainingFolder(const QString &absolutePath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(absolutePath).absolutePath()));
}

} // namespace

// Takes effect once per process. The icon functions call it themselves, so a caller that wants its
// own fallback theme must call it before the first icon is asked for; later arguments are ignored.
void prepareIconTheme(const QString &fallbackTheme)
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataDirs =
        QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    // With XDG_DATA_DIRS set to "/opt/share:/usr/share", the candidates are the user's data
    // folder, /opt/share and /usr/share, each with "/icons" added. They go behind the paths Qt
    // already has, so those keep precedence.
    dataDirs.prepend(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    for (const QString &dir : std::as_const(dataDirs))
        if (!paths.contains(dir + QStringLiteral("/icons")))
            paths.append(dir + QStringLiteral("/icons"));
    QIcon::setThemeSearchPaths(paths);
    // A theme the desktop has chosen is kept. The name hicolor is treated like no theme, as it is
    // the common base that other icon themes fall back to.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(fallbackTheme);
}

QString mimeTypeName(const QString &fileName, QByteArrayView firstBytes)
{
    return mimeType(fileName, firstBytes).name();
}

QIcon folderIcon()
{
    return themeIcon(QStringLiteral("folder"), QStringLiteral("inode-directory"));
}

QIcon genericFileIcon()
{
    return themeIcon(QStringLiteral("application-x-generic"), QStringLiteral("text-x-generic"));
}

QIcon iconForMimeType(const QString &mimeTypeName)
{
    const QString key = QStringLiteral("mime:") + mimeTypeName;
    auto found = iconCache().constFind(key);
    if (found != iconCache().constEnd())
        return *found;
    prepareIconTheme();
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeTypeName);
    // Goes from the specific to the general: for image/png the theme is asked for "image-png",
    // then "image-x-generic", and last the generic file icon is used. An unknown type name goes
    // straight to that last step, and its result is cached under the type's key as well.
    QIcon icon;
    if (type.isValid()) {
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull())
        icon = genericFileIcon();
    iconCache().insert(key, icon);
    return icon;
}

QIcon iconFor(const QString &fileName, QByteArrayView firstBytes, bool isDirectory)
{
    // Comes before the type lookup, so a folder named "photo.png" still gets the folder icon.
    if (isDirectory)
        return folderIcon();
    return iconForMimeType(mimeTypeName(fileName, firstBytes));
}

void showInFileManager(const QString &absolutePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openContainingFolder(absolutePath);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded)} << QString();
    // The call does not block, so the watcher must outlive this function: qApp owns it until the
    // reply. A missing service and a timeout both arrive as errors and lead to the folder. The
    // path is captured by value because the caller's string may be gone by then, and deleteLater
    // is used because the watcher is still emitting its signal.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, showItemsTimeoutMs), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, absolutePath](QDBusPendingCallWatcher *) {
                         if (watcher->isError())
                             openContainingFolder(absolutePath);
                         watcher->deleteLater();
                     });
}

// Gives the reason for refusing, or nullopt when the file may be opened. The bytes are taken as
// given and not compared with the file, so the caller must pass the beginning of this very file.
std::optional<QString> whyNotOpen(const QString &absolutePath, QByteArrayView firstBytes,
                                  bool storedExecutable)
{
    struct stat st {};
    // lstat describes a link itself; stat would follow it, and the link check below could not
    // match.
    if (::lstat(QFile::encodeName(absolutePath).constData(), &st) != 0)
        return QStringLiteral("Not opened: the file can't be read");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("Not opened: links may lead outside the package");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Not opened: not a regular file");
    return whyNotOpenContent(QFileInfo(absolutePath).fileName(), firstBytes, storedExecutable);
}

// Needs only a name and bytes, so it can judge content that is not on disk. The first refusal
// wins, and the order of the type checks mainly decides which message is shown. The checks of the
// mark and the bytes do more: they stop a "notes.txt" that starts with "#!", which its name alone
// would let pass.
std::optional<QString> whyNotOpenContent(const QString &fileName, QByteArrayView firstBytes,
                                         bool storedExecutable)
{
    if (storedExecutable)
        return QStringLiteral("Not opened: the file is marked executable");
    const QMimeType type = mimeType(fileName, firstBytes);
    if (isDesktopEntry(fileName, firstBytes, type))
        return QStringLiteral("Not opened: desktop entries can start programs");
    if (startsWith(firstBytes, {'#', '!'}))
        return QStringLiteral("Not opened: scripts can run");
    if (isProgramImage(firstBytes))
        return QStringLiteral("Not opened: programs and libraries can run");
    if (isInstaller(type))
        return QStringLiteral("Not opened: installers can run");
    if (isProgramType(type))
        return QStringLiteral("Not opened: programs and libraries can run");
    if (isScriptType(type))
        return QStringLiteral("Not opened: scripts can run");
    // The closing check is a list of what is allowed, so a type that none of the checks above
    // knows is refused here.
    if (!isViewable(type, fileName))
        return QStringLiteral("Not opened: only images, audio, video, PDF documents, fonts and plain text "
                              "are handed to other applications");
    return std::nullopt;
}

bool openWithDefaultApp(const QString &absolutePath, QByteArrayView firstBytes, bool storedExecutable)
{
    if (whyNotOpen(absolutePath, firstBytes, storedExecutable))
        return false;
    // True means that the request was handed to the desktop; the application may still fail to
    // show the file.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(absolutePath));
}

void copyText(const QString &text)
{
    // Not deleted here, because the clipboard takes ownership in setMimeData.
    auto *data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data);
}

} // namespace DesktopServices
