#pragma once

#include "browser/FileNode.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class ZipArchive;

// Turns a Lottie JSON file or a dotLottie archive from a package into one self-contained JSON document
// for the renderer. Every image the animation names is looked up by us (beside the JSON file, or inside
// the archive), checked, and embedded as a data URI; an image that cannot be found or checked is
// dropped. The renderer is therefore never handed a path of its own to open, which would follow links
// out of the package and could block on a FIFO. The renderer only gets JSON that Qt has accepted as
// well formed, with nothing but the image assets' values changed. Everything here blocks: run it off the
// UI thread.
namespace LottieSource {

struct Animation {
    QByteArray json;     // compact, images embedded
    double inPoint = 0;  // "ip"
    double outPoint = 0; // "op"
    double frameRate = 0;
    bool operator==(const Animation &) const = default;
};

// Caps on what a package may make us read and decode.
inline constexpr std::int64_t maxJsonBytes = 64 << 20;
inline constexpr std::int64_t maxImageBytes = 16 << 20;
inline constexpr std::int64_t maxImagesBytes = 64 << 20; // all images of one animation together
inline constexpr std::int64_t maxImagePixels = 4096 * 4096;
inline constexpr qsizetype maxArchiveEntries = 4096;
inline constexpr std::int64_t maxArchiveBytes = 256 << 20; // everything read from one archive

// Structure the renderer is handed at the most: it would expand every precomposition and repeat every
// repeater's content in memory, and gives up on too many copies by aborting the process.
inline constexpr std::int64_t maxExpandedLayers = 20000;        // layers once precompositions are expanded
inline constexpr double maxRepeaterCopies = 10000;              // copies, nested repeaters multiplied
inline constexpr std::int64_t maxExpandedKeyframes = 1'000'000; // keyframes once precompositions are expanded

// Finds the bytes of an image by the asset's folder ("u") and file name ("p").
using ImageLookup = std::function<std::optional<QByteArray>(const QString &folder, const QString &name)>;

// A dotLottie archive when the extension is "lottie", a JSON file otherwise.
std::optional<Animation> read(const PackageFile &file);
// A JSON animation; `lookup` finds the images it names by file.
std::optional<Animation> fromJson(QByteArrayView json, const ImageLookup &lookup);
// The default animation of a dotLottie archive (the manifest's first) with its images.
std::optional<Animation> fromDotLottie(ZipArchive &archive);

// Why a parsed animation is beyond the structural limits (or refers to itself), or nothing.
std::optional<QString> structuralProblem(const QJsonObject &root);

// Whether these bytes are an image the renderer can decode within the caps; gives its MIME type.
std::optional<QString> checkedImageType(const QByteArray &bytes);

} // namespace LottieSource
