#include "FileTreePane.h"

#include "PackageOnDisk.h"

#include "FileTreeModel.h"
#include "FileTreeRow.h"
#include "FileTreeView.h"
#include "browser/IPABrowserModel.h"
#include "desktop/DesktopServices.h"
#include "platform/ByteCount.h"
#include "previews/FileIcon.h"
#include "widgets/Controls.h"
#include "widgets/NoResultsView.h"
#include "widgets/SymbolView.h"
#include "widgets/Symbols.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

FileTreePane::FileTreePane(IPABrowserModel *browser, QWidget *parent) : QWidget(parent), m_browser(browser)
{
    setObjectName(QStringLiteral("fileTreePane"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The filter bar: a symbol, the field and (while there is a filter) its clear button on a faint
    // rounded fill.
    auto *barArea = new QWidget(this);
    auto *barMargin = new QVBoxLayout(barArea);
    barMargin->setContentsMargins(8, 8, 8, 8);
    auto *bar = new RoundedSurface(
        8, [](const QPalette &palette) { return Theme::primary(palette, 0.05); }, {}, barArea);
    bar->setObjectName(QStringLiteral("filterBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(6);
    const int side = Controls::symbolSideFor(Typography::font(Typography::Role::body), 16);
    row->addWidget(new SymbolView(QStringLiteral("line.3.horizontal.decrease"), side, side,
                                  Controls::emphasis(Theme::Emphasis::secondary), bar));
    m_field = new QLineEdit(bar);
    m_field->setObjectName(QStringLiteral("filterField"));
    Controls::makePlain(m_field, QStringLiteral("Filter files"));
    m_field->setAccessibleName(QStringLiteral("Filter files"));
    m_field->setText(m_browser->filter());
    row->addWidget(m_field, 1);
    m_clear = Controls::symbolButton(QStringLiteral("xmark.circle.fill"), side,
                                     Controls::emphasis(Theme::Emphasis::secondary),
                                     QStringLiteral("Clear filter"), bar);
    m_clear->setObjectName(QStringLiteral("clearFilter"));
    row->addWidget(m_clear);
    barMargin->addWidget(bar);
    column->addWidget(barArea);
    column->addWidget(Theme::divider(this));

    // The list, with the no-results placeholder laid over it.
    m_listArea = new QWidget(this);
    auto *stack = new QGridLayout(m_listArea);
    stack->setContentsMargins(0, 0, 0, 0);
    m_rows = new FileTreeModel(m_browser, this);
    m_list = new FileTreeView(m_listArea);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setAccessibleName(QStringLiteral("Files"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setItemDelegate(new FileTreeRow(m_list));
    m_list->setModel(m_rows);
    // The pane's own colour shows through the list.
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    QPalette clear = m_list->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_list->setPalette(clear);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    stack->addWidget(m_list, 0, 0);
    column->addWidget(m_listArea, 1);

    // The footer: the whole package's file count and size.
    m_footerArea = new QWidget(this);
    auto *footer = new QVBoxLayout(m_footerArea);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    footer->addWidget(Theme::divider(m_footerArea));
    m_footer = Theme::label(QString(), Typography::Role::caption, Theme::Emphasis::secondary, m_footerArea);
    m_footer->setObjectName(QStringLiteral("footer"));
    m_footer->setContentsMargins(12, 6, 12, 6);
    m_footer->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    footer->addWidget(m_footer);
    column->addWidget(m_footerArea);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_syncing)
            m_browser->setFilter(text);
    });
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_browser->setFilter(QString());
        m_field->setFocus(); // the button is gone now; typing goes on in the field
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileTreePane::writeSelection);
    connect(m_rows, &QAbstractItemModel::modelReset, this, &FileTreePane::rowsReset);
    // Rows of a folder that opened or closed came or went around the others; the selected row is shown
    // selected again when it is back, without scrolling.
    connect(m_rows, &FileTreeModel::rowsUpdated, this, [this] { followSelection(false); });
    connect(m_browser, &IPABrowserModel::selectionChanged, this, [this] {
        if (!m_writing)
            followSelection(true);
    });
    connect(m_browser, &IPABrowserModel::filterChanged, this, &FileTreePane::followFilter);
    connect(m_browser, &IPABrowserModel::stateChanged, this, &FileTreePane::followState);
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const FileNodePtr node = m_rows->node(index))
            m_browser->toggle(*node);
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, &FileTreePane::showContextMenu);
    // Icons found later repaint what is on screen; rows off screen ask when they are drawn.
    connect(&FileIcon::shared(), &FileIcon::iconReady, m_list->viewport(),
            [this] { m_list->viewport()->update(); });

    followFilter();
    followState();
    m_showedPaths = m_rows->showsPaths();
    followSelection(true);
}

EmptyStateView *FileTreePane::noResults() const
{
    return m_noResults;
}

// Looks the node up in the browser rather than in the visible rows, so an id inside a closed
// folder gets its actions too.
QMenu *FileTreePane::contextMenu(const QString &id, QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    const FileNodePtr node = m_browser->node(id);
    if (!node)
        return menu;
    const QString relative = node->id();
    // The pane outlives the menu: the package may still be unpacking when the menu has closed.
    QObject *context = const_cast<FileTreePane *>(this);
    menu->addAction(Symbols::icon(QStringLiteral("folder")), QStringLiteral("Show in File Manager"), menu,
                    [context, node] {
                        PackageOnDisk::whenOnDisk(context, node, [](const QString &path) {
                            DesktopServices::showInFileManager(path);
                        });
                    });
    menu->addAction(Symbols::icon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy Path"), menu,
                    [relative] { DesktopServices::copyText(relative); });
    return menu;
}

