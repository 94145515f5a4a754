/*
 * Collects entries in a list and lays them out as one ZIP archive on demand. The add functions
 * only record a UTF-8 name, the bytes and a Unix mode; bytes() then writes the local records in
 * that order, the central directory after them and the end record last. Nothing is cached or
 * cleared, so entries can still be added after a call to bytes().
 */
#include "ZipWriter.h"

#include "TestSupport.h"
#include "ZipRecords.h"

#include <cstdint>

namespace {

// Version 1.0 entries with UTF-8 names, made on Unix, dated 1980-01-01.
constexpr ZipRecords::Stamp stamp{(3u << 8) | 30, 10, 0x0800, 0, 0x21};

} // namespace

void ZipWriter::addFile(const QString &name, const QByteArray &data, unsigned mode)
{
    m_entries.append({name.toUtf8(), data, 0100000u | mode});
}

void ZipWriter::addDirectory(const QString &name, unsigned mode)
{
    QByteArray n = name.toUtf8();
    if (!n.endsWith('/'))
        n.append('/');
    m_entries.append({n, QByteArray(), 0040000u | mode});
}

void ZipWriter::addSymlink(const QString &name, const QString &target)
{
    m_entries.append({name.toUtf8(), target.toUtf8(), 0120000u | 0777u});
}

void ZipWriter::addRaw(const QString &name, const QByteArray &data, unsigned storedMode)
{
    m_entries.append({name.toUtf8(), data, storedMode});
}

QByteArray ZipWriter::bytes() const
{
    QByteArray out;
    QByteArray central;
    for (const Entry &e : m_entries) {
        // The size of `out` is this entry's offset only until its local record is appended, so the
        // central header has to be built first.
        central += ZipRecords::centralHeader(e.name, e.data, e.unixMode, std::uint32_t(out.size()), stamp);
        out += ZipRecords::localHeader(e.name, e.data, stamp) + e.data;
    }
    const auto centralOffset = std::uint32_t(out.size());
    return out + central +
           ZipRecords::endRecord(std::uint32_t(m_entries.size()), std::uint32_t(central.size()),
                                 centralOffset);
}

bool ZipWriter::writeTo(const QString &path) const
{
    return TestSupport::writeFile(path, bytes());
}
