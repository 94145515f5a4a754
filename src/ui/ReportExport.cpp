/*
 * Exports the selected analysis as an HTML or PDF report. exportSelected asks for a place,
 * resolvedPath settles the format and final name from what was typed and which filter was on, and
 * write does the work on a background job, then reports the outcome through the model.
 */
#include "ReportExport.h"

#include "engine/AnalysisReport.h"
#include "model/AppModel.h"
#include "model/IconStore.h"
#include "platform/BackgroundJob.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>

namespace ReportExport {

QString defaultFileName(const AnalysisRecord &record)
{
    QString name = record.appName.trimmed();
    // Separators and control characters would break the file name, so "My/App" becomes "My-App
    // report.html".
    for (QChar &c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('-');
    // An empty name gives "App report.html", and ".demo" gives "App.demo report.html", which is
    // not a hidden file.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QStringLiteral("App"));
    return name + QStringLiteral(" report.html");
}

QString resolvedPath(const QString &chosen, bool pdfFilter, bool *pdf)
{
    // Lower case, so "Report.PDF" counts as a PDF. A typed "pdf" suffix wins over the filter.
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    if (suffix == QLatin1String("pdf")) {
        *pdf = true;
        return chosen;
    }
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) {
        // The dialog keeps the suggested ".html" when only the filter was switched to PDF.
        *pdf = pdfFilter;
        // Only the suffix is cut and the dot stays: "Demo report.html" loses 4 of its 16
        // characters, then gains "pdf".
        return pdfFilter ? chosen.left(chosen.size() - suffix.size()) + QStringLiteral("pdf") : chosen;
    }
    *pdf = pdfFilter;
    // An unknown suffix is kept as part of the name: "Demo 1.2" becomes "Demo 1.2.html".
    return chosen + (pdfFilter ? QStringLiteral(".pdf") : QStringLiteral(".html"));
}

void write(AppModel *model, const AnalysisRecord &record, const QString &path, bool pdf)
{
    // Looked up before the job starts, so the worker runs on copies and never touches the model.
    const QString iconPath = model->icons() ? model->icons()->filePath(record.id) : QString();
    BackgroundJob::start(
        model,
        [record, iconPath, path, pdf]() -> Expected<void> {
            // The record's own saved icon (absent when the analysis found none).
            QImage icon;
            if (!iconPath.isEmpty() && QFileInfo(iconPath).isFile()) {
                QImageReader reader(iconPath, "png");
                icon = reader.read();
            }
            return pdf ? AnalysisReport::writePdf(record, icon, path, AnalysisReport::localePageSize())
                       : AnalysisReport::writeHtml(record, icon, path);
        },
        [model, path](const Expected<void> &written) {
            if (written)
                model->log(QStringLiteral("Exported report to ") + QDir::toNativeSeparators(path));
            else {
                model->setErrorMessage(written.error().message);
                model->log(QStringLiteral("Error: ") + written.error().message);
            }
        });
}

void exportSelected(AppModel *model, QWidget *parent)
{
    // A copy taken before the dialog opens, so a selection that changes meanwhile does not change
    // what is exported.
    const std::optional<AnalysisRecord> record = model->selectedAnalysis();
    if (!record)
        return;
    const QString htmlFilter = QStringLiteral("HTML report (*.html)");
    const QString pdfFilter = QStringLiteral("PDF report (*.pdf)");
    // Preselects HTML, and the dialog writes the user's choice back. It is later compared with
    // pdfFilter as text, so both uses must share the same string.
    QString filter = htmlFilter;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString chosen = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Export Report"), QDir(folder).filePath(defaultFileName(*record)),
        htmlFilter + QStringLiteral(";;") + pdfFilter, &filter);
    // Empty when the dialog was cancelled.
    if (chosen.isEmpty())
        return;
    bool pdf = false;
    const QString path = resolvedPath(chosen, filter == pdfFilter, &pdf);
    write(model, *record, path, pdf);
}

} // namespace ReportExport
