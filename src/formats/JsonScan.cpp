/*
 * Checks JSON syntax in one forward pass over the bytes and notes the first keys of a top-level
 * object. The value dispatcher picks a routine by the first byte, and containers call it again for
 * their members, so nesting is recursion with a depth limit. All routines share one cursor: on
 * success it stands just behind what was read, and on failure its position no longer matters
 * because false travels straight up to the start. Keys are collected during the walk and thrown
 * away if the text later proves invalid.
 */
#include "formats/JsonScan.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <system_error>

namespace {

// Good for a single run, since the cursor never goes back. It holds pointers into the caller's
// bytes and copies nothing but keys, so those bytes must stay alive during the scan.
class Scanner {
public:
    Scanner(QByteArrayView text, qsizetype maxKeys)
        : m_p(text.data()), m_end(text.data() + text.size()), m_maxKeys(maxKeys)
    {
    }

    JsonScan::Shape run()
    {
        JsonScan::Shape shape;
        skipSpace();
        if (m_p < m_end && *m_p == '{') {
            shape.object = true;
            // Has to be set before the walk, because noteKey() fills this local shape while the
            // members are being read. For an array or scalar it stays null.
            m_top = &shape;
        }
        // A fresh Shape drops the keys gathered so far: {"a":1,} has noted "a" by the time the
        // missing member is found, yet reports no keys.
        if (!value(0))
            return {};
        skipSpace();
        // value() stops after one value, so in "{} x" the cursor is left before the x and the text
        // is invalid.
        shape.valid = m_p == m_end;
        if (!shape.valid)
            return {};
        return shape;
    }

private:
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool literal(const char *word, qsizetype length)
    {
        // The length is tested first so that the comparison never reads past the end. What follows
        // the word is left to the caller: in "trueish" the "ish" is refused there.
        if (m_end - m_p < length || QByteArrayView(m_p, length) != QByteArrayView(word, length))
            return false;
        m_p += length;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // The parser's reading of a number: an optional minus, "0" or digits, an optional point with digits,
    // an optional exponent, any of them empty; then the text must convert to a finite double (so ".5"
    // and "1." pass, "-" and "1e" do not). A plain form decides alone;
    // only the unusual ones (digits missing somewhere, an exponent, hundreds of digits) are converted.
    bool number()
    {
        const char *begin = m_p;
        if (*m_p == '-')
            ++m_p;
        const char *digits = m_p;
        // A leading zero stands alone: for "012" the cursor stops before the 1, and the caller
        // fails on the leftover digits.
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
        } else {
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        bool plain = m_p > digits;
        if (m_p < m_end && *m_p == '.') {
            const char *fraction = ++m_p;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
            plain = plain && m_p > fraction;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            plain = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        // At most 300 characters of plain digits stay below 1e300, well within the range of a
        // double, so the conversion could not overflow and is skipped.
        if (plain && m_p - begin <= 300)
            return true;
        double value = 0;
        const std::from_chars_result converted = std::from_chars(begin, m_p, value);
        // Both tests are needed: "1e999" is out of range, while "1e" converts its "1" but stops
        // short of the cursor.
        return converted.ec == std::errc() && converted.ptr == m_p;
    }

    static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // A string, the opening quote under the cursor; `escaped` tells whether it held an escape.
    bool string(bool *escaped = nullptr)
    {
        ++m_p;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            // Control characters pass as Qt's parser lets them.
            if (c == '\\') {
                if (escaped)
                    *escaped = true;
                if (++m_p == m_end)
                    return false;
                // Qt's parser takes any byte after a backslash as that character; only \u is checked.
                if (*m_p == 'u') {
                    // Five bytes are the "u" under the cursor and its four hex digits, at m_p[1]
                    // to m_p[4].
                    if (m_end - m_p < 5)
                        return false;
                    for (int i = 1; i <= 4; ++i) {
                        if (!isHex(m_p[i]))
                            return false;
                    }
                    m_p += 5;
                } else {
                    // Stepping over this byte unseen is what keeps an escaped quote from ending
                    // the string.
                    ++m_p;
                }
            } else if (c < 0x80) {
                ++m_p;
            } else if (!utf8Sequence()) {
                return false;
            }
        }
        return false;
    }

    // One multi-byte UTF-8 sequence, strictly: no overlong forms, no surrogates, nothing past U+10FFFF.
    bool utf8Sequence()
    {
        const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(m_p[i]); };
        const unsigned char lead = byte(0);
        int length = 0;
        // These bounds apply to the second byte only, where the special leads differ. E0 80 80 is
        // overlong and fails because 80 is below A0; ED A0 80 would be a surrogate and fails
        // because A0 is above 9F. Later bytes take the full 80 to BF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (m_end - m_p < length)
            return false;
        if (byte(1) < low || byte(1) > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF)
                return false;
        }
        m_p += length;
        return true;
    }

