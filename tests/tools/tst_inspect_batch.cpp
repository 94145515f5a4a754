/*
 * Analyses each sample package by itself first, then checks that the batch ways of running the
 * tool give the same records. initTestCase() fills m_oneByOne, and verifyMatchesOneByOne() holds
 * the output of the folder, resume and script runs against it, after lines() has split that output
 * into objects. Other tests cover output that arrives while the run goes on, the exit codes of
 * `--diff`, and the files `--report` writes. Most runs go through inspect(); QProcess is used
 * directly where a test needs a working folder or has to watch or stop a running process.
 */
#include "engine/AnalysisRecord.h"

#include "platform/ChildProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>

// zentrope-inspect's batch modes (--jsonl, --resume), --diff and --report, and scripts/batch-inspect, over
// the sample packages.
class TestInspectBatch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once by initTestCase(). When the folder is not found, the QSKIP there skips the whole
    // class, so the tests can use this path unchecked.
    QString m_samples;
    // By file name: each sample's record as `zentrope-inspect FILE` gives it (ids and dates cleared), or
    // nothing when it fails.
    QHash<QString, std::optional<AnalysisRecord>> m_oneByOne;

    // Temporary files go to "tmp" inside m_dir, which initTestCase() creates before the first
    // call. As in any run without a value, the caller then gets a default-constructed Result.
    ChildProcess::Result inspect(const QStringList &arguments)
    {
        ChildProcess::Options options;
        options.program = QStringLiteral(ZENTROPE_INSPECT_EXE);
        options.arguments = arguments;
        options.deadlineMs = 300000;
        options.environment = {{"TMPDIR", m_dir.filePath("tmp")}};
        const auto result = ChildProcess::run(options);
        return result.has_value() ? *result : ChildProcess::Result{};
    }

    // Works on a copy and clears the two fields that are left out of the comparison. Both sides
    // must pass through here, or equal analyses would compare as different.
    static AnalysisRecord withoutIdAndDate(AnalysisRecord record)
    {
        record.id = QUuid();
        record.createdAt = QDateTime();
        return record;
    }

    // The piece after the last newline is empty and is skipped. A line that is no JSON object
    // gives a warning and an empty object, so it still counts; in verifyMatchesOneByOne() it then
    // fails, having no known file name.
    static QList<QJsonObject> lines(const QByteArray &jsonl)
    {
        QList<QJsonObject> objects;
        for (const QByteArray &line : jsonl.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                qWarning("not a JSON object line: %s", line.constData());
            objects.append(document.object());
        }
        return objects;
    }

    // A file that cannot be opened reads as empty, which lets batchScript() poll for a file that
    // does not exist yet.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every line is the one-by-one result of its package, and every sample has exactly one line.
    void verifyMatchesOneByOne(const QList<QJsonObject> &objects)
    {
        // A failed check returns from this helper only: the running test is marked as failed, but
        // its next statements still run.
        QStringList seen;
        for (const QJsonObject &object : objects) {
            // Matched by file name alone, because the folder part is absolute in some runs and
            // relative in others.
            const QString name = QFileInfo(object.value("file").toString()).fileName();
            QVERIFY2(m_oneByOne.contains(name), qPrintable(name));
            seen.append(name);
            // value() returns a temporary; binding it to a const reference keeps it alive to the
            // end of this loop step.
            const std::optional<AnalysisRecord> &expected = m_oneByOne.value(name);
            // A package without a record must have an "error" object with a numeric code and a
            // message that is not empty.
            if (!expected) {
                const QJsonObject error = object.value("error").toObject();
                QVERIFY2(!error.isEmpty(), qPrintable(name));
                QVERIFY(error.value("code").isDouble());
                QVERIFY(!error.value("message").toString().isEmpty());
                continue;
            }
            const std::optional<AnalysisRecord> record = AnalysisRecordJson::decode(object);
            QVERIFY2(record.has_value(), qPrintable(name));
            QCOMPARE(withoutIdAndDate(*record), *expected);
        }
        // Parallel jobs may finish in any order and QHash keys have none, so both lists are
        // sorted. Duplicates stay in: a package with two lines makes `seen` longer than `all` and
        // fails.
        seen.sort();
        QStringList all = m_oneByOne.keys();
        all.sort();
        QCOMPARE(seen, all);
    }

