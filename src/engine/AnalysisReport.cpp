#include "engine/AnalysisReport.h"

#include <QLocale>

namespace AnalysisReport {

QByteArray html(const AnalysisRecord &record, const QImage &icon)
{
    Q_UNUSED(record);
    Q_UNUSED(icon);
    return {};
}

Expected<void> writePdf(const AnalysisRecord &record, const QImage &icon, const QString &path,
                        const QPageSize &pageSize)
{
    Q_UNUSED(record);
    Q_UNUSED(icon);
    Q_UNUSED(path);
    Q_UNUSED(pageSize);
    return {};
}

QPageSize localePageSize()
{
    return QPageSize(QLocale().measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                                : QPageSize::A4);
}

} // namespace AnalysisReport
