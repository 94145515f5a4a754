// zentrope-assetutil: lists the renditions of a compiled asset catalog as JSON, or exports its images.

#include "car/CarCatalog.h"
#include "car/CarListing.h"
#include "car/CarReader.h"
#include "formats/Json.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

// Printed on standard output with status 0 when asked for, and on standard error with status 2
// when the arguments do not fit.
const char usage[] =
    "Usage: zentrope-assetutil --info FILE\n"
    "       zentrope-assetutil --groups FILE\n"
    "       zentrope-assetutil --export DIR FILE...\n"
    "\n"
    "--info prints every rendition of the compiled asset catalog FILE (an Assets.car) as one JSON\n"
    "array on standard output: first an object describing the catalog, then one object per\n"
    "rendition. Whether a bitmap decodes, and why not, is reported under \"x-inspector\".\n"
    "\n"
    "--groups prints the decodable images of FILE grouped by asset name, as the window's image grid\n"
    "shows them, as one JSON array: per group its \"name\", its \"renditions\" in order (\"id\",\n"
    "\"idiom\", \"scale\", \"width\" and \"height\" in pixels, \"fileName\" of the PNG export) and "
    "\"best\",\n"
    "the position of the largest rendition in that list.\n"
    "\n"
    "--export writes every decodable image of each FILE into the folder DIR as PNG files named\n"
    "after the asset, its scale and idiom (AppIcon@2x~ipad.png), and prints one summary line per\n"
    "catalog on standard error.\n"
    "\n"
    "The exit status is 0 on success, 1 when a file is missing or not a catalog, 2 for a usage error.\n";

