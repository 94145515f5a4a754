#include "ByteCount.h"

#include <array>

namespace {

struct Unit {
    const char *name;
    std::uint64_t step; // bytes per last shown digit
    int decimals;
    std::uint64_t limit; // first rounded value that belongs to the next unit
};

constexpr std::array<Unit, 6> units{{
    {"KB", 1'000, 0, 1'000},
    {"MB", 100'000, 1, 10'000},
    {"GB", 10'000'000, 2, 100'000},
    {"TB", 10'000'000'000, 2, 100'000},
    {"PB", 10'000'000'000'000, 2, 100'000},
    {"EB", 10'000'000'000'000'000, 2, 100'000},
}};

} // namespace

QString ByteCount::format(std::int64_t bytes)
{
    // Unsigned, so the magnitude of the most negative value fits.
    const bool negative = bytes < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();

    if (magnitude == 0)
        return QStringLiteral("Zero KB");
    if (magnitude == 1)
        return sign + QStringLiteral("1 byte");
    if (magnitude < 1000)
        return sign + QString::number(magnitude) + QStringLiteral(" bytes");

    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit &unit = units[i];
        // Round half up in integers; magnitude + step / 2 could overflow near the top of the range.
        const std::uint64_t scaled = magnitude / unit.step + (magnitude % unit.step >= unit.step / 2 ? 1 : 0);
        if (scaled >= unit.limit && i + 1 < units.size())
            continue;
        std::uint64_t power = 1;
        for (int d = 0; d < unit.decimals; ++d)
            power *= 10;
        QString text = QString::number(scaled / power);
        if (const std::uint64_t fraction = scaled % power) {
            QString digits = QString::number(fraction).rightJustified(unit.decimals, u'0');
            while (digits.endsWith(u'0'))
                digits.chop(1);
            text += u'.' + digits;
        }
        return sign + text + u' ' + QLatin1StringView(unit.name);
    }
    Q_UNREACHABLE(); // the last unit always returns
    return {};
}
