/*
 * Turns a value tree into an XML property list by appending to one QString that is passed down the
 * recursion and encoded as UTF-8 at the end. writeValue picks the element for each type and calls
 * itself for array items and dictionary values, one level deeper each time. Free text, meaning
 * strings and keys, goes through appendText; numbers, dates and base64 are appended as they are.
 */
#include "formats/PlistWriter.h"

#include "platform/Iso8601.h"

#include <charconv>
#include <cmath>

namespace {

constexpr QChar kReplacement(0xFFFD);

// Escapes markup characters. Characters XML 1.0 cannot carry at all (most C0 controls, U+FFFE/U+FFFF,
// unpaired surrogates) become U+FFFD so the document stays readable; a carriage return is written as
// a reference because a raw one would read back as a line feed.
void appendText(QString &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u == u'&') {
            out += u"&amp;";
        } else if (u == u'<') {
            out += u"&lt;";
        } else if (u == u'>') {
            out += u"&gt;";
        } else if (u == u'\r') {
            out += u"&#13;";
        } else if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF) {
            // Tab and line feed are the only controls let through here; carriage return was
            // handled above.
            out += kReplacement;
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // A valid pair is copied whole and the extra increment steps over its low half. This
            // test has to precede the lone-surrogate one, which would otherwise replace both
            // halves.
            out += c;
            out += text[++i];
        } else if (c.isSurrogate()) {
            out += kReplacement;
        } else {
            out += c;
        }
    }
}

// The shortest text that reads back as the same double.
QString formatReal(double value)
{
    // NaN and the infinities are spelled out here, so to_chars only sees finite values.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
    char buffer[32];
    // Without a precision argument to_chars gives the shortest round-trip form, such as 0.1 or
    // 1e+21. That takes at most 24 characters for a double, so the buffer always suffices. No
    // terminator is written, hence the length taken from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Pass escape as false only for text that cannot contain markup characters, since it is then
// appended unchanged.
void appendElement(QString &out, const QString &indent, QStringView tag, QStringView text, bool escape)
{
    out += indent;
    out += u'<';
    out += tag;
    out += u'>';
    if (escape)
        appendText(out, text);
    else
        out += text;
    out += u"</";
    out += tag;
    out += u">\n";
}

// Adds no line break of its own; the text passed in must end with one.
void appendLine(QString &out, const QString &indent, QStringView text)
{
    out += indent;
    out += text;
}

void writeValue(QString &out, const PlistValue &value, int level)
{
    // One tab per level; the root value is at level 0 and so lines up with the plist tag.
    const QString indent(level, u'\t');
    switch (value.type()) {
    case PlistValue::Type::String:
        appendElement(out, indent, u"string", value.toString(), true);
        break;
    case PlistValue::Type::Integer: {
        const PlistValue::Integer integer = value.toInteger();
        // The 64 bits are stored signed, so a flagged value is cast back before printing: a stored
        // -1 with isUnsigned set is written as 18446744073709551615.
        const QString text = integer.isUnsigned ? QString::number(static_cast<quint64>(integer.value))
                                                : QString::number(integer.value);
        appendElement(out, indent, u"integer", text, false);
        break;
    }
    case PlistValue::Type::Real:
        appendElement(out, indent, u"real", formatReal(value.toReal()), false);
        break;
    case PlistValue::Type::Boolean:
        out += indent;
        out += value.toBoolean() ? u"<true/>\n" : u"<false/>\n";
        break;
    case PlistValue::Type::Date:
        appendElement(out, indent, u"date", Iso8601::format(value.toDate()), false);
        break;
    case PlistValue::Type::Data:
        appendElement(out, indent, u"data", QString::fromLatin1(value.toData().toBase64()), false);
        break;
    case PlistValue::Type::Array: {
        const PlistValue::Array &items = value.toArray();
        if (items.isEmpty()) {
            appendLine(out, indent, u"<array/>\n");
            break;
        }
        appendLine(out, indent, u"<array>\n");
        for (const PlistValue &item : items)
            writeValue(out, item, level + 1);
        appendLine(out, indent, u"</array>\n");
        break;
    }
    case PlistValue::Type::Dictionary: {
        const PlistValue::Dictionary &entries = value.toDictionary();
        if (entries.isEmpty()) {
            appendLine(out, indent, u"<dict/>\n");
            break;
        }
        appendLine(out, indent, u"<dict>\n");
        // Keys are indented like the values that follow them, one level inside the dict tags. A
        // key and its value are sibling elements, so their order alone ties them together.
        const QString inner(level + 1, u'\t');
        for (const auto &[key, item] : entries) {
            appendElement(out, inner, u"key", key, true);
            writeValue(out, item, level + 1);
        }
        appendLine(out, indent, u"</dict>\n");
        break;
    }
    }
}

} // namespace

QByteArray PlistWriter::toXml(const PlistValue &value)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n");
    writeValue(out, value, 0);
    out += u"</plist>\n";
    // The encoding must match the one declared in the header above.
    return out.toUtf8();
}
