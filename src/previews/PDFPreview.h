#pragma once

#include "browser/FileNode.h"

#include <QWidget>

#include <memory>

class MappedFile;
class QBuffer;
class QPdfDocument;
class QPdfView;

// The preview of a PDF document: Qt PDF's view showing every page, scaled to the view's width. The file
// is opened safely and mapped off the UI thread; the document reads from that mapping (never from a path
// of its own). A file that does not open leaves the view empty.
class PDFPreview : public QWidget {
    Q_OBJECT

public:
    explicit PDFPreview(const PackageFile &file, QWidget *parent = nullptr);
    ~PDFPreview() override;

    QPdfView *view() const { return m_view; }
    QPdfDocument *document() const { return m_document; }

signals:
    // The document has opened, or failed to.
    void loaded();

private:
    void open(std::shared_ptr<MappedFile> mapped);

    QPdfView *m_view;
    QPdfDocument *m_document;
    std::shared_ptr<MappedFile> m_mapped; // what m_buffer reads
    QBuffer *m_buffer = nullptr;
};
