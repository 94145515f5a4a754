#pragma once

// Compiled asset catalogs of drawn images, for tests and benchmarks of the catalog views: each image is a
// soft disc on a transparent background in a colour of its own, stored in one of several encodings.

#include "../car/LzfseWriter.h"
#include "CarBuilder.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRadialGradient>

#include <cstring>

namespace SyntheticCatalog {

enum class Encoding { raw, zlib, lzfseStored, lzfse };

struct Image {
    Image(QByteArray name, int idiom, int scale, int width, int height, Encoding encoding = Encoding::raw,
          int hue = 0)
        : name(std::move(name)), idiom(idiom), scale(scale), width(width), height(height), encoding(encoding),
          hue(hue)
    {
    }

    QByteArray name;
    int idiom; // 1 iphone, 2 ipad, … 0 universal
    int scale;
    int width;
    int height;
    Encoding encoding;
    int hue; // of the disc, 0 to 359
};

// The pixels an image of the catalog decodes to.
inline QImage draw(const Image &image)
{
    QImage out(image.width, image.height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, 0, image.width, image.height);
    QRadialGradient gradient(area.center(), std::min(image.width, image.height) / 2.0);
    gradient.setColorAt(0, QColor::fromHsv(image.hue % 360, 120, 255));
    gradient.setColorAt(1, QColor::fromHsv(image.hue % 360, 255, 190));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(
        area.adjusted(image.width * 0.06, image.height * 0.06, -image.width * 0.06, -image.height * 0.06));
    return out;
}

inline QByteArray encode(const QByteArray &pixels, Encoding encoding)
{
    switch (encoding) {
    case Encoding::raw:
        return CarBuilder::celm(0, pixels);
    case Encoding::zlib:
        return CarBuilder::celm(2, qCompress(pixels, 1).mid(4));
    case Encoding::lzfse:
        return CarBuilder::celm(4, LzfseWriter::encode(pixels, LzfseWriter::Form::V2));
    case Encoding::lzfseStored: {
        QByteArray stream("bvx-");
        CarBuilder::put32(stream, std::uint32_t(pixels.size()));
        return CarBuilder::celm(4, stream + pixels + "bvx$");
    }
    }
    return {};
}

// A catalog holding `images` (names get identifiers in order of first appearance) and, under each name
// of `colours`, one named colour, which renders no bitmap.
inline QByteArray build(const QList<Image> &images, const QList<QByteArray> &colours = {})
{
    CarBuilder::Catalog catalog;
    QList<QByteArray> names;
    const auto identifier = [&](const QByteArray &name) {
        qsizetype at = names.indexOf(name);
        if (at < 0) {
            names.append(name);
            catalog.facets.append({name, std::uint16_t(names.size())});
            at = names.size() - 1;
        }
        return std::uint16_t(at + 1);
    };
    for (const Image &image : images) {
        const QImage pixels = draw(image);
        const QByteArray stored(reinterpret_cast<const char *>(pixels.constBits()), pixels.sizeInBytes());
        catalog.renditions.append(
            {{std::uint16_t(image.scale), std::uint16_t(image.idiom), identifier(image.name), 85, 181},
             CarBuilder::csi("ARGB", std::uint32_t(image.width), std::uint32_t(image.height),
                             encode(stored, image.encoding), {}, 12, image.name + ".png",
                             std::uint32_t(image.scale * 100))});
    }
    for (const QByteArray &name : colours) {
        QByteArray colour("RLOC");
        CarBuilder::put32(colour, 1);
        CarBuilder::put32(colour, 1);
        CarBuilder::put32(colour, 4);
        for (double component : {0.2, 0.4, 0.6, 1.0}) {
            QByteArray stored(8, '\0');
            std::memcpy(stored.data(), &component, 8);
            colour.append(stored);
        }
        catalog.renditions.append({{1, 0, identifier(name), 85, 217},
                                   CarBuilder::csi("", 0, 0, colour, {}, 1009, "CoreStructuredImage")});
    }
    return catalog.build();
}

} // namespace SyntheticCatalog
