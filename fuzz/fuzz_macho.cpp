#include "engine/MachOReader.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Mach-O headers come straight from untrusted packages. Besides memory errors, check what callers rely
// on: a result always names its libraries once each and never lists an empty name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<MachOInfo> info = MachOReader::readData(bytes);
    if (!info)
        return 0;
    if (info->architectures.size() > MachOReader::maxSlices)
        std::abort();
    QSet<QString> seen;
    for (const QString &name : info->dylibs) {
        if (name.isEmpty() || seen.contains(name))
            std::abort();
        seen.insert(name);
    }
    return 0;
}
