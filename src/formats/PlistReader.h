#pragma once

#include "formats/PlistValue.h"

#include <QByteArrayView>

#include <optional>

// Readers of the three property-list encodings. They never throw and never read outside `bytes`; malformed
// input, reference cycles, absurd nesting or counts give std::nullopt.
namespace PlistReader {

// Picks the encoding from the content: "bplist00" is binary, a document that starts with an XML
// declaration, a doctype or <plist> is XML, anything else is the old text format.
std::optional<PlistValue> parse(QByteArrayView bytes);

std::optional<PlistValue> parseBinary(QByteArrayView bytes);

// Like parse, but an object of a binary list referenced many times is read once and shared wherever it is
// referenced, so that a list whose containers reference each other over and over (each level the one
// below, thousands of times) is read in the time and memory of its objects. The value may then expand to
// far more values than the file's size suggests: only a reader that walks it within a budget of its own
// may ask for it.
std::optional<PlistValue> parseShared(QByteArrayView bytes);
std::optional<PlistValue> parseBinaryShared(QByteArrayView bytes);
std::optional<PlistValue> parseXml(QByteArrayView bytes);
// The old text format, including the brace-less `"key" = "value";` form of .strings files, in UTF-8
// or in UTF-16 with a byte-order mark.
std::optional<PlistValue> parseText(QByteArrayView bytes);

// The two ways parseXml reads a document, apart, for tests: a quick reader of plain documents, which
// gives nothing for a document it does not take, and the full reader.
namespace Internal {
std::optional<PlistValue> parseXmlQuickly(QByteArrayView bytes);
std::optional<PlistValue> parseXmlFully(QByteArrayView bytes);
} // namespace Internal

// Deepest nesting of arrays and dictionaries any reader accepts.
inline constexpr int maxDepth = 512;

} // namespace PlistReader
