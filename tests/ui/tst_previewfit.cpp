// Every kind of preview laid out in the browser's preview column at the default window's width (318 px)
// and inside the window at its minimum size. Nothing may run past the column's edge or be squeezed below
// its own minimum, no label or button may cut its text, and an information strip's whole text must stay
// reachable: shown whole, or cut at its end with "…" and whole in its tooltip. Each row lists every
// widget at fault.

#include "browser/IPABrowserModel.h"
#include "model/AppModel.h"
#include "model/AppPaths.h"
#include "previews/catalog/AssetCatalogPreview.h"
#include "previews/font/FontPreview.h"
#include "previews/image/ImagePreview.h"
#include "previews/lottie/LottieCanvas.h"
#include "previews/lottie/LottiePlayerView.h"
#include "previews/media/MediaPreview.h"
#include "previews/pdf/PDFPreview.h"
#include "previews/structured/StructuredPreview.h"
#include "previews/structured/TreeValueList.h"
#include "previews/text/BinaryPreview.h"
#include "previews/text/MachOSummary.h"
#include "previews/text/TextPreview.h"
#include "ui/AnalysisPanes.h"
#include "ui/ContentView.h"
#include "ui/FilePreviewPane.h"
#include "ui/IPABrowserView.h"
#include "widgets/ElidedLabel.h"
#include "widgets/PreviewToolbar.h"

#include "MachOBuilder.h"
#include "TestSupport.h"
#include "ZipWriter.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPainter>
#include <QPdfWriter>
#include <QSet>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>
#include <functional>
#include <memory>

// Qt PDF and the media framework leak inside themselves (see tst_samplepreviews); none of it is this
// program's.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by name, so the name and the C linkage must stay as
    // they are. Each newline-separated entry is one pattern, matched against the functions and
    // libraries in a leak's allocation stack.
    return "leak:libQt6Pdf.so\nleak:libQt6PdfWidgets.so\nleak:QScroller::grabGesture\n"
           "leak:libpulse.so\nleak:libglib-2.0.so\nleak:libgstreamer-1.0.so\n";
}

