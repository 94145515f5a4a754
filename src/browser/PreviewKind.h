#pragma once

#include <QString>

class FileNode;

// Which preview shows a file.
enum class PreviewKind { folder, image, media, font, pdf, plist, json, lottie, assetCatalog, text, binary };

namespace PreviewKinds {

// The label of the preview header: "Folder", "Image", …, "Binary".
QString label(PreviewKind kind);
// The case name as written in code and in `zentrope-inspect --tree`: "folder", "assetCatalog", …
QString caseName(PreviewKind kind);
// Classifies a node by its directory flag, extension and, where that does not settle it, its first bytes
// and a trial parse. Blocks on file reads: never call it on the UI thread.
PreviewKind detect(const FileNode &node);

} // namespace PreviewKinds
