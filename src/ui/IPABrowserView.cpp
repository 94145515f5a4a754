/*
 * Builds the page for the browser model's current state and swaps it in whenever that state
 * changes. The constructor connects the model's two signals, and the first show asks the model to
 * load, so a view that is never shown starts no load. followState makes a spinner, a failure page
 * or a splitter and hands it to setPage, which deletes the page before it. Once the splitter is
 * up, followSelection fills its right side with either a preview or the placeholder, and does
 * nothing in the other states.
 */
#include "IPABrowserView.h"

#include "FilePreviewPane.h"
#include "FileTreePane.h"
#include "browser/IPABrowserModel.h"
#include "widgets/LoadingView.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Sizes in pixels. The ideal width is only a starting weight, and the user can drag the divider
// between treeMinimumWidth and treeMaximum.
constexpr int treeIdeal = 290;
constexpr int treeMaximum = 480;

} // namespace

IPABrowserView::IPABrowserView(AnalysisRecord record, QString workDir, QWidget *parent)
    : QWidget(parent), m_record(std::move(record)), m_browser(new IPABrowserModel(std::move(workDir), this))
{
    setObjectName(QStringLiteral("browserView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    connect(m_browser, &IPABrowserModel::stateChanged, this, &IPABrowserView::followState);
    connect(m_browser, &IPABrowserModel::selectionChanged, this, &IPABrowserView::followSelection);
    // Called by hand because no signal has come yet: the view gets its first page here, before it
    // is shown.
    followState();
}

FilePreviewPane *IPABrowserView::previewPane() const
{
    return m_preview;
}

EmptyStateView *IPABrowserView::selectFilePlaceholder() const
{
    return m_selectFile;
}

void IPABrowserView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Nothing happens for the record already loaded or loading, so coming back costs nothing.
    m_browser->load(m_record);
}

// Takes over `page` and destroys the current one with all its children. The raw pointers into the
// old page are therefore cleared here, and callers set the one for their new page only after this
// returns. The preview and the placeholder need no clearing, as their QPointers turn null when the
// widgets die.
void IPABrowserView::setPage(QWidget *page)
{
    delete m_page;
    m_loading = nullptr;
    m_failure = nullptr;
    m_split = nullptr;
    m_tree = nullptr;
    m_previewSide = nullptr;
    m_page = page;
    layout()->addWidget(page);
    page->show(); // now, not when the layout gets to it: the state is on screen at once
}

void IPABrowserView::followState()
{
    switch (m_browser->state()) {
    case IPABrowserModel::State::idle:
    case IPABrowserModel::State::loading: {
        // Idle and loading share one page, so a step from one to the other keeps the running
        // spinner.
        if (m_loading)
            return;
        auto *page = new QWidget(this);
        page->setObjectName(QStringLiteral("unpacking"));
        auto *column = new QVBoxLayout(page);
        column->setSpacing(12);
        column->addStretch(1);
        auto *spinner = new LoadingView(page);
        spinner->setFixedSize(spinner->minimumSize()); // just the ring, above the text
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        QLabel *label = Theme::label(QStringLiteral("Unpacking IPA\u2026"), Typography::Role::body,
                                     Theme::Emphasis::secondary, page);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        column->addStretch(1);
        setPage(page);
        m_loading = page;
        return;
    }
    case IPABrowserModel::State::failed: {
        auto *page = new EmptyStateView(QStringLiteral("exclamationmark.triangle"),
                                        QStringLiteral("Can't open IPA"), m_browser->failure(), this);
        page->setObjectName(QStringLiteral("cantOpen"));
        setPage(page);
        m_failure = page;
        return;
    }
    case IPABrowserModel::State::ready: {
        auto *split = new QSplitter(Qt::Horizontal, this);
        split->setObjectName(QStringLiteral("browserSplit"));
        split->setChildrenCollapsible(false);
        split->setHandleWidth(dividerWidth);
        auto *tree = new FileTreePane(m_browser, split);
        tree->setMinimumWidth(treeMinimumWidth);
        tree->setMaximumWidth(treeMaximum);
        auto *side = new QWidget(split);
        side->setObjectName(QStringLiteral("previewSide"));
        side->setMinimumWidth(previewMinimumWidth);
        side->setAutoFillBackground(true);
        side->setBackgroundRole(QPalette::Base);
        auto *sideColumn = new QVBoxLayout(side);
        sideColumn->setContentsMargins(0, 0, 0, 0);
        sideColumn->setSpacing(0);
        split->addWidget(tree);
        split->addWidget(side);
        // The tree keeps its width when the window grows; the preview takes the rest.
        split->setStretchFactor(0, 0);
        split->setStretchFactor(1, 1);
        // QSplitter takes these as weights for the room it has: 290 to 1160 is one part to four,
        // so 1450 pixels would give the tree 290. The minimum and maximum widths still apply.
        split->setSizes({treeIdeal, treeIdeal * 4});
        setPage(split);
        m_split = split;
        m_tree = tree;
        m_previewSide = side;
        // A selection made before this page existed was passed over by followSelection, so it is
        // picked up now. This must come after m_previewSide is set, or the call returns at once.
        followSelection();
        return;
    }
    }
}

void IPABrowserView::followSelection()
{
    if (!m_previewSide)
        return;
    const FileNodePtr node = m_browser->selectedNode();
    // Compared by id, not by pointer, so another node object for the same entry keeps the open
    // preview and its state.
    if (node && m_preview && m_preview->node()->id() == node->id())
        return;
    if (!node && m_selectFile)
        return;

    // The old preview goes with all its state. Later, not now: the selection may have changed from
    // inside it (an entry of a folder preview was opened).
    if (m_preview) {
        // Hidden at once, because the old preview stays in the layout until the event loop deletes
        // it, and a visible one would share the space with its successor.
        m_preview->hide();
        m_preview->deleteLater();
        m_preview = nullptr;
    }
    // Does nothing when there is no placeholder, as the QPointer is then null.
    delete m_selectFile;
    if (node) {
        // The callback lives inside the preview, so it holds a guarded pointer and does nothing
        // once the model is gone.
        QPointer<IPABrowserModel> browser = m_browser;
        m_preview = new FilePreviewPane(
            node,
            [browser](const FileNodePtr &target) {
                if (browser && target)
                    browser->reveal(*target);
            },
            m_previewSide);
        m_previewSide->layout()->addWidget(m_preview);
        m_preview->show();
    } else {
        m_selectFile = new EmptyStateView(QStringLiteral("doc.text.magnifyingglass"),
                                          QStringLiteral("Select a file"), QString(), m_previewSide);
        m_selectFile->setObjectName(QStringLiteral("selectFile"));
        m_previewSide->layout()->addWidget(m_selectFile);
        m_selectFile->show();
    }
}
