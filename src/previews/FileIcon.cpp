#include "FileIcon.h"

#include "PreviewThreads.h"
#include "browser/FileSniffer.h"
#include "platform/DesktopServices.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Files looked up per background run; a painted screen of rows fits in one.
constexpr qsizetype batchSize = 128;

} // namespace

FileIcon &FileIcon::shared()
{
    static QPointer<FileIcon> instance;
    if (!instance)
        instance = new FileIcon(QCoreApplication::instance());
    return *instance;
}

FileIcon::FileIcon(QObject *parent) : QObject(parent)
{
    connect(&m_lookup, &QFutureWatcher<Found>::finished, this, [this] {
        const Found found = m_lookup.result();
        for (const auto &[path, mimeType] : found)
            m_mimeTypes.insert(path, mimeType);
        for (const auto &[path, mimeType] : found)
            emit iconReady(path);
        lookUpNext();
    });
}

bool FileIcon::isKnown(const FileNode &node) const
{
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
    if (!m_asked.contains(path)) {
        m_asked.insert(path);
        m_queue.append(node.file());
        // Collect what one paint asks for before starting.
        if (m_queue.size() == 1 && !m_lookup.isRunning())
            QTimer::singleShot(0, this, &FileIcon::lookUpNext);
    }
    return DesktopServices::genericFileIcon();
}

void FileIcon::lookUpNext()
{
    if (m_queue.isEmpty() || m_lookup.isRunning())
        return;
    const QList<PackageFile> batch = m_queue.mid(0, batchSize);
    m_queue.remove(0, batch.size());
    m_lookup.setFuture(PreviewThreads::run([batch] {
        Found found;
        found.reserve(batch.size());
        for (const PackageFile &file : batch)
            found.append({file.absolutePath(),
                          DesktopServices::mimeTypeName(file.name(), FileSniffer::head(file, sniffBytes))});
        return found;
    }));
}
