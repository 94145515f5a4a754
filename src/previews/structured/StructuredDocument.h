#pragma once

#include "previews/structured/TreeValue.h"

#include "browser/FileNode.h"

#include <QList>
#include <QString>

#include <optional>

// What the structured-data preview shows for one file: the outline's top rows, the document written out
// again as tidy source, and the one-line summary. Loading blocks on the file and does all the parsing, so
// it runs off the UI thread; the result is a plain value handed over in one piece.
struct StructuredDocument {
    enum class Format { plist, json };

    // Absent when the file could not be parsed.
    std::optional<QList<TreeValue>> items;
    // The re-serialised document, or the file's raw text when parsing or writing failed.
    QString source;
    QString info;

    // The source view shows at most this many characters of the re-serialised document (a JSON file of
    // tens of megabytes grows when indented); the tree always holds the whole document.
    static constexpr qsizetype sourceCap = 8 * 1024 * 1024;

    // A stop (looked at between the steps and while the tree is built) gives an empty document.
    static StructuredDocument load(const PackageFile &file, Format format, const StopToken &stop = {});
    // Frees a document on a thread of its own: the tree of a large one, and the parsed document it keeps,
    // take a while. Not the shared
    // thread pool, whose threads Qt's painting borrows; a window must not wait behind a cleanup.
    static void discard(StructuredDocument document);

    // The header of a file that could not be parsed.
    static QString unparsedInfo();
    // JSON written with sorted keys, two-space indentation and "/" left unescaped, stopping once the
    // output passes `limit` bytes (then `cut` is set).
    static QByteArray prettyJson(const QJsonValue &value, qsizetype limit, bool *cut = nullptr);
};
