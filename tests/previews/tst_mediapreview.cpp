/*
 * Runs MediaPreview on a generated tone, sample clips and files whose bytes do not fit their
 * names, and checks player, transport bar and picture against each other. The preview tests write
 * their bytes into one shared temporary directory, then wait for a media status or a signal before
 * they look. Two rules run through them: loading shows a file but leaves it stopped until the play
 * button is clicked, and a file refused by its name or content leaves the player without a source.
 * The remaining tests cover the time text and the removal of framework elements.
 */
#include "previews/media/MediaFramework.h"
#include "previews/media/MediaPreview.h"
#include "previews/media/MediaTransportBar.h"
#include "previews/media/VideoFrameView.h"

#include "TestSupport.h"

#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtEndian>
#include <QtTest/QtTest>

#include <cmath>

// The media framework leaks inside itself: PulseAudio's client state when no sound server answers, and
// GStreamer's and GLib's process-wide state. None of it is this program's; LeakSanitizer is told so.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by name, hence the C linkage. Each line hides the leaks
    // whose call stack passes through the named library, so a leak made in a callback from one of
    // them is hidden as well.
    return "leak:libpulse.so\nleak:libglib-2.0.so\nleak:libgstreamer-1.0.so\n";
}

namespace {

// One second of a 440 Hz tone: 8 kHz, mono, 16-bit PCM in a WAV file.
QByteArray tone()
{
    constexpr int rate = 8000;
    // May stay uninitialised because the loop fills it completely: 8000 samples of 2 bytes make
    // 16000 bytes.
    QByteArray samples(rate * 2, Qt::Uninitialized);
    // WAV samples are little-endian whatever the host is. The peak of 8000 stays well inside the
    // 16-bit range, and the product is a double before it is divided, so no fraction is lost.
    for (int i = 0; i < rate; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / rate)), samples.data() + 2 * i);
    QByteArray header(44, '\0');
    char *h = header.data();
    memcpy(h, "RIFF", 4);
    // Counts what follows the first 8 bytes: 36 + 16000 = 16036 for a file of 16044 bytes.
    qToLittleEndian<quint32>(36 + samples.size(), h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(1, h + 22);
    qToLittleEndian<quint32>(rate, h + 24);
    // The byte rate must agree with the fields around it: 8000 samples × 1 channel × 2 bytes =
    // 16000 a second, with 2 bytes a block and 16 bits a sample.
    qToLittleEndian<quint32>(rate * 2, h + 28);
    qToLittleEndian<quint16>(2, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(samples.size()), h + 40);
    return header + samples;
}

} // namespace

class TestMediaPreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void timeText_data();
    void timeText();
    void audioPlaysOnlyFromTheTransportBar();
    void leavingThePreviewStopsTheSound();
    void cafAudioPlays_data();
    void cafAudioPlays();
    void videoShowsItsFirstFrameWithoutPlaying();
    void unplayableFileShowsThePlayersWords();
    void onlyMatchingContainersReachThePlayer_data();
    void onlyMatchingContainersReachThePlayer();
    void fetchingElementsAreGone();

private:
    PackageFile place(const QString &name, const QByteArray &bytes);
    // Lives as long as the test object and takes the placed files with it when it goes.
    QTemporaryDir m_dir;
};

// The same name means the same path: tone.wav is a tone in one test and plain words in another.
// That works because each preview is gone before the next test writes.
PackageFile TestMediaPreview::place(const QString &name, const QByteArray &bytes)
{
    TestSupport::writeFile(m_dir.filePath(name), bytes);
    return {m_dir.path(), name};
}

void TestMediaPreview::initTestCase()
{
    // A failure here keeps the test functions from running, so they need not check the directory
    // themselves.
    QVERIFY(m_dir.isValid());
}

void TestMediaPreview::timeText_data()
{
    // The values streamed into a row must have exactly the column's type, hence the qint64 casts
    // on plain numbers.
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<bool>("tenths");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << qint64(0) << false << "0:00";
    // Without tenths the time is cut, not rounded: 999 ms is still 0:00, and 61500 ms is 1:01.
    QTest::newRow("under a second") << qint64(999) << false << "0:00";
    QTest::newRow("a minute and a bit") << qint64(61500) << false << "1:01";
    // 3662000 ms is 1 hour, 1 minute and 2 seconds; once hours appear, the minutes take two
    // digits.
    QTest::newRow("an hour") << qint64(3600000 + 62000) << false << "1:01:02";
    // A negative length reads as zero instead of putting a minus sign on the bar.
    QTest::newRow("unknown") << qint64(-1) << false << "0:00";
    QTest::newRow("a short sound, in tenths") << qint64(596) << true << "0:00.6";
    QTest::newRow("a click") << qint64(257) << true << "0:00.3";
    // With tenths the time is rounded: 960 ms is 9.6 tenths, so 10, and the carry must reach the
    // seconds to avoid "0:00.10".
    QTest::newRow("tenths round up to the next second") << qint64(960) << true << "0:01.0";
    QTest::newRow("start, in tenths") << qint64(0) << true << "0:00.0";
}

