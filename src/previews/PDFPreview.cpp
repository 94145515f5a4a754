/*
 * Loads in two steps: the constructor wires up the view and starts a mapping job, and open() then
 * wraps the mapped bytes in a buffer for the document. loaded() follows the document's status, or
 * comes straight from open() when there is nothing to load. The mapping must outlive the buffer,
 * and the buffer the document.
 */
#include "PDFPreview.h"

#include "PreviewThreads.h"
#include "browser/FileSniffer.h"
#include "platform/SafeFile.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>
#include <QtConcurrent>

PDFPreview::PDFPreview(const PackageFile &file, QWidget *parent)
    : QWidget(parent), m_view(new QPdfView), m_document(new QPdfDocument(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_view);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setDocument(m_document);

    connect(m_document, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Ready || status == QPdfDocument::Status::Error)
            emit loaded();
    });

    using Mapped = std::shared_ptr<MappedFile>;
    auto *watcher = new QFutureWatcher<Mapped>(this);
    // Connected before setFuture(), so a job that ends at once is still noticed.
    connect(watcher, &QFutureWatcher<Mapped>::finished, this, [this, watcher] {
        open(watcher->result());
        watcher->deleteLater();
    });
    // The job holds its own copy of `file` and never touches the widget, which may be destroyed
    // while it runs.
    watcher->setFuture(QtConcurrent::run(PreviewThreads::pool(), [file]() -> Mapped {
        std::optional<MappedFile> mapped = FileSniffer::map(file);
        return mapped ? std::make_shared<MappedFile>(std::move(*mapped)) : nullptr;
    }));
}

PDFPreview::~PDFPreview()
{
    // The document lets go of the buffer before the mapping behind it goes.
    m_view->setDocument(nullptr);
    // Deleted by hand: as a child of this widget it would otherwise go only after m_buffer.
    delete m_document;
    m_document = nullptr;
    delete m_buffer;
}

void PDFPreview::open(std::shared_ptr<MappedFile> mapped)
{
    if (!mapped || mapped->bytes().isEmpty()) {
        emit loaded();
        return;
    }
    m_mapped = std::move(mapped);
    m_buffer = new QBuffer;
    // fromRawData() copies nothing, so the buffer is valid only while m_mapped holds the mapping.
    m_buffer->setData(QByteArray::fromRawData(m_mapped->bytes().data(), m_mapped->bytes().size()));
    m_buffer->open(QIODevice::ReadOnly);
    m_document->load(m_buffer);
}
