/*
 * Shows one plist or JSON document as a tree, as source text or, for an animated file, in a
 * player, with one page of a stack visible at a time. Construction builds the toolbar and a
 * loading page. The first show event starts the parse on another thread, and its result comes back
 * through the future watcher to be stored and shown. Both a mode change and the arrival of the
 * document end in showBody(), which picks the page from the current mode and what has been loaded.
 */
#include "previews/structured/StructuredPreview.h"

#include "platform/PreviewThreads.h"
#include "previews/PreviewRegistry.h"
#include "previews/lottie/LottiePlayerView.h"
#include "previews/structured/TreeValueList.h"
#include "widgets/CodeTextView.h"
#include "widgets/LoadingView.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/SegmentedControl.h"

#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

StructuredPreview::StructuredPreview(const PackageFile &file, Format format, bool animated, QWidget *parent)
    : QWidget(parent), m_file(file), m_format(format), m_animated(animated),
      m_mode(animated ? Mode::animation : Mode::tree)
{
    setObjectName(QStringLiteral("structuredPreview"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new PreviewToolbar(QString(), this);
    QStringList names;
    for (const Mode mode : modes())
        names.append(modeName(mode));
    m_modeControl = new SegmentedControl(names, m_toolbar);
    m_modeControl->setObjectName(QStringLiteral("mode"));
    m_modeControl->setAccessibleName(QStringLiteral("Mode"));
    // Set before the signal is connected, so no mode change can reach showBody() while m_body does
    // not exist yet.
    m_modeControl->setCurrent(int(modes().indexOf(m_mode)));
    // Nothing to switch between until the document is parsed.
    m_modeControl->setEnabled(false);
    // An index outside the list falls back to the current mode, which setMode() ignores.
    connect(m_modeControl, &SegmentedControl::currentChanged, this,
            [this](int index) { setMode(modes().value(index, m_mode)); });
    m_toolbar->addTrailing(m_modeControl);
    column->addWidget(m_toolbar);

    m_body = new QStackedWidget(this);
    m_loading = new LoadingView(m_body);
    m_body->addWidget(m_loading);
    column->addWidget(m_body, 1);

    connect(&m_reading, &QFutureWatcher<StructuredDocument>::finished, this,
            [this] { apply(m_reading.result()); });
    showBody();
}

StructuredPreview::~StructuredPreview()
{
    m_stop.requestStop();
    // The tree of a large document takes a while to free, so it is not freed here. The outline's model
    // and the finished task hold copies of it, so they let go first.
    delete m_tree;
    m_tree = nullptr;
    m_reading.setFuture(QFuture<StructuredDocument>());
    StructuredDocument::discard(std::move(m_document));
}

QString StructuredPreview::modeName(Mode mode)
{
    switch (mode) {
    case Mode::animation:
        return QStringLiteral("Animation");
    case Mode::tree:
        return QStringLiteral("Tree");
    case Mode::source:
        break;
    }
    return QStringLiteral("Source");
}

// The order here is the order of the segments, and positions in this list are the control's
// indexes: Tree is 1 for an animated file but 0 otherwise.
QList<StructuredPreview::Mode> StructuredPreview::modes() const
{
    if (m_animated)
        return {Mode::animation, Mode::tree, Mode::source};
    return {Mode::tree, Mode::source};
}

void StructuredPreview::setMode(Mode mode)
{
    if (!modes().contains(mode) || mode == m_mode)
        return;
    // Stored before the control is moved: if that signals a change, the nested call finds the mode
    // already set and returns.
    m_mode = mode;
    m_modeControl->setCurrent(int(modes().indexOf(mode)));
    showBody();
}

void StructuredPreview::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // A widget can be shown many times; the file is read only for the first.
    m_started = true;
    // The task captures copies and not the widget, so it may outlive the preview.
    m_reading.setFuture(
        PreviewThreads::run([file = m_file, format = m_format, stop = m_stop] {
            return StructuredDocument::load(file, format, stop);
        }));
}

void StructuredPreview::apply(StructuredDocument document)
{
    m_document = std::move(document);
    m_loaded = true;
    m_toolbar->setInfo(m_document.info);
    m_modeControl->setEnabled(m_document.items.has_value());
    // Without items there is no tree, as for a file too large to parse, so the text is shown and
    // the control stays disabled. An animated preview keeps its player, which reads the file
    // itself.
    if (!m_document.items && !m_animated) {
        m_mode = Mode::source;
        m_modeControl->setCurrent(int(modes().indexOf(m_mode)));
    }
    showBody();
    emit loaded();
}

// Pages are made when first needed and then kept. In tree mode before loading, items are absent
// and the source is empty, so both later branches fail and the loading page stays.
void StructuredPreview::showBody()
{
    QWidget *page = m_loading;
    if (m_mode == Mode::animation) {
        if (!m_player) {
            m_player = new LottiePlayerView(m_file, false, m_body);
            m_body->addWidget(m_player);
        }
        page = m_player;
    } else if (m_mode == Mode::tree && m_document.items) {
        if (!m_tree) {
            m_tree = new TreeValueList(*m_document.items, m_body);
            m_body->addWidget(m_tree);
        }
        page = m_tree;
    } else if (!m_document.source.isEmpty()) {
        if (!m_sourceView) {
            // The source written from a parsed document shows its nesting by indentation, which wrapped
            // lines would lose (they start flush left), so it scrolls sideways instead. Raw text (a file
            // that did not parse, perhaps all on one line) wraps.
            m_sourceView = new CodeTextView(m_document.source, !m_document.items, m_body);
            m_body->addWidget(m_sourceView);
        }
        page = m_sourceView;
    }
    m_body->setCurrentWidget(page);
}

// The request's node must be set, as it is dereferenced unchecked.
QWidget *StructuredPreview::createPlist(const PreviewRequest &request, QWidget *parent)
{
    return new StructuredPreview(request.node->file(), Format::plist, false, parent);
}

QWidget *StructuredPreview::createJson(const PreviewRequest &request, QWidget *parent)
{
    return new StructuredPreview(request.node->file(), Format::json, false, parent);
}
