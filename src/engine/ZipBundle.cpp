#include "ZipBundle.h"

#include "ZentropeEngine.h"

#include "platform/SafeFile.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

class BufferBytes : public FileBytes {
public:
    explicit BufferBytes(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    QByteArrayView bytes() const override { return m_bytes; }

private:
    QByteArray m_bytes;
};

constexpr int maxLinkHops = 40; // as the kernel's limit on links in one path

// Names unzip writes exactly as stored: printable ASCII (it escapes control characters and recodes
// other bytes by locale), "/" as the only separator, no empty, "." or ".." component, none too long
// for the file system, and short enough that unzip's own path limit (4,096 with the target folder) holds.
bool writtenAsStored(QStringView name)
{
    if (name.isEmpty() || name.size() > 3000 || name.startsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == QLatin1Char('\\'))
            return false;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != QLatin1Char('/'))
            continue;
        const QStringView part = name.sliced(start, i - start);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.size() > 255)
            return false;
        start = i + 1;
    }
    return true;
}

bool linkAsStored(const QByteArray &target)
{
    return !target.isEmpty() && std::all_of(target.begin(), target.end(),
                                            [](char c) { return c >= 0x20 && c <= 0x7E && c != '\\'; });
}

} // namespace

ZipBundle::ZipBundle(ZipArchive archive) : m_archive(std::move(archive)) {}

std::unique_ptr<ZipBundle> ZipBundle::open(const QString &ipaPath, QString *why)
{
    const SafeFile::Handle file = SafeFile::openRegular(ipaPath);
    // The layout check reads the directory itself, so the package is not read through libzip first.
    Expected<ZipArchive> archive = ZipArchive::openPlain(file, {maxEntries, maxBytesRead});
    if (!archive) {
        if (why)
            *why = archive.error().message;
        return nullptr;
    }
    return fromArchive(std::move(archive).value(), why);
}

std::unique_ptr<ZipBundle> ZipBundle::fromArchive(ZipArchive archive, QString *why)
{
    std::optional<QString> problem = archive.layoutProblem();
    std::unique_ptr<ZipBundle> bundle;
    if (!problem) {
        bundle.reset(new ZipBundle(std::move(archive)));
        problem = bundle->build();
    }
    if (!problem)
        return bundle;
    if (why)
        *why = *problem;
    return nullptr;
}

int ZipBundle::child(int folder, QStringView name) const
{
    const std::vector<int> &children = m_nodes[size_t(folder)].children;
    const auto it = std::lower_bound(children.begin(), children.end(), name, [this](int node, QStringView n) {
        return m_nodes[size_t(node)].name < n;
    });
    return it != children.end() && m_nodes[size_t(*it)].name == name ? *it : -1;
}

int ZipBundle::addNode(int parent, const QString &path, const QString &name, Kind kind, qsizetype entry)
{
    const int id = int(m_nodes.size());
    m_nodes.push_back({name, kind, entry, {}});
    m_nodes[size_t(parent)].children.push_back(id);
    if (!path.isEmpty())
        m_byPath.insert(path, id);
    return id;
}

