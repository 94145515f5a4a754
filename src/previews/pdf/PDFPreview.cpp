#include "previews/pdf/PDFPreview.h"

#include "browser/FileSniffer.h"
#include "platform/BackgroundJob.h"
#include "platform/ChildProcess.h"
#include "platform/PreviewThreads.h"
#include "platform/SafeFile.h"
#include "previews/PreviewRegistry.h"
#include "widgets/Theme.h"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFutureWatcher>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// The helper's address space. Rendering a page 4096 pixels wide, it maps about 150 MB (Qt, the PDF
// library, the page's pixels); 1 GiB leaves room for large images inside a document, while a compression
// or drawing bomb reaches it within seconds and ends there.
constexpr qint64 helperMemoryBytes = qint64(1) << 30;
// Processor time of one run, a backstop behind its deadline.
constexpr int helperProcessorSeconds = 60;
// After a deadline or a stop, how long the helper has to go before it is killed.
constexpr int helperGraceMs = 500;

// What the helper renders at most (it caps pages itself too): this many pixels across, this many bytes
// of pixels per page, this many pages listed.
constexpr int maxPixelWidth = 4096;
constexpr qint64 maxPageBytes = qint64(64) << 20;
constexpr quint32 maxPages = 100000;
// One batch: at most this many pages, of about this many bytes of pixels together.
constexpr int batchPages = 6;
constexpr qint64 batchBytes = qint64(96) << 20;
// Pages rendered ahead of and behind those in view.
constexpr int lookAround = 2;
// Rendered pages kept beyond those in view and around them; the least recently wanted go first.
constexpr qint64 cacheBytes = qint64(256) << 20;
// Room around the pages; how long a resize rests before the pages are rendered at the new width.
constexpr int gap = 12;
constexpr int resizeRestMs = 150;
// A page is drawn no taller or flatter than this against its width, whatever the document says.
constexpr double maxAspect = 20.0;

// The helper's exit statuses (tools/zentrope-pdf/main.cpp).
constexpr int exitNotPdf = 2;
constexpr int exitOutOfMemory = 3;

enum class Failure { none, notPdf, tooLong, tooMuchMemory, rendererFailed, rendererMissing };

QString reason(Failure failure, bool opening)
{
    switch (failure) {
    case Failure::tooLong:
        return opening ? QStringLiteral("it took too long to open")
                       : QStringLiteral("it took too long to render");
    case Failure::tooMuchMemory:
        return QStringLiteral("it needs too much memory");
    case Failure::rendererMissing:
        return QStringLiteral("the renderer is missing");
    case Failure::none:
    case Failure::notPdf:
    case Failure::rendererFailed:
        break;
    }
    return QStringLiteral("the renderer failed");
}

QString documentFailureText(Failure failure, bool opening)
{
    return QStringLiteral("This PDF can't be shown: ") + reason(failure, opening);
}

QString pageFailureText(Failure failure)
{
    return QStringLiteral("This page can't be shown: ") + reason(failure, false);
}

// One run of the helper on the document's descriptor: how it ended, and what it wrote.
struct Run {
    Failure failure = Failure::none;
    QByteArray output;
};

Run runHelper(const QString &tool, int document, QStringList arguments, int deadlineMs, qint64 outputBytes,
              const PDFPreview::Limits &limits, const StopToken &stop)
{
    ChildProcess::Options options;
    options.program = tool;
    options.arguments = std::move(arguments) << QStringLiteral("/dev/fd/3");
    options.inheritedDescriptors = {document};
    options.deadlineMs = deadlineMs;
    options.terminateGraceMs = helperGraceMs;
    options.maxOutputBytes = outputBytes;
    options.addressSpaceLimitBytes = limits.memoryBytes;
    options.processorSecondsLimit = helperProcessorSeconds;
    options.stop = stop;
    Expected<ChildProcess::Result> result = ChildProcess::run(options);
    Run run;
    if (!result) {
        run.failure = Failure::rendererMissing;
        return run;
    }
    run.output = std::move(result->standardOutput);
    if (result->timedOut || result->signal == SIGXCPU)
        run.failure = Failure::tooLong;
    else if (result->exitedNormally() && result->exitCode == 0)
        run.failure = Failure::none;
    else if (result->exitedNormally() && result->exitCode == exitNotPdf)
        run.failure = Failure::notPdf;
    // Killed by nobody here: the kernel's answer to a machine out of memory.
    else if (result->exitCode == exitOutOfMemory || (result->signal == SIGKILL && !result->stopped))
        run.failure = Failure::tooMuchMemory;
    else
        run.failure = Failure::rendererFailed;
    return run;
}

