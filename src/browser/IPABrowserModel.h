#pragma once

#include "FileNode.h"
#include "engine/AnalysisRecord.h"
#include "platform/StopToken.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The state behind one browser view: which record's files are shown, the loading state, the tree, the
// open folders, the filter and the selection; turns the tree into the flat list of visible rows. Lives on
// the UI thread; each field announces a change only when its value really changes.
class IPABrowserModel : public QObject {
    Q_OBJECT

public:
    enum class State { idle, loading, ready, failed };

    struct Row {
        FileNodePtr node;
        int depth = 0;
    };

    static constexpr int maxFilterRows = 2000;

    // `workDir` is the folder that holds the browse folders (the support folder's "work").
    explicit IPABrowserModel(QString workDir, QObject *parent = nullptr);
    // Stops an unpacking that is still running; its result goes nowhere.
    ~IPABrowserModel() override;

    // Waits until every tree being read, of any model, is done (for tests).
    static void waitForLoading();

    State state() const { return m_state; }
    // The tree's root while ready, else null.
    FileNodePtr root() const { return m_root; }
    // The message of the failed state.
    QString failure() const { return m_failure; }
    const std::optional<QString> &selection() const { return m_selection; }
    const QSet<QString> &expanded() const { return m_expanded; }
    QString filter() const { return m_filter; }

    void setSelection(const std::optional<QString> &id);
    void setFilter(const QString &text);

    // Loads the record's tree in the background (unpacking it first when needed); nothing for the record
    // already loaded or loading.
    void load(const AnalysisRecord &record);
    // The visible rows: the open tree, or while filtering at most 2000 matches by path.
    QList<Row> rows() const;
    void toggle(const FileNode &node);
    void setExpanded(bool flag);
    // Clears the filter, opens every folder above the node and selects it.
    void reveal(const FileNode &node);
    FileNodePtr selectedNode() const;
    FileNodePtr node(const QString &id) const;

signals:
    void stateChanged();
    void selectionChanged();
    void expandedChanged();
    void filterChanged();

private:
    struct Tree;
    static void indexTree(Tree &tree);
    void apply(const QUuid &recordID, const std::shared_ptr<Tree> &tree);
    void setState(State state, FileNodePtr root, const QString &failure);
    void setExpandedSet(const QSet<QString> &expanded);
    void appendTreeRows(const FileNode &folder, int depth, QList<Row> &rows) const;

    QString m_workDir;
    State m_state = State::idle;
    FileNodePtr m_root;
    QString m_failure;
    std::optional<QString> m_selection;
    QSet<QString> m_expanded;
    QString m_filter;
    QHash<QString, FileNodePtr> m_index;
    std::optional<QUuid> m_recordID;
    // Every node but the root, sorted by id in the localized standard order once per tree, so that a
    // filter scans in display order and stops at the cap.
    QList<FileNodePtr> m_byPath;
    // Their names case-folded, in the same order, each followed by "/" (which no name contains), and
    // where each starts: one string search per keystroke instead of one comparison per node.
    QString m_foldedNames;
    QList<qsizetype> m_nameStarts;
    // This model's job, stopped when the model goes away: ends a running unzip, whose result then goes
    // nowhere.
    StopToken m_stop;
};
