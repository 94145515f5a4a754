#pragma once

#include "engine/AnalysisRecord.h"

#include <QString>

class AppModel;
class QWidget;

// "Export Report…": the selected analysis written as an HTML or PDF file the user picks.
namespace ReportExport {

// The save dialog's suggestion: "<AppName> report.html", with characters a file name cannot hold replaced.
QString defaultFileName(const AnalysisRecord &record);
// The path as it will be written: a PDF when it ends in ".pdf" (or the PDF filter was chosen and it has
// no extension of its own), else HTML; a missing extension is added.
QString resolvedPath(const QString &chosen, bool pdfFilter, bool *pdf);

// Asks where to save the selected record's report, then writes it off the UI thread and logs
// "Exported report to …" or the error. Does nothing when no record is selected.
void exportSelected(AppModel *model, QWidget *parent);
// Writes the report of `record` to `path` off the UI thread, logging the outcome on `model`.
void write(AppModel *model, const AnalysisRecord &record, const QString &path, bool pdf);

} // namespace ReportExport
