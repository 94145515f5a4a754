#pragma once

#include "SecurityReport.h"

#include <QByteArrayView>

#include <cstdint>
#include <optional>

// The hardening facts of a Mach-O file read from its load commands and symbol tables: PIE, stack
// protector, ARC, FairPlay, a __RESTRICT segment, run paths, the linked libraries in load order, the
// build version and the required-reason API categories its imported symbols use. Bounds-checked; a
// malformed file gives what could be read.
namespace MachOHardening {

// The slice looked at in a universal file: arm64 if there is one, else the first; 0 for a thin file.
// Nothing when `file` is no Mach-O.
std::optional<std::uint64_t> preferredSlice(QByteArrayView file);
// Everything of BinarySecurity but `path` and `signature`, for the preferred slice. Nothing for no Mach-O.
std::optional<BinarySecurity> read(QByteArrayView file);

} // namespace MachOHardening
