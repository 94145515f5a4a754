#pragma once

#include "browser/FileNode.h"
#include "browser/FileSniffer.h"

#include <QFutureWatcher>
#include <QWidget>

class CodeTextView;
class LoadingView;
class PreviewToolbar;
class QStackedLayout;

struct PreviewRequest;

// A text file as read-only, wrapped text under a line count. Reads the file (at most its first 2 MB) off
// the UI thread; a spinner fills the area until the text is on screen.
class TextPreview : public QWidget {
    Q_OBJECT

public:
    explicit TextPreview(const PackageFile &file, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);

    // "N lines", or "N lines · showing first 2 MB" for a cut text; N is 1 + the number of line feeds.
    static QString info(const FileSniffer::Text &content);

    const PackageFile &file() const { return m_file; }
    // True once the text is on screen.
    bool isLoaded() const;
    // Null until loaded.
    PreviewToolbar *toolbar() const { return m_toolbar; }
    CodeTextView *codeView() const { return m_code; }

signals:
    // The text is read and on screen.
    void loaded();

private:
    void apply(const FileSniffer::Text &content);

    PackageFile m_file;
    QStackedLayout *m_stack;
    LoadingView *m_loading;
    PreviewToolbar *m_toolbar = nullptr;
    CodeTextView *m_code = nullptr;
    QFutureWatcher<FileSniffer::Text> m_reading;
};
