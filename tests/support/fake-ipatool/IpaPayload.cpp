#include "IpaPayload.h"

#include <QList>

#include <array>
#include <cstdint>

namespace IpaPayload {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr qsizetype kEndSize = 22;
// 2026-01-01 00:00 in MS-DOS form.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t kDosTime = 0;

std::uint32_t crc32(const QByteArray &data)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data)
        crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void put16(QByteArray &out, std::uint32_t value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::uint32_t get16(const QByteArray &in, qsizetype at)
{
    return std::uint32_t(std::uint8_t(in.at(at))) | std::uint32_t(std::uint8_t(in.at(at + 1))) << 8;
}

std::uint32_t get32(const QByteArray &in, qsizetype at)
{
    return get16(in, at) | get16(in, at + 2) << 16;
}

QByteArray localHeader(const QByteArray &name, const QByteArray &data)
{
    QByteArray out;
    put32(out, kLocalSignature);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0); // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc32(data));
    put32(out, std::uint32_t(data.size()));
    put32(out, std::uint32_t(data.size()));
    put16(out, std::uint32_t(name.size()));
    put16(out, 0);
    return out + name;
}

QByteArray centralHeader(const QByteArray &name, const QByteArray &data, std::uint32_t localOffset)
{
    QByteArray out;
    put32(out, kCentralSignature);
    put16(out, (3 << 8) | 20); // made on Unix, so the mode below counts
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc32(data));
    put32(out, std::uint32_t(data.size()));
    put32(out, std::uint32_t(data.size()));
    put16(out, std::uint32_t(name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, (0100644u) << 16);
    put32(out, localOffset);
    return out + name;
}

QByteArray endRecord(std::uint32_t entries, std::uint32_t centralSize, std::uint32_t centralOffset,
                     const QByteArray &comment)
{
    QByteArray out;
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries);
    put16(out, entries);
    put32(out, centralSize);
    put32(out, centralOffset);
    put16(out, std::uint32_t(comment.size()));
    return out + comment;
}

QByteArray xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QByteArray plist(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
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
    for (const QChar ch : bundleId.section(u'.', -1)) {
        if (ch.isLetterOrNumber() && ch.unicode() < 0x80)
            name += ch;
    }
    if (name.isEmpty())
        name = QStringLiteral("App");
    const QByteArray info = plist({{"CFBundleIdentifier", stringElement(bundleId)},
                                   {"CFBundleName", stringElement(name)},
                                   {"CFBundleShortVersionString", stringElement(version)},
                                   {"CFBundleVersion", stringElement(version)}});
    const QByteArray entryName = "Payload/" + name.toUtf8() + ".app/Info.plist";
    const QByteArray local = localHeader(entryName, info) + info;
    const QByteArray central = centralHeader(entryName, info, 0);
    return local + central + endRecord(1, std::uint32_t(central.size()), std::uint32_t(local.size()), {});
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
    if (zip.size() < kEndSize)
        return {};
    // The end record sits within the last 64 KiB + 22 bytes; its comment must reach exactly to the end.
    qsizetype end = -1;
    const qsizetype lowest = std::max<qsizetype>(0, zip.size() - kEndSize - 0xFFFF);
    for (qsizetype at = zip.size() - kEndSize; at >= lowest; --at) {
        if (get32(zip, at) == kEndSignature && at + kEndSize + qsizetype(get16(zip, at + 20)) == zip.size()) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return {};
    const std::uint32_t disk = get16(zip, end + 4);
    const std::uint32_t entries = get16(zip, end + 10);
    const qint64 centralSize = get32(zip, end + 12);
    const qint64 centralOffset = get32(zip, end + 16);
    // Multi-disk and zip64 archives, or a directory that does not end where the end record starts, are
    // left alone: the download then writes the fixture unchanged.
    if (disk != 0 || entries == 0xFFFF || centralOffset + centralSize != end)
        return {};
    const QByteArray local = localHeader(name, data) + data;
    const QByteArray central = centralHeader(name, data, std::uint32_t(centralOffset));
    const qint64 newCentralOffset = centralOffset + local.size();
    const qint64 newCentralSize = centralSize + central.size();
    if (newCentralOffset + newCentralSize > 0xFFFFFFFFLL)
        return {};
    return zip.left(centralOffset) + local + zip.mid(centralOffset, centralSize) + central +
           endRecord(entries + 1, std::uint32_t(newCentralSize), std::uint32_t(newCentralOffset),
                     zip.mid(end + kEndSize));
}

} // namespace IpaPayload
