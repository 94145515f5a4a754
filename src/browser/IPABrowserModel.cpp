#include "IPABrowserModel.h"

#include "IPAExtractor.h"

#include "engine/ZentropeEngine.h"
#include "platform/Cancellation.h"
#include "platform/LocalizedOrder.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <functional>
#include <utility>

struct IPABrowserModel::Tree {
    FileNodePtr root;
    QString failure;
    QHash<QString, FileNodePtr> index;
    QList<FileNodePtr> byPath;
};

namespace {

// Everything the model needs of a tree, computed off the UI thread: the index (each node before its
// children) and the nodes in path order.
void indexTree(const FileNodePtr &root, QHash<QString, FileNodePtr> &index, QList<FileNodePtr> &byPath)
{
    QList<FileNodePtr> stack{root};
    while (!stack.isEmpty()) {
        const FileNodePtr node = stack.takeLast();
        index.insert(node->id(), node);
        const QList<FileNodePtr> &children = node->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            stack.append(*it);
    }
    QStringList ids;
    ids.reserve(index.size());
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        if (!it.key().isEmpty())
            ids.append(it.key());
    }
    LocalizedOrder::sort(ids);
    byPath.reserve(ids.size());
    for (const QString &id : std::as_const(ids))
        byPath.append(index.value(id));
}

QStringView trimmedFilter(QStringView text)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!text.isEmpty() && blank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && blank(text.back()))
        text.chop(1);
    return text;
}

const FileNodePtr *firstChild(const FileNode &folder, const std::function<bool(const FileNode &)> &test)
{
    for (const FileNodePtr &child : folder.children()) {
        if (test(*child))
            return &child;
    }
    return nullptr;
}

} // namespace

IPABrowserModel::IPABrowserModel(QString workDir, QObject *parent)
    : QObject(parent), m_workDir(std::move(workDir))
{
}

IPABrowserModel::~IPABrowserModel()
{
    m_stop->store(true);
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
    if (m_recordID == record.id)
        return;
    m_recordID = record.id;
    setState(State::loading, nullptr, QString());
    setSelection(std::nullopt);
    setFilter(QString());
    setExpandedSet({});
    m_index.clear();
    m_byPath.clear();

    using Watcher = QFutureWatcher<std::shared_ptr<Tree>>;
    auto *watcher = new Watcher(this);
    // The watcher dies with the model, which drops a result that arrives later; the task itself is
    // never waited for.
    connect(watcher, &Watcher::finished, this, [this, watcher, id = record.id] {
        watcher->deleteLater();
        apply(id, watcher->result());
    });
    const IPAExtractor::StopRequested stop = [flag = m_stop, token = Cancellation::current()] {
        return flag->load() || Cancellation::requested(token);
    };
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [record, workDir = m_workDir, stop] {
        auto tree = std::make_shared<Tree>();
        Expected<FileNodePtr> root = IPAExtractor::buildTree(record, workDir, stop);
        if (!root) {
            tree->failure = root.error().message;
            return tree;
        }
        tree->root = std::move(root).value();
        indexTree(tree->root, tree->index, tree->byPath);
        return tree;
    }));
}

void IPABrowserModel::apply(const QUuid &recordID, const std::shared_ptr<Tree> &tree)
{
    if (m_recordID != recordID)
        return;
    if (!tree->root) {
        setState(State::failed, nullptr, tree->failure);
        return;
    }
    m_index = std::move(tree->index);
    m_byPath = std::move(tree->byPath);

    QSet<QString> open;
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
    for (const FileNodePtr &node : m_byPath) {
        if (node->name().contains(text, Qt::CaseInsensitive)) {
            rows.append({node, 0});
            if (rows.size() == maxFilterRows)
                break;
        }
    }
    return rows;
}

void IPABrowserModel::appendTreeRows(const FileNode &folder, int depth, QList<Row> &rows) const
{
    for (const FileNodePtr &child : folder.children()) {
        rows.append({child, depth});
        if (child->isDirectory() && m_expanded.contains(child->id()))
            appendTreeRows(*child, depth + 1, rows);
    }
}

void IPABrowserModel::toggle(const FileNode &node)
{
    if (!node.isDirectory())
        return;
    QSet<QString> expanded = m_expanded;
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
    return m_index.value(id);
}
