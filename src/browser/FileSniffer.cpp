#include "FileSniffer.h"

#include "PackageArchive.h"

#include "engine/MachOReader.h"
#include "formats/Json.h"
#include "formats/PlistReader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <fcntl.h>

namespace FileSniffer {

namespace {

bool startsWithUtf16Bom(QByteArrayView bytes)
{
    return bytes.size() >= 2 &&
           ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff'));
}

// Strict UTF-8. A stateful decoder keeps a multi-byte character cut at the end of its input as pending
// state instead of calling it an error, which is what a sample cut from a longer file needs.
std::optional<QString> decodeUtf8(QByteArrayView bytes, bool cutAtEnd)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           cutAtEnd ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeUtf16(QByteArrayView bytes, bool cutAtEnd)
{
    // The caller must have found a byte-order mark first: its first byte picks the byte order, and
    // the two bytes are then dropped, so shorter input would be out of range.
    const bool littleEndian = bytes[0] == '\xff';
    QStringDecoder decoder(littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                           cutAtEnd ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes.sliced(2));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

SafeFile::Handle open(const PackageFile &file)
{
    if (file.archive)
        return file.archive->open(file.relative);
    if (file.root.isEmpty() || file.relative.isEmpty())
        return {};
    return SafeFile::openBeneath(file.root, file.relative.toUtf8());
}

std::optional<std::int64_t> fileSize(const PackageFile &file)
{
    if (file.archive)
        return file.archive->size(file.relative);
    const SafeFile::Handle handle = open(file);
    if (!handle.isOpen())
        return std::nullopt;
    return handle.size();
}

bool isReadable(const PackageFile &file)
{
    if (file.archive)
        return file.archive->isReadable(file.relative);
    return open(file).isOpen();
}

std::optional<MappedFile> map(const PackageFile &file)
{
    // An archive's entry of a common size is inflated straight into memory; a larger one gets a
    // descriptor of its own, mapped like a file on disk.
    if (file.archive) {
        if (std::optional<QByteArray> bytes = file.archive->read(file.relative))
            return MappedFile::fromBytes(std::move(*bytes));
    }
    const SafeFile::Handle handle = open(file);
    if (!handle.isOpen())
        return std::nullopt;
    return MappedFile::map(handle);
}

QByteArray head(const PackageFile &file, qsizetype count)
{
    if (file.archive)
        return file.archive->head(file.relative, count);
    const SafeFile::Handle handle = open(file);
    if (!handle.isOpen() || count <= 0)
        return {};
    // A failed read gives the same empty array as an empty file, so callers cannot tell the two
    // apart.
    return SafeFile::readAll(handle, count).value_or(QByteArray());
}

std::optional<PlistValue> parsePlist(const PackageFile &file)
{
    if (fileSize(file).value_or(0) > structuredCap)
        return std::nullopt;
    const std::optional<MappedFile> mapped = map(file);
    if (!mapped)
        return std::nullopt;
    QByteArrayView bytes = mapped->bytes();
    if (file.extension() == QLatin1String("mobileprovision")) {
        // A signed container: the property list is the XML document inside it.
        const qsizetype start = bytes.indexOf(QByteArrayView("<?xml"));
        if (start >= 0) {
            constexpr QByteArrayView closing("</plist>");
            const qsizetype end = QByteArrayView(bytes).indexOf(closing, start);
            if (end >= 0)
                bytes = bytes.sliced(start, end + closing.size() - start);
        }
    }
    // The previews walk what they are given within budgets of their own, so a list whose containers
    // reference each other over and over can be read, and shown in part, rather than refused.
    return PlistReader::parseShared(bytes);
}

bool isPlistStrings(const PackageFile &file)
{
    // Up to the cap the answer comes from a real parse. Above it, only the first significant
    // character within the first 4096 bytes is judged, so a true result does not prove that the
    // rest parses.
    if (fileSize(file).value_or(0) <= wholeParseCap)
        return parsePlist(file).has_value();
    const QByteArray bytes = head(file, 4096);
    const QString start = decodeText(bytes, true).text;
    qsizetype i = 0;
    // Space and comments ahead of the first entry.
    while (i < start.size()) {
        // U+FEFF is not a space to isSpace, so a mark left in the text needs its own test.
        if (start[i].isSpace() || start[i] == QChar(0xFEFF)) {
            ++i;
        } else if (start.mid(i, 2) == QLatin1String("//")) {
            const qsizetype end = start.indexOf(QLatin1Char('\n'), i);
            // For "// a" followed by a newline and a quote, the newline is at 4 and the scan goes
            // on at 5. A comment without an end moves to the end of the sample, which gives false
            // below.
            i = end < 0 ? start.size() : end + 1;
        } else if (start.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = start.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? start.size() : end + 2;
        } else {
            break;
        }
    }
    if (i >= start.size())
        return false;
    const QChar first = start[i];
    return first == QLatin1Char('"') || first == QLatin1Char('{') || first == QLatin1Char('(') ||
           first == QLatin1Char('<') || first.isLetterOrNumber() || first == QLatin1Char('_');
}

// Files written on other systems often start with a UTF-8 byte-order mark.
static QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith(QByteArrayView("\xef\xbb\xbf")) ? bytes.sliced(3) : bytes;
}

std::optional<QJsonValue> parseJson(QByteArrayView bytes)
{
    return Json::parse(withoutByteOrderMark(bytes));
}

bool isLottie(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    if (object.isEmpty() || !object.value(QLatin1String("layers")).isArray())
        return false;
    // These keys need only be present; their values are not checked, here or in the overload that
    // takes a scanned shape.
    for (const char *key : {"v", "fr", "ip", "op"}) {
        if (!object.contains(QLatin1String(key)))
            return false;
    }
    return true;
}

bool isLottie(const PackageFile &file)
{
    if (fileSize(file).value_or(0) > structuredCap)
        return false;
    const std::optional<MappedFile> mapped = map(file);
    if (!mapped)
        return false;
    // A document without the key "layers", spelled out or with escapes, is no animation: most JSON
    // files of a package are ruled out without being looked at further.
    const QByteArrayView bytes = mapped->bytes();
    if (!bytes.contains(QByteArrayView("layers")) && !bytes.contains(QByteArrayView("\\u")))
        return false;
    return isLottie(scanJson(bytes));
}

JsonScan::Shape scanJson(QByteArrayView bytes)
{
    return JsonScan::scan(withoutByteOrderMark(bytes));
}

bool isLottie(const JsonScan::Shape &shape)
{
    if (!shape.valid || !shape.object || shape.keys.value(QStringLiteral("layers")) != '[')
        return false;
    for (const char *key : {"v", "fr", "ip", "op"}) {
        if (!shape.keys.contains(QLatin1String(key)))
            return false;
    }
    return true;
}

bool isMachO(QByteArrayView bytes)
{
    return MachOReader::hasMagic(bytes);
}

bool looksLikeText(const PackageFile &file)
{
    constexpr qsizetype sampleSize = 4096;
    // One byte more than the sample tells a longer file from one of exactly the sample's size.
    const QByteArray bytes = head(file, sampleSize + 1);
    return looksLikeText(QByteArrayView(bytes).first(qMin(bytes.size(), sampleSize)),
                         bytes.size() <= sampleSize);
}

bool looksLikeText(QByteArrayView sample, bool wholeFile)
{
    // This has to come before the zero-byte test, since plain Latin text in UTF-16 has a zero in
    // every other byte. An empty file counts as text.
    if (sample.isEmpty() || startsWithUtf16Bom(sample))
        return true;
    // A zero byte is valid UTF-8, so the decoder alone would let such binary data through.
    if (sample.contains('\0'))
        return false;
    return decodeUtf8(sample, !wholeFile).has_value();
}

Text text(const PackageFile &file)
{
    // The extra byte only shows that the file goes on past the cap; it is cut off again before
    // decoding.
    const QByteArray bytes = head(file, textCap + 1);
    const bool truncated = bytes.size() > textCap;
    return decodeText(QByteArrayView(bytes).first(qMin(bytes.size(), textCap)), truncated);
}

Text decodeText(QByteArrayView bytes, bool truncated)
{
    // UTF-8 can be tried first because neither 0xFE nor 0xFF occurs in it, so input with a UTF-16
    // mark fails here and reaches the next step.
    if (std::optional<QString> utf8 = decodeUtf8(bytes, truncated))
        return {std::move(*utf8), truncated};
    if (startsWithUtf16Bom(bytes)) {
        if (std::optional<QString> utf16 = decodeUtf16(bytes, truncated))
            return {std::move(*utf16), truncated};
    }
    // Last resort: malformed sequences become replacement characters, so the caller gets text even
    // for undecodable input.
    QStringDecoder lossy(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return {lossy(bytes), truncated};
}

QString hexDump(const PackageFile &file)
{
    return hexDump(head(file, hexDumpCap));
}

QString hexDump(QByteArrayView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    // 8 offset digits, 2 spaces, 49 for the hex column, 3 for the gap and opening bar, 16
    // characters and the closing bar make 79.
    constexpr qsizetype lineLength = 79;
    bytes = bytes.first(qMin(bytes.size(), hexDumpCap));
    QByteArray out;
    // Rounds up to whole lines, each with room for a newline: 20 bytes give 35 / 16 = 2 lines, or
    // 160 bytes.
    out.reserve((bytes.size() + 15) / 16 * (lineLength + 1));
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16) {
        const qsizetype count = qMin<qsizetype>(16, bytes.size() - offset);
        if (offset > 0)
            out.append('\n');
        // Eight hex digits, highest first: offset 0x1230 is written as 00001230.
        for (int shift = 28; shift >= 0; shift -= 4)
            out.append(digits[(quint64(offset) >> shift) & 0xf]);
        out.append("  ");
        const qsizetype column = out.size();
        for (qsizetype i = 0; i < count; ++i) {
            // Unsigned, because a negative char shifted right would index before the digits; 0xE9
            // gives "e9".
            const auto byte = quint8(bytes[offset + i]);
            if (i > 0)
                out.append(i == 8 ? "  " : " ");
            out.append(digits[byte >> 4]);
            out.append(digits[byte & 0xf]);
        }
        // Sixteen bytes take 32 digits and 16 spaces, one short of 49. A last line of 3 bytes has
        // written 8 characters and gets 41 spaces, which keeps the text column aligned.
        out.append(49 - (out.size() - column), ' ');
        out.append("  |");
        for (qsizetype i = 0; i < count; ++i) {
            const char c = bytes[offset + i];
            out.append(c >= 0x20 && c <= 0x7e ? c : '.');
        }
        out.append('|');
    }
    return QString::fromLatin1(out);
}

} // namespace FileSniffer