void FileTreePane::showContextMenu(const QPoint &position)
{
    // A scroll area reports this position in viewport coordinates, which indexAt() expects and
    // which the viewport maps to the screen below.
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    QMenu *menu = contextMenu(index.data(FileTreeModel::IdRole).toString(), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // WA_DeleteOnClose takes effect when a menu closes. An empty one is never shown, so it is
    // deleted by hand.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

void FileTreePane::writeSelection()
{
    // Removing the selected row's folder deselects it in the view, not in the model.
    if (m_syncing || m_rows->updatingRows())
        return;
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    std::optional<QString> id;
    if (!selected.isEmpty())
        id = selected.first().data(FileTreeModel::IdRole).toString();
    m_writing = true;
    m_browser->setSelection(id);
    m_writing = false;
}

void FileTreePane::followSelection(bool scroll)
{
    const std::optional<QString> &id = m_browser->selection();
    const int row = id ? m_rows->rowOf(*id) : -1;
    m_syncing = true;
    if (row < 0) {
        m_list->selectionModel()->clear();
    } else {
        const QModelIndex index = m_rows->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        if (scroll)
            scrollToWhole(index);
    }
    m_syncing = false;
}

void FileTreePane::scrollToWhole(const QModelIndex &index)
{
    m_list->scrollTo(index);
    // The list scrolls by pixels, so bringing a row in from below leaves the top row cut. Rows are all
    // of one height: move on to the nearest row boundary that keeps the shown row whole.
    QScrollBar *bar = m_list->verticalScrollBar();
    const QRect shown = m_list->visualRect(index);
    const int step = shown.height();
    const int offset = step > 0 ? bar->value() % step : 0;
    if (offset == 0)
        return;
    if (shown.top() >= step - offset)
        bar->setValue(std::min(bar->maximum(), bar->value() + step - offset));
    else
        bar->setValue(bar->value() - offset);
}

void FileTreePane::rowsReset()
{
    // A reset empties the view's selection; the model's stays and is shown again. When the filter starts
    // or ends the list is a different one, so the selected row is brought into view.
    const bool showsPaths = m_rows->showsPaths();
    followSelection(showsPaths != m_showedPaths);
    m_showedPaths = showsPaths;

    const QString filter = m_browser->filter();
    NoResultsView::update(m_noResults, m_listArea, m_rows->rowCount() == 0 && !filter.isEmpty(), filter);
}

void FileTreePane::followFilter()
{
    const QString filter = m_browser->filter();
    // When the user types, the field already holds the new filter. Setting the same text again
    // would move the cursor to the end in the middle of an edit, so the field is written only when
    // it differs.
    if (m_field->text() != filter) {
        m_syncing = true;
        m_field->setText(filter);
        m_syncing = false;
    }
    m_clear->setVisible(!filter.isEmpty());
}

void FileTreePane::followState()
{
    // In any state but ready the root counts as null, which hides the footer instead of showing
    // totals of an unfinished tree.
    const FileNodePtr root =
        m_browser->state() == IPABrowserModel::State::ready ? m_browser->root() : nullptr;
    m_footerArea->setVisible(root != nullptr);
    if (root)
        m_footer->setText(
            QStringLiteral("%1 files \u00B7 %2").arg(root->fileCount()).arg(ByteCount::format(root->size())));
}

// Returning true stops the event before the list handles it; false lets the list act as usual.
bool FileTreePane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress)
        return handleKey(static_cast<QKeyEvent *>(event));
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            return handleMouse(static_cast<QMouseEvent *>(event));
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool FileTreePane::handleKey(QKeyEvent *event)
{
    // Shift and the keypad modifier are left out of this test, so Enter on the keypad, which
    // carries the latter, still toggles the selected entry.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Right:
        m_browser->setExpanded(true);
        return true; // even when nothing changed: the list must not move the cursor
    case Qt::Key_Left:
        m_browser->setExpanded(false);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const FileNodePtr node = m_browser->selectedNode())
            m_browser->toggle(*node);
        return true;
    default:
        return false;
    }
}

// Handles presses on a folder's chevron. In a quick second click Qt sends a double-click event in
// place of the press; it takes the same path, so two fast clicks toggle the folder twice and the
// list never emits doubleClicked for them.
bool FileTreePane::handleMouse(QMouseEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // The flag is read and cleared together, so one swallowed press cannot also swallow the
        // release of a later, ordinary click.
        const bool consumed = m_pressConsumed;
        m_pressConsumed = false;
        return consumed;
    }
    // Rows that show paths have no chevron, so a click in that place must select the row like any
    // other.
    if (event->button() != Qt::LeftButton || m_rows->showsPaths())
        return false;
    const QPoint position = event->position().toPoint();
    const QModelIndex index = m_list->indexAt(position);
    const FileNodePtr node = m_rows->node(index);
    if (!node || !node->isDirectory() ||
        !FileTreeRow::disclosureRect(m_list->visualRect(index), m_rows->depth(index)).contains(position))
        return false;
    // The chevron is a button of its own: it opens or closes the folder without selecting it.
    m_pressConsumed = true;
    // Toggling can reset the rows and make the index invalid, so it comes last and uses the node
    // fetched earlier.
    m_browser->toggle(*node);
    return true;
}
