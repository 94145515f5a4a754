#include "formats/PlistReader.h"

#include "formats/PlistCommon.h"

// Each encoding is tried alone: a document that announces one encoding and fails in it is malformed,
// not a candidate for another reader.
std::optional<PlistValue> PlistReader::parse(QByteArrayView bytes)
{
    if (bytes.startsWith("bplist00"))
        return parseBinary(bytes);
    if (PlistCommon::startsLikeXml(bytes))
        return parseXml(bytes);
    return parseText(bytes);
}

std::optional<PlistValue> PlistReader::parseShared(QByteArrayView bytes)
{
    // Only binary lists can reference one object from several places.
    if (bytes.startsWith("bplist00"))
        return parseBinaryShared(bytes);
    return parse(bytes);
}
