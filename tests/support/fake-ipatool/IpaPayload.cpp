/*
 * Builds small zip archives in memory and can add one more entry to an existing archive.
 * minimalIpa lays out a single Info.plist entry as local record, directory and end record,
 * metadataPlist makes XML that can be stored as an entry, and withEntry splices a new entry in
 * between an archive's data and its directory. ZipRecords encodes the headers, with one fixed
 * stamp instead of the current time. The functions work on byte arrays and share no state.
 */
#include "IpaPayload.h"

#include "ZipRecords.h"

#include <QList>

#include <cstdint>

namespace IpaPayload {

namespace {

using ZipRecords::get16;
using ZipRecords::get32;

// Version 2.0 entries made on Unix, dated 2026-01-01 00:00, with the mode of a plain file.
constexpr ZipRecords::Stamp kStamp{(3 << 8) | 20, 20, 0, 0, ((2026 - 1980) << 9) | (1 << 5) | 1};
constexpr std::uint32_t kFileMode = 0100644u;

QByteArray localHeader(const QByteArray &name, const QByteArray &data)
{
    return ZipRecords::localHeader(name, data, kStamp);
}

QByteArray centralHeader(const QByteArray &name, const QByteArray &data, std::uint32_t localOffset)
{
    return ZipRecords::centralHeader(name, data, kFileMode, localOffset, kStamp);
}

QByteArray xmlEscaped(const QString &text)
{
    // The HTML escapes for <, >, & and the double quote are all predefined in XML too, so the
    // result is valid inside a plist element.
    return text.toHtmlEscaped().toUtf8();
}

QByteArray plist(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
    // Values go in as finished XML elements and keys go in as they are, so the caller must escape
    // text first, as stringElement does.
    for (const auto &[key, value] : entries)
        out += "\t<key>" + key + "</key>\n\t" + value + '\n';
    return out + "</dict>\n</plist>\n";
}

QByteArray stringElement(const QString &text)
{
    return "<string>" + xmlEscaped(text) + "</string>";
}

} // namespace

QByteArray minimalIpa(const QString &bundleId, const QString &version)
{
    QString name;
    // Keeps the ASCII letters and digits of the last dot-separated part, as the name becomes a
    // path component: "com.example.my-app" gives "myapp".
    for (const QChar ch : bundleId.section(u'.', -1)) {
        if (ch.isLetterOrNumber() && ch.unicode() < 0x80)
            name += ch;
    }
    // An id such as "com.example." leaves nothing, and the path would become
    // "Payload/.app/Info.plist".
    if (name.isEmpty())
        name = QStringLiteral("App");
    const QByteArray info = plist({{"CFBundleIdentifier", stringElement(bundleId)},
                                   {"CFBundleName", stringElement(name)},
                                   {"CFBundleShortVersionString", stringElement(version)},
                                   {"CFBundleVersion", stringElement(version)}});
    const QByteArray entryName = "Payload/" + name.toUtf8() + ".app/Info.plist";
    const QByteArray local = localHeader(entryName, info) + info;
    // Offset 0, because the only local header is the first thing in the archive.
    const QByteArray central = centralHeader(entryName, info, 0);
    return local + central +
           ZipRecords::endRecord(1, std::uint32_t(central.size()), std::uint32_t(local.size()), {});
}

QByteArray metadataPlist(qint64 id, const QString &bundleId, const QString &name, const QString &version)
{
    return plist({{"itemId", "<integer>" + QByteArray::number(id) + "</integer>"},
                  {"itemName", stringElement(name)},
                  {"softwareVersionBundleId", stringElement(bundleId)},
                  {"bundleShortVersionString", stringElement(version)},
                  {"bundleVersion", stringElement(version)}});
}

QByteArray withEntry(const QByteArray &zip, const QByteArray &name, const QByteArray &data)
{
    if (zip.size() < ZipRecords::endSize)
        return {};
    // The end record sits within the last 64 KiB + 22 bytes; its comment must reach exactly to the end.
    qsizetype end = -1;
    const qsizetype lowest = std::max<qsizetype>(0, zip.size() - ZipRecords::endSize - 0xFFFF);
    for (qsizetype at = zip.size() - ZipRecords::endSize; at >= lowest; --at) {
        if (get32(zip, at) == ZipRecords::endSignature &&
            at + ZipRecords::endSize + qsizetype(get16(zip, at + 20)) == zip.size()) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return {};
    const std::uint32_t disk = get16(zip, end + 4);
    const std::uint32_t entries = get16(zip, end + 10);
    // Held in 64 bits so that the sums below cannot wrap at 4 GiB.
    const qint64 centralSize = get32(zip, end + 12);
    const qint64 centralOffset = get32(zip, end + 16);
    // Multi-disk and zip64 archives, or a directory that does not end where the end record starts, are
    // left alone: the download then writes the fixture unchanged.
    if (disk != 0 || entries == 0xFFFF || centralOffset + centralSize != end)
        return {};
    // The new local record goes where the directory used to start. Earlier records do not move, so
    // the offsets in the existing directory entries stay right.
    const QByteArray local = localHeader(name, data) + data;
    const QByteArray central = centralHeader(name, data, std::uint32_t(centralOffset));
    const qint64 newCentralOffset = centralOffset + local.size();
    const qint64 newCentralSize = centralSize + central.size();
    // The end record has only 32 bits for these values.
    if (newCentralOffset + newCentralSize > 0xFFFFFFFFLL)
        return {};
    // With a directory of 200 bytes at 1000, a 150-byte local record and an 80-byte directory
    // entry, the directory moves to 1150, grows to 280 bytes and the end record lands at 1430. The
    // old archive comment is carried over.
    return zip.left(centralOffset) + local + zip.mid(centralOffset, centralSize) + central +
           ZipRecords::endRecord(entries + 1, std::uint32_t(newCentralSize), std::uint32_t(newCentralOffset),
                                 zip.mid(end + ZipRecords::endSize));
}

} // namespace IpaPayload
