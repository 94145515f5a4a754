#pragma once

#include "FileNode.h"
#include "formats/JsonScan.h"
#include "formats/PlistValue.h"
#include "platform/SafeFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>

// Stateless readers of package files, shared by the classification and the previews. Each reads the
// file from the package's archive or opens it beneath its browse folder (a link that leads out, a device
// or a pipe reads as an unreadable file), blocks, and never fails: failures become "no", empty or absent
// results.
namespace FileSniffer {

inline constexpr qsizetype textCap = 2097152;  // 2 MB of text at the most
inline constexpr qsizetype hexDumpCap = 65536; // 64 KB of hex dump at the most
// Larger documents are neither parsed to classify them nor shown as a tree: parsing builds many times
// their size in memory.
inline constexpr std::int64_t structuredCap = std::int64_t(32) << 20;

// Opens the file read-only when it is a regular file inside its browse folder; an archive's entry is
// inflated into a descriptor of its own.
SafeFile::Handle open(const PackageFile &file);
// Whether the file can be read at all: a regular file, or a link that stays inside the package. Reads
// nothing of it.
bool isReadable(const PackageFile &file);
// The file's size, or nothing when it cannot be read.
std::optional<std::int64_t> fileSize(const PackageFile &file);
// The whole file memory-mapped, or nothing when it cannot be opened.
std::optional<MappedFile> map(const PackageFile &file);

// The first `count` bytes (fewer for a shorter file); empty when unreadable.
QByteArray head(const PackageFile &file, qsizetype count);
// The property list in the file (XML, binary or old text; for a provisioning profile its embedded XML).
// Objects a binary list references from several places stay shared (PlistReader::parseShared): walk the
// value within a budget.
std::optional<PlistValue> parsePlist(const PackageFile &file);
// A strings table that is a property list. Up to `wholeParseCap` bytes the file is parsed; a larger one is
// judged by the start of its text (a quoted or bare key, or a property list's opening), so classifying
// never parses a large file.
inline constexpr qsizetype wholeParseCap = 1 << 20;
bool isPlistStrings(const PackageFile &file);
// JSON text with any value at the top, a bare scalar included; a leading UTF-8 byte-order mark is skipped.
std::optional<QJsonValue> parseJson(QByteArrayView bytes);
// A Lottie document: a JSON object with "layers" as an array and the keys "v", "fr", "ip" and "op". The
// file is judged by a syntax check that builds no value (JsonScan), so memory stays flat.
bool isLottie(const PackageFile &file);
bool isLottie(const QJsonValue &value);
bool isLottie(const JsonScan::Shape &shape);
// The syntax check of JSON text, a leading UTF-8 byte-order mark skipped as parseJson does.
JsonScan::Shape scanJson(QByteArrayView bytes);
// Starts with a Mach-O or universal-binary signature.
bool isMachO(QByteArrayView bytes);
// The start of the file is text: empty, UTF-16 with a byte-order mark, or strict UTF-8 without a zero byte.
bool looksLikeText(const PackageFile &file);
// The same judgement on a sample; `wholeFile` false means the sample is only the file's start, so a
// multi-byte character cut at its end does not count against it.
bool looksLikeText(QByteArrayView sample, bool wholeFile);

struct Text {
    QString text;
    bool truncated = false;
    bool operator==(const Text &) const = default;
};
// At most the first 2 MB decoded as UTF-8, UTF-16 with a byte-order mark, or UTF-8 with replacement
// characters.
Text text(const PackageFile &file);
Text decodeText(QByteArrayView bytes, bool truncated);

// A classic hex dump of the first 64 KB: "%08x  " offset, 16 bytes in two groups, "  |ascii|".
QString hexDump(const PackageFile &file);
QString hexDump(QByteArrayView bytes);

} // namespace FileSniffer
