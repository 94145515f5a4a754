#pragma once

#include "formats/PlistValue.h"

#include <QByteArray>

namespace PlistWriter {

// The XML encoding with the usual header and doctype, tab-indented, UTF-8.
QByteArray toXml(const PlistValue &value);

} // namespace PlistWriter
