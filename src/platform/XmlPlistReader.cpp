// The XML encoding, read with QXmlStreamReader. It resolves only the predefined entities and those
// declared inside the document, never anything external.

#include "Iso8601.h"
#include "PlistCommon.h"
#include "PlistReader.h"

#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Held unsigned so that magnitudes compare with it directly, without a signed conversion.
constexpr auto kInt64Max = std::uint64_t(std::numeric_limits<std::int64_t>::max());

// Accepts an optional sign and decimal or 0x digits, from -2^63 up to 2^64 - 1. The sign is taken
// off first and the digits gathered as an unsigned magnitude, so both ends of the range fit before
// the result is converted.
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
    // The prefix counts only with at least one character after it. A bare "0x" stays decimal and
    // fails at the 'x'.
    if (text.size() - i > 2 && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // 16 marks a character that is no digit at all; it fails the test below in either base.
        unsigned digit = 16;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        // Tests before multiplying, so the magnitude cannot wrap. With 1844674407370955161
        // gathered in base 10, a next digit of 5 gives exactly 2^64 - 1 and passes, while 6 lowers
        // the quotient to 1844674407370955160 and is refused.
        if (digit >= base || magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return false;
        magnitude = magnitude * base + digit;
    }
    if (negative) {
        // The negative side reaches one further than the positive: -9223372036854775808 is
        // accepted, -9223372036854775809 is not.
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

// The sign is split off and multiplied back in at the end, so "+1.5" is read although from_chars
// refuses a plus, and "-0.0" keeps its negative zero.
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
    // from_chars works on char and ignores the locale. Characters beyond ASCII are refused first,
    // since narrowing them could turn them into digits.
    std::string ascii;
    ascii.reserve(std::size_t(text.size()));
    for (QChar c : unsignedText) {
        if (c.unicode() > 0x7F)
            return false;
        ascii.push_back(char(c.unicode()));
    }
    double magnitude = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), magnitude);
    // Text left over ("1.5x") and values out of range ("1e999") fail. The NaN and infinity tests
    // catch spellings that from_chars takes by itself, such as "nan(1)"; only the words matched
    // above may give those values.
    if (error != std::errc() || end != ascii.data() + ascii.size() || std::isnan(magnitude) ||
        std::isinf(magnitude))
        return false;
    out = sign * magnitude;
    return true;
}

// White space goes first, so that the length counts base64 characters alone. "SGk" has three, gets
// one '=' and decodes to "Hi"; five characters would leave one over, whose 6 bits cannot make a
// byte.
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
    // Without the abort flag Qt skips invalid characters and returns whatever the rest decodes to.
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::Base64Encoding |
                                                              QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    out = std::move(*decoded);
    return true;
}

// A recursive descent over one forward-only token stream. The value readers start with the stream
// on an element's start tag and, on success, leave it on the matching end tag; their callers rely
// on that to tell a child from the end of the container. After a failure the position is undefined
// and the whole parse is given up.
class XmlReader {
public:
    // The bytes are borrowed, not copied, so they must outlive the reader.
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
    // The wrapper is optional: a document whose root is itself a value element is read as well.
    if (m_xml.name() == u"plist") {
        // Exactly one value inside <plist>: an empty one has nothing to give.
        if (!nextElementEvent() || !m_xml.isStartElement() || !readValue(0, value))
            return std::nullopt;
        // A second value would show up here as a start tag and is refused.
        if (!nextElementEvent() || !m_xml.isEndElement())
            return std::nullopt;
    } else if (!readValue(0, value)) {
        return std::nullopt;
    }
    // Reading on to the end finds stray text or broken markup after the root, which would
    // otherwise go unnoticed.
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
            // Text can arrive in pieces, split by comments or CDATA sections, so it is appended:
            // "a<!-- x -->b" reads as "ab".
            out += m_xml.text();
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::EndElement:
            return true;
        // Also ends the loop on a syntax error or truncated input, as well as on an entity
        // reference that could not be resolved.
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
        // Set before readEmpty moves the stream, because name is a view into the reader and is
        // valid only until the next token.
        out = name == u"true";
        return readEmpty();
    }

    // Settled before readText for the same reason: name must not be looked at afterwards.
    enum class Kind { String, Integer, Real, Date, Data } kind;
    if (name == u"string")
        kind = Kind::String;
    else if (name == u"integer")
        kind = Kind::Integer;
    else if (name == u"real")
        kind = Kind::Real;
    else if (name == u"date")
        kind = Kind::Date;
    else if (name == u"data")
        kind = Kind::Data;
    else
        return false;

    QString text;
    if (!readText(text))
        return false;
    switch (kind) {
    case Kind::String:
        // Strings keep their surrounding white space; the other kinds trim or skip it.
        out = text;
        return true;
    case Kind::Integer: {
        PlistValue::Integer integer;
        if (!parseInteger(text, integer))
            return false;
        out = integer;
        return true;
    }
    case Kind::Real: {
        double real = 0;
        if (!parseReal(text, real))
            return false;
        out = real;
        return true;
    }
    case Kind::Date: {
        const auto when = Iso8601::parseStrict(QStringView(text).trimmed());
        if (!when)
            return false;
        out = *when;
        return true;
    }
    case Kind::Data: {
        QByteArray bytes;
        if (!parseData(text, bytes))
            return false;
        out = bytes;
        return true;
    }
    }
    return false;
}

bool XmlReader::readArray(int depth, PlistValue &out)
{
    // Bounds the recursion on deeply nested input. The outermost value has depth 0, so containers
    // may nest maxDepth levels; scalars are not checked.
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistValue::Array items;
    while (nextElementEvent()) {
        // Each item has consumed its own end tag, so an end tag seen here closes the array itself.
        if (m_xml.isEndElement()) {
            out = std::move(items);
            return true;
        }
        PlistValue item;
        if (!readValue(depth + 1, item))
            return false;
        items.append(std::move(item));
    }
    // The stream failed before the closing tag; the items gathered so far are dropped.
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
        // The key is used exactly as written, without trimming.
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

} // namespace

std::optional<PlistValue> PlistReader::parseXml(QByteArrayView bytes)
{
    return XmlReader(bytes).read();
}
