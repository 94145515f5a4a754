#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

// One face of a font file as FreeType reads it: a TrueType or OpenType file holds one, a collection
// several. Reading blocks and never fails: a file that is not a font has no faces.
struct FontFace {
    int index = 0;    // within the file
    QString fontName; // the PostScript name; the full or family name when the face has none
    QString familyName;
    QString styleName;   // empty when the face names none
    QString displayName; // the full name; empty when the face has none
    int glyphCount = 0;

    bool operator==(const FontFace &) const = default;

    // "<fontName> · <family> <style> · <n> glyphs"
    QString details() const;

    // Largest font file read.
    static constexpr qsizetype maxFileBytes = 64 * 1024 * 1024;
    // Faces looked at in one collection.
    static constexpr int maxFaces = 256;

    // Every face in the file's bytes, in the file's order.
    static QList<FontFace> readAll(QByteArrayView bytes);
};
