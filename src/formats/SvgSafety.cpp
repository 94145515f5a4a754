#include "formats/SvgSafety.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <optional>

namespace {

// The part of a qualified name after its prefix ("xlink:href" -> "href").
QStringView localPart(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.sliced(colon + 1);
}

// How deep documents inside data: URLs may nest; a deeper one is refused.
constexpr int maxNesting = 4;

bool check(QByteArrayView svg, int depth);

// The bytes a data: URL carries ("data:[<type>][;base64],<data>"), or nothing when it is malformed.
std::optional<QByteArray> payloadOf(QStringView url)
{
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    const QStringView header = url.sliced(5, comma - 5); // after "data:"
    const QByteArray data = url.sliced(comma + 1).toUtf8();
    if (header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray(data).replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', ""),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return *decoded;
    }
    return QByteArray::fromPercentEncoding(data);
}

// A picture carried in a data: URL is checked like the document itself when Qt would read it as an
// SVG document (it follows references there too): by its type or by its content. A compressed one
// cannot be checked without inflating it, and is refused.
bool isSafePayload(QStringView url, int depth)
{
    const std::optional<QByteArray> payload = payloadOf(url);
    if (!payload)
        return false;
    if (payload->startsWith("\x1f\x8b"))
        return false;
    const QStringView header = url.sliced(5, url.indexOf(QLatin1Char(',')) - 5);
    qsizetype start = 0;
    while (start < payload->size() && QByteArrayView(" \t\r\n\xef\xbb\xbf").contains((*payload)[start]))
        ++start;
    const bool looksLikeXml = start < payload->size() && (*payload)[start] == '<';
    if (!looksLikeXml && !header.contains(QLatin1String("svg"), Qt::CaseInsensitive))
        return true; // a bitmap: it names nothing
    if (depth + 1 >= maxNesting)
        return false;
    return check(*payload, depth + 1);
}

} // namespace

bool SvgSafety::isSelfContained(QByteArrayView svg)
{
    return check(svg, 0);
}

namespace {

bool check(QByteArrayView svg, int depth)
{
    // A compressed document would have to be inflated to be checked; none is accepted.
    if (svg.size() >= 2 && svg[0] == '\x1f' && svg[1] == '\x8b')
        return false;
    // Read the way the SVG module reads: the same reader class, so entities expand here as they will
    // there, and without namespace processing, so prefixes are only part of the names. Any prefix counts.
    QXmlStreamReader xml(svg.toByteArray());
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::ProcessingInstruction:
            if (xml.processingInstructionTarget().compare(QLatin1String("xml-stylesheet"),
                                                          Qt::CaseInsensitive) == 0)
                return false;
            break;
        case QXmlStreamReader::StartElement:
            if (localPart(xml.qualifiedName()) != QLatin1String("image"))
                break;
            for (const QXmlStreamAttribute &attribute : xml.attributes()) {
                if (localPart(attribute.qualifiedName()) != QLatin1String("href"))
                    continue;
                const QStringView value = attribute.value().trimmed();
                if (!value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ||
                    !isSafePayload(value, depth))
                    return false;
            }
            break;
        default:
            break;
        }
    }
    return !xml.hasError();
}

} // namespace