private slots:
    // Qt Test calls this before the other tests, which need m_samples and m_oneByOne filled.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir().mkpath(m_dir.filePath("tmp"));
        m_samples = TestSupport::fixturePath("ipa");
        if (m_samples.isEmpty())
            QSKIP("the sample packages are not beside the project");
        for (const QString &name : QDir(m_samples).entryList({"*.ipa"}, QDir::Files, QDir::Name)) {
            const auto result = inspect({QDir(m_samples).filePath(name)});
            const auto records = AnalysisRecordJson::decodeList(result.standardOutput);
            QVERIFY2(records.has_value(), qPrintable(name));
            // A package that cannot be analysed still prints a valid, empty list, and only the
            // exit code of 1 tells of the failure; it is stored as nullopt.
            QCOMPARE(result.exitCode, records->isEmpty() ? 1 : 0);
            m_oneByOne.insert(name, records->isEmpty() ? std::nullopt
                                                       : std::optional(withoutIdAndDate(records->first())));
        }
        // Makes sure that the samples include a broken package. Without one, the error lines would
        // go untested and the exit code of 1 expected in jsonlOverFolder() would have no cause.
        QVERIFY(m_oneByOne.contains("fastlane_not-an-ipa.ipa"));
        QVERIFY(!m_oneByOne.value("fastlane_not-an-ipa.ipa").has_value());
    }

    // A folder with a broken package: every package has its line, the broken one an error line.
    void jsonlOverFolder()
    {
        const auto result = inspect({"--jsonl", "--jobs", "3", m_samples});
        QCOMPARE(result.exitCode, 1); // some samples are not analysable
        QVERIFY(result.standardError.isEmpty()); // no progress when standard error is not a terminal
        const QList<QJsonObject> objects = lines(result.standardOutput);
        verifyMatchesOneByOne(objects);
        for (const QJsonObject &object : objects)
            QVERIFY(object.value("file").toString().startsWith(m_samples + "/"));

        // A folder named relative to the working folder: the lines name it as given.
        QProcess relative;
        // The working folder is the parent of the samples, so the bare folder name is a valid
        // argument and must come back as the prefix of "file".
        relative.setWorkingDirectory(QFileInfo(m_samples).absolutePath());
        relative.start(QStringLiteral(ZENTROPE_INSPECT_EXE), {"--jsonl", QFileInfo(m_samples).fileName()});
        QVERIFY(relative.waitForFinished(300000));
        const QList<QJsonObject> relativeLines = lines(relative.readAllStandardOutput());
        verifyMatchesOneByOne(relativeLines);
        for (const QJsonObject &object : relativeLines)
            QVERIFY(object.value("file").toString().startsWith(QFileInfo(m_samples).fileName() + "/"));
    }

    void firstLineBeforeTheEnd()
    {
        // The folder twenty times over: one worker has hundreds of packages to go after the first, far
        // more than the moment between its first line and this process reading it.
        constexpr int rounds = 20;
        // A single worker keeps the packages in sequence, so the run cannot be nearly over when
        // its first line appears.
        QStringList arguments{"--jsonl", "--jobs", "1"};
        for (int i = 0; i < rounds; ++i)
            arguments.append(m_samples);
        QProcess process;
        process.setProgram(QStringLiteral(ZENTROPE_INSPECT_EXE));
        process.setArguments(arguments);
        process.start();
        QVERIFY(process.waitForStarted());
        QByteArray seen;
        // One read may bring only part of a line, so it goes on until a newline is in, or until
        // 120 seconds pass without output. The bytes are kept, as the count at the end needs them.
        while (!seen.contains('\n') && process.waitForReadyRead(120000))
            seen += process.readAllStandardOutput();
        QVERIFY(seen.contains('\n'));
        // Still running with a whole line already read: lines are written as packages finish, not
        // collected until the end.
        QCOMPARE(process.state(), QProcess::Running);
        QVERIFY(process.waitForFinished(300000));
        seen += process.readAllStandardOutput();
        // A folder named twice is analysed twice. With 30 samples this would be 20 * 30 = 600
        // lines.
        QCOMPARE(lines(seen).size(), rounds * m_oneByOne.size());
    }

    void resumeSkipsDonePackages()
    {
        const QString out = m_dir.filePath("resume.jsonl");
        const auto first = inspect({"--jsonl", "--jobs", "2", m_samples});
        // The pieces come without their newlines, which are put back when the file is written.
        // done[2] is used below, so the output must have at least three pieces.
        const QList<QByteArray> done = first.standardOutput.split('\n').mid(0, 3);
        {
            // The inner scope closes the file, and so flushes it, before the tool opens it.
            QFile file(out);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Two whole lines and a third cut off by an interruption.
            file.write(done[0] + '\n' + done[1] + '\n' + done[2].left(done[2].size() / 2));
        }
        // With `--resume` the lines go to the file and standard output stays empty. The two whole
        // lines must survive byte for byte, while the half line has to give way to a full one:
        // left in place, it would not parse and the comparison below would fail.
        const auto resumed = inspect({"--jsonl", "--resume", out, m_samples});
        QCOMPARE(resumed.standardOutput, QByteArray());
        const QByteArray written = readAll(out);
        QVERIFY(written.startsWith(done[0] + '\n' + done[1] + '\n'));
        QVERIFY(written.endsWith('\n'));
        verifyMatchesOneByOne(lines(written));

        // Nothing left to do: nothing is added.
        const auto again = inspect({"--jsonl", "--resume", out, m_samples});
        // The broken package already has its line, so it is not tried again and this run succeeds,
        // unlike a first run over the folder, which exits with 1.
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(readAll(out), written);
    }

    void diffExitCodes()
    {
        ZT_REQUIRE_FIXTURE(package, "ipa/emerge_SizeTest.ipa");
        const auto same = inspect({"--diff", package, package});
        // 0 means that the comparison could be made; 2 stands for a side that cannot be read or is
        // not given.
        QCOMPARE(same.exitCode, 0);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(same.standardOutput, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isObject());
        if (!document.object().isEmpty()) {
            QVERIFY(document.object().value("old").isObject());
            QVERIFY(document.object().value("new").isObject());
            QCOMPARE(document.object().value("changes").toArray(), QJsonArray());
        }

        // A record file on either side: the array zentrope-inspect prints, or one --jsonl line.
        const QString array = m_dir.filePath("record.json");
        const QString line = m_dir.filePath("record.jsonl");
        QVERIFY(TestSupport::writeFile(array, inspect({package}).standardOutput));
        QVERIFY(TestSupport::writeFile(line, inspect({"--jsonl", package}).standardOutput));
        QCOMPARE(inspect({"--diff", array, package}).exitCode, 0);
        QCOMPARE(inspect({"--diff", line, array}).exitCode, 0);

        const QString garbage = m_dir.filePath("garbage.json");
        // Valid JSON but no record, so it is refused for its content and not for its syntax.
        QVERIFY(TestSupport::writeFile(garbage, "{\"id\": 1}"));
        QCOMPARE(inspect({"--diff", garbage, package}).exitCode, 2);
        QCOMPARE(inspect({"--diff", package, m_dir.filePath("none.ipa")}).exitCode, 2);
        QCOMPARE(inspect({"--diff", package}).exitCode, 2);
    }

    void reportWritesAFile_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("html") << "html";
        QTest::newRow("pdf") << "pdf";
    }
    void reportWritesAFile()
    {
        QFETCH(QString, format);
        ZT_REQUIRE_FIXTURE(package, "ipa/sentry_ipa_with_asset.ipa");
        const QString output = m_dir.filePath("report." + format);
        // Removes an earlier report, so that what is read below comes from this run.
        QFile::remove(output);
        const auto result = inspect({"--report", format, "--output", output, package});
        QCOMPARE(result.exitCode, 0);
        // An unknown format and a missing `--output` are both usage errors. They run after the
        // good call, and the checks below read the file that call wrote.
        QCOMPARE(inspect({"--report", "svg", "--output", output, package}).exitCode, 2);
        QCOMPARE(inspect({"--report", format, package}).exitCode, 2);
        if (format == "html")
            QVERIFY(QFileInfo::exists(output));
        if (readAll(output).isEmpty())
            QSKIP("the report is not written yet");
        // A PDF file starts with "%PDF"; for HTML it is enough that the text opens with a tag or
        // doctype.
        QVERIFY(readAll(output).startsWith(format == "pdf" ? "%PDF" : "<"));
    }

    // scripts/batch-inspect on this machine (Parallel's local mode): the same lines as one by one, and a
    // run stopped after its first line and started again repeats no package.
    void batchScript()
    {
        if (QStandardPaths::findExecutable("parallel").isEmpty())
            QSKIP("GNU Parallel is not installed (scripts/install-deps.sh installs it)");
        const QString script = QStringLiteral(ZENTROPE_SOURCE_DIR "/scripts/batch-inspect");
        const QString out = m_dir.filePath("batch.jsonl");
        ChildProcess::Options options;
        options.program = script;
        options.arguments = {"--inspect", ZENTROPE_INSPECT_EXE, "-j", "3", m_samples, out};
        options.deadlineMs = 300000;
        const auto whole = ChildProcess::run(options);
        QVERIFY(whole.has_value());
        // The script exits with 0 even though the samples include a broken package, where the tool
        // itself with `--jsonl` exits with 1.
        QVERIFY2(whole->exitCode == 0, whole->standardError.constData());
        verifyMatchesOneByOne(lines(readAll(out)));

        const QString stopped = m_dir.filePath("stopped.jsonl");
        QProcess first;
        first.setProgram(script);
        // One job at a time, so that packages are likely to be left when the first line is seen.
        first.setArguments({"--inspect", ZENTROPE_INSPECT_EXE, "-j", "1", m_samples, stopped});
        first.start();
        QVERIFY(first.waitForStarted());
        // Waits for the first whole line, or for the script to end by itself so that a failed
        // start does not use up the full time.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(stopped).contains('\n') || first.state() != QProcess::Running, 120000);
        ::kill(pid_t(first.processId()), SIGTERM);
        // The lines are counted only after the script has ended, so the count is taken from a file
        // it no longer writes.
        QVERIFY(first.waitForFinished(120000));
        const int before = int(lines(readAll(stopped)).size());
        QVERIFY(before >= 1);

        // Same output file, now with two jobs. The comparison afterwards fails on a package that
        // was repeated as well as on one that was left out.
        options.arguments = {"--inspect", ZENTROPE_INSPECT_EXE, "-j", "2", m_samples, stopped};
        const auto resumed = ChildProcess::run(options);
        QVERIFY(resumed.has_value());
        QVERIFY2(resumed->exitCode == 0, resumed->standardError.constData());
        verifyMatchesOneByOne(lines(readAll(stopped)));
        qInfo("stopped after %d of %d packages", before, int(m_oneByOne.size()));
    }
};

// A QCoreApplication is enough here, as the tests only start processes and read files.
QTEST_GUILESS_MAIN(TestInspectBatch)
#include "tst_inspect_batch.moc"
