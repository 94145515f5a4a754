#pragma once

#include "BundleFiles.h"

#include "formats/ZipArchive.h"
#include "platform/StopToken.h"

#include <QHash>

#include <atomic>
#include <memory>
#include <vector>

// The application bundle of a package read in place, through the archive's central directory, as it
// would read once unpacked: the same entries in the same order (folders implied by paths included), the
// same bundle, links that stay inside the bundle read as their targets and links that leave it as
// missing. Only packages that any unpacker would unpack alike are taken; for anything else `open` gives
// nothing and the package has to be unpacked.
class ZipBundle : public BundleFiles {
public:
    // Nothing when the package is no ZIP or not a plain one (the reason goes to `why`).
    static std::unique_ptr<ZipBundle> open(const QString &ipaPath, QString *why = nullptr);
    static std::unique_ptr<ZipBundle> fromArchive(ZipArchive archive, QString *why = nullptr);

    // The bundle's path inside the package (as findApp gives it for the unpacked folder), or nothing
    // when the package holds no bundle.
    std::optional<QString> appPath() const;

    // True once a read met damage (a CRC or inflating error, data that does not match its size, a link
    // that no unpacker would make) or asked for more than is read in place (one read beyond
    // `maxReadBytes`, all reads beyond `maxBytesRead`): the package has to be unpacked instead.
    bool needsUnpacking() const { return m_needsUnpacking.load(); }

    // Reads that come after a stop of `stop` find nothing.
    void setStop(StopToken stop) { m_stop = std::move(stop); }

    QStringList list() const override;
    QStringList topLevelNames() const override;
    std::optional<std::int64_t> fileSize(const QString &relative) const override;
    std::optional<QByteArray> read(const QString &relative, std::int64_t maxBytes = -1) const override;
    std::unique_ptr<FileBytes> map(const QString &relative) const override;
    std::unique_ptr<FileBytes> mapHead(const QString &relative, std::int64_t maxBytes) const override;

    // The whole package, as the browser and the unpacking see it. Node 0 is the package's root; every
    // other node is one name below its parent, folders implied by paths included, children sorted by name.
    enum class Kind { folder, file, link };
    struct Node {
        QString name;
        Kind kind = Kind::folder;
        qsizetype entry = -1;      // -1: a folder only implied by the paths below it
        std::vector<int> children; // sorted by name
    };
    const std::vector<Node> &nodes() const { return m_nodes; }
    ZipArchive &archive() const { return m_archive; }
    // The archive entry of the file that `relative` (below the package's root) leads to, following links
    // only while they stay inside the package; nothing for folders, missing paths and links that leave.
    std::optional<qsizetype> packageEntry(const QString &relative) const;
    // The package's bundle is a file rather than a folder: it is then read unpacked, as before.
    bool bundleIsFile() const { return m_bundleIsFile; }

    // Caps of the in-place reading: a package beyond them is unpacked instead.
    static constexpr qsizetype maxEntries = 1'000'000;
    static constexpr std::int64_t maxBytesRead = std::int64_t(4) << 30;
    static constexpr std::int64_t maxReadBytes = std::int64_t(512) << 20;

private:
    explicit ZipBundle(ZipArchive archive);
    std::optional<QString> build();
    int addNode(int parent, const QString &path, const QString &name, Kind kind, qsizetype entry);
    // The file node `relative` (below the folder node `top`) leads to, following links inside `top`.
    std::optional<int> resolve(const QString &relative, int top) const;
    std::optional<int> resolve(const QString &relative) const { return resolve(relative, m_app); }
    int child(int folder, QStringView name) const;
    void markNeedsUnpacking() const { m_needsUnpacking.store(true); }

    mutable ZipArchive m_archive;
    std::vector<Node> m_nodes; // 0: the package's root
    QHash<QString, int> m_byPath;
    int m_app = -1;
    QString m_appPath;
    bool m_bundleIsFile = false;
    mutable std::atomic<bool> m_needsUnpacking{false};
    StopToken m_stop;
};