// Maps the catalog without following a symbolic link in its last component.
// "/dev/fd/N" names a descriptor the caller handed down (the application passes the catalog it opened
// that way): it is used as it is, not opened again through its link.
std::optional<int> handedDescriptor(const QString &path)
{
    // At most six digits are accepted, so toInt() cannot overflow. "/dev/fd/12" gives 12;
    // "/dev/fd/1234567" does not match and is treated as an ordinary path. The expression is built
    // once and kept.
    static const QRegularExpression pattern(QStringLiteral("^/dev/fd/(\\d{1,6})$"));
    const QRegularExpressionMatch match = pattern.match(path);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// Returns the mapped file, or nothing with a message in `error`. Both ways in accept regular files
// and refuse the rest.
std::optional<MappedFile> mapCatalog(const QString &path, QString *error)
{
    if (const std::optional<int> fd = handedDescriptor(path)) {
        struct stat st {};
        // The handed descriptor is duplicated and the copy goes into the handle, so the caller's
        // own number is left open. A closed number or something other than a regular file gives -1
        // and ends in the error below. F_DUPFD_CLOEXEC keeps the copy from passing to a program
        // started later.
        const int own = ::fstat(*fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fcntl(*fd, F_DUPFD_CLOEXEC, 0) : -1;
        std::optional<MappedFile> mapped = own >= 0 ? MappedFile::map(SafeFile::Handle(own)) : std::nullopt;
        if (!mapped)
            *error = QStringLiteral("not a regular readable file");
        return mapped;
    }
    const QFileInfo info(path);
    // Tested before opening so that a link gets a message of its own that tells the user what to
    // do.
    if (info.isSymLink()) {
        *error = QStringLiteral("is a symbolic link; give the file itself");
        return std::nullopt;
    }
    const SafeFile::Handle file = SafeFile::openRegular(path);
    // Opening has already failed here; whether the path exists decides nothing but the wording.
    if (!file.isOpen()) {
        *error =
            info.exists() ? QStringLiteral("not a regular readable file") : QStringLiteral("no such file");
        return std::nullopt;
    }
    // The handle goes out of scope on return, so the mapping has to stay usable without it.
    std::optional<MappedFile> mapped = MappedFile::map(file);
    if (!mapped)
        *error = QStringLiteral("cannot be read");
    return mapped;
}

void printError(const QString &file, const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(message));
}

// Prints what `describe` makes of the catalog at `path` on standard output; a missing file or one that is
// no catalog is reported on standard error with status 1.
int printCatalog(
    const QString &path,
    const std::function<std::optional<QByteArray>(QByteArrayView bytes, QString *error)> &describe)
{
    QString error;
    const std::optional<MappedFile> file = mapCatalog(path, &error);
    // `describe` runs when the mapping succeeded, so the message is from whichever step failed
    // first. It must fill `error` when it returns nothing, and its bytes are a view into `file`,
    // which has to live until it is done.
    const std::optional<QByteArray> out = file ? describe(file->bytes(), &error) : std::nullopt;
    if (!out) {
        printError(path, error);
        return 1;
    }
    // Written by length after the whole result is ready, so a catalog that fails leaves nothing on
    // standard output.
    std::fwrite(out->constData(), 1, std::size_t(out->size()), stdout);
    return 0;
}

int info(const QString &path)
{
    // CarReader writes the error message itself here, unlike in groups(), where the lambda has to
    // supply it.
    return printCatalog(path, [](QByteArrayView bytes, QString *error) -> std::optional<QByteArray> {
        const std::optional<QJsonArray> listing = CarReader::infoFromData(bytes, error, {}, 2);
        return listing ? std::optional(CarListing::write(*listing)) : std::nullopt;
    });
}

QJsonArray groupsJson(const QList<CarImageGroup> &groups)
{
    QJsonArray out;
    for (const CarImageGroup &group : groups) {
        QJsonArray renditions;
        // The position is found by comparing ids. With the ids p, q and r and r as the best
        // rendition, the result is 2; if no id matched it would stay 0.
        int best = 0;
        for (qsizetype i = 0; i < group.renditions.size(); ++i) {
            const CarImage &image = group.renditions[i];
            if (image.id == group.best().id)
                best = int(i);
            renditions.append(QJsonObject{{QStringLiteral("id"), image.id},
                                          {QStringLiteral("idiom"), image.idiom},
                                          {QStringLiteral("scale"), image.scale},
                                          {QStringLiteral("width"), image.pixels().width()},
                                          {QStringLiteral("height"), image.pixels().height()},
                                          {QStringLiteral("fileName"), image.fileName()}});
        }
        out.append(QJsonObject{{QStringLiteral("name"), group.name},
                               {QStringLiteral("renditions"), renditions},
                               {QStringLiteral("best"), best}});
    }
    return out;
}

int groups(const QString &path)
{
    return printCatalog(path, [](QByteArrayView bytes, QString *error) -> std::optional<QByteArray> {
        CarReader::Reading reading;
        reading.keepBest = [](const QImage &) { return QImage(); }; // sizes only, no pixels kept
        reading.threads = 2;                                        // as the window reads
        const std::optional<QList<CarImageGroup>> read = CarReader::imagesFromData(bytes, reading);
        // The reading takes no error argument, so the message that printCatalog() will print is
        // set here.
        if (!read) {
            *error = QStringLiteral("not a compiled asset catalog");
            return std::nullopt;
        }
        return Json::write(groupsJson(*read), true) + '\n';
    });
}

// Handles each catalog on its own: a failure is printed and remembered in `status`, and the next
// file still gets its turn. A folder that cannot be created ends the run at once, since nothing
// could be written.
int exportImages(const QString &folder, const QStringList &paths)
{
    if (!QDir().mkpath(folder)) {
        printError(folder, QStringLiteral("cannot create the folder"));
        return 1;
    }
    int status = 0;
    for (const QString &path : paths) {
        QString error;
        // Declared before the catalog, which is opened on a view of these bytes, so that the
        // mapping is released after it.
        const std::optional<MappedFile> file = mapCatalog(path, &error);
        if (!file) {
            printError(path, error);
            status = 1;
            continue;
        }
        const std::optional<CarCatalog> catalog = CarCatalog::open(file->bytes());
        if (!catalog) {
            printError(path, QStringLiteral("not a compiled asset catalog"));
            status = 1;
            continue;
        }
        // Listed from the headers and decoded one at a time, so that no more than one bitmap is held;
        // the summary counts what decoded, as a full reading would have listed it.
        QList<CarImage> all;
        // Runs parallel to `all` and gives the group each image came from. Two groups of 2 and 3
        // renditions give five images and the entries 0, 0, 1, 1, 1.
        QList<qsizetype> groupOf;
        const QList<CarImageGroup> groups = CarReader::listImages(*catalog);
        for (qsizetype group = 0; group < groups.size(); ++group) {
            all.append(groups.at(group).renditions);
            groupOf.insert(groupOf.size(), groups.at(group).renditions.size(), group);
        }
        int renditions = 0;
        // A set, because several renditions of one asset count as one. If the images 0, 2 and 3 of
        // the example decode, `renditions` is 3 and the set holds the groups 0 and 1, so the
        // summary says 3 images in 2 assets.
        QSet<qsizetype> assets;
        const int written =
            CarReader::exportRenditions(*catalog, all, folder, [&](qsizetype index, bool decoded) {
                if (decoded) {
                    ++renditions;
                    assets.insert(groupOf.at(index));
                }
            }).written;
        // A summary, not a failure: it goes to standard error in the same "file: message" form and
        // leaves `status` as it is, even when no file was written.
        printError(path, QStringLiteral("%1 PNG files written to %2 (%3 images in %4 assets)")
                             .arg(written)
                             .arg(folder)
                             .arg(renditions)
                             .arg(assets.size()));
    }
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // QCoreApplication::arguments() needs this object to exist.
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 1 &&
        (arguments[0] == QLatin1String("--help") || arguments[0] == QLatin1String("-h"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    // The number of arguments must match exactly, so "--info A B" falls through to the usage error
    // instead of ignoring B.
    if (arguments.size() == 2 &&
        (arguments[0] == QLatin1String("--info") || arguments[0] == QLatin1String("-I")))
        return info(arguments[1]);
    if (arguments.size() == 2 && arguments[0] == QLatin1String("--groups"))
        return groups(arguments[1]);
    // Needs at least a folder and one file; everything after the folder is taken as a catalog.
    if (arguments.size() >= 3 && arguments[0] == QLatin1String("--export"))
        return exportImages(arguments[1], arguments.mid(2));
    std::fputs(usage, stderr);
    return 2;
}