void TestMediaPreview::timeText()
{
    QFETCH(qint64, milliseconds);
    QFETCH(bool, tenths);
    QFETCH(QString, text);
    QCOMPARE(MediaTransportBar::timeText(milliseconds, tenths), text);
}

void TestMediaPreview::audioPlaysOnlyFromTheTransportBar()
{
    MediaPreview preview(place("tone.wav", tone()));
    preview.resize(500, 300);
    preview.show();
    QMediaPlayer *player = preview.player();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::LoadedMedia, 30000);
    // Loaded, and still silent.
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(!player->hasVideo());
    MediaTransportBar *bar = preview.transportBar();
    QVERIFY(!bar->fullScreenButton()->isVisible());
    // 8000 samples at 8000 a second last one second, which is long enough to be shown without
    // tenths.
    QTRY_COMPARE(bar->totalLabel()->text(), QStringLiteral("0:01"));

    bar->playButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 30000);
    // The tooltip names what the next click does, not the present state.
    QCOMPARE(bar->playButton()->toolTip(), QStringLiteral("Pause"));
    // Without a sound device the pipeline runs on its own clock, so the position moves either way.
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(bar->positionSlider()->value() > 0, 30000);

    bar->playButton()->click();
    QTRY_COMPARE(player->playbackState(), QMediaPlayer::PausedState);
    QCOMPARE(bar->playButton()->toolTip(), QStringLiteral("Play"));

    bar->muteButton()->click();
    QVERIFY(preview.audioOutput()->isMuted());
    bar->volumeSlider()->setValue(25);
    // The slider's 25 stands for a quarter; a float holds 0.25 exactly, so the comparison needs no
    // allowance.
    QCOMPARE(preview.audioOutput()->volume(), 0.25f);
}

void TestMediaPreview::leavingThePreviewStopsTheSound()
{
    // On the heap, so that the delete below is the very moment under test.
    auto *preview = new MediaPreview(place("leave.wav", tone()));
    // Turns null when the player is destroyed, which a plain pointer could not show.
    QPointer<QMediaPlayer> player = preview->player();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::LoadedMedia, 30000);
    preview->transportBar()->playButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 30000);
    // Created once the sound is playing, so it records only later changes. It keeps them after the
    // player is gone.
    QSignalSpy stopped(player.data(), &QMediaPlayer::playbackStateChanged);
    delete preview;
    // Stopped and gone at once, not at some later turn of the event loop.
    QVERIFY(player.isNull());
    QVERIFY(!stopped.isEmpty());
    // The stop must be announced before the player is destroyed; a player merely deleted would
    // leave no such record.
    QCOMPARE(stopped.last().first().value<QMediaPlayer::PlaybackState>(), QMediaPlayer::StoppedState);
}

void TestMediaPreview::cafAudioPlays_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("big-endian PCM") << "audio/cordova-sound_beep.caf";
    QTest::newRow("Apple Lossless") << "audio/colormaniac_click.caf";
    QTest::newRow("AAC in MP4") << "audio/mutagen_has-tags.m4a";
}

void TestMediaPreview::cafAudioPlays()
{
    QFETCH(QString, path);
    ZT_REQUIRE_FIXTURE(file, path);
    // Copied under its own file name, since the ending takes part in deciding whether the content
    // is accepted.
    MediaPreview preview(place(QFileInfo(file).fileName(), TestSupport::readFile(file)));
    QMediaPlayer *player = preview.player();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::LoadedMedia, 30000);
    QVERIFY(player->hasAudio());
    QVERIFY(player->duration() > 0);
    // The converted stream carries its length; a clip of under a second does not read 0:00.
    const QString total = preview.transportBar()->totalLabel()->text();
    // The bar and this test share the tenthsBelow limit: a clip of 257 ms must read 0:00.3.
    QCOMPARE(total, MediaTransportBar::timeText(player->duration(),
                                                player->duration() < MediaTransportBar::tenthsBelow));
    QVERIFY2(total != QStringLiteral("0:00") && total != QStringLiteral("0:00.0"), qPrintable(total));
    QSignalSpy ended(player, &QMediaPlayer::mediaStatusChanged);
    preview.transportBar()->playButton()->click();
    // A very short clip may be over before the poll sees its position move, so reaching the end
    // counts as well. The error check below then rules out an end brought about by a failure.
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0 || player->mediaStatus() == QMediaPlayer::EndOfMedia,
                             30000);
    QCOMPARE(player->error(), QMediaPlayer::NoError);
}

