/*
 * Finds the function that builds a kind's widget in one constant table. make() looks it up through
 * factory() and calls it at once, passing the request and parent on unchanged; the table holds no
 * state between calls.
 */
#include "previews/PreviewRegistry.h"

#include "previews/catalog/AssetCatalogPreview.h"
#include "previews/folder/FolderPreview.h"
#include "previews/font/FontPreview.h"
#include "previews/image/ImagePreview.h"
#include "previews/lottie/LottiePlayerView.h"
#include "previews/media/MediaPreview.h"
#include "previews/pdf/PDFPreview.h"
#include "previews/structured/StructuredPreview.h"
#include "previews/text/BinaryPreview.h"
#include "previews/text/TextPreview.h"

#include <array>
#include <utility>

namespace PreviewRegistry {

namespace {

// One line per kind; the kinds themselves, their labels, names and detectors are in PreviewKinds::rows().
const std::array<std::pair<PreviewKind, PreviewFactory>, 11> factories{{
    {PreviewKind::folder, FolderPreview::create},
    {PreviewKind::image, ImagePreview::create},
    {PreviewKind::media, MediaPreview::create},
    {PreviewKind::font, FontPreview::create},
    {PreviewKind::pdf, PDFPreview::create},
    {PreviewKind::plist, StructuredPreview::createPlist},
    {PreviewKind::json, StructuredPreview::createJson},
    {PreviewKind::lottie, LottiePlayerView::create},
    {PreviewKind::assetCatalog, AssetCatalogPreview::create},
    {PreviewKind::text, TextPreview::create},
    {PreviewKind::binary, BinaryPreview::create},
}};

} // namespace

PreviewFactory factory(PreviewKind kind)
{
    // The first matching row wins, so a second row for the same kind would never be reached: json
    // passes six rows and stops at the seventh. A new row also needs the array's count of 11
    // raised, or it does not compile.
    for (const auto &[registered, make] : factories)
        if (registered == kind)
            return make;
    return BinaryPreview::create; // every kind is registered; bytes are the shape of last resort
}

QWidget *make(PreviewKind kind, const PreviewRequest &request, QWidget *parent)
{
    return factory(kind)(request, parent);
}

} // namespace PreviewRegistry
