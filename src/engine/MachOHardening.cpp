#include "engine/MachOHardening.h"

namespace MachOHardening {

std::optional<std::uint64_t> preferredSlice(QByteArrayView file)
{
    Q_UNUSED(file);
    return std::nullopt;
}

std::optional<BinarySecurity> read(QByteArrayView file)
{
    Q_UNUSED(file);
    return std::nullopt;
}

} // namespace MachOHardening
