/*
 * Builds small CAF files in memory and checks that CafAudio turns them into WAV or MP4 bytes, or
 * refuses them. The helpers work in layers: be() writes big-endian numbers, chunk() frames a body,
 * desc(), data() and pakt() fill the bodies, and caf() puts the file header in front. The tests
 * hand the result to CafAudio::toPlayable() and read the output back with le16(), le32() and
 * sample() for WAV, or with box() for MP4. One test uses real fixture files instead.
 */
#include "formats/CafAudio.h"

#include "TestSupport.h"

#include <QtEndian>
#include <QtTest/QtTest>

#include <bit>

namespace {

// Writes the low count bytes of value, highest first, so be(1024, 4) gives 00 00 04 00 and higher
// bytes are dropped without notice. The count must not exceed 8, as a larger one would shift by 64
// bits or more.
QByteArray be(quint64 value, int count)
{
    QByteArray out;
    for (int i = count - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

// The type must have at least four characters, since exactly four are copied. The 8-byte size
// counts the body alone and leaves out the 12 bytes of type and size.
QByteArray chunk(const char *type, const QByteArray &body)
{
    return QByteArray(type, 4) + be(quint64(body.size()), 8) + body;
}

// The fields add up to a 32-byte body. The rate goes in as the bit pattern of the double, not as a
// rounded integer, and short format names need their padding space, as in "aac ".
QByteArray desc(double rate, const char *format, quint32 flags, quint32 bytesPerPacket,
                quint32 framesPerPacket, quint32 channels, quint32 bits)
{
    return chunk("desc", be(std::bit_cast<quint64>(rate), 8) + QByteArray(format, 4) + be(flags, 4) +
                             be(bytesPerPacket, 4) + be(framesPerPacket, 4) + be(channels, 4) + be(bits, 4));
}

// The edit count is part of the chunk body, so data("ab") declares a size of 6, not 2.
QByteArray data(const QByteArray &audio)
{
    return chunk("data", be(0, 4) + audio); // edit count, then the audio
}

QByteArray caf(const QByteArray &chunks)
{
    // The explicit length is needed because the header contains zero bytes, at which a plain C
    // string would end.
    return QByteArray("caff\x00\x01\x00\x00", 8) + chunks;
}

// The entries are the packet sizes, already encoded as varints by the caller. A validFrames of -1
// keeps its two's complement bits in the cast and is written as eight ff bytes.
QByteArray pakt(quint64 packets, qint64 validFrames, const QByteArray &entries)
{
    return chunk("pakt", be(packets, 8) + be(quint64(validFrames), 8) + be(0, 4) + be(0, 4) + entries);
}

// There is no range check here: the four bytes from at onwards must exist.
quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}
quint16 le16(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}
// Skips the 44-byte WAV header. The index counts 16-bit values over all channels, so in stereo the
// even ones are left and the odd ones right.
qint16 sample(const QByteArray &wav, int index)
{
    return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index);
}

// The body of the first box of `type` found anywhere in an MP4 file, walking containers.
QByteArray box(const QByteArray &file, const QByteArray &type)
{
    // Only these are searched inside. The path to a sample table such as stsz runs moov, trak,
    // mdia, minf, stbl, one recursive call per level.
    static const QList<QByteArray> containers{"moov", "trak", "mdia", "minf", "stbl"};
    qsizetype at = 0;
    while (at + 8 <= file.size()) {
        const quint32 size = qFromBigEndian<quint32>(file.constData() + at);
        const QByteArray name = file.mid(at + 4, 4);
        // The size includes its own 8-byte header. A smaller one would leave a negative body
        // length, and a size of 0 would keep the loop on the same box for ever.
        if (size < 8 || at + size > file.size())
            return {};
        const QByteArray body = file.mid(at + 8, size - 8);
        if (name == type)
            return body;
        if (containers.contains(name)) {
            // An empty result means not found, a broken box or a box with no body. The search then
            // carries on with the next sibling.
            const QByteArray inner = box(body, type);
            if (!inner.isEmpty())
                return inner;
        }
        at += size;
    }
    return {};
}

} // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data, and runs it once for
// every row that one adds.
class TestCafAudio : public QObject {
    Q_OBJECT

private slots:
    void linearPcmBecomesWav_data();
    void linearPcmBecomesWav();
    void imaAdpcmIsDecoded();
    void conversionIsHeldToItsBudget();
    void aacAndAppleLosslessBecomeMp4();
    void realFiles();
    void malformed_data();
    void malformed();
};