std::optional<QString> ZipBundle::build()
{
    const QList<ZipArchive::Entry> &entries = m_archive.entries();
    m_nodes.reserve(size_t(entries.size()) + 16);
    m_nodes.push_back({});
    m_byPath.reserve(entries.size());
    QString lastParentPath;
    int lastParent = 0;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const ZipArchive::Entry &entry = entries[index];
        QString path = entry.name;
        const bool slash = path.endsWith(QLatin1Char('/'));
        if (slash)
            path.chop(1);
        if (!writtenAsStored(path))
            return QStringLiteral("An entry's name would not be written as stored: %1").arg(entry.name);
        Kind kind = Kind::file;
        switch (entry.kind) {
        case ZipArchive::EntryKind::directory:
            kind = Kind::folder;
            break;
        case ZipArchive::EntryKind::symlink:
            kind = Kind::link;
            break;
        case ZipArchive::EntryKind::file:
            break;
        }
        if (slash != (kind == Kind::folder) || (kind == Kind::folder && entry.size != 0) ||
            (kind == Kind::link && (entry.size < 1 || entry.size > 1024)))
            return QStringLiteral("An entry would not unpack plainly: %1").arg(entry.name);

        // Folders on the way, implied where the archive has no entry of their own. Entries mostly come
        // folder by folder, so the last parent found is tried first.
        const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('/'));
        const QStringView parentPath = lastSlash < 0 ? QStringView() : QStringView(path).first(lastSlash);
        int parent = 0;
        if (lastSlash >= 0 && parentPath == lastParentPath) {
            parent = lastParent;
        } else if (lastSlash >= 0) {
            qsizetype from = 0;
            for (;;) {
                const qsizetype slashAt = path.indexOf(QLatin1Char('/'), from);
                if (slashAt < 0)
                    break;
                const QString prefix = path.left(slashAt);
                const auto found = m_byPath.constFind(prefix);
                if (found != m_byPath.constEnd()) {
                    if (m_nodes[size_t(*found)].kind != Kind::folder)
                        return QStringLiteral("An entry lies below a file or link: %1").arg(entry.name);
                    parent = *found;
                } else {
                    parent = addNode(parent, prefix, path.mid(from, slashAt - from), Kind::folder, -1);
                }
                from = slashAt + 1;
            }
            lastParentPath = parentPath.toString();
            lastParent = parent;
        }
        // One lookup: a new path gets the next node's number, a known one keeps its own.
        const qsizetype known = m_byPath.size();
        int &slot = m_byPath[path];
        if (m_byPath.size() != known) {
            slot = addNode(parent, QString(), path.mid(lastSlash + 1), kind, index);
            continue;
        }
        Node &node = m_nodes[size_t(slot)];
        if (node.kind != Kind::folder || kind != Kind::folder || node.entry >= 0)
            return QStringLiteral("Two entries share the name %1").arg(path);
        node.entry = index;
    }
    // Byte order of the names, as the folder listing sorts them (the names are ASCII here).
    for (Node &node : m_nodes)
        std::sort(node.children.begin(), node.children.end(),
                  [this](int a, int b) { return m_nodes[size_t(a)].name < m_nodes[size_t(b)].name; });

    // The bundle, chosen as findApp chooses it in the unpacked folder.
    const int payload = child(0, u"Payload");
    const int search = payload >= 0 ? payload : 0;
    for (const int candidate : m_nodes[size_t(search)].children) {
        const Node &node = m_nodes[size_t(candidate)];
        if (ZentropeEngine::pathExtension(node.name) != QLatin1String("app"))
            continue;
        if (node.kind != Kind::folder) {
            m_bundleIsFile = true;
            break;
        }
        m_app = candidate;
        m_appPath = payload >= 0 ? QStringLiteral("Payload/") + node.name : node.name;
        break;
    }
    return std::nullopt;
}

std::optional<QString> ZipBundle::appPath() const
{
    if (m_app < 0)
        return std::nullopt;
    return m_appPath;
}

QStringList ZipBundle::list() const
{
    QStringList paths;
    if (m_app < 0)
        return paths;
    // Depth first, a folder before its content: each folder's entries are pushed in reverse.
    std::vector<std::pair<int, QString>> stack{{m_app, QString()}};
    while (!stack.empty()) {
        const auto [id, path] = std::move(stack.back());
        stack.pop_back();
        if (id != m_app)
            paths.append(path);
        const Node &node = m_nodes[size_t(id)];
        if (node.kind != Kind::folder)
            continue;
        const QString prefix = id == m_app ? QString() : path + QLatin1Char('/');
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
            const QString &name = m_nodes[size_t(*it)].name;
            if (!name.startsWith(QLatin1Char('.')))
                stack.emplace_back(*it, prefix + name);
        }
    }
    return paths;
}

QStringList ZipBundle::topLevelNames() const
{
    QStringList names;
    if (m_app < 0)
        return names;
    for (const int node : m_nodes[size_t(m_app)].children)
        names.append(m_nodes[size_t(node)].name);
    return names;
}

