// The XML encoding, read with QXmlStreamReader. It resolves only the predefined entities and those
// declared inside the document, never anything external.

#include "formats/PlistCommon.h"
#include "formats/PlistReader.h"
#include "platform/Iso8601.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr auto kInt64Max = std::uint64_t(std::numeric_limits<std::int64_t>::max());

bool parseInteger(QStringView text, PlistValue::Integer &out)
{
    text = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    unsigned base = 10;
    if (text.size() - i > 2 && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        unsigned digit = 16;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit >= base || magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return false;
        magnitude = magnitude * base + digit;
    }
    if (negative) {
        if (magnitude > kInt64Max + 1)
            return false;
        // Two's complement negation, defined for 2^63 as well.
        out = {static_cast<std::int64_t>(~magnitude + 1), false};
    } else {
        // Past the signed range only, so the same number reads alike from every encoding.
        out = {static_cast<std::int64_t>(magnitude), magnitude > kInt64Max};
    }
    return true;
}

bool parseReal(QStringView text, double &out)
{
    text = text.trimmed();
    QStringView unsignedText = text;
    double sign = 1.0;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        sign = text[0] == u'-' ? -1.0 : 1.0;
        unsignedText = text.sliced(1);
    }
    if (unsignedText.compare(u"nan", Qt::CaseInsensitive) == 0) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (unsignedText.compare(u"inf", Qt::CaseInsensitive) == 0 ||
        unsignedText.compare(u"infinity", Qt::CaseInsensitive) == 0) {
        out = sign * std::numeric_limits<double>::infinity();
        return true;
    }
    // from_chars takes no '+' and must consume everything; a second sign is not a number.
    if (unsignedText.isEmpty() || unsignedText[0] == u'+' || unsignedText[0] == u'-')
        return false;
    std::string ascii;
    ascii.reserve(std::size_t(text.size()));
    for (QChar c : unsignedText) {
        if (c.unicode() > 0x7F)
            return false;
        ascii.push_back(char(c.unicode()));
    }
    double magnitude = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), magnitude);
    if (error != std::errc() || end != ascii.data() + ascii.size() || std::isnan(magnitude) ||
        std::isinf(magnitude))
        return false;
    out = sign * magnitude;
    return true;
}

bool parseData(QStringView text, QByteArray &out)
{
    QByteArray base64;
    base64.reserve(text.size());
    for (QChar c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
            continue;
        if (c.unicode() > 0x7F)
            return false;
        base64.append(char(c.unicode()));
    }
    // Some writers leave the padding out.
    if (base64.size() % 4 == 1)
        return false;
    while (base64.size() % 4 != 0)
        base64.append('=');
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::Base64Encoding |
                                                              QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    out = std::move(*decoded);
    return true;
}

// The elements whose value is their text.
enum class TextKind { String, Integer, Real, Date, Data };

template <typename Name> std::optional<TextKind> textKind(Name name)
{
    if (name == QLatin1StringView("string"))
        return TextKind::String;
    if (name == QLatin1StringView("integer"))
        return TextKind::Integer;
    if (name == QLatin1StringView("real"))
        return TextKind::Real;
    if (name == QLatin1StringView("date"))
        return TextKind::Date;
    if (name == QLatin1StringView("data"))
        return TextKind::Data;
    return std::nullopt;
}

bool fromText(TextKind kind, QString text, PlistValue &out)
{
    switch (kind) {
    case TextKind::String:
        out = std::move(text);
        return true;
    case TextKind::Integer: {
        PlistValue::Integer integer;
        if (!parseInteger(text, integer))
            return false;
        out = integer;
        return true;
    }
    case TextKind::Real: {
        double real = 0;
        if (!parseReal(text, real))
            return false;
        out = real;
        return true;
    }
    case TextKind::Date: {
        const auto when = Iso8601::parseStrict(QStringView(text).trimmed());
        if (!when)
            return false;
        out = *when;
        return true;
    }
    case TextKind::Data: {
        QByteArray bytes;
        if (!parseData(text, bytes))
            return false;
        out = std::move(bytes);
        return true;
    }
    }
    return false;
}