namespace {

// Milliseconds. It is an upper limit, not a pause: the waits that use it end as soon as their
// condition holds, so only a failing row takes this long.
constexpr int patience = 60000;
// The preview column's width at the window's default size.
constexpr int defaultColumn = 318;

// Fixed when the test is built. initTestCase() skips the whole test when the directory does not
// exist.
const QDir samples(QStringLiteral(ZENTROPE_FIXTURES_DIR));
const QString app = QStringLiteral("Payload/Fit.app");

// A file that cannot be opened gives an empty array instead of an error, so package() would store
// it as an empty entry.
QByteArray sample(const QString &path)
{
    QFile file(samples.filePath(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray document()
{
    QByteArray bytes;
    // The buffer writes straight into `bytes`. The declaration order matters: painter, writer and
    // buffer are destroyed before the array they write to.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setTitle(QStringLiteral("A document with a title long enough to need more than the column"));
    QPainter painter(&writer);
    painter.drawText(painter.viewport(), Qt::TextWordWrap, QStringLiteral("First page"));
    // The same painter goes on drawing on the new page, which gives the preview a document of two
    // pages.
    writer.newPage();
    painter.drawText(painter.viewport(), Qt::TextWordWrap, QStringLiteral("Second page"));
    // Completes the PDF before `bytes` is returned. Left to the destructors, the end of the
    // document would be written only after the return statement had run.
    painter.end();
    return bytes;
}

// One package with a file of every kind of preview, made here where it can be and taken from the sample
// files where a kind needs a real one.
ZipWriter package()
{
    // A long install name, so that a line listing this library has far more text than a narrow
    // column can show.
    const QByteArray library = "/System/Library/Frameworks/AuthenticationServicesWithALongName.framework/"
                               "AuthenticationServicesWithALongName";
    ZipWriter zip;
    zip.addFile(
        app + "/Fit",
        MachOBuilder::arm64({MachOBuilder::dylib("/usr/lib/libSystem.B.dylib"), MachOBuilder::dylib(library),
                             MachOBuilder::dylib("@rpath/Kit.framework/Kit")}),
        0755);
    // The sentence has 76 characters and is repeated four times without a break, so the first line
    // is 304 characters long. The two lines after it begin with one and two tabs.
    zip.addFile(app + "/README.txt",
                QByteArray("A line of text much longer than the column is wide, so that it has to wrap. ")
                        .repeated(4) +
                    "\n\tindented\n\t\tand more\n");
    zip.addFile(app + "/embedded.mobileprovision",
                sample(QStringLiteral("provisioning/fastlane_very-capable-app_embedded.mobileprovision")));
    // Holds each kind of JSON value: string, whole number, fraction, true, false, null, a nested
    // object, a filled array and an empty one.
    zip.addFile(app + "/settings.json",
                R"({"endpoint": "https://api.example.com/v2/a/rather/long/path/for/a/narrow/column",)"
                R"( "retries": 3, "features": {"search": true, "offline": false, "beta": null},)"
                R"( "locales": ["en", "de", "ja"], "empty": [], "timeout": 12.5})");
    zip.addFile(app + "/Animations/LottieLogo1.json", sample(QStringLiteral("lottie/LottieLogo1.json")));
    zip.addFile(app + "/Animations/animation.lottie", sample(QStringLiteral("lottie/animation.lottie")));
    zip.addFile(app + "/Assets.car", sample(QStringLiteral("car/acextract_assets_ios.car")));
    zip.addFile(app + "/Images/hopper.webp", sample(QStringLiteral("images/pillow_hopper.webp")));
    zip.addFile(app + "/Images/spinner.gif", sample(QStringLiteral("images/pillow_iss634_animated.gif")));
    zip.addFile(app + "/Fonts/NotoSans.ttc", sample(QStringLiteral("fonts/NotoSans.ttc")));
    zip.addFile(app + "/Manual.pdf", document());
    zip.addFile(app + "/Sounds/tags.m4a", sample(QStringLiteral("audio/mutagen_has-tags.m4a")));
    zip.addFile(app + "/Intro.mp4", sample(QStringLiteral("video/thumbbot_video.mp4")));
    return zip;
}

// A preview of the table: the file it shows, when its reading is done, and what is done to it then (a
// mode chosen, a filter typed).
struct Case {
    // The entry's path inside the package. show() looks the node up under the same string.
    QString id;
    // Polled until it returns true, so it must cope with a preview that is still loading. fits()
    // asks it again after `prepare` has run.
    std::function<bool(QWidget *)> ready;
    // Left empty in rows that show the preview as it opens; fits() checks for that before calling
    // it.
    std::function<void(QWidget *)> prepare;
};

// Turns a check on one preview class into a check on a plain QWidget. If the pane shows another
// class the cast gives null and the result is false, so the row fails by running out of time
// instead of crashing. `Preview` has to be named at the call, because it cannot be deduced from a
// lambda.
template <typename Preview> std::function<bool(QWidget *)> when(std::function<bool(Preview *)> ready)
{
    return [ready](QWidget *preview) {
        auto *typed = qobject_cast<Preview *>(preview);
        return typed && ready(typed);
    };
}

// The two results are separate optionals, and both must have arrived, because the rows built on
// this check show different modes of the same preview.
bool catalogLoaded(AssetCatalogPreview *catalog)
{
    return catalog->groups().has_value() && catalog->assets().has_value();
}

// The cast is not checked: `prepare` runs only after `ready` has returned true, and `ready` has by
// then confirmed the class.
void catalogMode(QWidget *preview, AssetCatalogPreview::Mode mode)
{
    qobject_cast<AssetCatalogPreview *>(preview)->setMode(mode);
}

// The key is the name of the row. QMap keeps its keys sorted, so the rows run in alphabetical
// order, not in the order written here.
QMap<QString, Case> cases()
{
    const auto structured = when<StructuredPreview>([](StructuredPreview *p) { return p->isLoaded(); });
    const auto catalog = when<AssetCatalogPreview>(catalogLoaded);
    // Opens every branch, so that the nested rows are laid out as well. There may be no tree view,
    // hence the check.
    const auto expandTree = [](QWidget *preview) {
        if (TreeValueList *tree = qobject_cast<StructuredPreview *>(preview)->treeView())
            tree->expandAll();
    };
    return {
        {QStringLiteral("folder"), {app, [](QWidget *) { return true; }, {}}},
        {QStringLiteral("text"),
         {app + "/README.txt", when<TextPreview>([](TextPreview *p) { return p->isLoaded(); }), {}}},
        {QStringLiteral("hex-macho"),
         {app + "/Fit", when<BinaryPreview>([](BinaryPreview *p) { return p->isLoaded(); }),
          [](QWidget *preview) {
              if (MachOSummary *summary = qobject_cast<BinaryPreview *>(preview)->summary())
                  summary->setExpanded(true);
          }}},
        {QStringLiteral("plist-tree"), {app + "/embedded.mobileprovision", structured, expandTree}},
        {QStringLiteral("plist-source"),
         {app + "/embedded.mobileprovision", structured,
          [](QWidget *preview) {
              qobject_cast<StructuredPreview *>(preview)->setMode(StructuredPreview::Mode::source);
          }}},
        {QStringLiteral("json-tree"), {app + "/settings.json", structured, expandTree}},
        {QStringLiteral("lottie-json"),
         {app + "/Animations/LottieLogo1.json",
          when<StructuredPreview>([](StructuredPreview *p) {
              // A failure message counts as ready too, since its layout has to fit like any other.
              // Otherwise the wait lasts until the canvas holds a first frame.
              return p->isLoaded() && p->player() &&
                     (p->player()->showsFailure() || !p->player()->canvas()->currentFrame().isNull());
          }),
          {}}},
        {QStringLiteral("dotlottie"),
         {app + "/Animations/animation.lottie",
          when<LottiePlayerView>(
              [](LottiePlayerView *p) { return p->showsFailure() || !p->canvas()->currentFrame().isNull(); }),
          {}}},
        {QStringLiteral("catalog-grid"), {app + "/Assets.car", catalog, {}}},
        {QStringLiteral("catalog-filtered"),
         {app + "/Assets.car", catalog,
          [](QWidget *preview) {
              qobject_cast<AssetCatalogPreview *>(preview)->setFilter(QStringLiteral("a"));
          }}},
        {QStringLiteral("catalog-table"),
         {app + "/Assets.car", catalog,
          [](QWidget *preview) { catalogMode(preview, AssetCatalogPreview::Mode::table); }}},
        {QStringLiteral("catalog-raw"),
         {app + "/Assets.car", catalog,
          [](QWidget *preview) { catalogMode(preview, AssetCatalogPreview::Mode::raw); }}},
        {QStringLiteral("image"),
         {app + "/Images/hopper.webp",
          when<ImagePreview>([](ImagePreview *p) { return p->state() != ImagePreview::State::loading; }),
          {}}},
        {QStringLiteral("animated-image"),
         {app + "/Images/spinner.gif",
          when<ImagePreview>([](ImagePreview *p) { return p->state() != ImagePreview::State::loading; }),
          {}}},
        {QStringLiteral("font"),
         {app + "/Fonts/NotoSans.ttc", when<FontPreview>([](FontPreview *p) { return p->isLoaded(); }), {}}},
        {QStringLiteral("pdf"),
         {app + "/Manual.pdf", when<PDFPreview>([](PDFPreview *p) { return p->isLoaded(); }), {}}},
        {QStringLiteral("audio"),
         {app + "/Sounds/tags.m4a",
          when<MediaPreview>([](MediaPreview *p) {
              // Any status past loading ends the wait, InvalidMedia included, so the controls are
              // still measured where the system cannot decode the file.
              const QMediaPlayer::MediaStatus status = p->player()->mediaStatus();
              return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia;
          }),
          {}}},
        {QStringLiteral("video"),
         {app + "/Intro.mp4",
          when<MediaPreview>([](MediaPreview *p) {
              const QMediaPlayer::MediaStatus status = p->player()->mediaStatus();
              return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia;
          }),
          {}}},
    };
}

// Lets every pending layout run, without waiting for any time to pass.
void layOut()
{
    // One layout pass can resize children whose own layouts then post new requests. Each round
    // delivers what the round before it caused; a single round could leave inner widgets with old
    // geometry.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// "PreviewToolbar > QLabel 'Filter'": where a widget is, for the failure message.
QString describe(const QWidget *widget, const QWidget *top)
{
    QStringList chain;
    // Climbs from the widget to `top`, which is left out, and prepends each name so that the
    // outermost comes first.
    for (const QWidget *w = widget; w && w != top; w = w->parentWidget()) {
        QString name = QString::fromLatin1(w->metaObject()->className());
        // Names starting with "qt_" are given by Qt to its internal widgets, such as a scroll
        // area's viewport, and add nothing to the class name.
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            name += QLatin1Char('#') + w->objectName();
        chain.prepend(name);
    }
    QString text;
    if (auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    else if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    else if (auto *line = qobject_cast<const QLineEdit *>(widget))
        text = line->text().isEmpty() ? line->placeholderText() : line->text();
    // The loop adds nothing when the widget is `top` itself, so its class name stands in.
    if (chain.isEmpty())
        chain.append(QString::fromLatin1(widget->metaObject()->className()));
    // Keeps the four innermost names: a chain of six becomes "…" followed by the last four.
    if (chain.size() > 4)
        chain = QStringList{QStringLiteral("…")} + chain.mid(chain.size() - 4);
    return chain.join(QStringLiteral(" > ")) +
           (text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text.left(60)));
}

// Whether the widget lies in the scrolled content of a scroll area below `top` (where running past the
// area's edge is what scrolling is for).
bool scrolled(const QWidget *widget, const QWidget *top)
{
    // The walk starts at the parent, so a viewport does not count as scrolled by its own area. The
    // area and its viewport are therefore still held to the column's edges, and only what lies
    // inside the viewport is exempt.
    for (const QWidget *w = widget->parentWidget(); w && w != top; w = w->parentWidget())
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget());
            area && area->viewport() == w)
            return true;
    return false;
}

// The width a layout must give the widget at least (what QLayout honours).
int leastWidth(const QWidget *widget)
{
    // Ignored has to be handled first: it includes the shrink flag, so it would otherwise be
    // judged by a size hint that the layout disregards.
    const QSizePolicy policy = widget->sizePolicy();
    if (policy.horizontalPolicy() == QSizePolicy::Ignored)
        return widget->minimumWidth();
    // A minimum set on the widget takes precedence over its hints, even when it is smaller than
    // they are.
    if (widget->minimumWidth() > 0)
        return widget->minimumWidth();
    // A policy that may shrink, such as Preferred, goes down to minimumSizeHint(). Fixed and
    // Minimum may not shrink, so for them sizeHint() is the floor: a Fixed widget with a hint of
    // 80 px needs all 80.
    const QSize hint = (policy.horizontalPolicy() & QSizePolicy::ShrinkFlag) ? widget->minimumSizeHint()
                                                                             : widget->sizeHint();
    // A widget without a hint reports a width of -1, which counts here as no demand at all.
    return std::max(hint.width(), 0);
}

// Why a widget's own text does not show whole; empty when it does.
QString cutText(const QWidget *widget)
{
    const QFontMetrics metrics = widget->fontMetrics();
    if (qobject_cast<const ElidedLabel *>(widget))
        return {}; // elides by design; strips are judged on their own
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        const QString text = label->text();
        // Rich text is passed over, because measuring the string would count its markup as visible
        // characters.
        if (text.isEmpty() || label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
            return {};
        if (label->wordWrap()) {
            // Wrapped text is cut in height, not in width: a label that needs 48 px at its present
            // width but is 32 px high loses a line.
            const int wanted = label->heightForWidth(label->width());
            return wanted > label->height()
                       ? QStringLiteral("wraps to %1 px but is %2 px high").arg(wanted).arg(label->height())
                       : QString();
        }
        // horizontalAdvance() does not break at newlines and would measure several lines as one
        // long one, so only the first line is taken.
        const int needed = metrics.horizontalAdvance(text.section(QLatin1Char('\n'), 0, 0));
        const int room = label->contentsRect().width() - 2 * label->margin();
        return needed > room ? QStringLiteral("text needs %1 px, has %2").arg(needed).arg(room) : QString();
    }
    if (auto *line = qobject_cast<const QLineEdit *>(widget)) {
        // Typed text scrolls inside the field. Only a placeholder, shown while the field is empty,
        // can be cut for good.
        if (!line->text().isEmpty() || line->placeholderText().isEmpty())
            return {};
        // QLineEdit's own initStyleOption() is protected, so the fields that the style needs for
        // the contents rectangle are filled in by hand.
        QStyleOptionFrame option;
        option.initFrom(line);
        option.rect = line->rect();
        option.lineWidth = line->hasFrame() ? line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
        const QMargins margins = line->textMargins();
        // The text margins and a further 4 px come off the style's contents width: 200 px with
        // margins of 6 on both sides leaves 184.
        const int room = line->style()->subElementRect(QStyle::SE_LineEditContents, &option, line).width() -
                         margins.left() - margins.right() - 4;
        const int needed = metrics.horizontalAdvance(line->placeholderText());
        return needed > room ? QStringLiteral("placeholder needs %1 px, has %2").arg(needed).arg(room)
                             : QString();
    }
    if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return {};
        // The style's hint includes the icon and the padding, so the whole button is compared with
        // it rather than the bare text.
        const int wanted = button->sizeHint().width();
        return button->width() < wanted
                   ? QStringLiteral("button wants %1 px, has %2").arg(wanted).arg(button->width())
                   : QString();
    }
    return {};
}

// Every fault of the layout inside `column` (in `window`'s coordinates, cut to the window).
QStringList misfits(QWidget *column, QWidget *pane, QWidget *window)
{
    QStringList faults;
    const QRect columnRect(column->mapTo(window, QPoint(0, 0)), column->size());
    // What can be seen of the column. If it spans x=500 to 817 in a window whose last pixel is
    // 799, widgets are measured against 799, and the column itself is reported once below.
    const QRect bound = columnRect & window->rect();
    if (columnRect.right() > window->rect().right())
        faults.append(QStringLiteral("the preview column ends at x=%1, past the window's right edge at %2")
                          .arg(columnRect.right())
                          .arg(window->rect().right()));
    // findChildren() lists a parent before its children, and the pane is put in front of them all.
    // The two "past" sets rely on this order: a parent must be entered before its children are
    // looked at.
    QList<QWidget *> widgets = pane->findChildren<QWidget *>();
    widgets.prepend(pane);
    // These labels may be elided, so cutText() is not asked about them; unreachableStrips() judges
    // them instead.
    QSet<const QWidget *> stripLabels;
    for (const PreviewToolbar *strip : pane->findChildren<PreviewToolbar *>())
        stripLabels.insert(strip->infoLabel());
    // A widget inside one that already runs past the edge is not named again.
    QSet<const QWidget *> pastRight;
    // Kept apart from `pastRight`, because a widget can cross one edge while its child crosses the
    // other, and that child must still be named.
    QSet<const QWidget *> pastBottom;
    for (QWidget *widget : widgets) {
        // Visibility is taken relative to the window, so controls on a hidden page are left out.
        // So are popups, which are windows of their own, and widgets without any area.
        if (widget->isWindow() || !widget->isVisibleTo(window) || widget->size().isEmpty())
            continue;
        const bool inScroll = scrolled(widget, pane);
        const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QString where = describe(widget, pane);
        if (!inScroll) {
            // right() is the last pixel inside a rectangle: in a column of 318 px at x=0 the bound
            // is 317, and a widget ending at 330 is 13 px past it.
            if (rect.right() > bound.right()) {
                if (!pastRight.contains(widget->parentWidget()))
                    faults.append(QStringLiteral("%1: right edge %2 px past the visible column")
                                      .arg(where)
                                      .arg(rect.right() - bound.right()));
                // Entered even when it was not reported, so that the silence passes on to
                // grandchildren and deeper.
                pastRight.insert(widget);
            }
            if (rect.bottom() > bound.bottom()) {
                if (!pastBottom.contains(widget->parentWidget()))
                    faults.append(QStringLiteral("%1: bottom edge %2 px below the visible column")
                                      .arg(where)
                                      .arg(rect.bottom() - bound.bottom()));
                pastBottom.insert(widget);
            }
            // A container below its minimum shows as the controls inside it that are squeezed or cut.
            const int least = leastWidth(widget);
            // Only a widget without a layout of its own, placed by its parent's layout, is tested.
            // Where no layout places it, there is no promise of a minimum to check.
            if (!widget->layout() && widget->parentWidget() && widget->parentWidget()->layout() &&
                widget->width() < least)
                faults.append(QStringLiteral("%1: squeezed to %2 px, below its minimum %3")
                                  .arg(where)
                                  .arg(widget->width())
                                  .arg(least));
        }
        // Asked for scrolled widgets too: scrolling can bring a label into view, but it cannot
        // restore text the label itself has cut.
        const QString cut = stripLabels.contains(widget) ? QString() : cutText(widget);
        if (!cut.isEmpty())
            faults.append(QStringLiteral("%1: %2").arg(where, cut));
    }
    return faults;
}

// Whether every strip's text can be read whole: shown whole, or cut at its end with "…" and whole in
// the tooltip. The header's meta line may be cut too, but never before the kind and the size.
QStringList unreachableStrips(FilePreviewPane *pane)
{
    QStringList faults;
    for (PreviewToolbar *strip : pane->findChildren<PreviewToolbar *>()) {
        // isVisible() needs the whole chain of parents to be on screen, so the pane's window must
        // be shown before this is called.
        if (!strip->isVisible() || strip->info().isEmpty())
            continue;
        const QString full = strip->info();
        const QString shown = strip->shownInfo();
        // The label's own tooltip is used when there is one, and the strip's otherwise.
        const QString tip =
            strip->infoLabel()->toolTip().isEmpty() ? strip->toolTip() : strip->infoLabel()->toolTip();
        const QChar ellipsis(0x2026);
        if (shown == full)
            continue;
        // For "12 images · 40 renditions", "12 images · 4…" passes, as the part before the
        // ellipsis is a prefix of the full text. A lone "…" is refused by the size check, and a
        // text cut in the middle by the prefix check.
        const bool endElided =
            shown.endsWith(ellipsis) && shown.size() > 1 && full.startsWith(shown.chopped(1));
        if (!endElided)
            faults.append(QStringLiteral("strip shows \"%1\" of \"%2\" (%3)")
                              .arg(shown, full,
                                   shown.isEmpty() ? QStringLiteral("nothing at all")
                                                   : QStringLiteral("cut without \u2026")));
        else if (tip != full)
            faults.append(QStringLiteral("strip shows \"%1\", but its tooltip \"%2\" is not \"%3\"")
                              .arg(shown, tip, full));
    }
    ElidedLabel *meta = pane->metaLabel();
    const QString full = meta->text();
    const QString shown = meta->shownText();
    // The first two fields with the separator after them: "JSON · 1 KB · x" gives "JSON · 1 KB ·
    // ". Including the separator is what catches a size cut short, since "JSON · 1…" does not
    // start with it.
    const QString lead = full.section(QStringLiteral(" \u00B7 "), 0, 1) + QStringLiteral(" \u00B7 ");
    if (shown != full && !shown.startsWith(lead))
        faults.append(
            QStringLiteral("meta line shows \"%1\", losing the kind or size of \"%2\"").arg(shown, full));
    return faults;
}

} // namespace

// All rows share one model and one window, built in initTestCase(). A row therefore inherits the
// size and the selection left by the row before it, and fits() has to set both again before it
// measures.
class TestPreviewFit : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Members are destroyed in reverse order: first the window, which was given a raw pointer to
    // the model, then the model, and last the temporary directory.
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<MainWindow> m_window;
    // The pane's height with the window at its initial size, reused as the height of the separate
    // 318 px panes.
    int m_paneHeight = 0;

