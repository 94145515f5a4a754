#pragma once

#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

// A release of the real tool whose behaviour the stand-in reproduces.
struct Version {
    int majorNumber = 2;
    int minorNumber = 6;
    int patchNumber = 0;

    auto operator<=>(const Version &) const = default;
    bool operator==(const Version &) const = default;

    // "2.6.0", "v2.3.1", "2.0" or "2.0.x" (a missing or "x" part counts as 0).
    static std::optional<Version> parse(QStringView text);
    QString text() const;
};
