#include "SvgSafety.h"

#include <QXmlStreamReader>

namespace {

// The part of a qualified name after its prefix ("xlink:href" -> "href").
QStringView localPart(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.sliced(colon + 1);
}

} // namespace

bool SvgSafety::isSelfContained(QByteArrayView svg)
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
                if (localPart(attribute.qualifiedName()) == QLatin1String("href") &&
                    !attribute.value().trimmed().startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
                    return false;
            }
            break;
        default:
            break;
        }
    }
    return !xml.hasError();
}
