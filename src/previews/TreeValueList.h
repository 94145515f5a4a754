#pragma once

#include "TreeValue.h"

#include <QTreeView>

class QTimer;
class TreeValueModel;

// The expandable outline of a property list or JSON document: one row per value with its key, its type
// and its value, all collapsed at first. A row's value is copied with Ctrl+C or the context menu's
// "Copy Value".
class TreeValueList : public QTreeView {
    Q_OBJECT

public:
    explicit TreeValueList(const QList<TreeValue> &items, QWidget *parent = nullptr);

    TreeValueModel *valueModel() const { return m_model; }
    // The value of the current row ("" when none); what copying puts on the clipboard.
    QString currentValueText() const;
    void copyCurrentValue();

    // The key column's width range and the type column's width, before the indentation of nested rows.
    static constexpr int minKeyWidth = 140;
    static constexpr int maxKeyWidth = 260;
    static constexpr int typeWidth = 72;
    static constexpr int columnSpacing = 10;
    // A value shows at most this many lines.
    static constexpr int maxValueLines = 3;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitColumns();

    TreeValueModel *m_model;
    QTimer *m_relayout;
};
