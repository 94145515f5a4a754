/*
 * Tests opening, reading, mapping, walking and deleting files where links, pipes and locked
 * folders get in the way. initTestCase builds one tree below root, with a file beside it that
 * links in the tree point to, and opens a descriptor on root. The openBeneath, readAll and walk
 * tests start from that descriptor and the openRegular test from paths; they leave the tree as it
 * was, so their order does not matter. The deletion test makes a directory of its own.
 */
#include "platform/FileTree.h"
#include "platform/SafeFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestSafeFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_root;
    QString m_outside;
    // Stays -1 until initTestCase has built the tree and opened root; the tests borrow it and
    // cleanupTestCase closes it.
    int m_rootFd = -1;

    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("root"));
        m_outside = m_dir.filePath(QStringLiteral("outside.txt"));
        QVERIFY(TestSupport::writeFile(m_outside, "secret"));
        QVERIFY(TestSupport::writeFile(path("a/file.txt"), "inside"));
        QVERIFY(TestSupport::writeFile(path("a/b/deep.txt"), "deep"));
        QVERIFY(TestSupport::writeFile(path(".hidden/x.txt"), "x"));
        QVERIFY(TestSupport::writeFile(path("a/.dot"), "x"));
        QVERIFY(TestSupport::writeFile(path("Z.txt"), "z"));
        QVERIFY(TestSupport::writeFile(path("a.txt"), "a"));
        QVERIFY(QFile::link(m_outside, path("abs-link")));
        // A relative link is resolved from the folder that holds it, so from root this reaches the
        // same outside.txt as abs-link does.
        QVERIFY(QFile::link(QStringLiteral("../outside.txt"), path("rel-escape")));
        QVERIFY(QFile::link(QStringLiteral("a/file.txt"), path("inside-link")));
        // Points at the parent of root, so dir-link/outside.txt names the outside file without any
        // dot-dot in the path.
        QVERIFY(QFile::link(m_dir.path(), path("dir-link")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path("device-link")));
        // An ordinary blocking open of a fifo for reading waits for a writer, and none ever comes
        // here, so code that opens it that way hangs the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
        m_rootFd = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(m_rootFd >= 0);
    }

    void cleanupTestCase() { ::close(m_rootFd); }

    void openBeneath_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        QTest::newRow("regular file") << "a/file.txt" << QByteArray("inside");
        QTest::newRow("link inside") << "inside-link" << QByteArray("inside");
        QTest::newRow("absolute link out") << "abs-link" << QByteArray();
        QTest::newRow("relative link out") << "rel-escape" << QByteArray();
        QTest::newRow("through a folder link out") << "dir-link/outside.txt" << QByteArray();
        // One step up cancels a and the second leaves root, so the path ends at the outside file
        // without using a link.
        QTest::newRow("dot-dot") << "a/../../outside.txt" << QByteArray();
        QTest::newRow("link to a device") << "device-link" << QByteArray();
        QTest::newRow("fifo") << "fifo" << QByteArray();
        QTest::newRow("folder") << "a" << QByteArray();
        QTest::newRow("missing") << "nothing" << QByteArray();
    }

    void openBeneath()
    {
        QFETCH(QString, relative);
        QFETCH(QByteArray, expected);
        const SafeFile::Handle file = SafeFile::openBeneath(m_rootFd, relative.toUtf8());
        // An empty expected value stands for a refusal, which works because no file in these rows
        // is empty; a row for an empty file would need another marker.
        QCOMPARE(file.isOpen(), !expected.isEmpty());
        if (file.isOpen())
            QCOMPARE(SafeFile::readAll(file).value_or(QByteArray()), expected);
    }

    void readAllHonoursTheLimit()
    {
        const SafeFile::Handle file = SafeFile::openBeneath(m_rootFd, "a/file.txt");
        // The limit shortens the result and is no error: 3 of the 6 bytes of "inside" come back,
        // while size still reports the full 6.
        QCOMPARE(SafeFile::readAll(file, 3).value_or(QByteArray()), QByteArray("ins"));
        QCOMPARE(file.size(), 6);
    }

    void openRegularRefusesFifosAndFolders()
    {
        QVERIFY(!SafeFile::openRegular(path("fifo")).isOpen());
        QVERIFY(!SafeFile::openRegular(path("a")).isOpen());
        QVERIFY(SafeFile::openRegular(path("Z.txt")).isOpen());
        QVERIFY(!MappedFile::map(path("fifo")).has_value());
        const auto mapped = MappedFile::map(path("a/b/deep.txt"));
        QVERIFY(mapped.has_value());
        QCOMPARE(mapped->bytes().toByteArray(), QByteArray("deep"));
    }

    // Sorted by byte value, a folder before its content, hidden entries and their content left out,
    // links listed but never entered.
    void walkOrder()
    {
        QStringList seen;
        QVERIFY(FileTree::walk(
            m_rootFd, {}, [&](const FileTree::Entry &e) { seen.append(QString::fromUtf8(e.relative)); }));
        // Uppercase Z (0x5A) sorts before lowercase a (0x61). Names are compared folder by folder:
        // sorting whole paths would put a.txt before a/b, as the dot (0x2E) is below the slash
        // (0x2F), but here a and its content come first.
        const QStringList expected = {"Z.txt",      "a",     "a/b",         "a/b/deep.txt",
                                      "a/file.txt", "a.txt", "abs-link",    "device-link",
                                      "dir-link",   "fifo",  "inside-link", "rel-escape"};
        QCOMPARE(seen, expected);
    }

    void walkReportsSizesAndKinds()
    {
        FileTree::WalkOptions options;
        options.withSizes = true;
        QHash<QString, FileTree::Entry> entries;
        FileTree::walk(m_rootFd, options,
                       [&](const FileTree::Entry &e) { entries.insert(QString::fromUtf8(e.relative), e); });
        QCOMPARE(entries.value("a/file.txt").size, 6);
        QCOMPARE(entries.value("a").kind, FileTree::Kind::Directory);
        QCOMPARE(entries.value("dir-link").kind, FileTree::Kind::Symlink);
        QCOMPARE(entries.value("fifo").kind, FileTree::Kind::Other);
    }

    void removeRecursivelyNeverFollowsLinks()
    {
        QTemporaryDir dir;
        const QString tree = dir.filePath(QStringLiteral("tree"));
        const QString keep = dir.filePath(QStringLiteral("keep/precious.txt"));
        QVERIFY(TestSupport::writeFile(keep, "precious"));
        QVERIFY(TestSupport::writeFile(tree + QStringLiteral("/sub/locked/file"), "x"));
        // The link names a folder, so a deletion that entered it would take precious.txt along;
        // removing the link itself leaves the folder alone.
        QVERIFY(
            QFile::link(dir.filePath(QStringLiteral("keep")), tree + QStringLiteral("/sub/link-to-keep")));
        // A folder nobody may list or write, as a package can ask unzip to create.
        QCOMPARE(::chmod(QFile::encodeName(tree + QStringLiteral("/sub/locked")).constData(), 0), 0);
        // Mode 0 keeps even the owner from listing sub/locked, so for an ordinary user the removal
        // has to restore access before it can empty the folder.
        QVERIFY(FileTree::removeRecursively(tree));
        QVERIFY(!QFileInfo::exists(tree));
        QCOMPARE(TestSupport::readFile(keep), QByteArray("precious"));
        QVERIFY(FileTree::removeRecursively(tree)); // nothing there is fine
    }
};

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