class XmlReader {
public:
    explicit XmlReader(QByteArrayView bytes) : m_xml(QByteArray::fromRawData(bytes.data(), bytes.size())) {}

    std::optional<PlistValue> read();

private:
    bool nextElementEvent();
    bool readText(QString &out);
    bool readEmpty();
    bool readValue(int depth, PlistValue &out);
    bool readArray(int depth, PlistValue &out);
    bool readDictionary(int depth, PlistValue &out);

    QXmlStreamReader m_xml;
};

std::optional<PlistValue> XmlReader::read()
{
    if (!nextElementEvent() || !m_xml.isStartElement())
        return std::nullopt;
    PlistValue value;
    if (m_xml.name() == u"plist") {
        // Exactly one value inside <plist>: an empty one has nothing to give.
        if (!nextElementEvent() || !m_xml.isStartElement() || !readValue(0, value))
            return std::nullopt;
        if (!nextElementEvent() || !m_xml.isEndElement())
            return std::nullopt;
    } else if (!readValue(0, value)) {
        return std::nullopt;
    }
    while (!m_xml.atEnd()) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EndDocument:
            break;
        case QXmlStreamReader::Characters:
            if (!m_xml.isWhitespace())
                return std::nullopt;
            break;
        default:
            return std::nullopt;
        }
    }
    if (m_xml.hasError())
        return std::nullopt;
    return value;
}

// Moves to the next start or end tag, past whitespace, comments, processing instructions and the
// doctype; anything else between elements fails.
bool XmlReader::nextElementEvent()
{
    while (!m_xml.atEnd()) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::DTD:
            // Qt never loads an external entity and silently reads its references as nothing; a
            // document that declares one is refused rather than read with text missing.
            for (const QXmlStreamEntityDeclaration &entity : m_xml.entityDeclarations()) {
                if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty())
                    return false;
            }
            break;
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::Characters:
            if (!m_xml.isWhitespace())
                return false;
            break;
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
            return true;
        default:
            return false;
        }
    }
    return false;
}

// The text of the current element up to its end tag; a child element fails.
bool XmlReader::readText(QString &out)
{
    while (true) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::Characters:
            out += m_xml.text();
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::EndElement:
            return true;
        default:
            return false;
        }
    }
}

bool XmlReader::readEmpty()
{
    QString text;
    return readText(text) && text.trimmed().isEmpty();
}

bool XmlReader::readValue(int depth, PlistValue &out)
{
    const QStringView name = m_xml.name();
    if (name == u"array")
        return readArray(depth, out);
    if (name == u"dict")
        return readDictionary(depth, out);
    if (name == u"true" || name == u"false") {
        out = name == u"true";
        return readEmpty();
    }

    const std::optional<TextKind> kind = textKind(name);
    if (!kind)
        return false;
    QString text;
    return readText(text) && fromText(*kind, std::move(text), out);
}

bool XmlReader::readArray(int depth, PlistValue &out)
{
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistValue::Array items;
    while (nextElementEvent()) {
        if (m_xml.isEndElement()) {
            out = std::move(items);
            return true;
        }
        PlistValue item;
        if (!readValue(depth + 1, item))
            return false;
        items.append(std::move(item));
    }
    return false;
}

bool XmlReader::readDictionary(int depth, PlistValue &out)
{
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistCommon::DictionaryBuilder entries;
    while (nextElementEvent()) {
        if (m_xml.isEndElement()) {
            out = entries.take();
            return true;
        }
        QString key;
        if (m_xml.name() != u"key" || !readText(key))
            return false;
        // A key must be followed by its value, never by the end of the dictionary.
        PlistValue value;
        if (!nextElementEvent() || !m_xml.isStartElement() || !readValue(depth + 1, value))
            return false;
        entries.insert(std::move(key), std::move(value));
    }
    return false;
}