void TestCafAudio::linearPcmBecomesWav_data()
{
    // The expected samples are the exact bytes after the WAV header. In the lpcm rows the flags
    // value 2 marks little-endian data, 3 marks little-endian float, and 0 marks big-endian
    // integers.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("formatTag");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("samples");

    // Big-endian 16-bit (what afconvert writes by default) swaps into WAV's byte order.
    QTest::newRow("16-bit big-endian")
        << caf(desc(22050, "lpcm", 0, 2, 1, 1, 16) + data(QByteArray("\x12\x34\xff\xfe", 4))) << 1 << 16
        << QByteArray("\x34\x12\xfe\xff", 4);
    // The data is already in WAV's order and must pass through untouched. A packet is one frame of
    // two 16-bit channels, hence 4 bytes.
    QTest::newRow("16-bit little-endian stereo")
        << caf(desc(22050, "lpcm", 2, 4, 1, 2, 16) + data(QByteArray("\x12\x34\x56\x78", 4))) << 1 << 16
        << QByteArray("\x12\x34\x56\x78", 4);
    // WAV's 8-bit samples are unsigned.
    QTest::newRow("8-bit signed") << caf(desc(22050, "lpcm", 0, 1, 1, 1, 8) +
                                         data(QByteArray("\x00\x7f\x80", 3)))
                                  << 1 << 8 << QByteArray("\x80\xff\x00", 3);
    // All three bytes of a sample are reversed, so swapping in pairs would not do.
    QTest::newRow("24-bit big-endian")
        << caf(desc(22050, "lpcm", 0, 3, 1, 1, 24) + data(QByteArray("\x01\x02\x03", 3))) << 1 << 24
        << QByteArray("\x03\x02\x01", 3);
    // The bytes are 1.0 as a little-endian float. Format tag 3 is WAV's IEEE float, where 1 is
    // integer PCM.
    QTest::newRow("32-bit float") << caf(desc(22050, "lpcm", 3, 4, 1, 1, 32) +
                                         data(QByteArray("\x00\x00\x80\x3f", 4)))
                                  << 3 << 32 << QByteArray("\x00\x00\x80\x3f", 4);
    // Tag 7 is mu-law in WAV, so the coded bytes are kept as they are and not expanded to PCM.
    QTest::newRow("mu-law") << caf(desc(22050, "ulaw", 0, 1, 1, 1, 8) + data(QByteArray("\x10\x20", 2))) << 7
                            << 8 << QByteArray("\x10\x20", 2);
    // A trailing partial frame is dropped; the packet table's valid frames shorten the audio further.
    QTest::newRow("partial frame") << caf(desc(22050, "lpcm", 2, 2, 1, 1, 16) +
                                          data(QByteArray("\x01\x02\x03", 3)))
                                   << 1 << 16 << QByteArray("\x01\x02", 2);
    // The table says one valid frame of the three stored, so 1 * 2 bytes remain of the 6.
    QTest::newRow("valid frames") << caf(desc(22050, "lpcm", 2, 2, 1, 1, 16) + pakt(3, 1, {}) +
                                         data(QByteArray("\x01\x02\x03\x04\x05\x06", 6)))
                                  << 1 << 16 << QByteArray("\x01\x02", 2);
}

void TestCafAudio::linearPcmBecomesWav()
{
    QFETCH(QByteArray, file);
    QFETCH(int, formatTag);
    QFETCH(int, bits);
    QFETCH(QByteArray, samples);

    const std::optional<CafAudio::Playable> playable = CafAudio::toPlayable(file);
    // QVERIFY returns from the test on failure, so it has to come before the optional is
    // dereferenced.
    QVERIFY(playable);
    QCOMPARE(playable->mimeType, QByteArray("audio/x-wav"));
    const QByteArray &wav = playable->bytes;
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    // The RIFF size leaves out the 8 bytes of the RIFF tag and of the size itself.
    QCOMPARE(le32(wav, 4), quint32(wav.size() - 8));
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(le16(wav, 20), quint16(formatTag));
    QCOMPARE(le32(wav, 24), 22050u);
    const int channels = le16(wav, 22);
    QCOMPARE(le16(wav, 32), quint16(channels * bits / 8)); // block alignment
    // Bytes per second: the stereo 16-bit row gives 22050 * 2 * 16 / 8 = 88200.
    QCOMPARE(le32(wav, 28), quint32(22050 * channels * bits / 8));
    QCOMPARE(le16(wav, 34), quint16(bits));
    // Finding the data chunk at 36 also fixes the length of the fmt body at 16 bytes, which the
    // constant 44 in sample() relies on.
    QCOMPARE(wav.mid(36, 4), QByteArray("data"));
    QCOMPARE(le32(wav, 40), quint32(samples.size()));
    // The samples must end the file: a padding byte after the odd-sized rows would fail here.
    QCOMPARE(wav.mid(44), samples);
}

