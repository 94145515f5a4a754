#include "previews/folder/FolderPreview.h"

#include "previews/FileIcon.h"
#include "previews/PreviewRegistry.h"
#include "previews/folder/FolderEntryDelegate.h"
#include "previews/folder/FolderEntryModel.h"
#include "widgets/Theme.h"

#include <QKeyEvent>
#include <QListView>
#include <QVBoxLayout>

FolderPreview::FolderPreview(FileNodePtr folder, Open open, QWidget *parent)
    : QWidget(parent), m_open(std::move(open)), m_model(new FolderEntryModel(std::move(folder), this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_model->rowCount() == 0) {
        m_empty =
            new EmptyStateView(QStringLiteral("folder"), QStringLiteral("Empty folder"), QString(), this);
        column->addWidget(m_empty);
        return;
    }

    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FolderEntryDelegate(m_list));
    // Every row has the same height, so the view never measures 10,000 of them.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->installEventFilter(this);
    m_list->setAccessibleName(QStringLiteral("Folder entries"));
    column->addWidget(m_list);

    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { openRow(index.row()); });
    // Icons arrive from the background; the visible rows are the ones that asked for them.
    connect(&FileIcon::shared(), &FileIcon::iconReady, m_list->viewport(),
            [this] { m_list->viewport()->update(); });
}

void FolderPreview::openRow(int row)
{
    if (!m_open || row < 0 || row >= m_model->rowCount())
        return;
    // Opening replaces this preview: run it once the click or key has been handled, and not at all when
    // the preview is gone by then.
    QMetaObject::invokeMethod(
        this, [this, entry = m_model->entry(row)] { m_open(entry); }, Qt::QueuedConnection);
}

bool FolderPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            openRow(m_list->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *FolderPreview::create(const PreviewRequest &request, QWidget *parent)
{
    return new FolderPreview(request.node, request.open, parent);
}
