#include "HistoryStore.h"

#include "AppPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr auto historyFileName = "analyses.json";

// A free name beside the unreadable history.
QString asideName(const QString &historyPath)
{
    const QFileInfo info(historyPath);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.absolutePath() + QStringLiteral("/analyses.unreadable-") + stamp;
    QString candidate = base + QStringLiteral(".json");
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QStringLiteral("-%1.json").arg(n);
    return candidate;
}

} // namespace

QString HistoryStore::path()
{
    return AppPaths::support() + QLatin1Char('/') + QLatin1String(historyFileName);
}

std::optional<QList<AnalysisRecord>> HistoryStore::load()
{
    const QString file = path();
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile history(file);
    std::optional<QList<AnalysisRecord>> decoded;
    if (history.open(QIODevice::ReadOnly))
        decoded = AnalysisRecordJson::decodeList(history.readAll());
    if (!decoded)
        m_unreadable = true;
    return decoded;
}

void HistoryStore::save(const QList<AnalysisRecord> &records)
{
    const QString target = path();
    if (m_unreadable) {
        const QFileInfo info(target);
        if (info.exists() || info.isSymLink()) {
            if (!QFile::rename(target, asideName(target)))
                return; // never write over a history we could not read
        }
        m_unreadable = false;
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray bytes = AnalysisRecordJson::encodeList(records, true);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}