// A long recording becomes at most 64 MiB of converted audio (its beginning), whatever its format
// expands to: 20 MB of stereo IMA4 would decode to 75 MB.
void TestCafAudio::conversionIsHeldToItsBudget()
{
    // Rounds down to whole packets: 294117 of them. Each holds 34 bytes per channel and decodes to
    // 64 frames * 2 channels * 2 bytes = 256 bytes, about 75 MB in all.
    const qsizetype packets = 20'000'000 / 68;
    const QByteArray ima = caf(desc(44100, "ima4", 0, 68, 64, 2, 0) + data(QByteArray(packets * 68, '\0')));
    const std::optional<CafAudio::Playable> decoded = CafAudio::toPlayable(ima);
    QVERIFY(decoded);
    QVERIFY(decoded->bytes.size() <= CafAudio::maxOutputBytes + 44);
    // The decoder may stop at a packet boundary, so the result may fall short of the limit by less
    // than one packet's 256 bytes.
    QVERIFY(decoded->bytes.size() > CafAudio::maxOutputBytes - 256);
    QCOMPARE(qsizetype(le32(decoded->bytes, 40)), decoded->bytes.size() - 44);

    const QByteArray pcm = caf(desc(44100, "lpcm", 2, 4, 1, 2, 16) + data(QByteArray(70'000'000, '\1')));
    const std::optional<CafAudio::Playable> copied = CafAudio::toPlayable(pcm);
    QVERIFY(copied);
    // Here the size must match exactly, because 64 MiB is a whole number of 4-byte frames.
    QCOMPARE(copied->bytes.size(), CafAudio::maxOutputBytes + 44);

    // A packet table of millions of one-byte packets: only the first maxPackets are read.
    const qsizetype many = CafAudio::maxPackets + 1000;
    const QByteArray table =
        caf(desc(44100, "aac ", 0, 0, 1024, 1, 0) + pakt(quint64(many), -1, QByteArray(many, '\x01')) +
            data(QByteArray(many, 'a')));
    const std::optional<CafAudio::Playable> cut = CafAudio::toPlayable(table);
    QVERIFY(cut);
    // The sample count follows 4 bytes of version and flags and 4 bytes of uniform size. The long
    // table is cut, not refused.
    QCOMPARE(box(cut->bytes, "stsz").mid(8, 4), be(quint64(CafAudio::maxPackets), 4));
}

void TestCafAudio::imaAdpcmIsDecoded()
{
    // Two channels of one packet each: a predictor of 0 at step index 0, then nibbles that step up
    // (4, 4, 4) on the left and down (12, i.e. sign and 4) on the right.
    QByteArray left("\x00\x00", 2);
    // Low nibbles come first, so 44 04 reads as 4, 4, 4, 0. The step sizes are 7, 9 and 11, and
    // each nibble 4 adds the step plus an eighth of it, rounded down: 7, then 9 + 1, then 11 + 1,
    // which gives 7, 17 and 29.
    left += QByteArray("\x44\x04", 2) + QByteArray(30, '\0');
    QByteArray right("\x00\x00", 2);
    right += QByteArray("\x0c", 1) + QByteArray(31, '\0');
    // The two 34-byte channel packets lie one after the other, while the decoded samples must come
    // out interleaved.
    const QByteArray file = caf(desc(8000, "ima4", 0, 68, 64, 2, 0) + data(left + right));

    const std::optional<CafAudio::Playable> playable = CafAudio::toPlayable(file);
    QVERIFY(playable);
    const QByteArray &wav = playable->bytes;
    QCOMPARE(le16(wav, 20), quint16(1));
    QCOMPARE(le16(wav, 34), quint16(16));
    QCOMPARE(le32(wav, 40), quint32(64 * 2 * 2));
    // Interleaved: left, right, left, right …
    QCOMPARE(sample(wav, 0), qint16(7));
    QCOMPARE(sample(wav, 2), qint16(17));
    QCOMPARE(sample(wav, 4), qint16(29));
    // The nibble 12 gives -7 and lifts the step to 9. The zero nibble after it adds 9 / 8 = 1,
    // hence -6 for the next sample.
    QCOMPARE(sample(wav, 1), qint16(-7));
    // The step index rose on the right too, so its zero nibbles still move the predictor slightly.
    QCOMPARE(sample(wav, 3), qint16(-6));
}