    IPABrowserView *browser() const { return m_window->content()->detailPane()->browserView(); }

    // Shows the node in the window's preview column and waits for its pane.
    FilePreviewPane *show(const QString &id)
    {
        const FileNodePtr node = browser()->browser()->node(id);
        if (!node)
            return nullptr;
        browser()->browser()->reveal(*node);
        // The earlier pane may still be in place after reveal(), so the id is compared as well.
        // The kind is an optional that is filled in later, and without it there is no preview to
        // wait for.
        if (!QTest::qWaitFor(
                [&] {
                    FilePreviewPane *pane = browser()->previewPane();
                    return pane && pane->node()->id() == id && pane->kind();
                },
                patience))
            return nullptr;
        return browser()->previewPane();
    }

    // The same, in a new pane: another entry is shown first, so no mode or filter of an earlier row stays.
    FilePreviewPane *select(const QString &id)
    {
        // The folder row shows the app folder itself, so its detour goes through README.txt; every
        // other row goes through the folder.
        if (!show(id == app ? app + QStringLiteral("/README.txt") : app))
            return nullptr;
        return show(id);
    }

    void showWindowAt(const QSize &size)
    {
        m_window->resize(size);
        layOut();
    }

private slots:
    void initTestCase()
    {
        if (!samples.exists())
            QSKIP("the sample files are not here");
        // The environment, the settings path and the application names are set before the model is
        // made, so that nothing it looks up at construction is resolved with the user's own
        // values.
        qputenv("ZENTROPE_ASSETUTIL", ZENTROPE_ASSETUTIL_EXE);
        qputenv("ZENTROPE_PDF", ZENTROPE_PDF_EXE);
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.filePath("config"));
        QCoreApplication::setOrganizationName(QStringLiteral("ZentropeTest"));
        QCoreApplication::setApplicationName(QStringLiteral("ZentropeTest"));

