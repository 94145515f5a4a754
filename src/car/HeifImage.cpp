#include "HeifImage.h"

#include "CarBytes.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace {

AppError failed(const QString &message)
{
    return AppError{QStringLiteral("CarReader"), 2, message};
}

} // namespace

bool HeifImage::looksLikeHeif(QByteArrayView data)
{
    return CarBytes::tagAt(data, 4, "ftyp");
}

Expected<QImage> HeifImage::decode(QByteArrayView data, int maxSide, qint64 maxBytes)
{
    if (!looksLikeHeif(data))
        return failed(QStringLiteral("not a HEIF file"));
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        heif_context_free);
    if (!context)
        return failed(QStringLiteral("libheif could not start"));
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.data(),
                                                                  std::size_t(data.size()), nullptr);
    if (error.code != heif_error_Ok)
        return failed(QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message)));
    heif_image_handle *rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (error.code != heif_error_Ok)
        return failed(QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message)));
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, heif_image_handle_release);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide ||
        qint64(width) * height * 4 > maxBytes)
        return failed(QStringLiteral("the HEIF image size is out of range"));
    heif_image *rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                              nullptr);
    if (error.code != heif_error_Ok)
        return failed(QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message)));
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const std::uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height || stride < width * 4)
        return failed(QStringLiteral("HEIF: unexpected decoded image"));
    QImage out(width, height, QImage::Format_RGBA8888);
    if (out.isNull())
        return failed(QStringLiteral("not enough memory for the image"));
    for (int y = 0; y < height; ++y)
        std::memcpy(out.scanLine(y), plane + qsizetype(y) * stride, std::size_t(width) * 4);
    return out;
}
