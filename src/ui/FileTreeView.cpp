/*
 * Presents the flat list to assistive technology as a nested tree. An accessibility factory gives
 * the view a FileTreeAccessible, which asks accessibleChildren for the structure and
 * accessibleItem for the object of a row. Those objects are made on demand and their ids are kept
 * in m_items by node, so they have to be dropped before their rows leave the model; setModel
 * connects the signals for that. Focus, selection and folder changes are announced on the same
 * objects.
 */
#include "FileTreeView.h"

#include "FileTreeModel.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

namespace {

// One row of the tree as assistive technology sees it. It keeps its node, not its row, because rows
// move as folders above open and close.
class FileTreeItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The view is held by a QPointer, which turns null when the view is destroyed; assistive
    // technology may still hold this object, so the methods check m_view before using it.
    FileTreeItemAccessible(FileTreeView *view, FileNodePtr node) : m_view(view), m_node(std::move(node)) {}

    // The item stops being valid as soon as its node has no row, for example when a folder above
    // it closes or the filter leaves it out.
    bool isValid() const override { return m_view && row() >= 0; }
    // A row has no QObject of its own, so accessibleItem registers the interface by hand instead
    // of leaving its creation to the factory.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }

    QAccessibleInterface *parent() const override
    {
        if (!m_view)
            return nullptr;
        const FileNodePtr folder = m_view->accessibleParent(*m_node);
        // No folder means a top-level item, or any item while filtering; both hang directly under
        // the view.
        return folder ? m_view->accessibleItem(folder) : QAccessible::queryAccessibleInterface(m_view);
    }
    int childCount() const override { return m_view ? int(children().size()) : 0; }
    QAccessibleInterface *child(int index) const override
    {
        const QList<FileNodePtr> shown = children();
        return index >= 0 && index < shown.size() ? m_view->accessibleItem(shown.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Children are compared by node, and an interface of another kind fails the cast and gives
        // -1.
        const auto *item = dynamic_cast<const FileTreeItemAccessible *>(child);
        return item ? int(children().indexOf(item->m_node)) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Tests the rows of direct children. A folder's rectangle covers its own row and not those
        // beneath it, so a point over a grandchild finds nothing here.
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *item = child(i);
            if (item && item->rect().contains(x, y))
                return item;
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return m_node->name();
        // While filtering a row shows its path beneath its name.
        if (t == QAccessible::Description && m_view && m_view->rows()->showsPaths())
            return m_node->id();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const int shown = row();
        if (shown < 0)
            return {};
        // visualRect is relative to the viewport, while accessibility wants screen coordinates, so
        // the corner is mapped and the size kept.
        const QRect local = m_view->visualRect(m_view->rows()->index(shown));
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const int shown = row();
        if (shown < 0) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        const QModelIndex index = m_view->rows()->index(shown);
        state.selected = m_view->selectionModel()->isSelected(index);
        state.focused = m_view->hasFocus() && m_view->currentIndex() == index;
        if (!m_view->viewport()->rect().intersects(m_view->visualRect(index)))
            state.offscreen = true;
        // While filtering, the list is flat and folders cannot be opened in it, so none of the
        // three flags is set.
        if (m_node->isDirectory() && !m_view->rows()->showsPaths()) {
            state.expandable = true;
            const bool open = index.data(FileTreeModel::ExpandedRole).toBool();
            state.expanded = open;
            state.collapsed = !open;
        }
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt finds the actions through this cast; without it the action methods below would not be
        // reached.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names{setFocusAction()};
        if (m_node->isDirectory() && m_view && !m_view->rows()->showsPaths())
            names.append(toggleAction());
        return names;
    }
    void doAction(const QString &name) override
    {
        if (!isValid())
            return;
        if (name == setFocusAction()) {
            // The current row is set before the focus moves, so that the focus arrives on this row
            // and not on the previous one.
            m_view->setCurrentIndex(m_view->rows()->index(row()));
            m_view->setFocus();
        } else if (name == toggleAction() && actionNames().contains(name)) {
            // Goes to the browser model, as a press on the chevron does, and the rows follow from
            // the model's own signals.
            m_view->rows()->browser()->toggle(*m_node);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Looked up afresh on each call, because the row number changes when folders above open or
    // close. It is -1 without a view, without a FileTreeModel or when the node is not shown.
    int row() const { return m_view && m_view->rows() ? m_view->rows()->rowOf(m_node->id()) : -1; }
    QList<FileNodePtr> children() const
    {
        return m_view ? m_view->accessibleChildren(m_node.get()) : QList<FileNodePtr>();
    }

    QPointer<FileTreeView> m_view;
    FileNodePtr m_node;
};

// The view itself: a tree whose children are the top level's items, not the view's scroll bars.
class FileTreeAccessible : public QAccessibleWidget {
public:
    explicit FileTreeAccessible(FileTreeView *view) : QAccessibleWidget(view, QAccessible::Tree) {}

    // The cast relies on the factory below, which creates this class for objects reported as
    // FileTreeView.
    FileTreeView *view() const { return static_cast<FileTreeView *>(widget()); }

    int childCount() const override { return int(view()->accessibleChildren(nullptr).size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<FileNodePtr> shown = view()->accessibleChildren(nullptr);
        return index >= 0 && index < shown.size() ? view()->accessibleItem(shown.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Comparing pointers works because accessibleItem returns the same object for a node as
        // long as it stays in m_items.
        for (int i = 0; i < childCount(); ++i) {
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        // A point below the last row gives an invalid index, then a null node and a null item, and
        // the result is null. For a point on A/b/c the climb goes through A/b and ends at A, whose
        // parent is this view.
        QAccessibleInterface *item = view()->accessibleItem(view()->rows()->node(index));
        // The row's own item, or the top-level item it lies within.
        while (item && item->parent() != this)
            item = item->parent();
        return item;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        return current.isValid() ? view()->accessibleItem(view()->rows()->node(current)) : nullptr;
    }
};

QAccessibleInterface *fileTreeAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("FileTreeView") && object && object->isWidgetType())
        return new FileTreeAccessible(static_cast<FileTreeView *>(object));
    // The factory is asked about widgets of other classes too; null leaves those to Qt's other
    // factories.
    return nullptr;
}

} // namespace

FileTreeView::FileTreeView(QWidget *parent) : QListView(parent)
{
    // A static local is initialised once, so the factory is installed a single time however many
    // views are made.
    static const bool installed = [] {
        QAccessible::installFactory(fileTreeAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

FileTreeView::~FileTreeView()
{
    // The items are registered by hand and tied to no QObject, so nothing else would remove them
    // along with the view.
    dropAllItems();
}

FileTreeModel *FileTreeView::rows() const
{
    return qobject_cast<FileTreeModel *>(model());
}

void FileTreeView::setModel(QAbstractItemModel *model)
{
    // Takes off the connections made below for the old model, which would otherwise go on dropping
    // items by that model's row numbers.
    if (QAbstractItemModel *old = this->model())
        disconnect(old, nullptr, this, nullptr);
    dropAllItems();
    QListView::setModel(model);
    auto *rows = qobject_cast<FileTreeModel *>(model);
    if (!rows)
        return;
    // Has to be the signal sent before the removal: dropItems finds the nodes by row, and
    // afterwards those rows belong to others.
    connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { dropItems(first, last); });
    connect(rows, &QAbstractItemModel::modelAboutToBeReset, this, &FileTreeView::dropAllItems);
    // A folder that opened or closed announces its new state and its new children.
    connect(rows, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &, const QList<int> &roles) {
                // Without this check every folder change would create an item although nothing is
                // listening.
                if (!QAccessible::isActive() || !roles.contains(FileTreeModel::ExpandedRole))
                    return;
                // followExpanded signals one row at a time, so `first` is the whole range. It does
                // so after the rows were inserted or removed, and the children are already right
                // when they are announced.
                if (QAccessibleInterface *item = accessibleItem(this->rows()->node(first))) {
                    QAccessible::State changed;
                    // In a state change event the flags name what changed, not the new values.
                    // Expanded and collapsed flip together, so both are set, and the listener
                    // reads the new values from state().
                    changed.expanded = true;
                    changed.collapsed = true;
                    QAccessibleStateChangeEvent state(item, changed);
                    QAccessible::updateAccessibility(&state);
                    QAccessibleEvent reorder(item, QAccessible::ObjectReorder);
                    QAccessible::updateAccessibility(&reorder);
                }
            });
}

QAccessibleInterface *FileTreeView::accessibleItem(const FileNodePtr &node)
{
    // Nodes without a row get no item, which lets dropItems, working by row, find what it has to
    // remove.
    if (!node || !rows() || rows()->rowOf(node->id()) < 0)
        return nullptr;
    auto found = m_items.constFind(node.get());
    if (found != m_items.cend())
        return QAccessible::accessibleInterface(*found);
    auto *item = new FileTreeItemAccessible(this, node);
    // From here QAccessible owns the object and m_items keeps just its id; the object goes away
    // through deleteAccessibleInterface.
    m_items.insert(node.get(), QAccessible::registerAccessibleInterface(item));
    return item;
}

QList<FileNodePtr> FileTreeView::accessibleChildren(const FileNode *folder) const
{
    const FileTreeModel *shown = rows();
    if (!shown)
        return {};
    if (shown->showsPaths()) {
        // The matches, all on one level.
        QList<FileNodePtr> matches;
        // A folder has no children while filtering, since its matches are already listed at the
        // top level.
        if (!folder) {
            matches.reserve(shown->rowCount());
            for (int row = 0; row < shown->rowCount(); ++row)
                matches.append(shown->node(shown->index(row)));
        }
        return matches;
    }
    if (!folder) {
        // The root stands for the view itself, so its children are the top level. With no rows
        // shown the tree is empty, even if the browser has a root.
        const FileNodePtr root = shown->rowCount() > 0 ? shown->browser()->root() : nullptr;
        return root ? root->children() : QList<FileNodePtr>();
    }
    const int row = shown->rowOf(folder->id());
    // A closed or hidden folder reports no children: with A open the result for A holds A/x, and
    // after closing A it is empty.
    if (row < 0 || !shown->index(row).data(FileTreeModel::ExpandedRole).toBool())
        return {};
    return folder->children();
}

FileNodePtr FileTreeView::accessibleParent(const FileNode &node) const
{
    if (!rows() || rows()->showsPaths())
        return nullptr;
    // The parent comes from the id: A/b/c has its last slash at 3, which gives A/b. An id such as
    // A has none, and the resulting null makes the view its parent.
    const qsizetype slash = node.id().lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? rows()->browser()->node(node.id().left(slash)) : nullptr;
}

void FileTreeView::dropItems(int first, int last)
{
    if (m_items.isEmpty())
        return;
    // Both ends are included, as in the model's signal. Rows that were never asked about have no
    // entry and are passed over.
    for (int row = first; row <= last; ++row) {
        const FileNodePtr node = rows()->node(rows()->index(row));
        if (const auto found = m_items.constFind(node.get()); found != m_items.cend()) {
            QAccessible::deleteAccessibleInterface(*found);
            m_items.erase(found);
        }
    }
}

void FileTreeView::dropAllItems()
{
    for (const QAccessible::Id id : std::as_const(m_items))
        QAccessible::deleteAccessibleInterface(id);
    m_items.clear();
}

// QListView announces focus and selection by the row's place in a flat list; here items nest, so the
// item itself is announced instead.
void FileTreeView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (hasFocus())
        announce(current, QAccessible::Focus);
    // Calls QAbstractItemView directly, because QListView's handler would send its own event as
    // well.
    QAbstractItemView::currentChanged(current, previous);
}

void FileTreeView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // The list selects one row at a time, so the first index is the whole selection; a pure
    // deselection is not announced.
    if (!selected.isEmpty())
        announce(selected.indexes().constFirst(), QAccessible::Selection);
    QAbstractItemView::selectionChanged(selected, deselected);
}

void FileTreeView::announce(const QModelIndex &index, QAccessible::Event event)
{
    if (!QAccessible::isActive() || !rows())
        return;
    // An invalid index, as when the current row is cleared, gives no node and so no event.
    if (QAccessibleInterface *item = accessibleItem(rows()->node(index))) {
        QAccessibleEvent note(item, event);
        QAccessible::updateAccessibility(&note);
    }
}