        AnalysisRecord record;
        record.id = QUuid::createUuid();
        record.appName = QStringLiteral("Fit");
        record.bundleId = QStringLiteral("com.example.fit");
        record.ipaPath = AppPaths::child(QStringLiteral("ipas")) + QStringLiteral("/Fit-") +
                         record.id.toString(QUuid::WithoutBraces) + QStringLiteral(".ipa");
        QVERIFY(package().writeTo(record.ipaPath));

        m_model = std::make_unique<AppModel>();
        m_model->waitForBackgroundWork();
        m_model->addAnalysis(record);
        m_model->setSelectedAnalysis(record);
        m_window = std::make_unique<MainWindow>(m_model.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->content()->detailPane()->setTab(DetailTab::browser);
        QVERIFY(browser());
        // Both panes may appear only after the tab has been switched, so they are waited for
        // before the height is read from one of them.
        QTRY_VERIFY_WITH_TIMEOUT(browser()->treePane() && browser()->previewPane(), patience);
        showWindowAt(MainWindow::initialSize);
        m_paneHeight = browser()->previewPane()->height();
        // Logs the real width of the column, which can be compared with `defaultColumn` when the
        // window's layout changes.
        qInfo("at %dx%d the preview column is %d px wide, the pane %dx%d; at the minimum %dx%d",
              m_window->width(), m_window->height(), browser()->previewPane()->parentWidget()->width(),
              browser()->previewPane()->width(), m_paneHeight, m_window->minimumWidth(),
              m_window->minimumHeight());
    }

