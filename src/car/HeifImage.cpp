/*
 * Decodes the primary image of an in-memory HEIF file into a QImage, calling libheif through
 * function pointers looked up at run time. The decoder checks the file type tag, fetches the
 * shared function table, then goes from context to image handle to decoded image, with a
 * unique_ptr releasing each on any return. The picture's size is checked before decoding and again
 * afterwards, since the row copy relies on it. The pixels are copied out, so the result refers
 * neither to the input nor to libheif's memory.
 */
#include "HeifImage.h"

#include "CarBytes.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <dlfcn.h>

namespace {

AppError failed(const QString &message)
{
    return AppError{QStringLiteral("CarReader"), 2, message};
}

// libheif and the codecs it pulls in (x265, aom, dav1d, libde265) are large and run constructors of
// their own: linked in, they would cost every start of every program that can show a picture a few
// milliseconds, for a format few packages hold. They are loaded on the first HEIF image instead.
#define ZENTROPE_HEIF_FUNCTIONS(X)                                                                           \
    X(heif_context_alloc)                                                                                    \
    X(heif_context_free)                                                                                     \
    X(heif_context_read_from_memory_without_copy)                                                            \
    X(heif_context_get_primary_image_handle)                                                                 \
    X(heif_image_handle_release)                                                                             \
    X(heif_image_handle_get_width)                                                                           \
    X(heif_image_handle_get_height)                                                                          \
    X(heif_decode_image)                                                                                     \
    X(heif_image_release)                                                                                    \
    X(heif_image_get_plane_readonly)                                                                         \
    X(heif_image_get_width)                                                                                  \
    X(heif_image_get_height)

// The function list is expanded once here, as null pointers, and once in load(), as lookups, so a
// name added to it is both declared and bound. decltype takes the signature from the header
// without making the program link against the function.
struct Heif {
#define ZENTROPE_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    ZENTROPE_HEIF_FUNCTIONS(ZENTROPE_HEIF_POINTER)
#undef ZENTROPE_HEIF_POINTER

    // Every function, or nothing when the library or one of them is missing.
    static const Heif *get()
    {
        // These statics are shared by all threads: call_once makes concurrent first callers wait
        // until the table is filled. A failed load also counts as done, so it is not tried again
        // in this process.
        static Heif heif;
        static bool loaded = false;
        static std::once_flag once;
        std::call_once(once, [] { loaded = heif.load(); });
        return loaded ? &heif : nullptr;
    }

private:
    bool load()
    {
        // Version 1 of the library's interface, the one the header describes; the handle stays open.
        void *library = ::dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        // A missing name does not stop the lookups; it clears this flag for good, and get() then
        // withholds the partly filled table.
        bool complete = true;
        const auto bind = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            complete = complete && function;
        };
#define ZENTROPE_HEIF_BIND(name) bind(name, #name);
        ZENTROPE_HEIF_FUNCTIONS(ZENTROPE_HEIF_BIND)
#undef ZENTROPE_HEIF_BIND
        return complete;
    }
};

} // namespace

bool HeifImage::looksLikeHeif(QByteArrayView data)
{
    // The tag sits after the box's four-byte length. The brand is not looked at, so other files of
    // the same container family pass here and are left to libheif.
    return CarBytes::tagAt(data, 4, "ftyp");
}

Expected<QImage> HeifImage::decode(QByteArrayView data, int maxSide, qint64 maxBytes)
{
    if (!looksLikeHeif(data))
        return failed(QStringLiteral("not a HEIF file"));
    const Heif *heif = Heif::get();
    if (!heif)
        return failed(QStringLiteral("libheif is not installed"));
    // Context, handle and image are declared in this order so that they are destroyed in reverse,
    // the context last.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif->heif_context_alloc(),
                                                                        heif->heif_context_free);
    if (!context)
        return failed(QStringLiteral("libheif could not start"));
    // The context keeps pointing into `data`, whose bytes must stay valid until the context is
    // freed at the end of this call.
    heif_error error = heif->heif_context_read_from_memory_without_copy(context.get(), data.data(),
                                                                        std::size_t(data.size()), nullptr);
    if (error.code != heif_error_Ok)
        return failed(QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message)));
    heif_image_handle *rawHandle = nullptr;
    error = heif->heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (error.code != heif_error_Ok)
        return failed(QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message)));
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, heif->heif_image_handle_release);
    const int width = heif->heif_image_handle_get_width(handle.get());
    const int height = heif->heif_image_handle_get_height(handle.get());
    // Refuses large pictures before libheif decodes them. The product is taken in 64 bits: 30000 ×
    // 30000 × 4 is 3.6 billion, too much for an int.
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide ||
        qint64(width) * height * 4 > maxBytes)
        return failed(QStringLiteral("the HEIF image size is out of range"));
    heif_image *rawImage = nullptr;
    // Interleaved RGBA gives one plane of four bytes a pixel, the layout of Format_RGBA8888, so
    // rows can be copied unchanged.
    error = heif->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                    heif_chroma_interleaved_RGBA, nullptr);
    if (error.code != heif_error_Ok)
        return failed(QStringLiteral("HEIF: %1").arg(QString::fromUtf8(error.message)));
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif->heif_image_release);
    int stride = 0;
    const std::uint8_t *plane =
        heif->heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The copy below reads `height` rows of width * 4 bytes, so the decoded plane must have just
    // this size and a stride no shorter than a row.
    if (!plane || heif->heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif->heif_image_get_height(image.get(), heif_channel_interleaved) != height || stride < width * 4)
        return failed(QStringLiteral("HEIF: unexpected decoded image"));
    QImage out(width, height, QImage::Format_RGBA8888);
    if (out.isNull())
        return failed(QStringLiteral("not enough memory for the image"));
    // Rows are copied one at a time because the plane's stride may include padding that the QImage
    // does not have.
    for (int y = 0; y < height; ++y)
        std::memcpy(out.scanLine(y), plane + qsizetype(y) * stride, std::size_t(width) * 4);
    return out;
}
