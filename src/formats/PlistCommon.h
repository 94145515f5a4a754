#pragma once

// Pieces shared by the property-list readers and the writer; not part of the public API.

#include "formats/PlistValue.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

namespace PlistCommon {

// Collects dictionary entries in reading order. A key read twice keeps its first position and takes
// the later value, whichever encoding it came from.
class DictionaryBuilder {
public:
    void reserve(qsizetype count) { m_entries.reserve(count); }
    void insert(QString key, PlistValue value);
    PlistValue::Dictionary take() { return std::move(m_entries); }

private:
    PlistValue::Dictionary m_entries;
    // Built only once the dictionary grows past a few entries, so small ones stay cheap and large
    // hostile ones stay linear.
    QHash<QString, qsizetype> m_index;
};

// Bytes of a text document as characters: a byte-order mark selects UTF-8, UTF-16 or UTF-32; without
// one the bytes are UTF-8 wherever they form valid sequences and Latin-1 elsewhere. nullopt when a
// UTF-16/32 document has a broken length or an invalid code point.
std::optional<QString> decodeText(QByteArrayView bytes);

// The length of the well-formed UTF-8 sequence at the start of `p` (1 to 4 bytes, at most `n`), with its
// code point in `cp`; 0 for a byte that starts none (a stray or overlong form, a surrogate, past U+10FFFF).
int utf8Sequence(const unsigned char *p, qsizetype n, char32_t &cp);

// Appends a code point as one or two UTF-16 code units.
void appendCodePoint(QString &out, char32_t cp);

// Whether the document opens, after any byte-order mark and whitespace, with "<?xml", "<!DOCTYPE" or
// "<plist", in UTF-8, UTF-16 or UTF-32.
bool startsLikeXml(QByteArrayView bytes);

} // namespace PlistCommon