std::optional<qsizetype> ZipBundle::packageEntry(const QString &relative) const
{
    const std::optional<int> node = resolve(relative, 0);
    if (!node)
        return std::nullopt;
    return m_nodes[size_t(*node)].entry;
}

std::optional<int> ZipBundle::resolve(const QString &relative, int top) const
{
    if (top < 0 || relative.isEmpty())
        return std::nullopt;
    // The paths still to walk: the one asked for, and above it the targets of the links met on the way.
    // A path is used up once `at` passes its end; `at == size` leaves one empty component (a trailing "/").
    struct Cursor {
        QString text;
        qsizetype at = 0;
    };
    std::vector<Cursor> paths{{relative, 0}};
    std::vector<int> folders{top};
    int hops = 0;
    while (!paths.empty()) {
        Cursor &cursor = paths.back();
        if (cursor.at > cursor.text.size()) {
            paths.pop_back();
            continue;
        }
        const qsizetype slash = cursor.text.indexOf(QLatin1Char('/'), cursor.at);
        const QStringView part = slash < 0 ? QStringView(cursor.text).sliced(cursor.at)
                                           : QStringView(cursor.text).sliced(cursor.at, slash - cursor.at);
        cursor.at = slash < 0 ? cursor.text.size() + 1 : slash + 1;
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (folders.size() == 1)
                return std::nullopt; // would leave the folder
            folders.pop_back();
            continue;
        }
        const int node = child(folders.back(), part);
        if (node < 0)
            return std::nullopt;
        const Node &found = m_nodes[size_t(node)];
        if (found.kind == Kind::folder) {
            folders.push_back(node);
        } else if (found.kind == Kind::link) {
            if (++hops > maxLinkHops)
                return std::nullopt;
            const Expected<QByteArray> target = m_archive.linkTarget(found.entry);
            if (!target || !linkAsStored(*target)) {
                markNeedsUnpacking(); // unzip would make something else of it
                return std::nullopt;
            }
            if (target->startsWith('/'))
                return std::nullopt; // absolute: outside the bundle whatever it names
            paths.push_back({QString::fromLatin1(*target), 0});
        } else {
            // A file ends the walk; anything after it (even a trailing "/") makes the path invalid.
            const bool rest = std::any_of(paths.begin(), paths.end(),
                                          [](const Cursor &c) { return c.at <= c.text.size(); });
            return rest ? std::nullopt : std::optional<int>(node);
        }
    }
    return std::nullopt; // a folder
}

std::optional<std::int64_t> ZipBundle::fileSize(const QString &relative) const
{
    const std::optional<int> node = resolve(relative);
    if (!node)
        return std::nullopt;
    return m_archive.entries()[m_nodes[size_t(*node)].entry].size;
}

std::optional<QByteArray> ZipBundle::read(const QString &relative, std::int64_t maxBytes) const
{
    if (m_stop.isStopRequested())
        return std::nullopt;
    const std::optional<int> node = resolve(relative);
    if (!node)
        return std::nullopt;
    const qsizetype entry = m_nodes[size_t(*node)].entry;
    const std::int64_t size = m_archive.entries()[entry].size;
    if ((maxBytes < 0 || maxBytes > size ? size : maxBytes) > maxReadBytes) {
        markNeedsUnpacking(); // a file this large is mapped from disk, not inflated into memory
        return std::nullopt;
    }
    Expected<QByteArray> bytes = m_archive.readHead(entry, maxBytes);
    if (!bytes) {
        markNeedsUnpacking();
        return std::nullopt;
    }
    return std::move(bytes).value();
}

std::unique_ptr<FileBytes> ZipBundle::map(const QString &relative) const
{
    return mapHead(relative, -1);
}

std::unique_ptr<FileBytes> ZipBundle::mapHead(const QString &relative, std::int64_t maxBytes) const
{
    std::optional<QByteArray> bytes = read(relative, maxBytes);
    if (!bytes)
        return nullptr;
    return std::make_unique<BufferBytes>(std::move(*bytes));
}
