#pragma once

#include "SecurityReport.h"

#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <utility>

// The hardening facts of a Mach-O file read from its load commands and symbol tables: PIE, stack
// protector, ARC, FairPlay, a __RESTRICT segment, run paths, the linked libraries in load order, the
// build version and the required-reason API categories its imported symbols use. Bounds-checked; a
// malformed file gives what could be read.
namespace MachOHardening {

// The slice looked at in a universal file: arm64 if there is one, else the first; 0 for a thin file.
// Nothing when `file` is no Mach-O.
std::optional<std::uint64_t> preferredSlice(QByteArrayView file);
// The same choice from a universal file's table alone (`head` holds at least the table), before the
// slices themselves are read: the chosen slice's offset and declared size. Nothing for no universal file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> preferredSliceInTable(QByteArrayView head);
// Everything of BinarySecurity but `path` and `signature`, for the preferred slice. Nothing for no Mach-O.
std::optional<BinarySecurity> read(QByteArrayView file);

} // namespace MachOHardening