void TestCafAudio::aacAndAppleLosslessBecomeMp4()
{
    // Variable-size AAC packets: three packets of 2, 3 and 130 bytes (130 takes two varint bytes).
    const QByteArray audio = QByteArray("ab") + QByteArray("cde") + QByteArray(130, 'x');
    // The varint 81 02 is 1 * 128 + 2 = 130, as the high bit means that another byte follows. The
    // four bytes "tail" belong to no packet.
    const QByteArray aac = caf(desc(44100, "aac ", 0, 0, 1024, 1, 0) +
                               pakt(3, 2500, QByteArray("\x02\x03\x81\x02", 4)) + data(audio + "tail"));
    const std::optional<CafAudio::Playable> playable = CafAudio::toPlayable(aac);
    QVERIFY(playable);
    QCOMPARE(playable->mimeType, QByteArray("audio/mp4"));
    const QByteArray &mp4 = playable->bytes;
    QCOMPARE(mp4.mid(4, 8), QByteArray("ftypM4A "));
    // A uniform size of 0 means that each sample has its own size in the list after the count.
    QCOMPARE(box(mp4, "stsz"), be(0, 4) + be(0, 4) + be(3, 4) + be(2, 4) + be(3, 4) + be(130, 4));
    // One run covers all the samples: 3 packets of 1024 frames each.
    QCOMPARE(box(mp4, "stts"), be(0, 4) + be(1, 4) + be(3, 4) + be(1024, 4));
    // Without a cookie the configuration says AAC-LC, 44.1 kHz, mono.
    QVERIFY(box(mp4, "stsd").contains(QByteArray("\x05\x02\x12\x08", 4)));
    // The mdhd duration is the valid frame count.
    QCOMPARE(box(mp4, "mdhd").mid(12, 8), be(44100, 4) + be(2500, 4));
    // The chunk offset points at the packets, stored in order without the bytes past them.
    const qsizetype offset = qFromBigEndian<quint32>(box(mp4, "stco").constData() + 8);
    // The offset counts from the start of the file. Reading on to the end shows that the packets
    // are the last thing in it and that "tail" is gone.
    QCOMPARE(mp4.mid(offset), audio);

    // Apple Lossless keeps its 24-byte configuration, here wrapped in atoms as the encoder writes it.
    const QByteArray config = QByteArray::fromHex("00001000"
                                                  "00"
                                                  "10"
                                                  "280a0e"
                                                  "02"
                                                  "00ff"
                                                  "0000a001"
                                                  "00000000"
                                                  "0000bb80");
    // Atom sizes include their 8-byte headers: 12 for frma with its four-letter format, 36 for
    // alac with 4 zero bytes and the 24-byte configuration, and 8 for the empty atom that closes
    // the list.
    const QByteArray cookie =
        be(12, 4) + "frmaalac" + be(36, 4) + "alac" + be(0, 4) + config + be(8, 4) + be(0, 4);
    const QByteArray alac = caf(desc(48000, "alac", 1, 0, 4096, 2, 0) + chunk("kuki", cookie) +
                                pakt(1, 4000, QByteArray("\x03", 1)) + data("abc"));
    const std::optional<CafAudio::Playable> lossless = CafAudio::toPlayable(alac);
    QVERIFY(lossless);
    // box() does not look inside stsd, so the configuration is searched for as a run of bytes.
    QVERIFY(box(lossless->bytes, "stsd").contains("alac" + be(0, 4) + config));
}

void TestCafAudio::realFiles()
{
    ZT_REQUIRE_FIXTURE(beep, QStringLiteral("audio/cordova-sound_beep.caf"));
    ZT_REQUIRE_FIXTURE(click, QStringLiteral("audio/colormaniac_click.caf"));

    // 16-bit big-endian mono PCM at 44.1 kHz: the whole data chunk, byte-swapped.
    const QByteArray beepFile = TestSupport::readFile(beep);
    const std::optional<CafAudio::File> parsed = CafAudio::parse(beepFile);
    QVERIFY(parsed);
    QCOMPARE(parsed->description.sampleRate, 44100.0);
    const std::optional<CafAudio::Playable> wav = CafAudio::toPlayable(beepFile);
    QVERIFY(wav);
    // Dividing and multiplying by 2 drops an odd last byte, which is no whole sample.
    QCOMPARE(le32(wav->bytes, 40), quint32(parsed->audio.size() / 2 * 2));
    // The first output byte has to be the second input byte, which shows the swap.
    QCOMPARE(wav->bytes.at(44), parsed->audio.at(1));

    // Apple Lossless stereo with a packet table of four packets and a wrapped cookie.
    const QByteArray clickFile = TestSupport::readFile(click);
    const std::optional<CafAudio::File> lossless = CafAudio::parse(clickFile);
    QVERIFY(lossless);
    QCOMPARE(lossless->packets.size(), 4);
    QCOMPARE(lossless->validFrames, qint64(12362));
    const std::optional<CafAudio::Playable> mp4 = CafAudio::toPlayable(clickFile);
    QVERIFY(mp4);
    QCOMPARE(mp4->mimeType, QByteArray("audio/mp4"));
}