    void fits_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("minimum");
        // The 18 cases run at both sizes, which makes 36 rows, from "318/animated-image" to
        // "minimum/video".
        const QStringList kinds = cases().keys();
        for (const bool minimum : {false, true})
            for (const QString &kind : kinds)
                QTest::newRow(
                    qPrintable((minimum ? QStringLiteral("minimum/") : QStringLiteral("318/")) + kind))
                    << kind << minimum;
    }

    void fits()
    {
        QFETCH(QString, kind);
        QFETCH(bool, minimum);
        const Case test = cases().value(kind);

        // The row before may have left the window at its minimum size.
        showWindowAt(MainWindow::initialSize);
        FilePreviewPane *shown = select(test.id);
        QVERIFY2(shown, qPrintable(test.id));
        QTRY_VERIFY_WITH_TIMEOUT(shown->preview() && test.ready(shown->preview()), patience);

        QWidget *column = nullptr;
        FilePreviewPane *pane = nullptr;
        std::unique_ptr<QWidget> host;
        if (minimum) {
            // Inside the window at its smallest, as the browser lays it out.
            pane = shown;
            column = pane->parentWidget();
            showWindowAt(m_window->minimumSize());
            // A window can end up larger than asked for, and the row would then pass without
            // testing the minimum.
            QCOMPARE(m_window->size(), m_window->minimumSize());
        } else {
            // The same entry in a pane of its own, given the column's default width as the browser's
            // column would give it.
            host = std::make_unique<QWidget>();
            host->setFixedSize(defaultColumn, m_paneHeight);
            // The host owns the pane, and the callback does nothing because no entry is opened
            // from here.
            pane = new FilePreviewPane(
                shown->node(), [](const FileNodePtr &) {}, host.get());
            // The host has no layout, so the pane gets its geometry by hand.
            pane->setGeometry(0, 0, defaultColumn, m_paneHeight);
            column = host.get();
            host->show();
            QVERIFY(QTest::qWaitForWindowExposed(host.get()));
            // This pane reads the entry anew, so the wait already done for the browser's pane says
            // nothing about it.
            QTRY_VERIFY_WITH_TIMEOUT(pane->preview() && test.ready(pane->preview()), patience);
        }
        if (test.prepare) {
            test.prepare(pane->preview());
            // Changing the mode or the filter may start more work, so readiness is checked again
            // before anything is measured.
            QTRY_VERIFY_WITH_TIMEOUT(test.ready(pane->preview()), patience);
        }
        layOut();

        // Coordinates are taken relative to the window that really holds the pane. For a separate
        // pane the host is both column and window.
        QWidget *window = minimum ? static_cast<QWidget *>(m_window.get()) : host.get();
        const QStringList faults = misfits(column, pane, window) + unreachableStrips(pane);
        const int visible =
            (QRect(column->mapTo(window, QPoint(0, 0)), column->size()) & window->rect()).width();
        if (!faults.isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 in a column of %2 px, %3 px of it in the window (%4):\n    ")
                                 .arg(kind)
                                 .arg(column->width())
                                 .arg(visible)
                                 .arg(test.id) +
                             faults.join(QStringLiteral("\n    "))));
    }
};

// Creates the QApplication that widgets need. The moc output is included below because the class
// with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(TestPreviewFit)
#include "tst_previewfit.moc"
