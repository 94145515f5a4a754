/*
 * Drives one browser view: a record's package tree is read and indexed on a pool thread, handed
 * back to the model's own thread as a single result, and then shown as a flat list of rows. load()
 * resets the state and starts the job, and apply() takes over the finished tables if the record is
 * still the current one. From then on rows() works from those tables plus the open folders and the
 * filter. Each change goes through a setter that compares first and emits after storing, so
 * handlers read the new value.
 */
#include "IPABrowserModel.h"

#include "IPAExtractor.h"

#include "engine/ZentropeEngine.h"
#include "platform/LocalizedOrder.h"

#include <QFutureWatcher>
#include <QStringMatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <functional>
#include <utility>

// What the loading job hands back. A null root means the load failed and failure holds the
// message; otherwise the tables are filled by indexTree() and moved into the model.
struct IPABrowserModel::Tree {
    FileNodePtr root;
    QString failure;
    QHash<QString, FileNodePtr> index;
    QList<FileNodePtr> byPath;
    // For the ids "Payload" and "Payload/A.app" this holds "payload/a.app/" and nameStarts holds
    // 0, 8 and 14.
    QString foldedNames;
    QList<qsizetype> nameStarts;
};

namespace {

QStringView trimmedFilter(QStringView text)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!text.isEmpty() && blank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && blank(text.back()))
        text.chop(1);
    return text;
}

// Looks at direct children only. The returned pointer points into the folder's own child list, so
// it is usable only while that list stays alive and unchanged.
const FileNodePtr *firstChild(const FileNode &folder, const std::function<bool(const FileNode &)> &test)
{
    for (const FileNodePtr &child : folder.children()) {
        if (test(*child))
            return &child;
    }
    return nullptr;
}

// Trees are read on threads of their own: Qt's global pool is left to painting.
QThreadPool *loadingPool()
{
    static QThreadPool threads;
    return &threads;
}

} // namespace

// Everything the model needs of a tree, computed off the UI thread: the index (each node before its
// children), the nodes in path order and their folded names.
void IPABrowserModel::indexTree(Tree &tree)
{
    QList<FileNodePtr> stack{tree.root};
    while (!stack.isEmpty()) {
        const FileNodePtr node = stack.takeLast();
        tree.index.insert(node->id(), node);
        const QList<FileNodePtr> &children = node->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            stack.append(*it);
    }
    QStringList ids;
    ids.reserve(tree.index.size());
    for (auto it = tree.index.cbegin(); it != tree.index.cend(); ++it) {
        // A node with an empty id, such as the root of an unpacked folder, stays findable in the
        // index but never becomes a filter match.
        if (!it.key().isEmpty())
            ids.append(it.key());
    }
    LocalizedOrder::sort(ids);
    tree.byPath.reserve(ids.size());
    tree.nameStarts.reserve(ids.size() + 1);
    for (const QString &id : std::as_const(ids)) {
        const FileNodePtr &node = tree.index.value(id);
        tree.byPath.append(node);
        tree.nameStarts.append(tree.foldedNames.size());
        tree.foldedNames.append(node->name().toCaseFolded());
        tree.foldedNames.append(QLatin1Char('/'));
    }
    // One start more than there are names: the end of the last name. It lets rows() read the start
    // after any match, even one in the last name.
    tree.nameStarts.append(tree.foldedNames.size());
}

IPABrowserModel::IPABrowserModel(QString workDir, QObject *parent)
    : QObject(parent), m_workDir(std::move(workDir))
{
}

void IPABrowserModel::waitForLoading()
{
    loadingPool()->waitForDone();
}

IPABrowserModel::~IPABrowserModel()
{
    m_stop.requestStop();
}

void IPABrowserModel::setSelection(const std::optional<QString> &id)
{
    if (m_selection == id)
        return;
    m_selection = id;
    emit selectionChanged();
}

void IPABrowserModel::setFilter(const QString &text)
{
    if (m_filter == text)
        return;
    m_filter = text;
    emit filterChanged();
}

void IPABrowserModel::setExpandedSet(const QSet<QString> &expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    emit expandedChanged();
}

void IPABrowserModel::setState(State state, FileNodePtr root, const QString &failure)
{
    if (m_state == state && m_root == root && m_failure == failure)
        return;
    m_state = state;
    m_root = std::move(root);
    m_failure = failure;
    emit stateChanged();
}

void IPABrowserModel::load(const AnalysisRecord &record)
{
    // The id stays set after a failure too, so asking for the same record again does not retry.
    if (m_recordID == record.id)
        return;
    m_recordID = record.id;
    // Leaving the ready state comes first: rows() is then empty for handlers of the signals that
    // the resets below emit.
    setState(State::loading, nullptr, QString());
    setSelection(std::nullopt);
    setFilter(QString());
    setExpandedSet({});
    m_index.clear();
    m_byPath.clear();
    m_foldedNames.clear();
    m_nameStarts.clear();

    using Watcher = QFutureWatcher<std::shared_ptr<Tree>>;
    auto *watcher = new Watcher(this);
    // The watcher dies with the model, which drops a result that arrives later; the task itself is
    // never waited for.
    connect(watcher, &Watcher::finished, this, [this, watcher, id = record.id] {
        watcher->deleteLater();
        apply(id, watcher->result());
    });
    const IPAExtractor::StopRequested stop = [job = m_stop] { return job.shouldStop(); };
    // The task captures copies and not the model, so it may outlive it. The watcher is connected
    // before it gets the future, so a job that ends at once is still noticed.
    watcher->setFuture(QtConcurrent::run(loadingPool(), [record, workDir = m_workDir, stop] {
        auto tree = std::make_shared<Tree>();
        Expected<FileNodePtr> root = IPAExtractor::buildTree(record, workDir, stop);
        if (!root) {
            tree->failure = root.error().message;
            return tree;
        }
        tree->root = std::move(root).value();
        indexTree(*tree);
        return tree;
    }));
}