template <typename T> T readAt(const QByteArray &bytes, qsizetype at)
{
    T value;
    std::memcpy(&value, bytes.constData() + at, sizeof value);
    return value;
}

// The page sizes of the helper's --info answer, or nothing when it is malformed. A page of no usable size
// is an empty QSizeF.
std::optional<QList<QSizeF>> parseInfo(const QByteArray &bytes)
{
    if (bytes.size() < 8 || !bytes.startsWith("ZPDI"))
        return std::nullopt;
    const auto count = readAt<quint32>(bytes, 4);
    if (count == 0 || count > maxPages || bytes.size() != 8 + qsizetype(count) * 16)
        return std::nullopt;
    QList<QSizeF> pages;
    pages.reserve(count);
    for (qsizetype at = 8; at < bytes.size(); at += 16) {
        const auto width = readAt<double>(bytes, at);
        const auto height = readAt<double>(bytes, at + 8);
        const bool usable = std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
        pages.append(usable ? QSizeF(width, height) : QSizeF());
    }
    return pages;
}

struct PageImage {
    int page;
    QImage image; // null: the helper could not render the page
};

// The pages of the helper's --render answer, in the order asked for, up to the first one missing or
// malformed (a run cut short delivers the pages it finished).
QList<PageImage> parsePages(const QByteArray &bytes, const QList<int> &asked)
{
    QList<PageImage> pages;
    qsizetype at = 0;
    for (const int page : asked) {
        if (bytes.size() - at < 20 || std::memcmp(bytes.constData() + at, "ZPDP", 4) != 0)
            break;
        const auto number = readAt<quint32>(bytes, at + 4);
        const auto width = readAt<quint32>(bytes, at + 8);
        const auto height = readAt<quint32>(bytes, at + 12);
        const auto stride = readAt<quint32>(bytes, at + 16);
        const qint64 size = qint64(stride) * height;
        if (number != quint32(page) || width > quint32(maxPixelWidth) || stride != width * 4 ||
            (width == 0) != (height == 0) || size > maxPageBytes || bytes.size() - at - 20 < size)
            break;
        QImage image;
        if (width > 0) {
            // The helper composites on white: every pixel is opaque.
            image = QImage(int(width), int(height), QImage::Format_RGB32);
            if (image.isNull())
                break;
            const char *pixels = bytes.constData() + at + 20;
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(image.scanLine(y), pixels + qsizetype(y) * stride, stride);
        }
        pages.append({page, std::move(image)});
        at += 20 + size;
    }
    return pages;
}

// About the bytes of pixels the helper sends for a page at `width` (an upper bound: it renders no larger).
qint64 pageBytes(const QSizeF &points, int width)
{
    if (points.isEmpty())
        return 0;
    const double bytes = double(width) * (double(width) * points.height() / points.width() + 1) * 4;
    return std::min<qint64>(maxPageBytes, qint64(std::ceil(bytes)));
}

// The width pages are drawn at, in the view's pixels: the view's width less the room of a vertical scroll
// bar (kept whether it shows or not, so that the pages do not change size as it comes and goes) and the
// gaps on either side.
int pageWidth(const QListView *view)
{
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    return std::max(16, view->maximumViewportSize().width() - scrollBar - 2 * gap);
}

int pageHeight(const QSizeF &points, int width)
{
    const double aspect =
        points.isEmpty() ? M_SQRT2 : std::clamp(points.height() / points.width(), 1 / maxAspect, maxAspect);
    return std::max(1, int(std::lround(width * aspect)));
}

} // namespace

// One row per page: its size in points, its rendered image (if any, with the width it was rendered at)
// and why it cannot be shown (if so).
class PdfPageModel : public QAbstractListModel {
public:
    enum Role { pointsRole = Qt::UserRole + 1, failureRole };

    struct Page {
        QSizeF points;
        QImage image;
        int width = 0;    // the pixel width `image` was rendered at
        quint64 used = 0; // the last request that wanted the page
        QString failure;
    };

    using QAbstractListModel::QAbstractListModel;

