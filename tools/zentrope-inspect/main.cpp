// zentrope-inspect: analyses IPA files with the application's engine and prints the records as JSON.

#include "engine/AnalysisRecord.h"
#include "engine/AppIconStore.h"
#include "engine/ZentropeEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const char usage[] =
    "Usage: zentrope-inspect [--pretty] [--icon DIR] FILE.ipa...\n"
    "\n"
    "Analyses each IPA (unpacks it, reads its identity, Mach-O binaries, SDKs, stack, hosts, URLs,\n"
    "permissions, URL schemes and languages) and prints the records as one JSON array on standard\n"
    "output, in the encoding of the application's history file. Nothing is written to the\n"
    "application's data folder: the packages are unpacked into a private temporary folder that is\n"
    "removed afterwards.\n"
    "\n"
    "A file that cannot be analysed is reported on standard error as \"FILE: message\"; the others\n"
    "are still analysed. The exit status is 0 when every file was analysed, 1 when any failed, and\n"
    "2 for a usage error.\n"
    "\n"
    "Options:\n"
    "  --pretty     indent the JSON, one member per line\n"
    "  --icon DIR   write each record's app icon into DIR as <record id>.png (the asset\n"
    "               catalog's icon, else the largest icon file of the bundle)\n"
    "  --help       show this text\n";

void printError(const QString &file, const QString &message)
{
    QString text = message;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(text));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);

    bool pretty = false;
    QString iconDir;
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded &&
                   (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            std::fputs(usage, stdout);
            return 0;
        } else if (!optionsEnded && argument == QLatin1String("--pretty")) {
            pretty = true;
        } else if (!optionsEnded && argument == QLatin1String("--icon")) {
            if (i + 1 >= arguments.size()) {
                std::fprintf(stderr, "zentrope-inspect: --icon needs a folder\n\n%s", usage);
                return 2;
            }
            iconDir = arguments[++i];
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            std::fprintf(stderr, "zentrope-inspect: unknown option %s\n\n%s", qPrintable(argument), usage);
            return 2;
        } else {
            files.append(argument);
        }
    }
    if (files.isEmpty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "zentrope-inspect: cannot create a temporary folder: %s\n",
                     qPrintable(scratch.errorString()));
        return 1;
    }
    ZentropeEngine::Options options;
    options.workDir = scratch.filePath(QStringLiteral("work"));
    if (!iconDir.isEmpty()) {
        options.iconsDir = QFileInfo(iconDir).absoluteFilePath();
        options.findIcon = AppIconStore::bundleIcon;
    }

    QList<AnalysisRecord> records;
    bool failed = false;
    for (const QString &file : files) {
        const QString path = QFileInfo(file).absoluteFilePath();
        if (!QFileInfo(path).isFile()) {
            printError(file, QFileInfo::exists(path) ? QStringLiteral("not a regular file")
                                                     : QStringLiteral("no such file"));
            failed = true;
            continue;
        }
        Expected<AnalysisRecord> record = ZentropeEngine::unzipAndInspect(path, options);
        if (!record) {
            printError(file, record.error().message);
            failed = true;
            continue;
        }
        records.append(std::move(record).value());
    }

    QByteArray out = AnalysisRecordJson::encodeList(records, pretty);
    out.append('\n');
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    return failed ? 1 : 0;
}