// A reader for the plain documents almost every property list is: UTF-8 without a byte-order mark, an
// optional XML declaration and doctype, elements without attributes (but for one on <plist>), text with
// the predefined entities and character references, and no comment, processing instruction, CDATA
// section, carriage return or internal DTD subset. It gives nothing for anything else, plain or not,
// and the full reader above then reads the document; for a document it takes, it gives what the full
// reader gives, several times faster.
class QuickReader {
public:
    explicit QuickReader(QByteArrayView bytes)
        : m_p(reinterpret_cast<const unsigned char *>(bytes.data())), m_n(bytes.size())
    {
    }

    std::optional<PlistValue> read();

private:
    bool plainCharacters() const;
    bool prolog();
    bool atEnd() const { return m_at >= m_n; }
    bool peek(char c) const { return m_at < m_n && m_p[m_at] == static_cast<unsigned char>(c); }
    bool take(const char *literal);
    bool space();
    void skipSpace() { (void)space(); }
    bool spacedWord(const char *word);
    bool quoted(const char *const *accepted, bool caseless);
    bool name(QByteArrayView &out);
    // A start tag `<name>`, or `<name/>` with `empty` set; an attribute only where allowed.
    bool startTag(QByteArrayView &tag, bool &empty, bool attributeAllowed);
    bool endTag(QByteArrayView tag);
    bool closes(QByteArrayView tag, bool &failed);
    bool text(QString &out);
    // A whole element: its start tag, then its value.
    bool element(int depth, PlistValue &out);
    bool value(QByteArrayView tag, bool empty, int depth, PlistValue &out);
    bool array(bool empty, int depth, PlistValue &out);
    bool dictionary(bool empty, int depth, PlistValue &out);

    const unsigned char *m_p;
    qsizetype m_n;
    qsizetype m_at = 0;
};