    void reset(const QList<QSizeF> &sizes)
    {
        beginResetModel();
        m_pages.clear();
        m_pages.reserve(sizes.size());
        for (const QSizeF &size : sizes)
            m_pages.append({size, {}, 0, 0, {}});
        m_bytes = 0;
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_pages.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_pages.size())
            return {};
        const Page &page = m_pages.at(index.row());
        switch (role) {
        case Qt::DecorationRole:
            return page.image;
        case pointsRole:
            return page.points;
        case failureRole:
            return page.failure;
        default:
            return {};
        }
    }

    const Page &page(int row) const { return m_pages.at(row); }
    bool allFailed() const
    {
        return std::all_of(m_pages.cbegin(), m_pages.cend(),
                           [](const Page &page) { return !page.failure.isEmpty(); });
    }

    // Whether the page is still to be rendered at `width`.
    bool needs(int row, int width) const
    {
        const Page &page = m_pages.at(row);
        return page.failure.isEmpty() && (page.image.isNull() || page.width != width);
    }

    void want(int row, quint64 request) { m_pages[row].used = request; }

    void setImage(int row, QImage image, int width)
    {
        Page &page = m_pages[row];
        m_bytes += image.sizeInBytes() - page.image.sizeInBytes();
        page.image = std::move(image);
        page.width = width;
        emit dataChanged(index(row), index(row));
    }

    void setFailure(int row, const QString &text)
    {
        Page &page = m_pages[row];
        m_bytes -= page.image.sizeInBytes();
        page.image = {};
        page.failure = text;
        emit dataChanged(index(row), index(row));
    }

    // Lets the least recently wanted images go until those kept fit `budget`; the rows `keepFrom` to
    // `keepTo` (those wanted now) stay, whatever they take.
    void trim(qint64 budget, int keepFrom, int keepTo)
    {
        if (m_bytes <= budget)
            return;
        QList<int> rows;
        for (int row = 0; row < m_pages.size(); ++row) {
            if ((row < keepFrom || row > keepTo) && !m_pages.at(row).image.isNull())
                rows.append(row);
        }
        std::sort(rows.begin(), rows.end(),
                  [this](int a, int b) { return m_pages.at(a).used < m_pages.at(b).used; });
        for (const int row : std::as_const(rows)) {
            if (m_bytes <= budget)
                break;
            m_bytes -= m_pages.at(row).image.sizeInBytes();
            m_pages[row].image = {};
            m_pages[row].width = 0;
        }
    }

private:
    QList<Page> m_pages;
    qint64 m_bytes = 0; // of the images held
};

namespace {

// A page as a white sheet at the view's width with its image scaled onto it, or the line that says why
// it cannot be shown.
class PdfPageDelegate : public QAbstractItemDelegate {
public:
    explicit PdfPageDelegate(QListView *view) : QAbstractItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const int width = pageWidth(m_view);
        return {width, pageHeight(index.data(PdfPageModel::pointsRole).toSizeF(), width)};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int width = pageWidth(m_view);
        const QRect sheet(option.rect.x() + (option.rect.width() - width) / 2, option.rect.y(), width,
                          option.rect.height());
        painter->fillRect(sheet, Qt::white);
        const QImage image = index.data(Qt::DecorationRole).value<QImage>();
        if (!image.isNull()) {
            painter->save();
            // An image from before a resize stands in, scaled, until the page comes at the new width.
            if (image.width() != qRound(width * painter->device()->devicePixelRatioF()))
                painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(sheet, image);
            painter->restore();
        }
        const QString failure = index.data(PdfPageModel::failureRole).toString();
        if (!failure.isEmpty()) {
            painter->setPen(QColor(0, 0, 0, 140)); // on the white sheet, in a light and a dark palette
            painter->drawText(sheet.adjusted(gap, gap, -gap, -gap), Qt::AlignCenter | Qt::TextWordWrap,
                              failure);
        }
        painter->setPen(Theme::primary(option.palette, 0.12));
        painter->drawRect(QRectF(sheet).adjusted(-0.5, -0.5, 0.5, 0.5));
    }

private:
    QListView *m_view;
};

} // namespace

struct PDFPreview::Opened {
    std::shared_ptr<SafeFile::Handle> document;
    Failure failure = Failure::notPdf;
    QList<QSizeF> pages;
};

