#include "engine/ZentropeEngine.h"
#include "engine/ZipBundle.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// A package's ZIP directory and entries are hostile. Besides memory errors, check what the analysis
// relies on: the directory is listed as libzip lists it; listed paths are unique, relative and free of
// ".." and empty components; a read never gives more than asked for, and a whole read gives the listed
// size; a streamed entry gives exactly its size. The whole analysis then runs over it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    Expected<ZipArchive> archive = ZipArchive::plainFromMemory(bytes, {4096, 64 << 20});
    if (!archive)
        return 0;
    // What the directory read here lists is what libzip lists, where libzip reads the archive too.
    if (const Expected<ZipArchive> throughLibzip = ZipArchive::fromMemory(bytes, {4096, 64 << 20});
        throughLibzip && throughLibzip->entries() != archive->entries())
        std::abort();
    const std::unique_ptr<ZipBundle> bundle = ZipBundle::fromArchive(std::move(archive).value());
    if (!bundle)
        return 0;
    // Streaming an entry (as unpacking and the browser do) hands over exactly its size, or fails.
    for (const ZipBundle::Node &node : bundle->nodes()) {
        if (node.kind != ZipBundle::Kind::file)
            continue;
        std::int64_t streamed = 0;
        const Expected<std::int64_t> copied =
            bundle->archive().copyEntry(node.entry, [&](QByteArrayView piece) {
                streamed += piece.size();
                return streamed <= 64 << 20;
            });
        if (copied && (*copied != streamed || streamed != bundle->archive().entries()[node.entry].size))
            std::abort();
    }
    if (!bundle->appPath())
        return 0;
    QSet<QString> seen;
    for (const QString &path : bundle->list()) {
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || seen.contains(path) ||
            path.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
            path.split(QLatin1Char('/')).contains(QString()))
            std::abort();
        seen.insert(path);
        const std::optional<QByteArray> head = bundle->read(path, 7);
        if (head && head->size() > 7)
            std::abort();
        const std::optional<std::int64_t> fileSize = bundle->fileSize(path);
        const std::optional<QByteArray> whole = bundle->read(path);
        if (whole && (!fileSize || whole->size() != *fileSize))
            std::abort();
    }
    (void)bundle->topLevelNames();
    (void)ZentropeEngine::inspect(*bundle, QString());
    return 0;
}
