#pragma once

#include "browser/FileNode.h"
#include "platform/StopToken.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class EmptyStateView;
class PdfPageModel;
class QListView;
class QStackedLayout;
class QTimer;
namespace SafeFile {
class Handle;
}

struct PreviewRequest;

// The preview of a PDF document: every page, one below the other, scaled to the view's width. The pages
// come from `zentrope-pdf`, a child process that opens the document from a descriptor handed down to it
// and renders the pages asked for, under a deadline and a memory limit: a hostile document can hang,
// crash or exhaust that process, never the window. Pages are rendered as they come into view, a few at a
// time, again at a new width after the view is resized, and a bounded number of them is kept.
//
// A file that is not a PDF or cannot be opened leaves the view empty; a document the helper could not
// open in time, within its memory or at all says so instead of pages, and so does a page that could not be
// rendered, in its place.
class PDFPreview : public QWidget {
    Q_OBJECT

public:
    // How far one run of the helper may go.
    struct Limits {
        int openDeadlineMs = 8000;   // opening the document and listing its pages
        int renderDeadlineMs = 5000; // rendering one batch of pages
        // The helper's address space; nothing for no limit (as in a build with AddressSanitizer, whose
        // shadow memory needs more than any limit leaves).
        std::optional<qint64> memoryBytes = defaultMemoryBytes();
    };
    static std::optional<qint64> defaultMemoryBytes();
    // `zentrope-pdf` beside the application's executable, or the file named by ZENTROPE_PDF.
    static QString defaultToolPath();

    explicit PDFPreview(const PackageFile &file, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);
    PDFPreview(const PackageFile &file, const QString &tool, const Limits &limits, QWidget *parent = nullptr);
    // Returns at once: a helper still running is told to stop, and is ended and collected by the thread
    // that runs it; what it would have delivered is dropped.
    ~PDFPreview() override;

    bool isLoaded() const { return m_loaded; }
    // The pages listed once loaded; 0 before and for a file that could not be opened.
    int pageCount() const;
    // Why the document is not shown, as the view says it; empty while it is (or it is simply no PDF).
    QString failure() const { return m_failureText; }
    // Why one page is not shown, as its place in the view says it; empty when it is or may still be.
    QString pageFailure(int page) const;
    // The page as last rendered (at the current or an earlier width); null while there is none.
    QImage pageImage(int page) const;
    QListView *pageView() const { return m_view; }

signals:
    // The document has opened, or failed to.
    void loaded();
    // A batch of pages came back from the helper (rendered, or failed).
    void pagesRendered();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Opened;
    struct Rendered;

    void applyOpened(const Opened &opened);
    void applyRendered(const Rendered &rendered);
    void showFailure(const QString &text);
    // Starts rendering the pages in view and a few around them that are missing at the current width,
    // unless a batch is already under way.
    void renderVisible();
    int targetPixelWidth() const;

    QString m_tool;
    Limits m_limits;
    StopToken m_stop; // every run of the helper for this preview
    std::shared_ptr<SafeFile::Handle> m_document;
    QStackedLayout *m_stack;
    QListView *m_view;
    PdfPageModel *m_model;
    QTimer *m_resized;
    EmptyStateView *m_failure = nullptr;
    QString m_failureText;
    bool m_loaded = false;
    bool m_rendering = false;
    int m_pixelWidth = 0; // what the pages are rendered at: their width on screen in device pixels
    quint64 m_wanted = 0; // counts the requests, which mark the pages they want
};
