// Every sample file of the kinds the previews show, opened through the preview host as a user would open
// it in the browser: the host must pick the right preview, and the preview must come up with its own
// texts, not fail, hang or fall back to the hex dump.

#include "browser/FileNode.h"
#include "browser/PreviewKind.h"
#include "previews/catalog/AssetCatalogPreview.h"
#include "previews/font/FontPreview.h"
#include "previews/image/ImagePreview.h"
#include "previews/lottie/LottieCanvas.h"
#include "previews/lottie/LottiePlayback.h"
#include "previews/lottie/LottiePlayerView.h"
#include "previews/media/MediaPreview.h"
#include "previews/pdf/PDFPreview.h"
#include "previews/structured/StructuredPreview.h"
#include "previews/text/BinaryPreview.h"
#include "previews/text/TextPreview.h"
#include "ui/FilePreviewPane.h"
#include "widgets/PreviewToolbar.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QtTest/QtTest>

#include <memory>

// Qt PDF 6.4 leaks inside itself (the view's gesture scroller and render thread, a document's loading
// state), and so do PulseAudio, GLib and GStreamer behind the media player. None of it is this program's;
// LeakSanitizer is told so.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Pdf.so\nleak:libQt6PdfWidgets.so\nleak:QScroller::grabGesture\n"
           "leak:libpulse.so\nleak:libglib-2.0.so\nleak:libgstreamer-1.0.so\n";
}

namespace {

constexpr int patience = 60000;

const QDir samples(QStringLiteral(ZENTROPE_FIXTURES_DIR));

// The kind each sample should be classified as: by folder, with the exceptions the folder holds.
PreviewKind expectedKind(const QString &id)
{
    const QString folder = id.section(QLatin1Char('/'), 0, 0);
    const QString suffix = QFileInfo(id).suffix().toLower();
    if (folder == QLatin1String("lottie")) {
        // Switch.lot is Lottie JSON under another name; the picture is an image asset of an animation.
        return suffix == QLatin1String("jpeg") ? PreviewKind::image : PreviewKind::lottie;
    }
    // An OpenStep property list has no name of its own: it reads as text.
    if (suffix == QLatin1String("ostep"))
        return PreviewKind::text;
    if (folder == QLatin1String("plist") || folder == QLatin1String("provisioning"))
        return PreviewKind::plist;
    if (folder == QLatin1String("car"))
        return PreviewKind::assetCatalog;
    if (folder == QLatin1String("images"))
        return PreviewKind::image;
    if (folder == QLatin1String("fonts"))
        return PreviewKind::font;
    if (folder == QLatin1String("pdf"))
        return PreviewKind::pdf;
    return PreviewKind::media; // audio, video
}

bool loaded(QWidget *preview)
{
    if (auto *structured = qobject_cast<StructuredPreview *>(preview))
        return structured->isLoaded();
    if (auto *player = qobject_cast<LottiePlayerView *>(preview))
        return player->showsFailure() || !player->canvas()->currentFrame().isNull();
    if (auto *catalog = qobject_cast<AssetCatalogPreview *>(preview))
        return catalog->groups().has_value() && catalog->assets().has_value();
    if (auto *image = qobject_cast<ImagePreview *>(preview))
        return image->state() != ImagePreview::State::loading;
    if (auto *font = qobject_cast<FontPreview *>(preview))
        return font->isLoaded();
    if (auto *pdf = qobject_cast<PDFPreview *>(preview))
        return pdf->isLoaded();
    if (auto *media = qobject_cast<MediaPreview *>(preview))
        return media->player()->mediaStatus() != QMediaPlayer::NoMedia &&
               media->player()->mediaStatus() != QMediaPlayer::LoadingMedia;
    if (auto *text = qobject_cast<TextPreview *>(preview))
        return text->isLoaded();
    return true;
}

} // namespace