void TestCafAudio::malformed_data()
{
    QTest::addColumn<QByteArray>("file");
    // A valid description, shared by the rows below so that the fault lies elsewhere in the file.
    const QByteArray pcm = desc(22050, "lpcm", 2, 2, 1, 1, 16);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not caf") << QByteArray("RIFF\0\0\0\0WAVE", 12);
    QTest::newRow("version 2") << (QByteArray("caff\x00\x02\x00\x00", 8) + pcm + data("ab"));
    QTest::newRow("no description") << caf(data("ab"));
    QTest::newRow("no audio") << caf(pcm);
    // Declares 100 bytes, though only the 4 of the edit count follow.
    QTest::newRow("chunk past the end") << caf(pcm + QByteArray("data", 4) + be(100, 8) + be(0, 4));
    // A size of -1, meaning up to the end of the file, is allowed for the data chunk alone.
    QTest::newRow("open size on another chunk") << caf(QByteArray("desc", 4) + be(quint64(-1), 8) + pcm);
    // A usable data chunk follows, so the file may not be accepted by skipping over the bad size.
    QTest::newRow("negative size") << caf(pcm + QByteArray("free", 4) + be(quint64(-5), 8) + data("ab"));
    QTest::newRow("short description") << caf(chunk("desc", QByteArray(20, '\0')) + data("ab"));
    QTest::newRow("no channels") << caf(desc(22050, "lpcm", 2, 2, 1, 0, 16) + data("ab"));
    QTest::newRow("rate not a number") << caf(desc(std::nan(""), "lpcm", 2, 2, 1, 1, 16) + data("ab"));
    // One frame of one 16-bit channel takes 2 bytes, but the description says 3.
    QTest::newRow("packet size disagrees") << caf(desc(22050, "lpcm", 2, 3, 1, 1, 16) + data("ab"));
    QTest::newRow("12-bit pcm") << caf(desc(22050, "lpcm", 2, 2, 1, 1, 12) + data("ab"));
    QTest::newRow("unknown codec") << caf(desc(48000, "opus", 0, 0, 960, 1, 0) + pakt(1, -1, "\x02") +
                                          data("ab"));
    QTest::newRow("variable packets without a table")
        << caf(desc(44100, "aac ", 0, 0, 1024, 1, 0) + data("ab"));
    QTest::newRow("more packets than bytes")
        << caf(desc(44100, "aac ", 0, 0, 1024, 1, 0) + pakt(1000, -1, "\x01") + data("ab"));
    // The table asks for 2 + 2 = 4 bytes and the audio has 3.
    QTest::newRow("packets overrun the audio")
        << caf(desc(44100, "aac ", 0, 0, 1024, 1, 0) + pakt(2, -1, "\x02\x02") + data("abc"));
    QTest::newRow("table cut short") << caf(desc(44100, "aac ", 0, 0, 1024, 1, 0) + pakt(2, -1, "\x01") +
                                            data("ab"));
    QTest::newRow("endless varint") << caf(desc(44100, "aac ", 0, 0, 1024, 1, 0) +
                                           pakt(1, -1, "\x81\x81\x81\x81\x81\x01") + data("ab"));
    // The length is given because "\x00" as a C string would be empty, which would test a missing
    // entry and not a zero one.
    QTest::newRow("zero-size packet")
        << caf(desc(44100, "aac ", 0, 0, 1024, 1, 0) + pakt(1, -1, QByteArray("\x00", 1)) + data("ab"));
    QTest::newRow("lossless without configuration")
        << caf(desc(48000, "alac", 1, 0, 4096, 2, 0) + pakt(1, -1, "\x02") + data("ab"));
    // AAC's table of standard sample rates has no entry for 12345 Hz, so there is no index to put
    // in a configuration made without a cookie.
    QTest::newRow("aac at an odd rate without cookie")
        << caf(desc(12345, "aac ", 0, 0, 1024, 1, 0) + pakt(1, -1, "\x02") + data("ab"));
}

void TestCafAudio::malformed()
{
    QFETCH(QByteArray, file);
    QVERIFY(!CafAudio::toPlayable(file));
}

// Runs the tests without creating a Qt application object.
QTEST_APPLESS_MAIN(TestCafAudio)
#include "tst_cafaudio.moc"
