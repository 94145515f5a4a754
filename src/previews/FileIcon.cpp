/*
 * Supplies icons for package files without reading them on the UI thread, and draws a page outline
 * in place of blank ones. A request for an unknown file queues it and answers with a generic icon;
 * a background run then finds the MIME types of a batch, and its completion fills the cache,
 * signals the views and starts the next batch. The cache, the queue and the set of requested paths
 * are touched only outside the background function, so they need no lock.
 */
#include "previews/FileIcon.h"

#include "browser/FileSniffer.h"
#include "browser/PreviewKind.h"
#include "desktop/DesktopServices.h"
#include "platform/PreviewThreads.h"
#include "widgets/Theme.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Files looked up per background run; a painted screen of rows fits in one.
constexpr qsizetype batchSize = 128;

// The desktop's type of the file; where the desktop knows none, the type of the kind its name settles
// (PreviewKinds), so a file the previews recognise is not drawn as unknown bytes.
QString mimeTypeOf(const PackageFile &file, const QString &desktopType)
{
    if (desktopType != QLatin1String("application/octet-stream"))
        return desktopType;
    const std::optional<PreviewKind> kind = PreviewKinds::byName(file.extension());
    if (!kind || PreviewKinds::row(*kind).mimeTypes.isEmpty())
        return desktopType;
    return PreviewKinds::row(*kind).mimeTypes.constFirst();
}

} // namespace

FileIcon &FileIcon::shared()
{
    // The application object owns the instance. The guarded pointer becomes null when that object
    // deletes it, so a later call creates a new one instead of returning a dangling reference.
    static QPointer<FileIcon> instance;
    if (!instance)
        instance = new FileIcon(QCoreApplication::instance());
    return *instance;
}

FileIcon::FileIcon(QObject *parent) : QObject(parent)
{
    connect(&m_lookup, &QFutureWatcher<Found>::finished, this, [this] {
        const Found found = m_lookup.result();
        // The whole batch is stored before the first signal, so a view that repaints at once finds
        // the types of all its rows and not just of the one announced.
        for (const auto &[path, mimeType] : found)
            m_mimeTypes.insert(path, mimeType);
        for (const auto &[path, mimeType] : found)
            emit iconReady(path);
        lookUpNext();
    });
}

bool FileIcon::isKnown(const FileNode &node) const
{
    // The cache is filled under PackageFile::absolutePath() and searched by url(), so the two must
    // give the same string for an entry.
    return node.isDirectory() || m_mimeTypes.contains(node.url());
}

QIcon FileIcon::icon(const FileNode &node)
{
    if (node.isDirectory())
        return DesktopServices::folderIcon();
    const QString path = node.url();
    const auto known = m_mimeTypes.constFind(path);
    if (known != m_mimeTypes.constEnd())
        return DesktopServices::iconForMimeType(*known);
    // Paths are never taken out of this set, so repeated paints do not queue a file twice.
    if (!m_asked.contains(path)) {
        m_asked.insert(path);
        m_queue.append(node.file());
        // Collect what one paint asks for before starting.
        if (m_queue.size() == 1 && !m_lookup.isRunning())
            QTimer::singleShot(0, this, &FileIcon::lookUpNext);
    }
    return DesktopServices::genericFileIcon();
}

bool FileIcon::isBlankPage(const QIcon &icon)
{
    const QString name = icon.name();
    return icon.cacheKey() == DesktopServices::genericFileIcon().cacheKey() ||
           name == QLatin1String("application-x-generic") || name == QLatin1String("text-x-generic");
}

void FileIcon::paintPage(QPainter *painter, const QRectF &rect, const QColor &ink, bool lined)
{
    // A page of the proportions of a sheet of paper, its top right corner folded over.
    const qreal side = std::min(rect.width(), rect.height());
    const qreal height = side * 0.94;
    const qreal width = height * 0.78;
    const qreal stroke = std::max(1.0, side / 14.0);
    const QRectF page(rect.center().x() - width / 2, rect.center().y() - height / 2, width, height);
    // A pen paints half its width on either side of the path, so the path is moved in by half a
    // stroke to stay inside the page. For a side of 28 the stroke is 2 and the inset 1.
    const QRectF edge = page.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    const qreal fold = width * 0.36;
    QPainterPath outline;
    outline.moveTo(edge.topLeft());
    outline.lineTo(edge.right() - fold, edge.top());
    outline.lineTo(edge.right(), edge.top() + fold);
    outline.lineTo(edge.bottomRight());
    outline.lineTo(edge.bottomLeft());
    outline.closeSubpath();
    QPainterPath corner;
    corner.moveTo(edge.right() - fold, edge.top());
    corner.lineTo(edge.right() - fold, edge.top() + fold);
    corner.lineTo(edge.right(), edge.top() + fold);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::withAlpha(ink, 0.6), stroke);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->setBrush(Theme::withAlpha(ink, 0.06));
    painter->drawPath(outline);
    // The fold is an open path, which a brush would still fill as a triangle.
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(corner);
    if (lined) {
        painter->setPen(QPen(Theme::withAlpha(ink, 0.4), stroke));
        const qreal left = edge.left() + width * 0.22;
        const qreal right = edge.right() - width * 0.22;
        for (int line = 0; line < 3; ++line) {
            const qreal y = edge.top() + fold + stroke * 1.5 + line * (height * 0.16);
            // The third line stops halfway, like the end of a paragraph.
            painter->drawLine(QPointF(left, y), QPointF(line == 2 ? (left + right) / 2 : right, y));
        }
    }
    painter->restore();
}

void FileIcon::paint(QPainter *painter, const QRect &rect, const FileNode &node, const QColor &ink)
{
    const QIcon found = icon(node);
    if (isBlankPage(found))
        paintPage(painter, rect, ink, found.name() == QLatin1String("text-x-generic"));
    else
        found.paint(painter, rect);
}

void FileIcon::lookUpNext()
{
    // Extra calls are harmless: one batch runs at a time, and an empty queue ends the chain. If
    // 300 files are asked for together, they go in runs of 128, 128 and 44.
    if (m_queue.isEmpty() || m_lookup.isRunning())
        return;
    const QList<PackageFile> batch = m_queue.mid(0, batchSize);
    m_queue.remove(0, batch.size());
    // The batch is captured by value, so the background function uses no members while the UI
    // thread goes on adding to the queue.
    m_lookup.setFuture(PreviewThreads::run([batch] {
        Found found;
        found.reserve(batch.size());
        for (const PackageFile &file : batch)
            found.append({file.absolutePath(),
                          mimeTypeOf(file, DesktopServices::mimeTypeName(
                                               file.name(), FileSniffer::head(file, sniffBytes)))});
        return found;
    }));
}
