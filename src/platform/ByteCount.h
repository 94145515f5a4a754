#pragma once

#include <QString>

#include <cstdint>

namespace ByteCount {

// File-style byte count in decimal units: "Zero KB", "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB".
// KB without decimals, MB with one, GB and above with two; trailing zeros dropped. Rounds half up at the
// shown precision, and a count that rounds up to 1,000 of a unit is shown in the next one (999,500 ->
// "1 MB"). A negative count is shown as its magnitude with a leading "-" ("-2 KB"). The decimal point is
// always ".", whatever the locale.
QString format(std::int64_t bytes);

} // namespace ByteCount