// Only tabs, line feeds and printable characters in valid UTF-8, none of them U+FFFE or U+FFFF, and no
// "]]>": each is either refused by XML or read in a way the quick reader leaves to the full one.
bool QuickReader::plainCharacters() const
{
    for (qsizetype i = 0; i < m_n;) {
        const unsigned char c = m_p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n')
                return false;
            if (c == 0x7F)
                return false;
            if (c == '>' && i >= 2 && m_p[i - 1] == ']' && m_p[i - 2] == ']')
                return false;
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = PlistCommon::utf8Sequence(m_p + i, m_n - i, code);
        if (length == 0 || code == 0xFFFE || code == 0xFFFF || (code >= 0x80 && code <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

bool QuickReader::take(const char *literal)
{
    const auto length = qsizetype(std::strlen(literal));
    if (m_n - m_at < length || std::memcmp(m_p + m_at, literal, size_t(length)) != 0)
        return false;
    m_at += length;
    return true;
}

// Space, then `word`; where they do not follow, the position stays.
bool QuickReader::spacedWord(const char *word)
{
    const qsizetype start = m_at;
    if (space() && take(word))
        return true;
    m_at = start;
    return false;
}

bool QuickReader::space()
{
    const qsizetype start = m_at;
    while (m_at < m_n && (m_p[m_at] == ' ' || m_p[m_at] == '\t' || m_p[m_at] == '\n'))
        ++m_at;
    return m_at > start;
}

// A quoted value that is one of `accepted` (a null-terminated list; null itself for any value of
// letters, digits and the public identifier's punctuation).
bool QuickReader::quoted(const char *const *accepted, bool caseless)
{
    if (m_at >= m_n || (m_p[m_at] != '"' && m_p[m_at] != '\''))
        return false;
    const unsigned char quote = m_p[m_at++];
    const qsizetype start = m_at;
    while (m_at < m_n && m_p[m_at] != quote)
        ++m_at;
    if (m_at >= m_n)
        return false;
    const QByteArrayView content(reinterpret_cast<const char *>(m_p + start), m_at - start);
    ++m_at;
    if (!accepted) {
        return std::all_of(content.begin(), content.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::strchr(" -()+,./:=?;!*#@$_%", c) != nullptr;
        });
    }
    for (; *accepted; ++accepted) {
        if (caseless ? content.compare(*accepted, Qt::CaseInsensitive) == 0 : content == *accepted)
            return true;
    }
    return false;
}

// The XML declaration of version 1.0 in UTF-8, and a doctype without an internal subset, each optional.
bool QuickReader::prolog()
{
    static const char *const versions[] = {"1.0", nullptr};
    static const char *const encodings[] = {"UTF-8", nullptr};
    static const char *const yesNo[] = {"yes", "no", nullptr};
    const auto attribute = [this](const char *name, const char *const *accepted, bool caseless) {
        const qsizetype start = m_at;
        if (spacedWord(name)) {
            skipSpace();
            if (take("=")) {
                skipSpace();
                if (quoted(accepted, caseless))
                    return true;
            }
        }
        m_at = start;
        return false;
    };
    if (take("<?xml")) {
        if (!attribute("version", versions, false))
            return false;
        (void)attribute("encoding", encodings, true);
        (void)attribute("standalone", yesNo, false);
        skipSpace();
        if (!take("?>"))
            return false;
    }
    skipSpace();
    if (take("<!DOCTYPE")) {
        QByteArrayView doctype;
        if (!space() || !name(doctype))
            return false;
        if (spacedWord("PUBLIC")) {
            if (!space() || !quoted(nullptr, false) || !space() || !quoted(nullptr, false))
                return false;
        } else if (spacedWord("SYSTEM") && (!space() || !quoted(nullptr, false))) {
            return false;
        }
        skipSpace();
        if (!take(">"))
            return false;
    }
    skipSpace();
    return true;
}

// Letters only: names with digits, dots, dashes or namespace prefixes are no plist element anyway.
bool QuickReader::name(QByteArrayView &out)
{
    const qsizetype start = m_at;
    while (m_at < m_n && ((m_p[m_at] >= 'a' && m_p[m_at] <= 'z') || (m_p[m_at] >= 'A' && m_p[m_at] <= 'Z')))
        ++m_at;
    out = QByteArrayView(reinterpret_cast<const char *>(m_p + start), m_at - start);
    return m_at > start;
}

bool QuickReader::startTag(QByteArrayView &tag, bool &empty, bool attributeAllowed)
{
    if (!take("<") || !name(tag))
        return false;
    const bool spaced = space();
    if (attributeAllowed && spaced && !peek('>') && !peek('/')) {
        QByteArrayView attribute;
        if (!name(attribute) || attribute == "xmlns")
            return false;
        skipSpace();
        if (!take("="))
            return false;
        skipSpace();
        if (!quoted(nullptr, false))
            return false;
        skipSpace();
    }
    empty = take("/");
    return take(">");
}

bool QuickReader::endTag(QByteArrayView tag)
{
    if (!take("</"))
        return false;
    QByteArrayView closing;
    if (!name(closing) || closing != tag)
        return false;
    skipSpace();
    return take(">");
}

// Character data up to the next tag, with the five predefined entities and character references.
bool QuickReader::text(QString &out)
{
    out.clear();
    qsizetype start = m_at;
    const auto flush = [&] {
        // Not QString::fromUtf8, which would take a U+FEFF at the start of a piece for a byte-order mark
        // and drop it.
        if (m_at > start)
            out += QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                              QStringConverter::Flag::Stateless)
                       .decode(QByteArrayView(m_p + start, m_at - start));
    };
    while (m_at < m_n && m_p[m_at] != '<') {
        if (m_p[m_at] != '&') {
            ++m_at;
            continue;
        }
        flush();
        ++m_at;
        if (take("lt;")) {
            out += u'<';
        } else if (take("gt;")) {
            out += u'>';
        } else if (take("amp;")) {
            out += u'&';
        } else if (take("quot;")) {
            out += u'"';
        } else if (take("apos;")) {
            out += u'\'';
        } else if (take("#")) {
            const bool hex = take("x");
            std::uint32_t code = 0;
            int digits = 0;
            while (m_at < m_n && digits <= 8) {
                const unsigned char c = m_p[m_at];
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0)
                    break;
                code = code * (hex ? 16 : 10) + std::uint32_t(digit);
                ++digits;
                ++m_at;
            }
            // A character that may stand in the text as it is; no carriage return, which the full
            // reader keeps where a literal one is turned into a line feed.
            if (digits == 0 || digits > 8 || !take(";") ||
                !(code == '\t' || code == '\n' || (code >= 0x20 && code < 0x7F) ||
                  (code >= 0xA0 && code < 0xD800) || (code >= 0xE000 && code <= 0xFFFD) ||
                  (code >= 0x10000 && code <= 0x10FFFF)))
                return false;
            // Code units, not QString::fromUcs4, which would drop a U+FEFF as a byte-order mark.
            PlistCommon::appendCodePoint(out, code);
        } else {
            return false; // an entity a doctype would have to declare
        }
        start = m_at;
    }
    flush();
    return m_at < m_n;
}

// Past any space, whether an end tag comes; `failed` is set when it does not close `tag`.
bool QuickReader::closes(QByteArrayView tag, bool &failed)
{
    skipSpace();
    if (!peek('<') || m_at + 1 >= m_n || m_p[m_at + 1] != '/')
        return false;
    failed = !endTag(tag);
    return true;
}

bool QuickReader::array(bool empty, int depth, PlistValue &out)
{
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistValue::Array items;
    bool failed = false;
    while (!empty && !closes("array", failed)) {
        PlistValue item;
        if (!element(depth + 1, item))
            return false;
        items.append(std::move(item));
    }
    if (failed)
        return false;
    out = std::move(items);
    return true;
}

bool QuickReader::dictionary(bool empty, int depth, PlistValue &out)
{
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistCommon::DictionaryBuilder entries;
    bool failed = false;
    while (!empty && !closes("dict", failed)) {
        QByteArrayView tag;
        bool keyEmpty = false;
        QString key;
        if (!startTag(tag, keyEmpty, false) || tag != "key" || (!keyEmpty && (!text(key) || !endTag("key"))))
            return false;
        skipSpace();
        PlistValue item;
        if (!element(depth + 1, item))
            return false;
        entries.insert(std::move(key), std::move(item));
    }
    if (failed)
        return false;
    out = entries.take();
    return true;
}

bool QuickReader::element(int depth, PlistValue &out)
{
    QByteArrayView tag;
    bool empty = false;
    return startTag(tag, empty, false) && value(tag, empty, depth, out);
}

bool QuickReader::value(QByteArrayView tag, bool empty, int depth, PlistValue &out)
{
    if (tag == "array")
        return array(empty, depth, out);
    if (tag == "dict")
        return dictionary(empty, depth, out);
    if (tag == "true" || tag == "false") {
        out = tag == "true";
        skipSpace();
        return empty || endTag(tag);
    }
    const std::optional<TextKind> kind = textKind(QLatin1StringView(tag));
    if (!kind)
        return false;
    QString content;
    if (!empty && (!text(content) || !endTag(tag)))
        return false;
    return fromText(*kind, std::move(content), out);
}

std::optional<PlistValue> QuickReader::read()
{
    if (m_n == 0 || m_p[0] != '<' || !plainCharacters() || !prolog())
        return std::nullopt;
    QByteArrayView tag;
    bool empty = false;
    if (!startTag(tag, empty, true))
        return std::nullopt;
    PlistValue result;
    if (tag == "plist") {
        // Exactly one value inside.
        skipSpace();
        if (empty || !element(0, result))
            return std::nullopt;
        skipSpace();
        if (!endTag("plist"))
            return std::nullopt;
    } else if (!value(tag, empty, 0, result)) {
        return std::nullopt;
    }
    skipSpace();
    if (!atEnd())
        return std::nullopt;
    return result;
}

} // namespace

std::optional<PlistValue> PlistReader::Internal::parseXmlQuickly(QByteArrayView bytes)
{
    return QuickReader(bytes).read();
}

std::optional<PlistValue> PlistReader::Internal::parseXmlFully(QByteArrayView bytes)
{
    return XmlReader(bytes).read();
}

std::optional<PlistValue> PlistReader::parseXml(QByteArrayView bytes)
{
    if (std::optional<PlistValue> value = Internal::parseXmlQuickly(bytes))
        return value;
    return Internal::parseXmlFully(bytes);
}
