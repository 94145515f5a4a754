#pragma once

#include "previews/structured/TreeValue.h"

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
    // The value takes the remaining width. While it would get less than this, the key gives way: first
    // down to minKeyWidth, then, in a narrow pane, down to narrowKeyWidth, eliding in the middle.
    static constexpr int minValueWidth = 120;
    static constexpr int narrowKeyWidth = 80;
    // A value shows at most this many lines.
    static constexpr int maxValueLines = 3;

    // The width the value's text is laid out in: its column inside the viewport, less the spacing.
    int valueTextWidth() const;
    // The lines a value shows in `width`: wrapped at word boundaries (anywhere in a word longer than a
    // line), none wider than `width`, at most `maxLines`, the last ending in "…" when text remains.
    static QStringList valueLines(const QString &text, int width, int maxLines = maxValueLines);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitColumns();

    TreeValueModel *m_model;
    QTimer *m_relayout;
};
