/*
 * Checks how an app package becomes a tree of nodes and a folder on disk. Packages are built in
 * memory as zips, saved in a scratch directory under a record with a fresh id, and handed to
 * buildTree or extract. buildTree can list a package straight from its archive; extract writes the
 * folder and leaves an empty marker file in it, and later calls reuse a folder that has the marker
 * and redo one that lacks it. A junk prefix or an entry that climbs out with "../" sends a package
 * to unzip instead of the in-process path. The tests share one process, so a changed environment
 * variable must be cleared before the next test runs.
 */
#include "browser/IPAExtractor.h"

#include "TestSupport.h"
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest/QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the order of children(), so comparing the result with a list checks the sorting as well as
// the names. Deeper levels are not visited.
QStringList childNames(const FileNode &node)
{
    QStringList names;
    for (const FileNodePtr &child : node.children())
        names.append(child->name());
    return names;
}

// Descends by id prefix instead of searching the whole tree: for "Payload/Demo.app/zzz" it enters
// "Payload", then "Payload/Demo.app", then the node itself. The slash added to the prefix keeps
// "aa" from matching "aaa". The result is null when no child leads further, and it points into the
// tree, so the tree has to outlive it.
const FileNode *find(const FileNode &root, const QString &id)
{
    if (root.id() == id)
        return &root;
    for (const FileNodePtr &child : root.children()) {
        if (id == child->id() || id.startsWith(child->id() + QLatin1Char('/')))
            return find(*child, id);
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as tests on one object, so m_scratch is shared by all of them and
// is deleted with the object. Tests stay apart because each record gets its own id, and the id is
// part of the browse folder's name.
class TestIPAExtractor : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    // Only forms the path and creates nothing. Partial and finished browse folders both lie
    // directly inside this directory.
    QString workDir() const { return m_scratch.filePath(QStringLiteral("work")); }

    // Names a package without creating it. missingPackage depends on that; other callers write the
    // file themselves.
    AnalysisRecord record(const QString &ipaName) const
    {
        AnalysisRecord r;
        r.id = QUuid::createUuid();
        r.ipaPath = m_scratch.filePath(ipaName);
        return r;
    }

    // The random file name lets one test hold several packages at once. A prefix goes in front of
    // the zip's first byte, which shifts the whole archive by that length and makes it a package
    // that unzip has to handle.
    AnalysisRecord recordWith(const ZipWriter &zip, const QByteArray &prefix = QByteArray()) const
    {
        AnalysisRecord r =
            record(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".ipa"));
        TestSupport::writeFile(r.ipaPath, prefix + zip.bytes());
        return r;
    }

    // The package that most expectations are counted from. Without the nested marker it has 7
    // non-directory entries of 100 + 10 + 2 + 7 + 5 + 1 + 4 = 129 bytes. Adding or resizing an
    // entry here changes the totals in treeOfAPackage and the count in warningsOnlyAreSuccess.
    static ZipWriter demo()
    {
        ZipWriter zip;
        zip.addDirectory(QStringLiteral("Payload/"));
        zip.addDirectory(QStringLiteral("Payload/Demo.app/"));
        zip.addFile(QStringLiteral("Payload/Demo.app/Info.plist"), QByteArray(100, 'i'));
        // Icon10 is stored before Icon2, and plain character order would also put it first, so the
        // expected listing can only come from comparing the numbers by value. Lower-case "aaa" and
        // "etc" are listed before "Icon2.png", which shows that case is ignored too.
        zip.addFile(QStringLiteral("Payload/Demo.app/Icon10.png"), QByteArray(10, 'x'));
        zip.addFile(QStringLiteral("Payload/Demo.app/Icon2.png"), QByteArray(2, 'x'));
        zip.addFile(QStringLiteral("Payload/Demo.app/aaa"), QByteArray(7, 'a'));
        // No entry exists for the folder zzz itself. It has to be derived from this path, as
        // onlyFolders has to be from its two subfolders.
        zip.addFile(QStringLiteral("Payload/Demo.app/zzz/inner.txt"), QByteArray(5, 'z'));
        // Three bytes that must appear in no listing, count or total; if they did, the root would
        // report 8 files and 132 bytes.
        zip.addFile(QStringLiteral("Payload/Demo.app/zzz/.ipa-quorval-complete"), QByteArray(3, 'm'));
        zip.addFile(QStringLiteral("Payload/Demo.app/.hidden"), QByteArray(1, 'h'));
        zip.addSymlink(QStringLiteral("Payload/Demo.app/etc"), QStringLiteral("/etc"));
        zip.addDirectory(QStringLiteral("Payload/Demo.app/empty/"));
        zip.addDirectory(QStringLiteral("Payload/Demo.app/onlyFolders/a/"));
        zip.addDirectory(QStringLiteral("Payload/Demo.app/onlyFolders/b/"));
        return zip;
    }

private slots:
    void treeOfAPackage()
    {
        const AnalysisRecord r = recordWith(demo());
        const Expected<FileNodePtr> built = IPAExtractor::buildTree(r, workDir());
        // The message argument may be evaluated even when the check passes, so the conditional
        // keeps error() from being read on a success.
        QVERIFY2(built, qPrintable(built ? QString() : built.error().message));
        const FileNode &root = **built;
        const QString folder = IPAExtractor::browseFolder(workDir(), r);
        QCOMPARE(root.id(), QString());
        QCOMPARE(root.url(), folder);
        QCOMPARE(root.name(), QStringLiteral("browse-") + r.id.toString(QUuid::WithoutBraces).toUpper());
        // Read from the archive: nothing is written until the package is needed on disk.
        QVERIFY(root.archive());
        QVERIFY(!QFileInfo::exists(folder));

        // The marker is hidden at the top and deeper down; hidden files are listed.
        QCOMPARE(childNames(root), QStringList{QStringLiteral("Payload")});
        // The ids are paths relative to the root without a leading slash, while url() is the place
        // the entry has, or would have, on disk.
        const FileNode *app = find(root, QStringLiteral("Payload/Demo.app"));
        QVERIFY(app);
        QCOMPARE(app->url(), folder + QStringLiteral("/Payload/Demo.app"));
        // Folders first; numbers by value; a link to a folder is a leaf.
        QCOMPARE(childNames(*app), (QStringList{"empty", "onlyFolders", "zzz", ".hidden", "aaa", "etc",
                                                "Icon2.png", "Icon10.png", "Info.plist"}));
        QCOMPARE(childNames(*find(root, QStringLiteral("Payload/Demo.app/zzz"))), QStringList{"inner.txt"});

        const FileNode *link = find(root, QStringLiteral("Payload/Demo.app/etc"));
        QVERIFY(!link->isDirectory());
        QVERIFY(link->isSymlink());
        QCOMPARE(link->size(), 4); // the link's own size: its target "/etc"
        QVERIFY(link->children().isEmpty());

        const FileNode *empty = find(root, QStringLiteral("Payload/Demo.app/empty"));
        QVERIFY(empty->isDirectory());
        QCOMPARE(empty->size(), 0);
        QCOMPARE(empty->fileCount(), 0);
        QVERIFY(empty->children().isEmpty());
        const FileNode *onlyFolders = find(root, QStringLiteral("Payload/Demo.app/onlyFolders"));
        QCOMPARE(onlyFolders->fileCount(), 0);
        QCOMPARE(onlyFolders->children().size(), 2);

        // Totals: every non-directory entry once, the link included, folders' own sizes not counted.
        QCOMPARE(root.fileCount(), 7);
        // The sum leaves out the 3-byte marker in zzz. Since Payload/Demo.app holds all the files,
        // its total must equal the root's.
        QCOMPARE(root.size(), 100 + 10 + 2 + 7 + 5 + 1 + 4);
        QCOMPARE(app->size(), root.size());
        QCOMPARE(find(root, QStringLiteral("Payload/Demo.app/Info.plist"))->size(), 100);
        QCOMPARE(find(root, QStringLiteral("Payload/Demo.app/Info.plist"))->fileCount(), 0);
    }

    // The "added" file tells the two sources apart: it exists on disk and not in the archive, so
    // seeing it proves that the second tree was read from the finished folder. The marker at the
    // top of that folder must stay out of the listing.
    void completedFolderIsReused()
    {
        const AnalysisRecord r = recordWith(demo());
        QVERIFY(IPAExtractor::extract(r, workDir()));
        const QString folder = IPAExtractor::browseFolder(workDir(), r);
        // Neither a new file in the folder nor the IPA's disappearance is noticed: nothing is run again.
        QVERIFY(TestSupport::writeFile(folder + QStringLiteral("/added"), "1"));
        QVERIFY(QFile::remove(r.ipaPath));
        const Expected<FileNodePtr> again = IPAExtractor::buildTree(r, workDir());
        QVERIFY(again);
        QCOMPARE(childNames(**again), (QStringList{"Payload", "added"}));
    }

    // The package is looked for before anything is created, so a failure here must not leave a
    // browse folder that a later call would find.
    void missingPackage()
    {
        const AnalysisRecord r = record(QStringLiteral("gone.ipa"));
        const Expected<QString> folder = IPAExtractor::extract(r, workDir());
        QVERIFY(!folder);
        QCOMPARE(folder.error(),
                 AppError::zentrope(20, QStringLiteral("The IPA is no longer in the cache. Analyze the app "
                                                       "again to browse its files.")));
        QVERIFY(!QFileInfo::exists(IPAExtractor::browseFolder(workDir(), r)));
    }

    // A folder without the marker counts as the remains of an interrupted unpack. It is replaced
    // as a whole, not filled up, so the stale file has to be gone afterwards.
    void incompleteFolderIsRedone()
    {
        const AnalysisRecord r = recordWith(demo());
        const QString folder = IPAExtractor::browseFolder(workDir(), r);
        QVERIFY(TestSupport::writeFile(folder + QStringLiteral("/stale"), "left over"));
        QVERIFY(IPAExtractor::extract(r, workDir()));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/stale")));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Payload/Demo.app/Info.plist")));
    }

    void corruptPackage()
    {
        const AnalysisRecord r = record(QStringLiteral("corrupt.ipa"));
        // The first four bytes are the signature of a zip's local file header, so the file looks
        // like a zip at its start but has no directory of entries at its end. The space after \x04
        // also ends the hex escape.
        QVERIFY(TestSupport::writeFile(r.ipaPath, "PK\x03\x04 this is not a zip archive at all"));
        const Expected<QString> folder = IPAExtractor::extract(r, workDir());
        QVERIFY(!folder);
        QCOMPARE(folder.error().domain, QStringLiteral("Zentrope"));
        // Status 1 from unzip means that it finished with warnings, which warningsOnlyAreSuccess
        // accepts. A real failure therefore has to carry a larger code.
        QVERIFY(folder.error().code > 1);
        // unzip's own diagnostic, unchanged.
        QVERIFY2(folder.error().message.contains(QStringLiteral("corrupt.ipa")),
                 qPrintable(folder.error().message));
        QVERIFY(!QFileInfo::exists(IPAExtractor::browseFolder(workDir(), r)));
    }

    void warningsOnlyAreSuccess()
    {
        // Bytes before the archive make unzip warn and exit with status 1 after extracting everything.
        const AnalysisRecord r = recordWith(demo(), QByteArray("junk!"));
        const Expected<FileNodePtr> built = IPAExtractor::buildTree(r, workDir());
        QVERIFY2(built, qPrintable(built ? QString() : built.error().message));
        QCOMPARE((*built)->fileCount(), 7);
    }

    // A package entry of the marker's name, here a link to a file of the user's, is replaced: writing the
    // marker never follows it.
    void markerEntryInThePackage()
    {
        const QString precious = m_scratch.filePath(QStringLiteral("precious.txt"));
        QVERIFY(TestSupport::writeFile(precious, "keep me"));
        ZipWriter zip = demo();
        // The link has an absolute target outside the unpack folder. Opening the marker's path for
        // writing without removing the link first would empty precious.txt.
        zip.addSymlink(QStringLiteral(".ipa-quorval-complete"), precious);
        const AnalysisRecord r = recordWith(zip);
        const Expected<FileNodePtr> built = IPAExtractor::buildTree(r, workDir());
        QVERIFY(built);
        // buildTree may list the archive without writing anything, so this call is what makes sure
        // that the folder and its marker exist for the checks below.
        QVERIFY(IPAExtractor::extract(r, workDir()));
        QCOMPARE(TestSupport::readFile(precious), QByteArray("keep me"));
        const QFileInfo marker(IPAExtractor::browseFolder(workDir(), r) +
                               QStringLiteral("/.ipa-quorval-complete"));
        // isFile() follows links and would also be true for a link to precious.txt, hence the
        // separate isSymLink() test.
        QVERIFY(marker.isFile() && !marker.isSymLink());
        QCOMPARE(marker.size(), 0);
        QCOMPARE(childNames(**built), QStringList{QStringLiteral("Payload")});
    }

    void stoppedUnpackLeavesNoFolder()
    {
        const AnalysisRecord r = recordWith(demo());
        // The callback asks for a stop from its first call on, so the unpack must end as an error
        // and must not produce a folder under the final name.
        const Expected<QString> folder = IPAExtractor::extract(r, workDir(), [] { return true; });
        QVERIFY(!folder);
        QVERIFY(!QFileInfo::exists(IPAExtractor::browseFolder(workDir(), r)));
    }

    // Runs fill on a real directory holding the kinds of entry that tempt a walk astray: links to
    // folders inside and outside, a pipe, and names that are not valid text. Each of them must
    // become a leaf, counted once with its own size.
    void fillNeverLeavesTheFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
        QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("sub/file")), "12345"));
        // A link's size is the length of its target text: 3 for "sub" and 10 for "/usr/share".
        // Following toSub would count sub/file twice.
        QVERIFY(QFile::link(QStringLiteral("sub"), dir.filePath(QStringLiteral("toSub"))));
        QVERIFY(QFile::link(QStringLiteral("/usr/share"), dir.filePath(QStringLiteral("out"))));
        // Opening a pipe for reading blocks until a writer appears, so fill has to describe it
        // from its metadata; otherwise this test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
        // Two names that are not UTF-8 and read alike: both stay.
        for (const char *name : {"/bad\xff", "/bad\xfe"}) {
            // The raw system call is needed because a QString cannot carry the bytes 0xFF and 0xFE
            // unchanged. Both names decode to the same text ending in U+FFFD, so a tree that drops
            // equal names would lose one.
            const int fd =
                ::open((QFile::encodeName(dir.path()) + name).constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0 && ::write(fd, "b", 1) == 1);
            ::close(fd);
        }
        // The root starts with an empty id, so the ids of its descendants are relative to this
        // directory, such as "sub/file".
        FileNode root(dir.path(), QString(), true, false, 0);
        IPAExtractor::fill(root);
        QCOMPARE(childNames(root), (QStringList{"sub", "bad\ufffd", "bad\ufffd", "out", "pipe", "toSub"}));
        QCOMPARE(root.fileCount(), 6);
        // In order: sub/file, the two one-byte files, the link out, the pipe and the link toSub,
        // 20 bytes together. The folder sub adds nothing of its own.
        QCOMPARE(root.size(), 5 + 1 + 1 + 10 + 0 + 3);
        QCOMPARE(find(root, QStringLiteral("sub/file"))->id(), QStringLiteral("sub/file"));
        // QTemporaryDir cannot name them to delete them.
        for (const char *name : {"/bad\xff", "/bad\xfe"})
            ::unlink((QFile::encodeName(dir.path()) + name).constData());
    }

    // Files on disk are readable and never executable, folders traversable, whatever the archive stores;
    // what the archive marks executable is still known.
    void storedModesNeverDecide()
    {
        ZipWriter zip;
        zip.addRaw(QStringLiteral("Payload/"), {}, 0600); // no type bits, not traversable
        zip.addRaw(QStringLiteral("Payload/Demo.app/"), {}, 040000);
        // The archive marks this entry executable. On disk it must end up as 0644, so that bit can
        // only be learned from the tree's isStoredExecutable().
        zip.addRaw(QStringLiteral("Payload/Demo.app/Demo"), "#!/bin/sh\n", 0100755);
        zip.addRaw(QStringLiteral("Payload/Demo.app/locked.txt"), "text", 0100000);
        zip.addRaw(QStringLiteral("Payload/Demo.app/fifo"), "data", 010644); // a pipe's mode: a file
        const AnalysisRecord r = recordWith(zip);
        const Expected<FileNodePtr> built = IPAExtractor::buildTree(r, workDir());
        QVERIFY(built);
        const FileNode *demo = find(**built, QStringLiteral("Payload/Demo.app/Demo"));
        QVERIFY(demo && demo->isStoredExecutable());
        QVERIFY(!find(**built, QStringLiteral("Payload/Demo.app/locked.txt"))->isStoredExecutable());
        QCOMPARE(find(**built, QStringLiteral("Payload/Demo.app/fifo"))->size(), 4);

        const Expected<QString> folder = IPAExtractor::extract(r, workDir());
        QVERIFY(folder);
        // lstat describes the entry itself and does not follow a link. The structure starts
        // zeroed, so a missing file yields mode 0 and fails the comparison instead of leaving a
        // random value.
        const auto modeOf = [&](const QString &relative) {
            struct stat st {};
            ::lstat(QFile::encodeName(*folder + u'/' + relative).constData(), &st);
            return st.st_mode;
        };
        QCOMPARE(modeOf(QStringLiteral("Payload")), mode_t(040755));
        QCOMPARE(modeOf(QStringLiteral("Payload/Demo.app")), mode_t(040755));
        QCOMPARE(modeOf(QStringLiteral("Payload/Demo.app/Demo")), mode_t(0100644));
        QCOMPARE(modeOf(QStringLiteral("Payload/Demo.app/locked.txt")), mode_t(0100644));
        QCOMPARE(modeOf(QStringLiteral("Payload/Demo.app/fifo")), mode_t(0100644));

        // The same through unzip (a name that climbs out sends it there).
        zip.addFile(QStringLiteral("../escaped.txt"), "x");
        // The same zip, now with one more entry, gets a new record and so a folder of its own; the
        // one checked above is not reused.
        const AnalysisRecord viaUnzip = recordWith(zip);
        const Expected<FileNodePtr> fromDisk = IPAExtractor::buildTree(viaUnzip, workDir());
        QVERIFY2(fromDisk, qPrintable(fromDisk ? QString() : fromDisk.error().message));
        QVERIFY(!(*fromDisk)->archive());
        // The file on disk is 0644, so the flag cannot come from its permissions; it has to be
        // carried over from the archive's entry.
        QVERIFY(find(**fromDisk, QStringLiteral("Payload/Demo.app/Demo"))->isStoredExecutable());
        const QString unzipped = IPAExtractor::browseFolder(workDir(), viaUnzip);
        struct stat st {};
        QCOMPARE(
            ::lstat(QFile::encodeName(unzipped + QStringLiteral("/Payload/Demo.app/Demo")).constData(), &st),
            0);
        // The mask drops the file type bits and leaves the nine permission bits for the
        // comparison.
        QCOMPARE(st.st_mode & 0777, mode_t(0644));
        QCOMPARE(::lstat(QFile::encodeName(unzipped + QStringLiteral("/Payload")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0755));
    }

    // A package the reader takes, links included, is written in process: an unzip that always fails is
    // never asked.
    void plainPackagesNeverReachUnzip()
    {
        qputenv("ZENTROPE_UNZIP", "/bin/false");
        // A failing check returns from the method at once. The guard clears the variable on that
        // path too, so later tests do not run /bin/false.
        const auto restore = qScopeGuard([] { qunsetenv("ZENTROPE_UNZIP"); });
        const AnalysisRecord r = recordWith(demo());
        const Expected<QString> folder = IPAExtractor::extract(r, workDir());
        QVERIFY2(folder, qPrintable(folder ? QString() : folder.error().message));
        QCOMPARE(QFileInfo(*folder + QStringLiteral("/Payload/Demo.app/etc")).symLinkTarget(),
                 QStringLiteral("/etc"));
        QCOMPARE(TestSupport::readFile(*folder + QStringLiteral("/Payload/Demo.app/zzz/inner.txt")),
                 QByteArray(5, 'z'));
    }

    // unzip reads options from its environment and wildcards from the package's path: neither may change
    // what it writes, or where.
    void unzipIgnoresItsEnvironment_data()
    {
        // Each row pairs an environment setting with a package file name, and an empty variable
        // leaves the environment as it is. The plain literals in the last column are stored by Qt
        // Test as QString, so they match that column's type; the QByteArray values have to be
        // spelled out.
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("ipaName");
        QTest::newRow("UNZIP=-: keeps ../") << QByteArray("UNZIP") << QByteArray("-:") << "plain.ipa";
        QTest::newRow("UNZIP=-j junks folders") << QByteArray("UNZIP") << QByteArray("-j") << "plain.ipa";
        QTest::newRow("UNZIPOPT=-L lowers names")
            << QByteArray("UNZIPOPT") << QByteArray("-L") << "plain.ipa";
        QTest::newRow("UNZIP=-a converts text") << QByteArray("UNZIP") << QByteArray("-aa") << "plain.ipa";
        QTest::newRow("wildcards in the path") << QByteArray() << QByteArray() << "pkg[1]*?.ipa";
    }

    void unzipIgnoresItsEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, ipaName);
        ZipWriter zip = demo();
        zip.addFile(QStringLiteral("../escaped.txt"), "out\r\n"); // sends the package to unzip
        // This one entry reveals several options at once: -L would lower its name, -j would take
        // away its folders, and -aa would turn its CRLF line ends into LF.
        zip.addFile(QStringLiteral("Payload/Demo.app/Mixed.TXT"), "a\r\nb\r\n");
        AnalysisRecord r = record(ipaName);
        QVERIFY(TestSupport::writeFile(r.ipaPath, zip.bytes()));
        if (!variable.isEmpty())
            qputenv(variable.constData(), value);
        // The variable is cleared right after this call and before the checks, because a failing
        // check leaves the method.
        const Expected<QString> folder = IPAExtractor::extract(r, workDir());
        if (!variable.isEmpty())
            qunsetenv(variable.constData());
        QVERIFY2(folder, qPrintable(folder ? QString() : folder.error().message));
        // The partial folder lies directly in the work directory, so a kept "../" would drop the
        // file there. The next check covers one level further up.
        QVERIFY(!QFileInfo::exists(m_scratch.filePath(QStringLiteral("work/escaped.txt"))));
        QVERIFY(!QFileInfo::exists(m_scratch.filePath(QStringLiteral("escaped.txt"))));
        QCOMPARE(TestSupport::readFile(*folder + QStringLiteral("/Payload/Demo.app/Mixed.TXT")),
                 QByteArray("a\r\nb\r\n"));
        QCOMPARE(TestSupport::readFile(*folder + QStringLiteral("/Payload/Demo.app/zzz/inner.txt")),
                 QByteArray(5, 'z'));
        IPAExtractor::remove(r, workDir());
    }

    // A stopped unpack (the Browser tab left, the cache cleared) removes only its own partial folder: an
    // unpack of the same package that runs meanwhile completes. A stand-in unzip waits at a gate, so both
    // are under way at once.
    void stoppedUnpackLeavesAnotherRunning()
    {
        const QString gate = m_scratch.filePath(QStringLiteral("gate"));
        const QString standIn = m_scratch.filePath(QStringLiteral("slow-unzip"));
        // The script polls until the gate file exists, then exec replaces the shell with the real
        // unzip. The arguments pass through unchanged, and the exit status the extractor sees is
        // unzip's own.
        QVERIFY(TestSupport::writeFile(
            standIn, QStringLiteral(
                         "#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.02; done\nexec /usr/bin/unzip \"$@\"\n")
                         .arg(gate)
                         .toUtf8()));
        QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("ZENTROPE_UNZIP", QFile::encodeName(standIn));
        const auto restore = qScopeGuard([] { qunsetenv("ZENTROPE_UNZIP"); });

        const AnalysisRecord r = recordWith(demo(), QByteArray("junk!")); // not plain: unzip unpacks it
        const QString folder = IPAExtractor::browseFolder(workDir(), r);
        // Lists the unfinished folders of this package alone, since the pattern begins with its
        // browse folder's name. The count tells how many unpacks of it are under way.
        const auto partials = [&] {
            return QDir(workDir()).entryList({QFileInfo(folder).fileName() + QStringLiteral(".partial-*")},
                                             QDir::Dirs | QDir::Hidden);
        };
        // Atomic because this thread sets it while the worker thread reads it through the stop
        // callback.
        std::atomic<bool> stopFirst{false};
        QFuture<Expected<QString>> first = QtConcurrent::run(
            [&] { return IPAExtractor::extract(r, workDir(), [&] { return stopFirst.load(); }); });
        // Waits until the first unpack has made its partial folder; only then does the second
        // start, so both are known to be held at the gate.
        QTRY_COMPARE(partials().size(), 1);
        QFuture<Expected<QString>> second =
            QtConcurrent::run([&] { return IPAExtractor::extract(r, workDir()); });
        QTRY_COMPARE(partials().size(), 2);

        // The gate is still shut, so the first unpack cannot finish by itself and must end through
        // its callback. The one partial folder left afterwards belongs to the second.
        stopFirst = true;
        first.waitForFinished();
        QVERIFY(!first.result());
        QCOMPARE(partials().size(), 1);
        QVERIFY(TestSupport::writeFile(gate, "open"));
        second.waitForFinished();
        const Expected<QString> done = second.result();
        QVERIFY2(done, qPrintable(done ? QString() : done.error().message));
        QCOMPARE(*done, folder);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.ipa-quorval-complete")));
        QCOMPARE(TestSupport::readFile(folder + QStringLiteral("/Payload/Demo.app/Info.plist")),
                 QByteArray(100, 'i'));
        QCOMPARE(partials(), QStringList());

        // Clearing the cache stops every unpack under way; each removes its partial folder.
        IPAExtractor::remove(r, workDir());
        // With the gate gone the script waits again. The finished folder also had to be removed
        // before this, as a folder with its marker would be returned at once and nothing would be
        // unpacked.
        QVERIFY(QFile::remove(gate));
        QFuture<Expected<QString>> cleared =
            QtConcurrent::run([&] { return IPAExtractor::extract(r, workDir()); });
        QTRY_COMPARE(partials().size(), 1);
        // This run was given no stop callback and the gate is shut, so stopAll is the one thing
        // here that can end it.
        IPAExtractor::stopAll();
        cleared.waitForFinished();
        QVERIFY(!cleared.result());
        QCOMPARE(partials(), QStringList());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void removeDeletesTheFolder()
    {
        const AnalysisRecord r = recordWith(demo());
        QVERIFY(IPAExtractor::extract(r, workDir()));
        IPAExtractor::remove(r, workDir());
        QVERIFY(!QFileInfo::exists(IPAExtractor::browseFolder(workDir(), r)));
        IPAExtractor::remove(r, workDir()); // nothing there: ignored
    }
};

// Creates the test's main with a QCoreApplication, so no display is needed. The .moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestIPAExtractor)
#include "tst_ipaextractor.moc"
