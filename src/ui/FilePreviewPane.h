#pragma once

#include "browser/FileNode.h"
#include "browser/PreviewKind.h"
#include "previews/PreviewRegistry.h"

#include <QByteArray>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The preview host of one package entry: a header with its icon, name and meta line and the file actions
// (copy the relative path, show in the file manager, and for files open with the default application),
// then the preview of its kind. The kind is found off the UI thread; until then a spinner stands in.
// A pane belongs to one node for its whole life: selecting another entry builds a new pane.
class FilePreviewPane : public QWidget {
    Q_OBJECT

public:
    // Asks the browser to show another entry (a folder preview's entry).
    using Open = PreviewRequest::Open;

    FilePreviewPane(FileNodePtr node, Open open, QWidget *parent = nullptr);

    const FileNodePtr &node() const { return m_node; }
    // Absent until the classification has finished.
    std::optional<PreviewKind> kind() const { return m_kind; }
    // "<label> · <size> · [<n> files · ]<id>", with "…" for the label while the kind is unknown.
    static QString metaLine(const FileNode &node, std::optional<PreviewKind> kind);

    ElidedLabel *nameLabel() const { return m_name; }
    ElidedLabel *metaLabel() const { return m_meta; }
    QToolButton *copyButton() const { return m_copy; }
    QToolButton *revealButton() const { return m_reveal; }
    // Null for a folder. Enabled once the file is known to be safe to hand to the desktop.
    QToolButton *openButton() const { return m_openButton; }
    // The preview of the kind; null while classifying.
    QWidget *preview() const { return m_preview; }

signals:
    void classified(PreviewKind kind);

private:
    void classify();
    void checkOpen();
    void showKind(PreviewKind kind);
    void showIcon();
    void showMeta();
    // Runs `action` with the node's path once the package is on disk.
    void onDisk(const std::function<void(const QString &path)> &action);
    void updateDiskButtons();

    FileNodePtr m_node;
    Open m_open;
    std::optional<PreviewKind> m_kind;
    QLabel *m_icon = nullptr;
    ElidedLabel *m_name = nullptr;
    ElidedLabel *m_meta = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_reveal = nullptr;
    QToolButton *m_openButton = nullptr;
    QByteArray m_head; // the file's first bytes, read for the open check
    // The open check's verdict once made: why the file is not handed to the desktop, or nothing.
    std::optional<std::optional<QString>> m_openVerdict;
    bool m_unpacking = false;
    bool m_unreadable = false;
    QVBoxLayout *m_area = nullptr;
    QWidget *m_spinner = nullptr;
    QWidget *m_preview = nullptr;
};