    // Relies on m_keyEnd having been set for this key. The limit counts distinct keys; until it is
    // reached, a repeated key overwrites the byte noted before.
    void noteKey(const char *begin, bool escaped)
    {
        if (!m_top || m_top->keys.size() >= m_maxKeys)
            return;
        skipSpace();
        // With no colon the byte is 0, but container() then fails on the same spot and the shape
        // is discarded.
        const char first = m_p < m_end && *m_p == ':' ? nextValueByte() : 0;
        QString key;
        if (escaped) {
            // Rare: the key alone goes through the real parser to be decoded.
            const QByteArray wrapped = '{' + QByteArray(begin, m_keyEnd - begin) + ":0}";
            const QJsonObject object = QJsonDocument::fromJson(wrapped).object();
            // If the real parser refuses the key, it is left out rather than stored in its escaped
            // spelling.
            if (object.isEmpty())
                return;
            key = object.begin().key();
        } else {
            // Both quotes are cut off: "id" spans 4 bytes, so 2 are taken from begin + 1.
            key = QString::fromUtf8(begin + 1, m_keyEnd - begin - 2);
        }
        m_top->keys.insert(key, first);
    }

    // Looks ahead without moving the cursor, which still has to stop at the colon for container().
    char nextValueByte() const
    {
        const char *p = m_p + 1;
        while (p < m_end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        return p < m_end ? *p : 0;
    }

    bool value(int depth)
    {
        skipSpace();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            return container(depth, '}', true);
        case '[':
            return container(depth, ']', false);
        case '"':
            return string();
        case 't':
            return literal("true", 4);
        case 'f':
            return literal("false", 5);
        case 'n':
            return literal("null", 4);
        default:
            // Any other byte ends up here too. For "x" nothing is consumed, the empty range does
            // not convert, and the value is refused.
            return number();
        }
    }

    // An object or an array, iteratively at its own level: nesting recurses, bounded by maxDepth.
    bool container(int depth, char close, bool isObject)
    {
        // depth counts the containers already open, so 0 to 1023 pass and a 1,025th level fails.
        // This is also what bounds the stack.
        if (depth >= JsonScan::maxDepth)
            return false;
        ++m_p;
        skipSpace();
        // Only an empty container may close here. After a comma the loop insists on another
        // member, so [1,] fails when value() meets the bracket.
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        while (true) {
            if (isObject) {
                skipSpace();
                if (m_p == m_end || *m_p != '"')
                    return false;
                const char *begin = m_p;
                bool escaped = false;
                if (!string(&escaped))
                    return false;
                m_keyEnd = m_p;
                // Depth 0 is the outermost container, so keys of nested objects are checked but
                // not noted.
                if (depth == 0)
                    noteKey(begin, escaped);
                skipSpace();
                if (m_p == m_end || *m_p != ':')
                    return false;
                ++m_p;
            }
            if (!value(depth + 1))
                return false;
            skipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != close)
                return false;
            ++m_p;
            return true;
        }
    }

    const char *m_p;
    const char *m_end;
    // Just past the closing quote of the key read last. Nested keys overwrite it, so it is only
    // meaningful right after string() returns.
    const char *m_keyEnd = nullptr;
    qsizetype m_maxKeys;
    JsonScan::Shape *m_top = nullptr;
};

} // namespace

JsonScan::Shape JsonScan::scan(QByteArrayView text, qsizetype maxKeys)
{
    return Scanner(text, maxKeys).run();
}
