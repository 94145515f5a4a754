#pragma once

#include "engine/MachOReader.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;

// What a Mach-O file is: the "Mach-O" label, its architectures and its encryption state in one row, and
// when it links libraries a group, collapsed at first, that lists their paths.
class MachOSummary : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxListHeight = 180;

    explicit MachOSummary(const MachOInfo &info, QWidget *parent = nullptr);

    const MachOInfo &info() const { return m_info; }
    // The group's title, "12 linked libraries"; empty when there is no group.
    QString groupTitle() const;
    bool hasLibraryGroup() const { return m_toggle != nullptr; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The selectable text of the library paths, one per line (null when there is no group).
    QLabel *libraryList() const { return m_list; }

private:
    void updateChevron();

    MachOInfo m_info;
    bool m_expanded = false;
    QToolButton *m_toggle = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_list = nullptr;
};