struct PDFPreview::Rendered {
    int width = 0;
    QList<int> asked;
    QList<PageImage> pages; // those delivered, in the order asked
    Failure failure = Failure::none;
};

std::optional<qint64> PDFPreview::defaultMemoryBytes()
{
    if (addressSanitizer)
        return std::nullopt;
    return helperMemoryBytes;
}

QString PDFPreview::defaultToolPath()
{
    const QString named = qEnvironmentVariable("ZENTROPE_PDF");
    if (!named.isEmpty())
        return named;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zentrope-pdf"));
}

PDFPreview::PDFPreview(const PackageFile &file, QWidget *parent)
    : PDFPreview(file, defaultToolPath(), Limits(), parent)
{
}

PDFPreview::PDFPreview(const PackageFile &file, const QString &tool, const Limits &limits, QWidget *parent)
    : QWidget(parent), m_tool(tool), m_limits(limits), m_stack(new QStackedLayout(this)),
      m_view(new QListView), m_model(new PdfPageModel(this)), m_resized(new QTimer(this))
{
    m_view->setModel(m_model);
    m_view->setItemDelegate(new PdfPageDelegate(m_view));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSpacing(gap);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalScrollBar()->setSingleStep(2 * gap);
    m_view->viewport()->installEventFilter(this);
    Theme::follow(m_view, [this] {
        QPalette palette = m_view->viewport()->palette();
        palette.setColor(QPalette::Base, Theme::material(m_view->palette(), Theme::Material::ultraThick));
        m_view->viewport()->setPalette(palette);
    });
    m_stack->addWidget(m_view);

    m_resized->setSingleShot(true);
    m_resized->setInterval(resizeRestMs);
    connect(m_resized, &QTimer::timeout, this, &PDFPreview::renderVisible);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &PDFPreview::renderVisible);

    BackgroundJob::start(
        this,
        [file, tool, limits, stop = m_stop] {
            Opened opened;
            // The helper gets the document as the descriptor opened here, never a path it would resolve.
            SafeFile::Handle handle = FileSniffer::open(file);
            if (!handle.isOpen() || handle.size() <= 0)
                return opened;
            opened.document = std::make_shared<SafeFile::Handle>(std::move(handle));
            const qint64 infoBytes = 8 + qint64(maxPages) * 16;
            const Run run = runHelper(tool, opened.document->fd(), {QStringLiteral("--info")},
                                      limits.openDeadlineMs, 2 * infoBytes, limits, stop);
            opened.failure = run.failure;
            if (run.failure == Failure::none) {
                if (std::optional<QList<QSizeF>> pages = parseInfo(run.output))
                    opened.pages = std::move(*pages);
                else
                    opened.failure = Failure::rendererFailed;
            }
            return opened;
        },
        [this](const Opened &opened) { applyOpened(opened); });
}

PDFPreview::~PDFPreview()
{
    // The runs under way end their helpers and drop what they bring (their watchers go with this view).
    m_stop.requestStop();
}

int PDFPreview::pageCount() const
{
    return m_model->rowCount();
}

QString PDFPreview::pageFailure(int page) const
{
    return page >= 0 && page < pageCount() ? m_model->page(page).failure : QString();
}

QImage PDFPreview::pageImage(int page) const
{
    return page >= 0 && page < pageCount() ? m_model->page(page).image : QImage();
}

void PDFPreview::applyOpened(const Opened &opened)
{
    m_loaded = true;
    if (opened.failure == Failure::none) {
        m_document = opened.document;
        m_model->reset(opened.pages);
    } else if (opened.failure != Failure::notPdf) {
        showFailure(documentFailureText(opened.failure, true));
    }
    emit loaded();
    renderVisible();
}

void PDFPreview::showFailure(const QString &text)
{
    if (m_failure)
        return;
    m_failureText = text;
    m_failure = new EmptyStateView(QStringLiteral("exclamationmark.triangle"),
                                   QStringLiteral("Can't show PDF"), text);
    m_stack->addWidget(m_failure);
    m_stack->setCurrentWidget(m_failure);
}

int PDFPreview::targetPixelWidth() const
{
    return std::clamp(qRound(pageWidth(m_view) * m_view->devicePixelRatioF()), 1, maxPixelWidth);
}

