/*
 * Serves the files of a package straight from its ZIP archive. Opening checks the archive and
 * builds the ZipBundle, whose node list becomes the FileNode tree; the ids given out there are the
 * relative paths that the reading methods later look up through packageEntry. Small entries are
 * inflated into memory, larger ones into an unnamed file beside the browse folder. An unknown path
 * or a failed read comes back as an empty or absent result, without a message.
 */
#include "PackageArchive.h"

#include "engine/PackageUnpack.h"
#include "engine/UnpackGuard.h"
#include "engine/ZipBundle.h"
#include "formats/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether a file of `bytes` leaves the unpacking reserve free in `folder`.
bool fitsBeside(const QString &folder, std::int64_t bytes)
{
    // Unknown free space counts as no room. With 10 GB free and a reserve of 2 GB, 8 GB would fit
    // and 9 GB would not.
    const std::optional<std::int64_t> free = UnpackGuard::freeSpace(folder);
    return free && bytes <= *free - UnpackGuard::Limits{}.reserveBytes;
}

} // namespace

PackageArchive::PackageArchive(std::unique_ptr<ZipBundle> package, QString ipaPath, QString browseFolder)
    : m_package(std::move(package)), m_ipaPath(std::move(ipaPath)), m_browseFolder(std::move(browseFolder))
{
}

// Destroying the unique_ptr needs the complete ZipBundle type, which is included here.
PackageArchive::~PackageArchive() = default;

std::shared_ptr<PackageArchive> PackageArchive::open(const QString &ipaPath, const QString &browseFolder,
                                                     QString *why)
{
    const SafeFile::Handle file = SafeFile::openRegular(ipaPath);
    // Browsing reads the same entries again and again over a long time: the read budget that guards a
    // single analysis would run out, and every read here is bounded on its own.
    Expected<ZipArchive> archive =
        ZipArchive::openPlain(file, {ZipBundle::maxEntries, std::numeric_limits<std::int64_t>::max() / 2});
    if (!archive) {
        if (why)
            *why = archive.error().message;
        return nullptr;
    }
    // Either step can refuse the archive, and each leaves its reason in `why` when the caller
    // passed one.
    std::unique_ptr<ZipBundle> package = ZipBundle::fromArchive(std::move(archive).value(), why);
    if (!package)
        return nullptr;
    // Shared ownership has to exist from the start, because tree() calls shared_from_this().
    return std::shared_ptr<PackageArchive>(new PackageArchive(std::move(package), ipaPath, browseFolder));
}

FileNodePtr PackageArchive::tree() const
{
    const std::shared_ptr<const PackageArchive> self = shared_from_this();
    const std::vector<ZipBundle::Node> &nodes = m_package->nodes();
    const QList<ZipArchive::Entry> &entries = m_package->archive().entries();
    // A lambda cannot name itself, so it receives itself as `recurse`; the written return type is
    // what lets it call itself before its body is complete.
    const auto make = [&](const auto &recurse, int index, const QString &id) -> FileNodePtr {
        const ZipBundle::Node &node = nodes[size_t(index)];
        if (node.kind != ZipBundle::Kind::folder) {
            const ZipArchive::Entry &entry = entries[node.entry];
            // The upper 16 bits hold the Unix mode: attributes 0x81ED0000 give 0100755, and
            // masking with 0111 leaves execute bits. Entries from other systems get mode 0 and are
            // never marked executable.
            const auto mode = entry.system == 3 ? (entry.attributes >> 16) : 0u;
            return std::make_shared<FileNode>(self, m_browseFolder, id, false,
                                              node.kind == ZipBundle::Kind::link, entry.size,
                                              (mode & 0111) != 0);
        }
        auto folder = std::make_shared<FileNode>(self, m_browseFolder, id, true, false, 0, false);
        QList<FileNodePtr> children;
        children.reserve(qsizetype(node.children.size()));
        for (const int child : node.children) {
            const QString &name = nodes[size_t(child)].name;
            if (name == QLatin1String(PackageUnpack::markerName))
                continue;
            // The root's empty id adds no leading slash: "Payload" stays "Payload", and its child
            // becomes "Payload/A.app".
            children.append(recurse(recurse, child, id.isEmpty() ? name : id + QLatin1Char('/') + name));
        }
        // Children are complete before their folder takes them, the same bottom-up order that
        // fillTree keeps for its totals.
        folder->setChildren(FileNode::sorted(children));
        return folder;
    };
    return make(make, 0, QString());
}

std::optional<std::int64_t> PackageArchive::size(const QString &relative) const
{
    const std::optional<qsizetype> entry = m_package->packageEntry(relative);
    if (!entry)
        return std::nullopt;
    // Taken from the archive's entry list, so nothing is inflated to learn a size.
    return m_package->archive().entries()[*entry].size;
}

bool PackageArchive::isReadable(const QString &relative) const
{
    return m_package->packageEntry(relative).has_value();
}

QByteArray PackageArchive::head(const QString &relative, qsizetype count) const
{
    const std::optional<qsizetype> entry = m_package->packageEntry(relative);
    if (!entry || count <= 0)
        return {};
    Expected<QByteArray> bytes = m_package->archive().readHead(*entry, count);
    // A failed read and an empty entry look the same to the caller.
    return bytes ? std::move(bytes).value() : QByteArray();
}

std::optional<QByteArray> PackageArchive::read(const QString &relative) const
{
    const std::optional<qsizetype> entry = m_package->packageEntry(relative);
    // An entry of exactly inMemoryBytes is still read here; for a larger one FileSniffer::map
    // falls back to open().
    if (!entry || m_package->archive().entries()[*entry].size > inMemoryBytes)
        return std::nullopt;
    Expected<QByteArray> bytes = m_package->archive().read(*entry, inMemoryBytes);
    if (!bytes)
        return std::nullopt;
    return std::move(bytes).value();
}

SafeFile::Handle PackageArchive::open(const QString &relative) const
{
    const std::optional<qsizetype> entry = m_package->packageEntry(relative);
    if (!entry)
        return {};
    const std::int64_t size = m_package->archive().entries()[*entry].size;
    SafeFile::Handle file;
    const QString work = QFileInfo(m_browseFolder).absolutePath();
    // The folder is created before its free space is measured. When a large entry finds no room
    // there, the call fails, as the memory file below is only for small entries.
    if (size > inMemoryBytes && QDir().mkpath(work) && fitsBeside(work, size))
        file = SafeFile::Handle(
            ::open(QFile::encodeName(work).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file.isOpen() && size <= inMemoryBytes)
        file = SafeFile::Handle(::memfd_create("zentrope-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.isOpen())
        return {};
    // The entry is written piece by piece, so a large one is never held in memory whole.
    const Expected<std::int64_t> copied = m_package->archive().copyEntry(
        *entry, [&file](QByteArrayView piece) { return SafeFile::writeAll(file.fd(), piece); });
    if (!copied)
        return {};
    // Readers get the bytes as they were in the archive, and nothing they hand the descriptor to may
    // change them.
    ::fcntl(file.fd(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    ::lseek(file.fd(), 0, SEEK_SET);
    // Writing left the offset at the end; after the rewind a plain read starts at the first byte.
    return file;
}
