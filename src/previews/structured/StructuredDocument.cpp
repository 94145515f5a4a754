#include "previews/structured/StructuredDocument.h"

#include "previews/lottie/LottieMeta.h"

#include "browser/FileSniffer.h"
#include "formats/Json.h"
#include "formats/PlistWriter.h"
#include "platform/ByteCount.h"
#include "platform/CodePointOrder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QThreadPool>

namespace {

QString tooLargeInfo(std::int64_t size)
{
    return QStringLiteral("Too large to show as a tree (%1); showing text").arg(ByteCount::format(size));
}

QString tooManyInfo()
{
    return QStringLiteral("Too many values to show them all; the first %1 are shown")
        .arg(QLocale(QLocale::English).toString(qlonglong(TreeValue::maxValues)));
}

StructuredDocument rawText(const PackageFile &file)
{
    StructuredDocument document;
    document.source = FileSniffer::text(file).text;
    document.info = StructuredDocument::unparsedInfo();
    return document;
}

// Our JSON writer escapes "/" as "\/" for the history file; the source view shows it plain. A backslash
// in the writer's output always starts an escape, so each escape is stepped over whole.
QByteArray unescapeSlashes(const QByteArray &json)
{
    if (!json.contains("\\/"))
        return json;
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '\\' && i + 1 < json.size()) {
            if (json[i + 1] != '/')
                out.append(c);
            out.append(json[++i]);
            continue;
        }
        out.append(c);
    }
    return out;
}

// Indented JSON in our writer's layout (two spaces, "key" : value, keys by code point), written only
// until the output passes its limit: a document of tens of megabytes grows several times when indented,
// and the source view shows only its start.
class SourceWriter {
public:
    explicit SourceWriter(qsizetype limit) : m_limit(limit) {}

    bool cut() const { return m_out.size() > m_limit; }
    QByteArray take() { return std::move(m_out); }

    void write(const QJsonValue &value, int depth)
    {
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            QStringList keys = object.keys();
            CodePointOrder::sort(keys);
            m_out.append('{');
            for (qsizetype i = 0; i < keys.size() && !cut(); ++i) {
                member(i, depth);
                scalar(QJsonValue(keys[i]));
                m_out.append(" : ");
                write(object.value(keys[i]), depth + 1);
            }
            close('}', !keys.isEmpty(), depth);
        } else if (value.isArray()) {
            const QJsonArray array = value.toArray();
            m_out.append('[');
            for (qsizetype i = 0; i < array.size() && !cut(); ++i) {
                member(i, depth);
                write(array.at(i), depth + 1);
            }
            close(']', !array.isEmpty(), depth);
        } else {
            scalar(value);
        }
    }

private:
    void newline(int depth)
    {
        m_out.append('\n');
        m_out.append(qsizetype(depth) * 2, ' ');
    }
    void member(qsizetype index, int depth)
    {
        if (index > 0)
            m_out.append(',');
        newline(depth + 1);
    }
    void close(char bracket, bool hadMembers, int depth)
    {
        if (cut())
            return;
        if (hadMembers)
            newline(depth);
        m_out.append(bracket);
    }
    void scalar(const QJsonValue &value)
    {
        const QByteArray written = Json::write(value, false);
        m_out.append(value.isString() ? unescapeSlashes(written) : written);
    }

    qsizetype m_limit;
    QByteArray m_out;
};

// The source text, cut after the last whole line within the cap when it is longer.
QString sourceText(const QByteArray &utf8, bool cut)
{
    QString text = QString::fromUtf8(utf8);
    if (!cut && text.size() <= StructuredDocument::sourceCap)
        return text;
    qsizetype end = text.lastIndexOf(QLatin1Char('\n'), qMin(text.size(), StructuredDocument::sourceCap) - 1);
    if (end <= 0)
        end = qMin(text.size(), StructuredDocument::sourceCap);
    text.truncate(end);
    return text + QStringLiteral("\n") + QChar(0x2026);
}

// One thread that frees large documents, apart from the shared pool.
QThreadPool &cleaner()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(2000);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// The outline's rows: the root's children, or the root alone for a scalar document. Only they are made
// here; the tree keeps the parsed document and makes the rest as it is opened.
QList<TreeValue> topRows(const TreeValue &root)
{
    return root.hasChildren() ? root.children() : QList<TreeValue>{root};
}

QString rootInfo(const TreeValue &root)
{
    return root.type() + QStringLiteral(" · ") + root.value();
}

} // namespace

void StructuredDocument::discard(StructuredDocument document)
{
    if (document.items && !document.items->isEmpty())
        cleaner().start([document = std::move(document)]() mutable { document = {}; });
}

QString StructuredDocument::unparsedInfo()
{
    return QStringLiteral("Could not parse — showing raw text");
}

QByteArray StructuredDocument::prettyJson(const QJsonValue &value, qsizetype limit, bool *cut)
{
    SourceWriter writer(limit);
    writer.write(value, 0);
    if (cut)
        *cut = writer.cut();
    return writer.take();
}

StructuredDocument StructuredDocument::load(const PackageFile &file, Format format, const StopToken &stop)
{
    if (stop.shouldStop())
        return {};
    // Parsing builds many times a document's size in memory: a large one is shown as text.
    if (const std::optional<std::int64_t> size = FileSniffer::fileSize(file);
        size && *size > FileSniffer::structuredCap) {
        StructuredDocument text = rawText(file);
        text.info = tooLargeInfo(*size);
        return text;
    }
    StructuredDocument document;
    if (format == Format::json) {
        std::optional<QJsonValue> value;
        if (const std::optional<MappedFile> mapped = FileSniffer::map(file))
            value = FileSniffer::parseJson(mapped->bytes());
        if (!value)
            return rawText(file);
        bool complete = true;
        const TreeValue root = TreeValue::make(QStringLiteral("Root"), *value, true, &complete, stop);
        if (stop.shouldStop())
            return {};
        document.items = topRows(root);
        bool cut = false;
        const QByteArray source = prettyJson(*value, sourceCap, &cut);
        document.source = sourceText(source, cut);
        const std::optional<LottieMeta> meta = LottieMeta::fromJson(*value);
        document.info = !complete ? tooManyInfo() : (meta ? meta->summary() : rootInfo(root));
    } else {
        const std::optional<PlistValue> value = FileSniffer::parsePlist(file);
        if (!value)
            return rawText(file);
        bool complete = true;
        const TreeValue root = TreeValue::make(QStringLiteral("Root"), *value, true, &complete, stop);
        if (stop.shouldStop())
            return {};
        document.items = topRows(root);
        // Written out only when the tree is whole: shared references would multiply in the text too.
        if (complete)
            document.source = sourceText(PlistWriter::toXml(*value), false);
        document.info = complete ? rootInfo(root) : tooManyInfo();
    }
    if (document.source.isEmpty())
        document.source = FileSniffer::text(file).text;
    return document;
}
