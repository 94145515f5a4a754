#include "AnalysisListPane.h"

#include "AnalysisListModel.h"
#include "AnalysisRowDelegate.h"

#include "model/AppModel.h"
#include "widgets/Symbols.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

bool askWithMessageBox(QWidget *parent, const QString &question)
{
    QMessageBox box(QMessageBox::Warning, question, question, QMessageBox::NoButton, parent);
    QPushButton *remove = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    Theme::setDestructive(remove);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == remove;
}

// Removes the record with this id, if the history still holds it.
void deleteRecord(AppModel *model, const QUuid &id)
{
    for (const AnalysisRecord &record : model->analyses())
        if (record.id == id) {
            // The loop must end here, since the deletion may change the list it walks.
            model->deleteAnalysis(record);
            return;
        }
}

} // namespace

AnalysisListPane::AnalysisListPane(AppModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_rows(new AnalysisListModel(model, this)),
      m_delegate(new AnalysisRowDelegate(m_rows, model->icons(), this))
{
    setAccessibleName(QStringLiteral("Analyses"));
    setWindowTitle(QStringLiteral("Analyses"));
    m_askDelete = [this](const QString &question) { return askWithMessageBox(this, question); };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The pane's title, on a bar level with the detail pane's tab bar.
    m_titleBar = new RoundedSurface(
        0, [](const QPalette &palette) { return Theme::material(palette, Theme::Material::bar); }, {}, this);
    auto *titleRow = new QHBoxLayout(m_titleBar);
    titleRow->setContentsMargins(16, 8, 16, 8);
    QLabel *title = Theme::label(QStringLiteral("Analyses"), Typography::Role::headline,
                                 Theme::Emphasis::primary, m_titleBar);
    title->setObjectName(QStringLiteral("paneTitle"));
    titleRow->addWidget(title);
    column->addWidget(m_titleBar);
    column->addWidget(Theme::divider(this));

    m_stack = new QStackedWidget(this);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("analysisList"));
    m_list->setAccessibleName(QStringLiteral("Analyses"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setMouseTracking(true);
    // While rows come and go the view moves its current row by itself; that is not the user's choice of
    // a record. Connected before the view's own handlers, so that they run inside the guard.
    const auto guard = [this](bool on) { return [this, on] { m_syncing = on; }; };
    for (auto begin : {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved})
        connect(m_rows, begin, this, guard(true));
    for (auto end : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_rows, end, this, guard(false));
    connect(m_rows, &QAbstractItemModel::modelAboutToBeReset, this, guard(true));
    connect(m_rows, &QAbstractItemModel::modelReset, this, guard(false));
    m_list->setModel(m_rows);
    m_list->setItemDelegate(m_delegate);
    m_list->installEventFilter(this);
    m_stack->addWidget(m_list);
    m_empty = new EmptyStateView(QStringLiteral("shippingbox"), QStringLiteral("No analyses yet"),
                                 QStringLiteral("Search an App Store app or open a local IPA."), m_stack);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack);

    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                const int row = current.row();
                if (m_syncing || row < 0 || row >= m_model->analyses().size())
                    return;
                m_syncing = true;
                m_model->setSelectedAnalysis(m_model->analyses().at(row));
                m_syncing = false;
            });
    m_compare = new QAction(QStringLiteral("Compare"), this);
    m_compare->setObjectName(QStringLiteral("compareAction"));
    m_compare->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    m_compare->setShortcutContext(Qt::WindowShortcut);
    m_compare->setEnabled(false);
    addAction(m_compare);
    connect(m_compare, &QAction::triggered, this, &AnalysisListPane::compareSelected);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AnalysisListPane::followSelectedRows);
    connect(m_list, &QWidget::customContextMenuRequested, this, &AnalysisListPane::showContextMenu);
    // The rows follow the history first (the list model connected before this pane), then the selection.
    connect(m_model, &AppModel::analysesChanged, this, &AnalysisListPane::followRows);
    connect(m_model, &AppModel::selectedAnalysisChanged, this, &AnalysisListPane::followSelection);
    followRows();
}

void AnalysisListPane::setTitleBarHeight(int height)
{
    m_titleBar->setFixedHeight(height);
}

int AnalysisListPane::currentRow() const
{
    return m_list->currentIndex().row();
}

void AnalysisListPane::followRows()
{
    // The cast gives both arms of the conditional one pointer type.
    m_stack->setCurrentWidget(m_model->analyses().isEmpty() ? static_cast<QWidget *>(m_empty) : m_list);
    followSelection();
}

