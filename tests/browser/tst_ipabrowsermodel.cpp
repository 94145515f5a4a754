/*
 * Drives an IPABrowserModel through its public calls and checks the state, rows, open folders,
 * selection and signals that result. Tests build a record either from a zipped package or from a
 * ready-made folder, hand it to load and wait, since loading goes on in the background and ends
 * through the event loop. After that, selection, toggling and filtering take effect at once and
 * are checked without waiting. The tests share one scratch directory, and records get a fresh UUID
 * to keep them apart.
 */
#include "browser/IPABrowserModel.h"
#include "browser/IPAExtractor.h"

#include "TestSupport.h"
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest/QtTest>

#include <memory>

namespace {

// Turns rows into text with two spaces per depth, so one comparison covers order, nesting and ids:
// a row of depth 2 starts with four spaces.
QStringList rowTexts(const QList<IPABrowserModel::Row> &rows)
{
    QStringList texts;
    for (const IPABrowserModel::Row &row : rows)
        texts.append(QString(row.depth * 2, u' ') + row.node->id());
    return texts;
}

} // namespace

class TestIPABrowserModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    // Models built on this same path look in the same place, which lets one test use a second
    // model to see what the first left on disk.
    QString workDir() const { return m_scratch.filePath(QStringLiteral("work")); }

    AnalysisRecord packageRecord(const ZipWriter &zip) const
    {
        AnalysisRecord r;
        r.id = QUuid::createUuid();
        r.ipaPath = m_scratch.filePath(r.id.toString(QUuid::WithoutBraces) + QStringLiteral(".ipa"));
        zip.writeTo(r.ipaPath);
        return r;
    }

    // A completed browse folder made by hand: the model builds its tree without running unzip.
    AnalysisRecord folderRecord(const QStringList &files) const
    {
        AnalysisRecord r;
        r.id = QUuid::createUuid();
        // No test creates this file, so a model that becomes ready from such a record can only
        // have used the folder.
        r.ipaPath = m_scratch.filePath(QStringLiteral("never-there.ipa"));
        const QString folder = IPAExtractor::browseFolder(workDir(), r);
        QDir().mkpath(folder);
        for (const QString &file : files) {
            // A trailing slash asks for an empty folder; other names become files of one byte.
            if (file.endsWith(u'/'))
                QDir().mkpath(folder + u'/' + file);
            else
                TestSupport::writeFile(folder + u'/' + file, QByteArray(1, 'x'));
        }
        // The marker is written last, after the contents it vouches for. It must not show up as a
        // row: a folder made from "B-only" is expected to list just that.
        TestSupport::writeFile(folder + QStringLiteral("/.ipa-quorval-complete"), QByteArray());
        return r;
    }

    // Runs the event loop while waiting, so the background result can arrive. True means only that
    // loading is over, whether ready or failed, so callers check the state too. After 60 seconds
    // it gives up and returns false.
    static bool waitUntilSettled(IPABrowserModel &model)
    {
        return QTest::qWaitFor([&] { return model.state() != IPABrowserModel::State::loading; }, 60000);
    }

    // Has no entries for folders, so the tree must derive them from the file paths.
    static ZipWriter demo()
    {
        ZipWriter zip;
        zip.addFile(QStringLiteral("Payload/Demo.app/Info.plist"), "<plist/>");
        zip.addFile(QStringLiteral("Payload/Demo.app/en.lproj/InfoPlist.strings"), "\"a\" = \"b\";");
        zip.addFile(QStringLiteral("Payload/Demo.app/Demo"), "binary");
        zip.addFile(QStringLiteral("Payload/Demo.app/Frameworks/Kit.framework/Kit"), "kit");
        zip.addFile(QStringLiteral("iTunesMetadata.plist"), "meta");
        return zip;
    }

