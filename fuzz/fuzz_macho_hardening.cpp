#include "engine/MachOHardening.h"
#include "engine/RequiredReasonCatalog.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Load commands, symbol tables, fixups and bind streams come straight from untrusted packages. Besides
// memory errors, check what the report relies on: a result only for a file with a slice inside it, named
// libraries and run paths, and each category once, from the catalogue.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<std::uint64_t> slice = MachOHardening::preferredSlice(bytes);
    if (slice && *slice >= size)
        std::abort();
    const std::optional<BinarySecurity> result = MachOHardening::read(bytes);
    if (!result)
        return 0;
    if (!slice)
        std::abort();
    for (const LinkedLibrary &library : result->linkedLibraries) {
        if (library.installName.isEmpty())
            std::abort();
    }
    for (const QString &path : result->rpaths) {
        if (path.isEmpty())
            std::abort();
    }
    QSet<QString> known;
    for (const RequiredReasonCategory &entry : RequiredReasonCatalog::all())
        known.insert(entry.category);
    QSet<QString> seen;
    for (const QString &category : result->requiredReasonCategories) {
        if (!known.contains(category) || seen.contains(category))
            std::abort();
        seen.insert(category);
    }
    return 0;
}
