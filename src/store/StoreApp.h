#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// One app found in the store, by the catalogue service or by the download tool.
struct StoreApp {
    std::int64_t id = 0;
    QString bundleId;
    QString name;
    QString version;
    double price = 0.0;
    QString source;
    std::optional<std::int64_t> sizeBytes;
    std::optional<QUrl> iconURL;

    bool operator==(const StoreApp &) const = default;
};

size_t qHash(const StoreApp &app, size_t seed = 0);
