#include "PackageOnDisk.h"

#include "browser/IPAExtractor.h"
#include "browser/PackageArchive.h"
#include "platform/BackgroundJob.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace PackageOnDisk {

namespace {

// Unpacks of its own: Qt's global pool is left to painting, and a long unpack never delays previews.
QThreadPool &pool()
{
    static QThreadPool threads;
    static const bool prepared = [] {
        threads.setMaxThreadCount(1);
        // Quitting ends an unpack under way at once, instead of waiting for it when the pool goes.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { IPAExtractor::stopAll(); });
        return true;
    }();
    (void)prepared;
    return threads;
}

} // namespace

void whenOnDisk(QObject *context, const FileNodePtr &node, std::function<void(const QString &path)> ready,
                std::function<void(const QString &message)> failed)
{
    const std::shared_ptr<const PackageArchive> archive = node->archive();
    if (!archive) {
        ready(node->url());
        return;
    }
    // The failure's message, empty on success.
    BackgroundJob::start(
        &pool(), context,
        [archive] {
            const Expected<QString> folder =
                IPAExtractor::extractTo(archive->ipaPath(), archive->browseFolder());
            return folder ? QString() : folder.error().message;
        },
        [path = node->url(), ready = std::move(ready), failed = std::move(failed)](const QString &failure) {
            if (failure.isEmpty())
                ready(path);
            else if (failed)
                failed(failure);
        });
}

} // namespace PackageOnDisk
