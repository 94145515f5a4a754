#pragma once

#include "platform/Expected.h"

#include <QByteArrayView>
#include <QImage>

// Decodes a HEIF/HEIC file's primary image with libheif into straight-alpha RGBA.
namespace HeifImage {

bool looksLikeHeif(QByteArrayView data);
// Fails for images larger than `maxSide` on either side or `maxBytes` of RGBA.
Expected<QImage> decode(QByteArrayView data, int maxSide, qint64 maxBytes);

} // namespace HeifImage