private slots:
    void opensWithTheBundleSelected()
    {
        IPABrowserModel model(workDir());
        QCOMPARE(model.state(), IPABrowserModel::State::idle);
        QVERIFY(model.rows().isEmpty());
        // Attached before load so that it catches both changes: idle to loading, then loading to
        // ready.
        QSignalSpy states(&model, &IPABrowserModel::stateChanged);
        const AnalysisRecord record = packageRecord(demo());
        model.load(record);
        QCOMPARE(model.state(), IPABrowserModel::State::loading);
        QVERIFY(waitUntilSettled(model));
        QCOMPARE(model.state(), IPABrowserModel::State::ready);
        QCOMPARE(states.size(), 2);
        QCOMPARE(model.selection(), std::optional<QString>(QStringLiteral("Payload/Demo.app")));
        QCOMPARE(model.selectedNode()->name(), QStringLiteral("Demo.app"));
        QCOMPARE(model.expanded(), (QSet<QString>{"Payload", "Payload/Demo.app"}));
        // Folders come before files at each level, so Frameworks precedes Demo. The contents of
        // en.lproj and Frameworks are missing because those two start closed.
        QCOMPARE(rowTexts(model.rows()),
                 (QStringList{"Payload", "  Payload/Demo.app", "    Payload/Demo.app/en.lproj",
                              "    Payload/Demo.app/Frameworks", "    Payload/Demo.app/Demo",
                              "    Payload/Demo.app/Info.plist", "iTunesMetadata.plist"}));
        QCOMPARE(model.node(QString()), model.root());
        // Lookup by id also reaches entries inside closed folders. The size is the three bytes of
        // "kit".
        QCOMPARE(model.node(QStringLiteral("Payload/Demo.app/Frameworks/Kit.framework/Kit"))->size(), 3);
        QVERIFY(!model.node(QStringLiteral("nowhere")));

        // The same record again changes nothing and unpacks nothing (the IPA is gone by now).
        QVERIFY(QFile::remove(record.ipaPath));
        // Set before the repeated load so that a reset would show as a lost filter.
        model.setFilter(QStringLiteral("Kit"));
        model.load(record);
        QCOMPARE(model.state(), IPABrowserModel::State::ready);
        QCOMPARE(model.filter(), QStringLiteral("Kit"));
        QCOMPARE(states.size(), 2);

        // The tree came from the archive and nothing was unpacked: another model for the same record,
        // now that the IPA is gone, says so.
        IPABrowserModel second(workDir());
        second.load(record);
        QVERIFY(waitUntilSettled(second));
        QCOMPARE(second.state(), IPABrowserModel::State::failed);
        QCOMPARE(second.failure(),
                 QStringLiteral("The IPA is no longer in the cache. Analyze the app again to "
                                "browse its files."));
    }

    void openingRules_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expanded");
        QTest::addColumn<QString>("selection");
        // The match on Payload is case-sensitive, and an app elsewhere does not count. The null
        // QString stands for no selection.
        QTest::newRow("no Payload") << QStringList{"payload/A.app/x", "Other/B.app/y"} << QStringList()
                                    << QString();
        // Payload opens even without an app in it; the upper-case suffix .APP is not taken for
        // one.
        QTest::newRow("Payload without app")
            << QStringList{"Payload/readme", "Payload/App.APP/x"} << QStringList{"Payload"} << QString();
        // A.app wins by sort order although b.app is created first, and an empty bundle folder is
        // enough.
        QTest::newRow("first app in order")
            << QStringList{"Payload/b.app/", "Payload/A.app/", "Payload/a.txt"}
            << QStringList{"Payload", "Payload/A.app"} << "Payload/A.app";
    }

    void openingRules()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, expanded);
        QFETCH(QString, selection);
        IPABrowserModel model(workDir());
        model.load(folderRecord(files));
        QVERIFY(waitUntilSettled(model));
        QCOMPARE(model.expanded(), QSet<QString>(expanded.cbegin(), expanded.cend()));
        QCOMPARE(model.selection().value_or(QString()), selection);
    }

    void failureStays()
    {
        IPABrowserModel model(workDir());
        AnalysisRecord record;
        record.id = QUuid::createUuid();
        record.ipaPath = m_scratch.filePath(QStringLiteral("missing.ipa"));
        model.load(record);
        QVERIFY(waitUntilSettled(model));
        QCOMPARE(model.state(), IPABrowserModel::State::failed);
        QCOMPARE(
            model.failure(),
            QStringLiteral("The IPA is no longer in the cache. Analyze the app again to browse its files."));
        QVERIFY(model.rows().isEmpty());

        // The package appears, but the failed state stays until another record is loaded.
        QVERIFY(demo().writeTo(record.ipaPath));
        model.load(record);
        // Checked without waiting: a new attempt would show as loading straight after the call.
        QCOMPARE(model.state(), IPABrowserModel::State::failed);
    }

    void laterRecordWins()
    {
        IPABrowserModel model(workDir());
        const AnalysisRecord a = packageRecord(demo());
        const AnalysisRecord b = folderRecord({QStringLiteral("B-only")});
        // Both loads are started before any event is processed, so the model must tell the two
        // results apart. The trees share no row, so the wrong winner would show.
        model.load(a);
        model.load(b);
        QVERIFY(waitUntilSettled(model));
        // Let A's build finish and deliver whatever it delivers.
        IPABrowserModel::waitForLoading();
        // Results reach the model through the event loop, so a late one from the first record gets
        // its chance here, before the rows are checked.
        QCoreApplication::processEvents();
        QCOMPARE(rowTexts(model.rows()), QStringList{"B-only"});
        // A's tree was read from its archive: nothing of it was written.
        QVERIFY(!QFileInfo::exists(IPAExtractor::browseFolder(workDir(), a)));
    }

    void filter()
    {
        IPABrowserModel model(workDir());
        model.load(folderRecord({"Payload/Demo.app/Info.plist", "Payload/Demo.app/en.lproj/InfoPlist.strings",
                                 "Payload/Demo.app/Information/", "Payload/Demo.app/Icon10.png",
                                 "Payload/Demo.app/Icon2.png", "Payload/Demo.app/x/icon.png"}));
        QVERIFY(waitUntilSettled(model));
        const QStringList tree = rowTexts(model.rows());

        QSignalSpy filters(&model, &IPABrowserModel::filterChanged);
        model.setFilter(QStringLiteral(" \t "));
        QCOMPARE(rowTexts(model.rows()), tree);
        model.setFilter(QStringLiteral(" \t "));
        // The first blank filter is a change of text and is signalled though the rows stay the
        // same; repeating it is not.
        QCOMPARE(filters.size(), 1);

        // Names only, trimmed, case-insensitive; folders too; sorted by path, depth 0.
        model.setFilter(QStringLiteral("  info\t"));
        // Unlike in the tree, folders do not come first here: Information follows Info.plist.
        QCOMPARE(rowTexts(model.rows()),
                 (QStringList{"Payload/Demo.app/en.lproj/InfoPlist.strings", "Payload/Demo.app/Info.plist",
                              "Payload/Demo.app/Information"}));
        model.setFilter(QStringLiteral("ICON"));
        // Numbers in names sort by value, so Icon2 precedes Icon10.
        QCOMPARE(rowTexts(model.rows()),
                 (QStringList{"Payload/Demo.app/Icon2.png", "Payload/Demo.app/Icon10.png",
                              "Payload/Demo.app/x/icon.png"}));
        // The root's name never matches.
        model.setFilter(QStringLiteral("browse-"));
        QVERIFY(model.rows().isEmpty());
        // A newline is not trimmed: it is part of the text looked for.
        model.setFilter(QStringLiteral("info\n"));
        // If the newline were trimmed, the three rows for "info" would be back.
        QVERIFY(model.rows().isEmpty());
    }

    void filterCap()
    {
        QStringList files;
        // 5000 is 7 * 714 + 2, so d0 and d1 get 715 files and the other five folders 714.
        for (int i = 0; i < 5000; ++i)
            files.append(QStringLiteral("d%1/f%2").arg(i % 7).arg(i));
        IPABrowserModel model(workDir());
        model.load(folderRecord(files));
        QVERIFY(waitUntilSettled(model));
        model.setFilter(QStringLiteral("f"));
        const QList<IPABrowserModel::Row> rows = model.rows();
        QCOMPARE(rows.size(), IPABrowserModel::maxFilterRows);
        // The first 2000 in path order: all of d0 (715 files), d1 (715), then the start of d2.
        QCOMPARE(rows.first().node->id(), QStringLiteral("d0/f0"));
        // Plain text order would put f1001 here; by value, the next multiple of 7 is f7.
        QCOMPARE(rows[1].node->id(), QStringLiteral("d0/f7"));
        // d0 and d1 fill 1430 rows, which leaves 570 for d2.
        QCOMPARE(rows.last().node->id().section(u'/', 0, 0), QStringLiteral("d2"));
        model.setFilter(QStringLiteral("d"));
        // The files have d in their paths but not in their names, so only the seven folders match.
        QCOMPARE(rowTexts(model.rows()), (QStringList{"d0", "d1", "d2", "d3", "d4", "d5", "d6"}));
    }

    void gestures()
    {
        IPABrowserModel model(workDir());
        model.load(folderRecord({"a/b/c/deep.txt", "a/b/side/", "top.txt"}));
        QVERIFY(waitUntilSettled(model));
        QCOMPARE(rowTexts(model.rows()), (QStringList{"a", "top.txt"}));
        QSignalSpy expandedSpy(&model, &IPABrowserModel::expandedChanged);

        // setExpanded with nothing selected or a file selected changes nothing.
        model.setExpanded(true);
        model.setSelection(QStringLiteral("top.txt"));
        model.setExpanded(true);
        model.toggle(*model.node(QStringLiteral("top.txt")));
        QCOMPARE(expandedSpy.size(), 0);

        model.setSelection(QStringLiteral("a"));
        model.setExpanded(true);
        model.setExpanded(true);
        // The second call finds the folder already open and sends no signal.
        QCOMPARE(expandedSpy.size(), 1);
        model.toggle(*model.node(QStringLiteral("a/b")));
        // An empty folder can be opened too: it adds no rows but joins the expanded set, as the
        // check after reveal shows.
        model.toggle(*model.node(QStringLiteral("a/b/side")));
        QCOMPARE(rowTexts(model.rows()), (QStringList{"a", "  a/b", "    a/b/c", "    a/b/side", "top.txt"}));

        // Closing a folder keeps what is open inside it.
        model.setExpanded(false);
        QCOMPARE(rowTexts(model.rows()), (QStringList{"a", "top.txt"}));
        model.toggle(*model.node(QStringLiteral("a")));
        QCOMPARE(rowTexts(model.rows()), (QStringList{"a", "  a/b", "    a/b/c", "    a/b/side", "top.txt"}));

        // Closed again so that reveal has to reopen it.
        model.toggle(*model.node(QStringLiteral("a")));
        model.setFilter(QStringLiteral("deep"));
        model.reveal(*model.node(QStringLiteral("a/b/c/deep.txt")));
        QCOMPARE(model.filter(), QString());
        QCOMPARE(model.selection(), std::optional<QString>(QStringLiteral("a/b/c/deep.txt")));
        // Reveal opened a and a/b/c; a/b and a/b/side were still open from before. The file itself
        // is not in the set.
        QCOMPARE(model.expanded(), (QSet<QString>{"a", "a/b", "a/b/c", "a/b/side"}));
        QCOMPARE(rowTexts(model.rows()),
                 (QStringList{"a", "  a/b", "    a/b/c", "      a/b/c/deep.txt", "    a/b/side", "top.txt"}));

        // Unknown ids are harmless.
        model.setSelection(QStringLiteral("gone"));
        QVERIFY(!model.selectedNode());
        // The selection now names no node, so this call has nothing to open and must simply
        // return.
        model.setExpanded(true);
    }

    // A model that goes away while unzip runs ends it; the unfinished folder is deleted and the result
    // goes nowhere.
    void destroyedWhileUnpacking()
    {
        ZipWriter big;
        // Forty chunks of 1 MiB make it likely that loading is still running when the model is
        // destroyed.
        for (int i = 0; i < 40; ++i)
            big.addFile(QStringLiteral("Payload/Big.app/chunk%1").arg(i),
                        QByteArray(1 << 20, char('a' + i % 26)));
        const AnalysisRecord record = packageRecord(big);
        auto model = std::make_unique<IPABrowserModel>(workDir());
        model->load(record);
        model.reset();
        // Static, so it can be called with no model left. The folder may only be checked once the
        // background work has ended.
        IPABrowserModel::waitForLoading();
        QCoreApplication::processEvents();
        QVERIFY(!QFileInfo::exists(IPAExtractor::browseFolder(workDir(), record)));
    }
};

// The tests need an event loop but no windows, so a QCoreApplication is enough. The moc include
// below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestIPABrowserModel)
#include "tst_ipabrowsermodel.moc"