class TestSamplePreviews : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!samples.exists())
            QSKIP("the sample files are not here");
        qputenv("ZENTROPE_ASSETUTIL", ZENTROPE_ASSETUTIL_EXE);
        qputenv("ZENTROPE_PDF", ZENTROPE_PDF_EXE);
    }

    void opensInItsPreview_data()
    {
        QTest::addColumn<QString>("id");
        for (const char *folder : {"plist", "provisioning", "strings", "lottie", "car", "images", "fonts",
                                   "pdf", "audio", "video"})
            for (const QString &name :
                 QDir(samples.filePath(QLatin1String(folder))).entryList(QDir::Files, QDir::Name)) {
                const QString id = QLatin1String(folder) + QLatin1Char('/') + name;
                QTest::newRow(qPrintable(id)) << id;
            }
    }

    void opensInItsPreview()
    {
        QFETCH(QString, id);
        const auto node = std::make_shared<FileNode>(samples.absolutePath(), id, false, false,
                                                     QFileInfo(samples.filePath(id)).size());
        FilePreviewPane pane(node, [](const FileNodePtr &) {});
        pane.resize(700, 500);
        pane.show();
        QTRY_VERIFY_WITH_TIMEOUT(pane.kind().has_value(), patience);
        QWidget *preview = pane.preview();
        QVERIFY(preview);
        const PreviewKind kind = *pane.kind();
        const QString suffix = QFileInfo(id).suffix().toLower();

        if (id.startsWith(QLatin1String("strings/"))) {
            // A strings file is a property list when it parses as one, and text otherwise.
            QVERIFY2(kind == PreviewKind::plist || kind == PreviewKind::text,
                     qPrintable(PreviewKinds::label(kind)));
        } else {
            QCOMPARE(PreviewKinds::caseName(kind), PreviewKinds::caseName(expectedKind(id)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(loaded(preview), patience);

        switch (kind) {
        case PreviewKind::plist:
        case PreviewKind::json: {
            auto *structured = qobject_cast<StructuredPreview *>(preview);
            QVERIFY(structured);
            // Either the tree, or the source with the reason it is not a tree.
            if (structured->items()) {
                QCOMPARE(structured->mode(), StructuredPreview::Mode::tree);
                QVERIFY(!structured->info().isEmpty());
            } else {
                QCOMPARE(structured->mode(), StructuredPreview::Mode::source);
                QCOMPARE(structured->info(), QStringLiteral("Could not parse \u2014 showing raw text"));
            }
            break;
        }
        case PreviewKind::lottie:
            if (suffix == QLatin1String("lottie")) {
                auto *player = qobject_cast<LottiePlayerView *>(preview);
                QVERIFY(player);
                QVERIFY(player->toolbar() && !player->toolbar()->info().isEmpty());
                QVERIFY2(!player->showsFailure(), "Can't play animation");
            } else {
                auto *structured = qobject_cast<StructuredPreview *>(preview);
                QVERIFY(structured);
                QCOMPARE(structured->mode(), StructuredPreview::Mode::animation);
                QVERIFY(structured->player());
                QTRY_VERIFY_WITH_TIMEOUT(structured->player()->showsFailure() ||
                                             !structured->player()->canvas()->currentFrame().isNull(),
                                         patience);
            }
            break;
        case PreviewKind::assetCatalog: {
            auto *catalog = qobject_cast<AssetCatalogPreview *>(preview);
            QVERIFY(catalog);
            static const QRegularExpression images(QStringLiteral("^\\d+ images \u00B7 \\d+ renditions$"));
            static const QRegularExpression table(QStringLiteral("^\\d+ renditions \u00B7 via assetutil$"));
            // Without an image to show the preview opens on the table.
            if (catalog->groups()->isEmpty()) {
                QCOMPARE(catalog->mode(), AssetCatalogPreview::Mode::table);
                QVERIFY2(table.match(catalog->info()).hasMatch(), qPrintable(catalog->info()));
            } else {
                QCOMPARE(catalog->mode(), AssetCatalogPreview::Mode::images);
                QVERIFY2(images.match(catalog->info()).hasMatch(), qPrintable(catalog->info()));
            }
            QVERIFY(!catalog->assets()->isEmpty());
            break;
        }
        case PreviewKind::image: {
            auto *image = qobject_cast<ImagePreview *>(preview);
            QVERIFY(image);
            QCOMPARE(image->state(), ImagePreview::State::showing);
            QVERIFY(!image->info().isEmpty());
            break;
        }
        case PreviewKind::font: {
            auto *font = qobject_cast<FontPreview *>(preview);
            QVERIFY(font);
            QVERIFY(!font->faces().isEmpty());
            break;
        }
        case PreviewKind::pdf: {
            auto *pdf = qobject_cast<PDFPreview *>(preview);
            QVERIFY(pdf);
            QVERIFY(pdf->failure().isEmpty());
            QVERIFY(pdf->pageCount() > 0);
            break;
        }
        case PreviewKind::media: {
            auto *media = qobject_cast<MediaPreview *>(preview);
            QVERIFY(media);
            QCOMPARE(media->player()->error(), QMediaPlayer::NoError);
            break;
        }
        case PreviewKind::text:
            QVERIFY(qobject_cast<TextPreview *>(preview));
            break;
        case PreviewKind::folder:
        case PreviewKind::binary:
            QVERIFY(qobject_cast<BinaryPreview *>(preview));
            break;
        }
    }
};

QTEST_MAIN(TestSamplePreviews)
#include "tst_samplepreviews.moc"
