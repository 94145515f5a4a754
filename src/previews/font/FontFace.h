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
    QString displayName; // the full name; family and style when the face names none
    int glyphCount = 0;
    int nameRecords = 0; // entries of its name table

    bool operator==(const FontFace &) const = default;

    // "<fontName> · <family> <style> · <n> glyphs"
    QString details() const;

    // Largest font file read.
    static constexpr qsizetype maxFileBytes = 64 * 1024 * 1024;
    // Faces looked at in one collection.
    static constexpr int maxFaces = 256;

    // Registering a font with the font database reads every face and every name record on the thread
    // that asks: beyond these the faces are listed without samples.
    static constexpr int maxRegisteredFaces = 32;
    static constexpr int maxRegisteredNameRecords = 1024;

    // Every face in the file's bytes, in the file's order; `declaredFaces` gets how many the file claims.
    static QList<FontFace> readAll(QByteArrayView bytes, int *declaredFaces = nullptr);
    // Whether the file of these faces (claiming `declaredFaces`) is small enough to register.
    static bool registrable(const QList<FontFace> &faces, int declaredFaces);
};
