#pragma once

#include "FileNode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Which preview shows a file.
enum class PreviewKind { folder, image, media, font, pdf, plist, json, lottie, assetCatalog, text, binary };

// What a detector sees: the file, its lower-cased extension and its first 64 bytes.
struct KindProbe {
    PackageFile file;
    QString extension;
    QByteArray head;
};

// A look at a file's content that names a kind, or passes. The detectors of every kind run together in
// ascending `step`, after no extension has settled the kind; the first that answers wins.
struct KindDetector {
    int step;
    std::optional<PreviewKind> (*detect)(const KindProbe &probe);
};

// Everything the application knows of one kind, in one row: adding a kind is one row here (and the
// factory line of its preview).
struct PreviewKindRow {
    PreviewKind kind = PreviewKind::binary;
    QString label = {}; // the preview header's: "Folder", "Image", …, "Binary"
    QString token = {}; // as written in code and in `zentrope-inspect --tree`: "folder", "assetCatalog", …
    bool directories = false;      // claims every directory
    QStringList extensions = {};   // lower case
    bool extensionSettles = false; // the name decides before any byte is read; else a detector tests it
    QStringList mimeTypes = {};    // what the desktop calls files of this kind
    // Refines a kind settled by name from the file's content (JSON that is a Lottie document).
    PreviewKind (*refine)(const PackageFile &file) = nullptr;
    QList<KindDetector> detectors = {};
};

namespace PreviewKinds {

// Every kind's row, in the order of the enum.
const QList<PreviewKindRow> &rows();
const PreviewKindRow &row(PreviewKind kind);

// The label of the preview header: "Folder", "Image", …, "Binary".
QString label(PreviewKind kind);
// The case name as written in code and in `zentrope-inspect --tree`: "folder", "assetCatalog", …
QString caseName(PreviewKind kind);
// The kind a file's name settles without reading it, if any.
std::optional<PreviewKind> byName(const QString &extension);
// Classifies a node by its directory flag, extension and, where that does not settle it, its first bytes
// and a trial parse. Blocks on file reads: never call it on the UI thread.
PreviewKind detect(const FileNode &node);

} // namespace PreviewKinds