void IPABrowserModel::apply(const QUuid &recordID, const std::shared_ptr<Tree> &tree)
{
    // Loading another record does not stop the earlier job; its late result is dropped here.
    if (m_recordID != recordID)
        return;
    if (!tree->root) {
        setState(State::failed, nullptr, tree->failure);
        return;
    }
    // The tables are in place before any signal goes out, so a handler of the selection change can
    // already look up the selected node. The ready state is set last, when the open folders are
    // known too.
    m_index = std::move(tree->index);
    m_byPath = std::move(tree->byPath);
    m_foldedNames = std::move(tree->foldedNames);
    m_nameStarts = std::move(tree->nameStarts);

    QSet<QString> open;
    // With "Payload/A.app" in the package, both folders start open and the app is selected.
    // Without a Payload folder nothing is opened or selected.
    if (const FileNodePtr *payload =
            firstChild(*tree->root, [](const FileNode &n) { return n.name() == QLatin1String("Payload"); })) {
        open.insert((*payload)->id());
        if (const FileNodePtr *app = firstChild(**payload, [](const FileNode &n) {
                return ZentropeEngine::pathExtension(n.name()) == QLatin1String("app");
            })) {
            open.insert((*app)->id());
            setSelection((*app)->id());
        }
    }
    setExpandedSet(open);
    setState(State::ready, tree->root, QString());
}

QList<IPABrowserModel::Row> IPABrowserModel::rows() const
{
    QList<Row> rows;
    if (m_state != State::ready || !m_root)
        return rows;
    const QStringView text = trimmedFilter(m_filter);
    if (text.isEmpty()) {
        appendTreeRows(*m_root, 0, rows);
        return rows;
    }
    // Case-insensitive "contains" is "contains" on case-folded text. No name holds "/", so a text with
    // one matches nothing, and no match can run from one name into the next.
    const QString needle = text.toString().toCaseFolded();
    if (needle.contains(QLatin1Char('/')))
        return rows;
    const QStringMatcher matcher(needle);
    qsizetype from = 0;
    while (rows.size() < maxFilterRows) {
        const qsizetype hit = matcher.indexIn(m_foldedNames, from);
        if (hit < 0)
            break;
        // The first start beyond the hit belongs to the next name, so the entry before it is the
        // matching node. Searching on from there lists a name once however often it matches. In
        // "payload/a.app/", "a" hits at 1, giving node 0 and a jump to 8; the hit at 8 gives node
        // 1 and a jump to 14, where the search ends.
        const auto next = std::upper_bound(m_nameStarts.cbegin(), m_nameStarts.cend(), hit);
        rows.append({m_byPath[next - m_nameStarts.cbegin() - 1], 0});
        from = *next;
    }
    return rows;
}

void IPABrowserModel::appendTreeRows(const FileNode &folder, int depth, QList<Row> &rows) const
{
    for (const FileNodePtr &child : folder.children()) {
        rows.append({child, depth});
        // A closed folder hides its whole subtree, but folders open inside it keep their ids in
        // the set and reappear open with it.
        if (child->isDirectory() && m_expanded.contains(child->id()))
            appendTreeRows(*child, depth + 1, rows);
    }
}

void IPABrowserModel::toggle(const FileNode &node)
{
    if (!node.isDirectory())
        return;
    QSet<QString> expanded = m_expanded;
    // A failed removal means the folder was closed, so it is opened instead.
    if (!expanded.remove(node.id()))
        expanded.insert(node.id());
    setExpandedSet(expanded);
}

void IPABrowserModel::setExpanded(bool flag)
{
    const FileNodePtr node = selectedNode();
    if (!node || !node->isDirectory())
        return;
    QSet<QString> expanded = m_expanded;
    if (flag)
        expanded.insert(node->id());
    else
        expanded.remove(node->id());
    setExpandedSet(expanded);
}

void IPABrowserModel::reveal(const FileNode &node)
{
    setFilter(QString());
    // For "Payload/A.app/Info.plist" the last part is dropped and "Payload" and "Payload/A.app"
    // are opened; the node itself is not. Selecting comes last, when the node's row is already
    // among the visible ones.
    QStringList parts = node.id().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    QSet<QString> expanded = m_expanded;
    QString path;
    for (const QString &part : std::as_const(parts)) {
        path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
        expanded.insert(path);
    }
    setExpandedSet(expanded);
    setSelection(node.id());
}

FileNodePtr IPABrowserModel::selectedNode() const
{
    return m_selection ? node(*m_selection) : nullptr;
}

FileNodePtr IPABrowserModel::node(const QString &id) const
{
    // An unknown id gives null, as does every id while a tree is loading, since load() empties the
    // index.
    return m_index.value(id);
}