bool PDFPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Resize && pageCount() > 0) {
        // The list lays its rows out again only when its height changes; the pages' heights follow the
        // width. The scroll position keeps its share of the whole.
        QScrollBar *bar = m_view->verticalScrollBar();
        const double share = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0;
        m_view->doItemsLayout();
        bar->setValue(qRound(share * bar->maximum()));
        // Pages come at once the first time, and after a resize once it has come to rest.
        if (m_pixelWidth == 0)
            QTimer::singleShot(0, this, &PDFPreview::renderVisible);
        else
            m_resized->start();
    }
    return QWidget::eventFilter(watched, event);
}

void PDFPreview::renderVisible()
{
    const int rows = pageCount();
    if (m_rendering || !m_document || rows == 0 || m_failure || !m_view->isVisible())
        return;
    const int width = targetPixelWidth();
    m_pixelWidth = width;

    // The rows in view: the first whose rectangle reaches into the viewport, and those after it that do.
    const auto rect = [this](int row) { return m_view->visualRect(m_model->index(row)); };
    int first = 0;
    int last = rows - 1;
    while (first < last) {
        const int middle = (first + last) / 2;
        if (rect(middle).bottom() < 0)
            first = middle + 1;
        else
            last = middle;
    }
    last = first;
    const int bottom = m_view->viewport()->height();
    while (last + 1 < rows && rect(last + 1).top() < bottom)
        ++last;
    const int from = std::max(0, first - lookAround);
    const int to = std::min(rows - 1, last + lookAround);
    ++m_wanted;
    for (int row = from; row <= to; ++row)
        m_model->want(row, m_wanted);
    m_model->trim(cacheBytes, from, to);

    // Those in view first, then those after them, then those before.
    QList<int> order;
    for (int row = first; row <= to; ++row)
        order.append(row);
    for (int row = first - 1; row >= from; --row)
        order.append(row);
    QList<int> batch;
    qint64 bytes = 0;
    for (const int row : std::as_const(order)) {
        if (!m_model->needs(row, width))
            continue;
        const qint64 size = pageBytes(m_model->page(row).points, width);
        if (!batch.isEmpty() && (batch.size() == batchPages || bytes + size > batchBytes))
            break;
        batch.append(row);
        bytes += size;
    }
    if (batch.isEmpty())
        return;

    m_rendering = true;
    QStringList pages;
    for (const int row : std::as_const(batch))
        pages.append(QString::number(row));
    const QStringList arguments{QStringLiteral("--render"), QString::number(width),
                                pages.join(QLatin1Char(','))};
    // Beyond this the helper wrote more than it may: what it did write no longer parses.
    const qint64 outputBytes = 2 * (bytes + 20 * batch.size()) + 65536;
    BackgroundJob::start(
        this,
        [document = m_document, tool = m_tool, limits = m_limits, stop = m_stop, width, batch, arguments,
         outputBytes] {
            Rendered rendered;
            rendered.width = width;
            rendered.asked = batch;
            const Run run = runHelper(tool, document->fd(), arguments, limits.renderDeadlineMs, outputBytes,
                                      limits, stop);
            rendered.failure = run.failure;
            rendered.pages = parsePages(run.output, batch);
            return rendered;
        },
        [this](const Rendered &rendered) { applyRendered(rendered); });
}

void PDFPreview::applyRendered(const Rendered &rendered)
{
    m_rendering = false;
    Failure failed = Failure::none;
    for (const PageImage &page : rendered.pages) {
        if (!page.image.isNull()) {
            m_model->setImage(page.page, page.image, rendered.width);
            continue;
        }
        failed = Failure::rendererFailed;
        m_model->setFailure(page.page, pageFailureText(failed));
    }
    if (rendered.pages.isEmpty()) {
        // The run ended on the first page asked for, which had the run to itself: that page fails. A page
        // a run ended on after others comes first in the next batch, with a whole deadline of its own.
        failed = rendered.failure == Failure::none || rendered.failure == Failure::notPdf
                     ? Failure::rendererFailed
                     : rendered.failure;
        m_model->setFailure(rendered.asked.first(), pageFailureText(failed));
    }
    if (failed != Failure::none && m_model->allFailed())
        showFailure(documentFailureText(failed, false));
    emit pagesRendered();
    renderVisible();
}

QWidget *PDFPreview::create(const PreviewRequest &request, QWidget *parent)
{
    return new PDFPreview(request.node->file(), parent);
}