void AnalysisListPane::followSelection()
{
    if (m_syncing)
        return;
    const std::optional<AnalysisRecord> &selected = m_model->selectedAnalysis();
    // A selected record that has no row counts as no selection.
    const int row = selected ? m_rows->rowOf(selected->id) : -1;
    m_syncing = true;
    if (row < 0) {
        // Drops the current index as well as the highlight, so currentRow() gives -1 afterwards.
        m_list->selectionModel()->clear();
    } else if (m_list->currentIndex().row() != row || !m_list->selectionModel()->isRowSelected(row)) {
        // Reached only if the current index or the highlight is off. When both are right already,
        // nothing moves and the list does not scroll under the user.
        m_list->selectionModel()->setCurrentIndex(m_rows->index(row), QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(m_rows->index(row));
    }
    m_syncing = false;
}

QList<AnalysisRecord> AnalysisListPane::selectedRecords() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_list->selectionModel()->selectedRows())
        if (index.row() < m_model->analyses().size())
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    QList<AnalysisRecord> records;
    for (int row : rows)
        records << m_model->analyses().at(row);
    return records;
}

void AnalysisListPane::followSelectedRows()
{
    const qsizetype count = m_list->selectionModel()->selectedRows().size();
    m_compare->setEnabled(count == 2);
    if (count < 2)
        emit comparisonDismissed();
}

void AnalysisListPane::compareSelected()
{
    const QList<AnalysisRecord> records = selectedRecords();
    if (records.size() == 2)
        emit compareRequested(records.at(0), records.at(1));
}

void AnalysisListPane::deleteSelected()
{
    const int row = currentRow();
    if (row >= 0 && row < m_model->analyses().size())
        m_model->deleteAnalysis(m_model->analyses().at(row));
}

// The callable must not be empty: confirmDeleteSelected calls it without a check.
void AnalysisListPane::setDeleteConfirmation(std::function<bool(const QString &)> ask)
{
    m_askDelete = std::move(ask);
}

void AnalysisListPane::confirmDeleteSelected()
{
    const int row = currentRow();
    if (row < 0 || row >= m_model->analyses().size())
        return;
    // A copy, because the question runs its own event loop, and a reference into the list could
    // dangle once the history changes.
    const AnalysisRecord record = m_model->analyses().at(row);
    if (!m_askDelete(QStringLiteral("Delete \u201C") + record.appName + QStringLiteral("\u201D?")))
        return;
    // The history may change while the question is open: the record asked about goes, if still there.
    deleteRecord(m_model, record.id);
}

QMenu *AnalysisListPane::contextMenu(int row, QWidget *parent)
{
    if (row < 0 || row >= m_model->analyses().size())
        return nullptr;
    const QUuid id = m_model->analyses().at(row).id;
    auto *menu = new QMenu(parent ? parent : this);
    menu->setObjectName(QStringLiteral("analysisMenu"));
    const bool comparable = m_compare->isEnabled() && m_list->selectionModel()->isRowSelected(row);
    if (comparable) {
        menu->addAction(m_compare);
        menu->addSeparator();
    } else {
        // The menu's one item destroys: all of its text is red (a selected item keeps the highlight's
        // colour).
        Theme::setDestructive(menu);
    }
    QAction *remove = menu->addAction(QStringLiteral("Delete"));
    Theme::follow(menu, [menu, remove] {
        const QPalette &palette = menu->palette();
        QIcon icon = Symbols::tinted(QStringLiteral("trash"), palette.color(QPalette::Text));
        for (qreal ratio : {1.0, 2.0}) // on the highlight
            icon.addPixmap(
                Symbols::pixmap(QStringLiteral("trash"), 16, palette.color(QPalette::HighlightedText), ratio),
                QIcon::Active);
        remove->setIcon(icon);
    });
    connect(remove, &QAction::triggered, this, [this, id] { deleteRecord(m_model, id); });
    return menu;
}

void AnalysisListPane::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    // A click below the last row has no valid index and becomes -1, for which there is no menu.
    // The pointer deletes the menu after exec; its parent alone would keep it as long as the pane
    // lives.
    std::unique_ptr<QMenu> menu(contextMenu(index.isValid() ? index.row() : -1));
    if (menu)
        menu->exec(m_list->viewport()->mapToGlobal(position));
}

bool AnalysisListPane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The key tests ignore modifiers, and they accept both keys even where the platform binds
        // only one of them to deletion. The event is consumed even if no row is current or the
        // user cancels.
        if (key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Delete ||
            key->key() == Qt::Key_Backspace) {
            confirmDeleteSelected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
