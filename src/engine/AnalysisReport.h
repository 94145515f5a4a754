#pragma once

#include "AnalysisRecord.h"
#include "platform/Expected.h"

#include <QByteArray>
#include <QImage>
#include <QPageSize>
#include <QString>

// One analysis written out for people who do not run the application: every Info and Security section,
// findings first, the icon inlined.
namespace AnalysisReport {

// A self-contained HTML document (UTF-8).
QByteArray html(const AnalysisRecord &record, const QImage &icon);
// html() written to `path`, by way of a temporary file beside it.
Expected<void> writeHtml(const AnalysisRecord &record, const QImage &icon, const QString &path);
// The same report as a PDF file at `path`, on pages of `pageSize` (A4 or Letter).
Expected<void> writePdf(const AnalysisRecord &record, const QImage &icon, const QString &path,
                        const QPageSize &pageSize);
// Letter where the locale measures in inches (the United States and a few others), else A4.
QPageSize localePageSize();

} // namespace AnalysisReport