void TestMediaPreview::videoShowsItsFirstFrameWithoutPlaying()
{
    ZT_REQUIRE_FIXTURE(file, "video/stmovingimages_test.mov");
    MediaPreview preview(place("clip.mov", TestSupport::readFile(file)));
    preview.resize(640, 420);
    preview.show();
    // Connected before the event loop runs again, so a frame delivered through the loop is not
    // missed.
    QSignalSpy frame(&preview, &MediaPreview::frameShown);
    QVERIFY(frame.wait(30000));
    // Together with position 0 this shows that the picture comes from loading, not from a playback
    // that was started and halted.
    QCOMPARE(preview.player()->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(preview.player()->position(), 0);
    QVERIFY(preview.videoView()->isVisible());
    // The picture keeps the clip's own size rather than the 640×420 given to the preview.
    QCOMPARE(preview.videoView()->frame().size(), QSize(600, 300));
    QVERIFY(preview.transportBar()->fullScreenButton()->isVisible());

    // Played from the bar, the pictures move on.
    const QImage first = preview.videoView()->frame();
    preview.transportBar()->playButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(preview.player()->position() > 0, 30000);
    // Compares pixels, not identity. It waits apart from the position, which can move before a
    // different picture arrives.
    QTRY_VERIFY_WITH_TIMEOUT(preview.videoView()->frame() != first, 30000);

    preview.transportBar()->fullScreenButton()->click();
    QVERIFY(preview.isFullScreen());
    // The same button leads back out, and it is the preview itself that goes full screen.
    preview.transportBar()->fullScreenButton()->click();
    QVERIFY(!preview.isFullScreen());
}

// The first box gives its length as 0x14, the 20 bytes passed to QByteArray; the length is spelled
// out because the literal contains zero bytes. It is split after \x14 because the "f" of "ftyp"
// would otherwise be read as one more hex digit. The filler behind it is what the player fails on.
void TestMediaPreview::unplayableFileShowsThePlayersWords()
{
    // An MP4 by its first box, broken after it: the player itself gives up.
    MediaPreview preview(place("broken.mp4", QByteArray("\0\0\0\x14"
                                                        "ftypisom\0\0\0\0isom",
                                                        20) +
                                                 QByteArray("this is no movie at all").repeated(50)));
    preview.resize(500, 300);
    preview.show();
    // The play button going disabled is the sign that the player has given up; the error text is
    // looked up only after that.
    QTRY_VERIFY_WITH_TIMEOUT(!preview.transportBar()->playButton()->isEnabled(), 30000);
    const QLabel *message = nullptr;
    for (const QLabel *label : preview.findChildren<QLabel *>())
        if (label->isVisible() && label->text() == preview.player()->errorString())
            message = label;
    QVERIFY(message);
    // Needed because an empty error string would match any visible label without text.
    QVERIFY(!message->text().isEmpty());
}

// A file whose bytes are not the container its name says never reaches a player: a manifest or playlist
// named like a movie would make the framework fetch what it names.
void TestMediaPreview::onlyMatchingContainersReachThePlayer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("DASH manifest named .mp4")
        << "movie.mp4"
        << QByteArray(
               "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"><Period><AdaptationSet>"
               "<Representation><BaseURL>file:///etc/passwd</BaseURL></Representation></AdaptationSet>"
               "</Period></MPD>");
    QTest::newRow("HLS playlist named .mp3")
        << "song.mp3" << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:///dev/zero\n");
    QTest::newRow("SDP named .m4a") << "voice.m4a" << QByteArray("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\n");
    QTest::newRow("text named .wav") << "tone.wav" << QByteArray("just some words, no RIFF at all");
    // Refused for its name, whereas the rows above carry names that are played and fail by their
    // content.
    QTest::newRow("a name the previews do not play") << "clip.mkv" << QByteArray("\x1a\x45\xdf\xa3", 4);
}

void TestMediaPreview::onlyMatchingContainersReachThePlayer()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    MediaPreview preview(place(name, bytes));
    preview.resize(500, 300);
    preview.show();
    QSignalSpy set(&preview, &MediaPreview::sourceSet);
    // sourceSet marks the end of the decision, and it comes for a refused file too.
    QVERIFY(set.wait(30000));
    QVERIFY(!preview.transportBar()->playButton()->isEnabled());
    // A player can be fed by URL or by device, so both must be empty to show that nothing reached
    // it.
    QVERIFY(preview.player()->source().isEmpty());
    QVERIFY(!preview.player()->sourceDevice());
    bool said = false;
    for (const QLabel *label : preview.findChildren<QLabel *>())
        said = said || (label->isVisible() && label->text().contains(QStringLiteral("not played")));
    // Tells a refusal by the preview from an error of the player, whose own words are shown for
    // broken.mp4.
    QVERIFY(said);
}

void TestMediaPreview::fetchingElementsAreGone()
{
    // Works on the framework's registry, which belongs to the whole process, so the removal
    // outlasts this test.
    const QStringList removed = MediaFramework::confine();
    for (const char *name : {"filesrc", "souphttpsrc", "dashdemux", "hlsdemux", "mssdemux"})
        QVERIFY2(removed.contains(QLatin1String(name)), name);
    // A second call has nothing left to remove, yet it must return the first list and not an empty
    // one.
    QCOMPARE(MediaFramework::confine(), removed); // once is enough
}

// Supplies main() with an application object. The include after it brings in the generated code
// that a Q_OBJECT class declared in a .cpp file needs.
QTEST_MAIN(TestMediaPreview)
#include "tst_mediapreview.moc"
