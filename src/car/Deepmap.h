#pragma once

#include "platform/Expected.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// The "deep map" lossless image codecs of compiled catalogs: Deepmap2 ("dmp2", with its tile grid) and the
// older Deepmap ("dmap"). Both give premultiplied pixels, tightly packed in one of three layouts chosen by
// `channels`: 1 = gray, 2 = gray, alpha, 4 = B, G, R, A.
namespace Deepmap {

struct Image {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

// One CELM chunk of a compression-11 payload: the 16-byte wrapper, then a dmp2 image or a KCBC tile grid.
// The result must be `width` × `rows`. No result may exceed `maxBytes` bytes.
Expected<QByteArray> decodeDeepmap2(QByteArrayView chunk, int width, int rows, int channels,
                                    std::int64_t maxBytes);

// One dmp2 image (starting at its "dmp2" magic). A `height` above 0 overrides the header's, which gives only
// the first band's rows when the image is stored in several bands.
Expected<Image> decodeDmp2(QByteArrayView data, int channels, std::int64_t maxBytes, int maxSide,
                           int height = 0);

// One CELM chunk of a compression-10 payload: the wrapper, a "dmap" header and its 256 × 256 tiles.
Expected<QByteArray> decodeLegacy(QByteArrayView chunk, int width, int rows, int channels,
                                  std::int64_t maxBytes);

// Undoes the predictive coding shared by both codecs: `band` holds the alpha plane (when `alpha`), one
// predictor code per row, then the high and the low bytes of every residual, for `rows` rows of `width`
// pixels with `components` (1 or 3) samples each. Writes premultiplied pixels in the `channels` layout.
Expected<void> unpredict(QByteArrayView band, int width, int rows, int components, bool alpha,
                         bool chromaScaled, int channels, unsigned char *out);

} // namespace Deepmap
