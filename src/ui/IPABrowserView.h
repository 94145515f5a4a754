#pragma once

#include "engine/AnalysisRecord.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class EmptyStateView;
class FilePreviewPane;
class FileTreePane;
class IPABrowserModel;
class QSplitter;

// The "Browser" tab of one analysis: reads the record's package (from its archive, or unpacked once when
// the reader does not take the archive) when it comes on screen, then shows the file tree beside the
// preview of the selected entry. While loading it shows a spinner, after a failure the reason.
class IPABrowserView : public QWidget {
    Q_OBJECT

public:
    static constexpr int treeMinimumWidth = 220;
    static constexpr int previewMinimumWidth = 320;
    static constexpr int dividerWidth = 1;
    // The narrowest the view can be with the tree and the preview each at their minimum.
    static constexpr int smallestWidth() { return treeMinimumWidth + dividerWidth + previewMinimumWidth; }

    // `workDir` is the folder that holds the browse folders (the support folder's "work").
    IPABrowserView(AnalysisRecord record, QString workDir, QWidget *parent = nullptr);

    const AnalysisRecord &record() const { return m_record; }
    IPABrowserModel *browser() const { return m_browser; }

    // What is on screen; each is null while the view is in another state.
    QWidget *loadingView() const { return m_loading; }
    EmptyStateView *failureView() const { return m_failure; }
    QSplitter *splitter() const { return m_split; }
    FileTreePane *treePane() const { return m_tree; }
    FilePreviewPane *previewPane() const;
    // "Select a file", shown beside the tree while nothing (known) is selected.
    EmptyStateView *selectFilePlaceholder() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followState();
    void followSelection();
    void setPage(QWidget *page);

    AnalysisRecord m_record;
    IPABrowserModel *m_browser;
    QWidget *m_page = nullptr;
    QWidget *m_loading = nullptr;
    EmptyStateView *m_failure = nullptr;
    QSplitter *m_split = nullptr;
    FileTreePane *m_tree = nullptr;
    QWidget *m_previewSide = nullptr;
    QPointer<FilePreviewPane> m_preview;
    QPointer<EmptyStateView> m_selectFile;
};
