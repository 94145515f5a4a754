#pragma once

#include <QString>

#include <cstdint>

namespace ByteCount {

// File-style byte count in decimal units: "Zero KB", "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB".
// KB without decimals, MB with one, GB and above with two; trailing zeros dropped.
QString format(std::int64_t bytes);

} // namespace ByteCount
