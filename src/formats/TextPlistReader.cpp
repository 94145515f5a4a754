// The old text encoding (OpenStep style) and the .strings files written in it: strings, <hex data>,
// ( arrays ) and { dictionaries }, plus the brace-less `"key" = "value";` form at the top level.

#include "formats/PlistCommon.h"
#include "formats/PlistReader.h"

namespace {

bool isUnquotedChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
}

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' ||
           c == u'\u2028' || c == u'\u2029';
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

class TextReader {
public:
    explicit TextReader(QString text) : m_text(std::move(text)) {}

    std::optional<PlistValue> read();

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char16_t peek() const { return atEnd() ? u'\0' : m_text[m_pos].unicode(); }
    bool skipSpace();
    bool readString(QString &out);
    bool readQuoted(QString &out);
    bool readValue(int depth, PlistValue &out);
    bool readArray(int depth, PlistValue &out);
    bool readDictionaryEntries(int depth, bool braced, PlistValue &out);
    bool readData(PlistValue &out);

    QString m_text;
    qsizetype m_pos = 0;
};

std::optional<PlistValue> TextReader::read()
{
    // Nothing but whitespace and comments: an empty strings file.
    if (!skipSpace())
        return std::nullopt;
    if (atEnd())
        return PlistValue(PlistValue::Dictionary{});

    const qsizetype start = m_pos;
    PlistValue value;
    if (!readValue(0, value) || !skipSpace())
        return std::nullopt;
    if (atEnd())
        return value;
    // A string followed by '=' or ';' opens a strings file: the whole document is one dictionary
    // without braces.
    if (value.isString() && (peek() == u'=' || peek() == u';')) {
        m_pos = start;
        if (readDictionaryEntries(0, false, value))
            return value;
    }
    return std::nullopt;
}

// Skips whitespace, // line comments and /* block */ comments; false on an unterminated block comment.
bool TextReader::skipSpace()
{
    while (!atEnd()) {
        const char16_t c = peek();
        if (isSpace(c)) {
            ++m_pos;
        } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'/') {
            while (!atEnd() && peek() != u'\n' && peek() != u'\r')
                ++m_pos;
        } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'*') {
            const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
            if (end < 0)
                return false;
            m_pos = end + 2;
        } else {
            break;
        }
    }
    return true;
}

bool TextReader::readString(QString &out)
{
    const char16_t c = peek();
    if (c == u'"' || c == u'\'')
        return readQuoted(out);
    const qsizetype start = m_pos;
    while (!atEnd() && isUnquotedChar(peek()))
        ++m_pos;
    if (m_pos == start)
        return false;
    out = m_text.sliced(start, m_pos - start);
    return true;
}

bool TextReader::readQuoted(QString &out)
{
    const QChar quote = m_text[m_pos++];
    out.clear();
    while (!atEnd()) {
        // Plain characters up to the next quote or escape go over in one piece.
        const QStringView text(m_text);
        qsizetype run = m_pos;
        while (run < text.size() && text[run] != quote && text[run] != u'\\')
            ++run;
        if (run > m_pos) {
            out.append(text.sliced(m_pos, run - m_pos));
            m_pos = run;
            continue;
        }
        const QChar c = m_text[m_pos++];
        if (c == quote)
            return true;
        if (atEnd())
            return false;
        const char16_t e = m_text[m_pos++].unicode();
        switch (e) {
        case u'a':
            out.append(u'\a');
            break;
        case u'b':
            out.append(u'\b');
            break;
        case u'f':
            out.append(u'\f');
            break;
        case u'n':
            out.append(u'\n');
            break;
        case u'r':
            out.append(u'\r');
            break;
        case u't':
            out.append(u'\t');
            break;
        case u'v':
            out.append(u'\v');
            break;
        case u'U':
        case u'u': {
            // Up to four hex digits, as the platform's own reader takes them.
            char16_t unit = 0;
            int digits = 0;
            while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
                unit = char16_t(unit * 16 + hexValue(peek()));
                ++m_pos;
                ++digits;
            }
            if (digits == 0)
                return false;
            out.append(QChar(unit));
            break;
        }
        default:
            if (e >= u'0' && e <= u'7') {
                // Up to three octal digits, one byte.
                unsigned value = e - u'0';
                for (int digits = 1; digits < 3 && peek() >= u'0' && peek() <= u'7'; ++digits)
                    value = value * 8 + (m_text[m_pos++].unicode() - u'0');
                if (value > 0xFF)
                    return false;
                out.append(QChar(char16_t(value)));
            } else {
                // \" \\ \' and any other escaped character stand for themselves.
                out.append(QChar(e));
            }
            break;
        }
    }
    return false;
}

bool TextReader::readValue(int depth, PlistValue &out)
{
    switch (peek()) {
    case u'{':
        ++m_pos;
        return readDictionaryEntries(depth, true, out);
    case u'(':
        ++m_pos;
        return readArray(depth, out);
    case u'<':
        ++m_pos;
        return readData(out);
    default: {
        QString text;
        if (!readString(text))
            return false;
        out = std::move(text);
        return true;
    }
    }
}

// After '(': values separated by commas, a trailing comma allowed.
bool TextReader::readArray(int depth, PlistValue &out)
{
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistValue::Array items;
    if (!skipSpace())
        return false;
    while (peek() != u')') {
        PlistValue item;
        if (!readValue(depth + 1, item) || !skipSpace())
            return false;
        items.append(std::move(item));
        if (peek() == u',') {
            ++m_pos;
            if (!skipSpace())
                return false;
        } else if (peek() != u')') {
            return false;
        }
    }
    ++m_pos;
    out = std::move(items);
    return true;
}

// `key = value;` entries, or `key;` for a value equal to its key. Braced: after '{' up to the matching
// '}'; otherwise up to the end of the document.
bool TextReader::readDictionaryEntries(int depth, bool braced, PlistValue &out)
{
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistCommon::DictionaryBuilder entries;
    while (true) {
        if (!skipSpace())
            return false;
        if (atEnd()) {
            if (braced)
                return false;
            break;
        }
        if (braced && peek() == u'}') {
            ++m_pos;
            break;
        }
        QString key;
        if (!readString(key) || !skipSpace())
            return false;
        PlistValue value;
        if (peek() == u';') {
            value = key;
        } else if (peek() == u'=') {
            ++m_pos;
            if (!skipSpace() || !readValue(depth + 1, value) || !skipSpace() || peek() != u';')
                return false;
        } else {
            return false;
        }
        ++m_pos;
        entries.insert(std::move(key), std::move(value));
    }
    out = entries.take();
    return true;
}

// After '<': pairs of hex digits, whitespace allowed between the pairs, up to '>'.
bool TextReader::readData(PlistValue &out)
{
    QByteArray bytes;
    while (true) {
        while (!atEnd() && isSpace(peek()))
            ++m_pos;
        if (atEnd())
            return false;
        if (peek() == u'>') {
            ++m_pos;
            break;
        }
        const int high = hexValue(peek());
        const int low = m_pos + 1 < m_text.size() ? hexValue(m_text[m_pos + 1].unicode()) : -1;
        if (high < 0 || low < 0)
            return false;
        bytes.append(char(high * 16 + low));
        m_pos += 2;
    }
    out = bytes;
    return true;
}

} // namespace

std::optional<PlistValue> PlistReader::parseText(QByteArrayView bytes)
{
    auto text = PlistCommon::decodeText(bytes);
    if (!text)
        return std::nullopt;
    return TextReader(std::move(*text)).read();
}
