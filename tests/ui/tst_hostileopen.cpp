// The hostile SVG and media files (HostileCorpus) name what lies outside the package: a canary file, a
// FIFO, /etc/passwd, /dev/zero. Each is opened in its preview by a probe, this program run again with
// --probe under strace, and no file system call of the probe or of any thread or process it starts may
// name one of them.

#include "HostileCorpus.h"
#include "browser/FileNode.h"
#include "previews/image/ImagePreview.h"
#include "previews/media/MediaFramework.h"
#include "previews/media/MediaPreview.h"
#include "ui/FilePreviewPane.h"

#include <QApplication>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <cstdio>
#include <optional>

// The media framework leaks inside itself: PulseAudio's client state when no sound server answers, and
// GStreamer's and GLib's process-wide state (the probes start it too). None of it is this program's.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libpulse.so\nleak:libglib-2.0.so\nleak:libgstreamer-1.0.so\n";
}

namespace {

const QStringList probedGroups = {QStringLiteral("svg"), QStringLiteral("media")};

// Opens one case of the corpus in `folder` in the preview pane and waits until the preview has its
// result (the image decoded or not; the player's source set and its loading over), at most 30 s. Says
// "classified" and then "result" on its output as it gets there.
int probe(int argc, char **argv)
{
    QApplication app(argc, argv);
    const HostileCorpus::Layout layout(QString::fromLocal8Bit(argv[2]));
    const std::optional<HostileCorpus::Case> found = HostileCorpus::find(QString::fromLocal8Bit(argv[3]));
    if (!found)
        return 2;
    const QString path = layout.package + QLatin1Char('/') + found->relative;
    const auto node =
        std::make_shared<FileNode>(layout.package, found->relative, false, false, QFileInfo(path).size());
    FilePreviewPane pane(node, [](const FileNodePtr &) {});
    pane.resize(800, 600);
    pane.show();

    QEventLoop loop;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    const auto finish = [&loop] {
        std::printf("result\n");
        loop.quit();
    };
    QObject::connect(&pane, &FilePreviewPane::classified, &pane, [&] {
        std::printf("classified\n");
        if (auto *image = qobject_cast<ImagePreview *>(pane.preview())) {
            QObject::connect(image, &ImagePreview::loaded, &loop, finish);
        } else if (auto *media = qobject_cast<MediaPreview *>(pane.preview())) {
            QMediaPlayer *player = media->player();
            const auto check = [player, finish] {
                const QMediaPlayer::MediaStatus status = player->mediaStatus();
                if (player->error() != QMediaPlayer::NoError ||
                    (status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia))
                    finish();
            };
            QObject::connect(player, &QMediaPlayer::mediaStatusChanged, &loop, check);
            QObject::connect(player, &QMediaPlayer::errorOccurred, &loop, check);
            // A source refused before the player ever sees it leaves the player without media.
            QObject::connect(media, &MediaPreview::sourceSet, &loop, [player, finish] {
                if (player->source().isEmpty() && !player->sourceDevice())
                    finish();
            });
        } else {
            finish();
        }
    });
    loop.exec();
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestHostileOpen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (m_strace.isEmpty())
            QSKIP("strace is not installed (scripts/install-deps.sh installs it)");
        QProcess check;
        check.start(m_strace, {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
        QVERIFY(check.waitForFinished(30000));
        if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("strace cannot trace a process here (ptrace refused?): ") +
                             QString::fromLocal8Bit(check.readAllStandardError()).trimmed()));
        QVERIFY(m_dir.isValid());
        // The media framework's plugin registry is built here, once, untraced, and the probes find it up
        // to date: otherwise each probe's framework starts a scanner that loads every plugin, whose
        // libraries read the user list, before any file is opened.
        qputenv("GST_REGISTRY", QFile::encodeName(m_dir.filePath(QStringLiteral("media-registry.bin"))));
        MediaFramework::confine();
        QString error;
        m_layout = HostileCorpus::write(m_dir.path(), &error, probedGroups);
        QVERIFY2(m_layout, qPrintable(error));
    }

    void namesNothingOutsideThePackage_data()
    {
        QTest::addColumn<QString>("name");
        for (const HostileCorpus::Case &one : HostileCorpus::cases())
            if (probedGroups.contains(one.group))
                QTest::newRow(qPrintable(one.name)) << one.name;
    }

    void namesNothingOutsideThePackage()
    {
        QFETCH(QString, name);
        const QString log = m_dir.filePath(name + QStringLiteral(".strace"));
        QProcess run;
        // The leak check cannot run under a tracer; the probe's leaks are not what this test is about.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                               QStringLiteral(":detect_leaks=0"));
        run.setProcessEnvironment(environment);
        run.start(m_strace,
                  {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                   QStringLiteral("trace=%file"), QStringLiteral("-o"), log,
                   QCoreApplication::applicationFilePath(), QStringLiteral("--probe"), m_dir.path(), name});
        QVERIFY2(run.waitForFinished(120000), "the probe did not end within 2 minutes");
        const QByteArray said = run.readAllStandardOutput();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 run.readAllStandardError().right(2000).constData());
        QVERIFY2(said.contains("classified"), "the probe never got to the preview");

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray traced = file.readAll();
        // The trace is worth something only if it shows the file itself being read.
        QVERIFY2(traced.contains(QFile::encodeName(HostileCorpus::find(name)->relative)),
                 "the trace never names the file");
        const QList<QByteArray> lines = traced.split('\n');
        for (const QByteArray &forbidden :
             {QFile::encodeName(m_layout->canary), QFile::encodeName(m_layout->outsideFifo),
              QByteArray("/etc/passwd"), QByteArray("/dev/zero")}) {
            QByteArrayList naming;
            for (const QByteArray &line : lines)
                if (line.contains(forbidden))
                    naming.append(line);
            QVERIFY2(naming.isEmpty(), naming.join('\n').left(2000).constData());
        }
    }

private:
    QString m_strace;
    QTemporaryDir m_dir;
    std::optional<HostileCorpus::Layout> m_layout;
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--probe") == 0)
        return probe(argc, argv);
    QApplication app(argc, argv);
    TestHostileOpen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostileopen.moc"
