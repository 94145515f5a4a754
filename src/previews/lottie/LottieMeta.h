#pragma once

#include "browser/FileNode.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

// The short summary of a Lottie animation, read straight from its JSON: composition size, frame rate,
// length, layer count and exporter version. Nothing is validated: odd values are shown as they are.
struct LottieMeta {
    std::int64_t width = 0;  // "w", fraction dropped
    std::int64_t height = 0; // "h"
    double fps = 0;          // "fr"
    double frames = 0;       // "op" - "ip"
    std::int64_t layers = 0; // elements of "layers"
    QString version;         // "v" when it is a string

    bool operator==(const LottieMeta &) const = default;

    // Absent unless the document is an object with a "layers" array. Blocks on the file: call it off
    // the UI thread.
    static std::optional<LottieMeta> read(const PackageFile &file);
    static std::optional<LottieMeta> fromJson(QByteArrayView json);
    static std::optional<LottieMeta> fromJson(const QJsonValue &document);

    // "512×512 · 30 fps · 3.0s · 12 layers · Bodymovin 5.7.4"
    QString summary() const;
};
