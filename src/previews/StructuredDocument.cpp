/*
 * Turns a JSON file or property list into what the structured preview shows: outline rows, source
 * text and a line of information. load() parses the file once and derives both the outline and the
 * reprinted source from that value. A file that cannot be mapped or parsed falls back to
 * rawText(), which leaves the outline empty.
 */
#include "StructuredDocument.h"

#include "LottieMeta.h"

#include "browser/FileSniffer.h"
#include "platform/Json.h"
#include "platform/PlistWriter.h"

namespace {

StructuredDocument rawText(const PackageFile &file)
{
    StructuredDocument document;
    document.source = FileSniffer::text(file).text;
    document.info = StructuredDocument::unparsedInfo();
    return document;
}

// Our writer escapes "/" as "\/" for the history file; the source view shows it plain. A backslash in
// the output always starts an escape, so each escape is stepped over whole.
QByteArray unescapeSlashes(const QByteArray &json)
{
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '\\' && i + 1 < json.size()) {
            // Drops the backslash only before a slash: a\/b becomes a/b. In \\/ the first two
            // characters form one escape and are both copied, so the slash after them stands
            // alone.
            if (json[i + 1] != '/')
                out.append(c);
            out.append(json[++i]);
            continue;
        }
        out.append(c);
    }
    return out;
}

QString sourceText(const QByteArray &utf8)
{
    QString text = QString::fromUtf8(utf8);
    if (text.size() > StructuredDocument::sourceCap) {
        // Searches backwards from the cap, so the text ends on a whole line. With no line break,
        // or one only at index 0, cutting there would leave nothing, and the cap itself is used.
        qsizetype cut = text.lastIndexOf(QLatin1Char('\n'), StructuredDocument::sourceCap);
        if (cut <= 0)
            cut = StructuredDocument::sourceCap;
        text.truncate(cut);
        text += QStringLiteral("\n") + QChar(0x2026);
    }
    return text;
}

// The outline's rows: the root's children, or the root alone for a scalar document.
QList<TreeValue> topRows(const TreeValue &root)
{
    return root.hasChildren() ? root.children() : QList<TreeValue>{root};
}

QString rootInfo(const TreeValue &root)
{
    // For an object with two keys the second half reads "2 items".
    return root.type() + QStringLiteral(" · ") + root.value();
}

} // namespace

QString StructuredDocument::unparsedInfo()
{
    return QStringLiteral("Could not parse — showing raw text");
}

QByteArray StructuredDocument::prettyJson(const QJsonValue &value)
{
    return unescapeSlashes(Json::write(value, true));
}

StructuredDocument StructuredDocument::load(const PackageFile &file, Format format)
{
    StructuredDocument document;
    if (format == Format::json) {
        std::optional<QJsonValue> value;
        if (const std::optional<MappedFile> mapped = FileSniffer::map(file))
            value = FileSniffer::parseJson(mapped->bytes());
        // Empty both when mapping failed and when parsing did.
        if (!value)
            return rawText(file);
        const TreeValue root = TreeValue::make(QStringLiteral("Root"), *value, true);
        document.items = topRows(root);
        // Printed from the parsed value, not from `root`, so the outline's key sorting does not
        // reach the source.
        document.source = sourceText(prettyJson(*value));
        // A document recognised as Lottie describes itself by its summary instead of the root's
        // type and size.
        const std::optional<LottieMeta> meta = LottieMeta::fromJson(*value);
        document.info = meta ? meta->summary() : rootInfo(root);
    } else {
        const std::optional<PlistValue> value = FileSniffer::parsePlist(file);
        if (!value)
            return rawText(file);
        const TreeValue root = TreeValue::make(QStringLiteral("Root"), *value, true);
        document.items = topRows(root);
        document.source = sourceText(PlistWriter::toXml(*value));
        document.info = rootInfo(root);
    }
    // If printing gave nothing, the file's own text stands in, while the outline and information
    // stay.
    if (document.source.isEmpty())
        document.source = FileSniffer::text(file).text;
    return document;
}
