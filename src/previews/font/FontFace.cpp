/*
 * Reads the faces of a font held in memory through FreeType and copies what the preview shows into
 * plain values, so the results do not depend on the FreeType objects or the bytes. readAll first
 * probes the file for its face count, then opens the faces one at a time, taking the full name
 * from the naming table and the other names from FreeType. registrable works on the results of
 * readAll, including the count the file claims.
 */
#include "previews/font/FontFace.h"

#include <algorithm>
#include <climits>

#include <QStringDecoder>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <memory>

namespace {

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

Face openFace(FT_Library library, QByteArrayView bytes, FT_Long index)
{
    // FreeType reads from the caller's bytes without copying them, so they must outlive the
    // returned face.
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(bytes.data()), FT_Long(bytes.size()),
                           index, &face) != 0)
        return nullptr;
    return Face(face);
}

QString utf16BigEndian(const FT_SfntName &name)
{
    // The table's strings are not null-terminated; string_len counts bytes, not characters.
    QStringDecoder decoder(QStringDecoder::Utf16BE);
    return decoder(QByteArrayView(reinterpret_cast<const char *>(name.string), qsizetype(name.string_len)));
}

QString macRoman(const FT_SfntName &name)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(name.string), qsizetype(name.string_len));
    QStringDecoder decoder("macintosh");
    // Qt may have no decoder for this encoding, depending on its build. Latin-1 then agrees for
    // ASCII, though accented letters can come out differently.
    return decoder.isValid() ? decoder(bytes) : QString::fromLatin1(bytes);
}

// A name of the face's naming table, preferring the Windows English entry (what desktops show), then
// any Unicode entry, then the old Macintosh one.
QString tableName(FT_Face face, FT_UShort nameId)
{
    QString unicode;
    QString macintosh;
    // One pass suffices: a US English Windows entry returns at once, while the first usable entry
    // of each lesser kind is kept in case none turns up.
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != nameId || name.string_len == 0)
            continue;
        const bool windowsUnicode =
            name.platform_id == TT_PLATFORM_MICROSOFT &&
            (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_UCS_4);
        if (windowsUnicode && name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES)
            return utf16BigEndian(name);
        if ((windowsUnicode || name.platform_id == TT_PLATFORM_APPLE_UNICODE) && unicode.isEmpty())
            unicode = utf16BigEndian(name);
        else if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN &&
                 macintosh.isEmpty())
            macintosh = macRoman(name);
    }
    return !unicode.isEmpty() ? unicode : macintosh;
}

} // namespace

QString FontFace::details() const
{
    return QStringLiteral("%1 · %2 %3 · %4 glyphs").arg(fontName, familyName, styleName).arg(glyphCount);
}

bool FontFace::registrable(const QList<FontFace> &faces, int declaredFaces)
{
    // The claimed count is checked as well as the list, because the list leaves out faces past
    // maxFaces and faces that failed to open. An empty list passes the second test.
    return declaredFaces <= maxRegisteredFaces &&
           std::all_of(faces.begin(), faces.end(),
                       [](const FontFace &face) { return face.nameRecords <= maxRegisteredNameRecords; });
}

QList<FontFace> FontFace::readAll(QByteArrayView bytes, int *declaredFaces)
{
    // Set before the early returns, so the caller reads 0 when the file is rejected.
    if (declaredFaces)
        *declaredFaces = 0;
    if (bytes.isEmpty() || bytes.size() > maxFileBytes)
        return {};
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0)
        return {};
    // Declared before the faces so that it is destroyed after them: FT_Done_FreeType also frees
    // the library's open faces, and closing one afterwards would free it twice.
    const Library library(raw);
    // Index -1 only asks how many faces there are.
    const Face probe = openFace(library.get(), bytes, -1);
    if (!probe)
        return {};
    // A collection claiming 300 faces has 256 read, while declaredFaces reports 300.
    const int count = int(std::min<FT_Long>(probe->num_faces, maxFaces));
    if (declaredFaces)
        *declaredFaces = int(std::min<FT_Long>(probe->num_faces, INT_MAX));
    QList<FontFace> faces;
    for (int i = 0; i < count; ++i) {
        const Face face = openFace(library.get(), bytes, i);
        // One unreadable face does not end the reading. The position in the list can then differ
        // from entry.index, which keeps the face's place in the file.
        if (!face)
            continue;
        FontFace entry;
        entry.index = i;
        // FreeType may leave either name null, which fromUtf8 turns into an empty string.
        entry.familyName = QString::fromUtf8(face->family_name);
        entry.styleName = QString::fromUtf8(face->style_name);
        const QString fullName = tableName(face.get(), TT_NAME_ID_FULL_NAME);
        // A face whose table names no full name (subsets often drop it) is shown as desktops would
        // call it: its family and style.
        entry.displayName = fullName;
        // Family "Foo" with style "Bold" gives "Foo Bold". With no family name either, displayName
        // stays empty and users of it fall back to fontName.
        if (fullName.isEmpty() && !entry.familyName.isEmpty())
            entry.displayName = entry.styleName.isEmpty()
                                    ? entry.familyName
                                    : entry.familyName + QLatin1Char(' ') + entry.styleName;
        entry.glyphCount = int(face->num_glyphs);
        entry.nameRecords = int(FT_Get_Sfnt_Name_Count(face.get()));
        const char *postScript = FT_Get_Postscript_Name(face.get());
        entry.fontName = postScript ? QString::fromLatin1(postScript)
                                    : (!fullName.isEmpty() ? fullName : entry.familyName);
        faces.append(entry);
    }
    return faces;
}
