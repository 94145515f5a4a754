#pragma once

#include <QByteArrayView>

// Qt's SVG reader loads files that a document names: an <image> whose reference is a path, and an
// xml-stylesheet processing instruction. A hostile document could name a device or a pipe (the read
// never ends) or a private file outside its package. Such documents are refused before they reach it.
namespace SvgSafety {

// True when the document is well-formed, uncompressed and names nothing outside itself: every <image>
// carries its picture as a data: URL, and there is no style sheet instruction. A picture that is an SVG
// document itself (by its type or its content) is checked the same way, a few levels deep at most; a
// compressed one, or one nested deeper, is refused.
bool isSelfContained(QByteArrayView svg);

} // namespace SvgSafety
