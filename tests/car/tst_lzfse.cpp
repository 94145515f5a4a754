/*
 * Checks the LZFSE and LZVN decoders against streams from a test encoder, streams written by hand
 * as bytes, and streams found inside the sample catalogs. The helpers first make repeatable input,
 * then wrap payloads in block headers or overwrite one header field of a good stream. Good streams
 * must decode to the exact bytes or size expected, and several are decoded again with a limit one
 * byte too small, which must fail. Damaged streams must give no result at all. For catalog streams
 * no source bytes are at hand, so a separate walk over the block headers supplies the expected
 * size.
 */
#include "car/Lzfse.h"

#include "LzfseWriter.h"
#include "TestSupport.h"

#include <QDir>
#include <QtEndian>
#include <QtTest/QtTest>

#include <random>

using LzfseWriter::Form;

namespace {

// Text-like data with long runs and short repeating patterns (matches that overlap themselves), plus a
// repeat of an early stretch far back, so multi-block streams have matches reaching into earlier blocks.
QByteArray compressible(int size)
{
    // The fixed seed makes the generator deliver the same numbers in each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    static const char *const words[] = {"rendition ", "catalog ", "alpha ", "pixel ", "the ", "of "};
    QByteArray out;
    while (out.size() < size) {
        // Of the nine values, 0 to 5 append a word, 6 a run of one byte, 7 a repeated pattern and
        // 8 a copy from far back.
        const unsigned pick = random() % 9;
        if (pick < 6) {
            out.append(words[pick]);
        } else if (pick == 6) {
            out.append(QByteArray(static_cast<qsizetype>(random() % 400 + 1), static_cast<char>(random())));
        } else if (pick == 7) {
            QByteArray pattern;
            // The pattern is 1 to 7 bytes long and is repeated 2 to 61 times, so a match on it is
            // often longer than its distance and has to copy bytes it has just written.
            for (unsigned i = random() % 7 + 1; i > 0; --i)
                pattern.append(static_cast<char>(random()));
            out.append(pattern.repeated(static_cast<qsizetype>(random() % 60 + 2)));
        } else if (out.size() > 1000) {
            // Copies up to 700 bytes that start within the first 500. Before the output passes
            // 1000 bytes this pick appends nothing and the loop draws again.
            out.append(out.mid(static_cast<qsizetype>(random() % 500), 700));
        }
    }
    // The last piece may overshoot, and callers count on the exact size.
    out.truncate(size);
    return out;
}

QByteArray incompressible(int size)
{
    // Random bytes hold hardly any repeats, so the encoder has to carry nearly everything as
    // literals.
    std::mt19937 random(11);
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out.append(static_cast<char>(random()));
    return out;
}

// Gives the four bytes of a header field, low byte first: 11 becomes 0b 00 00 00.
QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    LzfseWriter::put32(out, 0, v);
    return out;
}

// A stored block has 8 header bytes, the magic and the length, and then the bytes themselves. The
// caller adds the end magic.
QByteArray rawBlock(const QByteArray &bytes)
{
    return "bvx-" + le32(static_cast<quint32>(bytes.size())) + bytes;
}

// The header is 12 bytes: magic, decoded size, payload size. The decoded size is passed in and not
// computed, so a test can declare a false one.
QByteArray lzvnBlock(const QByteArray &payload, quint32 rawBytes)
{
    return "bvxn" + le32(rawBytes) + le32(static_cast<quint32>(payload.size())) + payload;
}

// The LZVN end instruction is opcode 06 followed by seven zero bytes. Payloads that leave it out
// are rejected below.
const QByteArray lzvnEnd = QByteArray::fromHex("0600000000000000");

// One LZFSE block from a hand-made parse (literals, then L,M,D triples).
QByteArray fseStream(const QByteArray &literals, std::vector<LzfseWriter::Lmd> lmds, int rawBytes, bool v2)
{
    // The decoded size goes into the header as given, so it must equal the sum of the L and M
    // values if a row is to fail for another reason.
    return LzfseWriter::fseBlock({literals, std::move(lmds)}, rawBytes, v2) + "bvx$";
}

// Reads at any alignment but does not check the range, so the four bytes at the offset must exist.
quint32 fieldAt(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The stream is taken by value and the change is made to that copy, so several rows can start from
// the same intact stream.
QByteArray withField32(QByteArray bytes, qsizetype at, quint32 value)
{
    LzfseWriter::put32(bytes, at, value);
    return bytes;
}

QByteArray withField16(QByteArray bytes, qsizetype at, quint32 value)
{
    LzfseWriter::put16(bytes, at, value);
    return bytes;
}

// Used for the packed words of a bvx2 header, where several fields share 64 bits. The caller masks
// out the old field and keeps its neighbours.
QByteArray withField64(QByteArray bytes, qsizetype at, quint64 value)
{
    LzfseWriter::put64(bytes, at, value);
    return bytes;
}

// The end of a stream whose blocks start at `start`, and the output size its headers declare.
struct StreamExtent {
    // Stays -1 when no complete stream was found, which is how callers tell failure from success.
    qsizetype end = -1;
    qint64 rawBytes = 0;
};

// Follows block headers without decoding any payload, so the size it reports is independent of the
// decoder under test.
StreamExtent walkStream(const QByteArray &file, qsizetype start)
{
    StreamExtent extent;
    qsizetype pos = start;
    while (pos + 4 <= file.size()) {
        const char *h = file.constData() + pos;
        const QByteArrayView magic(h, 4);
        if (magic == "bvx$") {
            extent.end = pos + 4;
            return extent;
        }
        // The farthest read is the 8-byte word at offset 24 of a bvx2 header, which ends at 32.
        // The same bound is applied to the shorter headers.
        if (pos + 32 > file.size())
            return {};
        // The decoded size sits at offset 4 in the three block forms followed here, so it can be
        // added before the form is known.
        extent.rawBytes += qFromLittleEndian<quint32>(h + 4);
        if (magic == "bvx2") {
            // A bvx2 block is its header, the literal payload and the L,M,D payload. Their sizes
            // are the low 32 bits of the third word, 20 bits of the first word from bit 20, and 20
            // bits of the second word from bit 40.
            const auto w0 = qFromLittleEndian<quint64>(h + 8), w1 = qFromLittleEndian<quint64>(h + 16),
                       w2 = qFromLittleEndian<quint64>(h + 24);
            pos +=
                static_cast<qsizetype>((w2 & 0xFFFFFFFF) + ((w0 >> 20) & 0xFFFFF) + ((w1 >> 40) & 0xFFFFF));
        } else if (magic == "bvxn") {
            // The payload size is the field at offset 8; the one at offset 4 is the decoded size
            // and would lead to the wrong place.
            pos += 12 + static_cast<qsizetype>(qFromLittleEndian<quint32>(h + 8));
        } else if (magic == "bvx-") {
            pos += 8 + static_cast<qsizetype>(qFromLittleEndian<quint32>(h + 4));
        } else {
            // Anything else, bvx1 included, ends the walk with no extent, and the sizes added so
            // far are dropped.
            return {};
        }
    }
    // Fewer than four bytes are left and no end magic was met, so the stream is incomplete.
    return {};
}

} // namespace

// Slots ending in _data fill the table for the slot of the same name, which then runs once per
// row. The remaining slots run once.
class TestLzfse : public QObject {
    Q_OBJECT

private slots:
    // Streams from the test encoder in every block form; multi-block streams carry matches into
    // earlier blocks, overlapping matches and repeated distances.
    void roundTrip_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QByteArray>("data");
        const QList<std::pair<const char *, Form>> forms{
            {"bvx1", Form::V1}, {"bvx2", Form::V2}, {"bvxn", Form::Lzvn}, {"bvx-", Form::Raw}};
        const QList<std::pair<const char *, QByteArray>> inputs{{"compressible 100 KB", compressible(100000)},
                                                                {"incompressible 5 KB", incompressible(5000)},
                                                                {"three bytes", QByteArray("abc")}};
        // Four forms times three inputs give twelve rows. The form travels as an int and is cast
        // back in the test.
        for (const auto &[formName, form] : forms)
            for (const auto &[inputName, data] : inputs)
                QTest::addRow("%s, %s", formName, inputName) << static_cast<int>(form) << data;
    }

    void roundTrip()
    {
        QFETCH(int, form);
        QFETCH(QByteArray, data);
        const QByteArray stream = LzfseWriter::encode(data, static_cast<Form>(form));
        // The limit equals the decoded size, so an output that fills it exactly must still be
        // accepted.
        const std::optional<QByteArray> out = Lzfse::decode(stream, data.size());
        QVERIFY(out);
        QCOMPARE(out->size(), data.size());
        QVERIFY(*out == data);
        // The limit is a hard cap, not a hint.
        QVERIFY(!Lzfse::decode(stream, data.size() - 1));
    }

    void rawLzvnRoundTrip()
    {
        const QByteArray data = compressible(60000);
        // LZVN stores a distance in at most 16 bits, so the parse may not look back farther than
        // 65535 bytes.
        const QByteArray stream = LzfseWriter::lzvn(LzfseWriter::parse(data, 0, data.size(), 65535));
        // This is the bare instruction stream, without a bvxn header or end magic, so it goes to
        // the LZVN decoder directly.
        const std::optional<QByteArray> out = Lzvn::decode(stream, 1 << 24);
        QVERIFY(out);
        QVERIFY(*out == data);
        QVERIFY(Lzvn::decode(stream, data.size()));
        QVERIFY(!Lzvn::decode(stream, data.size() - 1));
    }

    // Hand-written instruction streams pin down the bit layout of each form independently of the
    // test encoder.
    void lzvnInstructions_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("expected");
        // e3 copies three literals. 10 03 encodes no literal, a match of 2 + 3 = 5 and distance 3,
        // so abc is followed by abcab, whose last two bytes come from the match itself.
        QTest::newRow("small literal, small distance overlapping itself") << QByteArray::fromHex("e3616263"
                                                                                                 "1003") +
                                                                                 lzvnEnd
                                                                          << QByteArray("abcabcab");
        // a9 0c 00 holds one literal, match length 4 + 3 = 7 and distance 3. The literal q is
        // written before the match, which therefore copies from yzq and not from xyz.
        QTest::newRow("medium distance carrying one literal") << QByteArray::fromHex("e378797a"
                                                                                     "a90c00"
                                                                                     "71") +
                                                                     lzvnEnd
                                                              << QByteArray("xyzqyzqyzqy");
        // 08 02 copies four bytes at distance 2, giving ababab. After the literal c, f3 copies
        // three more bytes without naming a distance; the kept 2 yields bcb.
        QTest::newRow("previous distance survives a literal-only instruction") << QByteArray::fromHex("e26162"
                                                                                                      "0802"
                                                                                                      "e163"
                                                                                                      "f3") +
                                                                                      lzvnEnd
                                                                               << QByteArray("abababcbcb");
        // 8e carries two literals and a match of 4 but no distance. It appends xy and then, with
        // the kept distance 2, xyxy.
        QTest::newRow("previous distance form with two literals") << QByteArray::fromHex("e26162"
                                                                                         "0802"
                                                                                         "8e7879") +
                                                                         lzvnEnd
                                                                  << QByteArray("abababxyxyxy");
        // The large forms add 16 to the byte after the opcode: e0 04 is 20 literals and f0 01 a
        // match of 17. Between them 07 14 00 copies 3 bytes at distance 20, stored low byte first,
        // and the last match goes on with that distance.
        QTest::newRow("large literal, large distance, large match")
            << QByteArray::fromHex("e004"
                                   "3031323334353637383941424344454647484950"
                                   "071400"
                                   "f001") +
                   lzvnEnd
            << QByteArray("0123456789ABCDEFGHIP") + QByteArray("012") +
                   QByteArray("3456789ABCDEFGHIP012").left(17);
        // 0e and 16 do nothing and take one byte each. What remains is the literal a and a match
        // of five at distance 1, six letters in total.
        QTest::newRow("no-ops are skipped") << QByteArray::fromHex("0e"
                                                                   "e161"
                                                                   "160e"
                                                                   "1001") +
                                                   lzvnEnd
                                            << QByteArray("aaaaaa");
        QTest::newRow("nothing but the end") << lzvnEnd << QByteArray();
    }

    void lzvnInstructions()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, expected);
        // The limit is well above every expected output, so it plays no part in these rows.
        const std::optional<QByteArray> out = Lzvn::decode(stream, 1024);
        QVERIFY(out);
        QCOMPARE(*out, expected);
    }

    void lzvnRejects_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("limit");
        // The rows with invalid opcodes begin with a good literal and finish with the end
        // instruction, so the opcode between them is what must be refused.
        QTest::newRow("invalid opcode 0x1e") << QByteArray::fromHex("e161"
                                                                    "1e") +
                                                    lzvnEnd
                                             << 64;
        QTest::newRow("invalid opcode 0x70") << QByteArray::fromHex("e161"
                                                                    "700100") +
                                                    lzvnEnd
                                             << 64;
        QTest::newRow("invalid opcode 0xd0") << QByteArray::fromHex("e161"
                                                                    "d0") +
                                                    lzvnEnd
                                             << 64;
        QTest::newRow("distance zero") << QByteArray::fromHex("e26162"
                                                              "1000") +
                                              lzvnEnd
                                       << 64;
        // The match asks for distance 3 when two bytes have been written.
        QTest::newRow("distance past the output") << QByteArray::fromHex("e26162"
                                                                         "1003") +
                                                         lzvnEnd
                                                  << 64;
        // 00 01 is distance 256, low byte first, again with two bytes written.
        QTest::newRow("large distance past the output") << QByteArray::fromHex("e26162"
                                                                               "070001") +
                                                               lzvnEnd
                                                        << 64;
        // f3 reuses the previous distance, and literals alone do not set one.
        QTest::newRow("match before any distance") << QByteArray::fromHex("e26162"
                                                                          "f3") +
                                                          lzvnEnd
                                                   << 64;
        QTest::newRow("literals run past the input") << QByteArray::fromHex("e5616263") << 64;
        QTest::newRow("opcode bytes run past the input") << QByteArray::fromHex("e26162"
                                                                                "07")
                                                         << 64;
        // Both instructions are valid and give ababab, yet running out of input without the end
        // instruction counts as failure.
        QTest::newRow("no end instruction") << QByteArray::fromHex("e26162"
                                                                   "0802")
                                            << 64;
        QTest::newRow("empty input") << QByteArray() << 64;
        // Two literals and a match of four make six bytes, one over the limit.
        QTest::newRow("output over the limit") << QByteArray::fromHex("e26162"
                                                                      "0802") +
                                                      lzvnEnd
                                               << 5;
        QTest::newRow("zero limit") << QByteArray::fromHex("e161") + lzvnEnd << 0;
    }

    void lzvnRejects()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, limit);
        QVERIFY(!Lzvn::decode(stream, limit));
    }

    void containers_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray hello = rawBlock("hello world");
        // The match of five at distance 6 starts at the space in hello world, which an earlier
        // block wrote. The history for matches must therefore span blocks.
        QTest::newRow("bvxn block matching into the bvx- block before it")
            << hello + lzvnBlock(QByteArray::fromHex("1006") + lzvnEnd, 5) + "bvx$"
            << QByteArray("hello world worl");
        QTest::newRow("empty stream") << QByteArray("bvx$") << QByteArray();
        // 19 is the size of the stored block, 8 header bytes and 11 of text, without the end
        // magic.
        QTest::newRow("four-byte length in front") << le32(19) + hello + "bvx$" << QByteArray("hello world");
        QTest::newRow("concatenated streams with a zero word between")
            << hello + "bvx$" + QByteArray(4, '\0') + rawBlock("!") + "bvx$" << QByteArray("hello world!");
        QTest::newRow("concatenated streams back to back")
            << hello + "bvx$" + rawBlock("!") + "bvx$" << QByteArray("hello world!");
        // Unrelated bytes after the end magic are ignored and do not spoil what was decoded.
        QTest::newRow("bytes after the end are not a stream")
            << hello + "bvx$" + QByteArray("KCBC") << QByteArray("hello world");
    }

    void containers()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, expected);
        const std::optional<QByteArray> out = Lzfse::decode(stream, 1 << 20);
        QVERIFY(out);
        QCOMPARE(*out, expected);
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("stream");
        const QByteArray text = compressible(3000);
        const QByteArray v1 = LzfseWriter::encode(text, Form::V1, 1 << 20);
        const QByteArray v2 = LzfseWriter::encode(text, Form::V2, 1 << 20);
        const QByteArray vn = LzfseWriter::encode(text, Form::Lzvn, 1 << 20);
        // Sanity: the unmodified streams decode, so each row below fails for its own reason.
        QVERIFY(Lzfse::decode(v1, text.size()) && Lzfse::decode(v2, text.size()) &&
                Lzfse::decode(vn, text.size()));
        // The first and third packed words of the bvx2 header. Rows below replace one field in
        // them and leave the rest as encoded.
        const quint64 w0 = qFromLittleEndian<quint64>(v2.constData() + 8);
        const quint64 w2 = qFromLittleEndian<quint64>(v2.constData() + 24);

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("magic only") << QByteArray("bvx2");
        QTest::newRow("unknown block magic") << QByteArray("bvx3") + v2.mid(4);
        QTest::newRow("no end block") << v2.chopped(4);
        // The end magic is put back, so the missing payload is the fault and not a missing end.
        QTest::newRow("payload cut short") << v2.left(v2.size() / 2) + "bvx$";
        QTest::newRow("bvx- longer than the input") << rawBlock("0123456789").chopped(3) + "bvx$";
        // The payload still produces the old number of bytes. A difference of one in either
        // direction from the declared size must be refused.
        QTest::newRow("bvxn declaring one byte more") << withField32(vn, 4, fieldAt(vn, 4) + 1);
        QTest::newRow("bvxn declaring one byte less") << withField32(vn, 4, fieldAt(vn, 4) - 1);
        QTest::newRow("bvxn claiming more than its payload can hold")
            << lzvnBlock(QByteArray::fromHex("e161") + lzvnEnd, 0x7FFFFFFF) + "bvx$";
        QTest::newRow("bvx2 declaring one byte more") << withField32(v2, 4, fieldAt(v2, 4) + 1);
        QTest::newRow("bvx1 declaring one byte less") << withField32(v1, 4, fieldAt(v1, 4) - 1);
        // The literal coder has 1024 states, L has 64 and D has 256, numbered from 0. The three
        // rows use the first number out of range.
        QTest::newRow("bvx1 literal state out of range") << withField16(v1, 32, 1024);
        QTest::newRow("bvx1 L state out of range") << withField16(v1, 44, 64);
        QTest::newRow("bvx1 D state out of range") << withField16(v1, 48, 256);
        // Frequencies share out the 64 states of the L table, so raising the first by one makes
        // them add up to too many.
        QTest::newRow("bvx1 L frequencies over 64")
            << withField16(v1, 50, qFromLittleEndian<quint16>(v1.constData() + 50) + 1);
        QTest::newRow("bvx1 literal bits positive") << withField32(v1, 28, 1);
        // Literals are coded four at a time, so 40004 is the next fitting count above the maximum
        // and breaks no other rule about the count.
        QTest::newRow("bvx1 more than 40000 literals") << withField32(v1, 12, 40004);
        // The old 20-bit count is cleared before 10001 is put in, as an OR over it would mix the
        // two values.
        QTest::newRow("bvx2 more than 10000 matches")
            << withField64(v2, 8, (w0 & ~(quint64(0xFFFFF) << 40)) | quint64(10001) << 40);
        QTest::newRow("bvx2 header size below 32") << withField64(v2, 24, (w2 & ~quint64(0xFFFFFFFF)) | 31);
        QTest::newRow("bvx2 header size past the input")
            << withField64(v2, 24, (w2 & ~quint64(0xFFFFFFFF)) | 0xFFFFFF);
        // The header grows by one byte and a zero is inserted at its old end, so the payloads are
        // still found in the right place. What is wrong is the byte left over after the
        // frequencies.
        QTest::newRow("bvx2 frequency table with a byte to spare")
            << withField64(v2, 24, w2 + 1).insert((w2 & 0xFFFFFFFF), '\0');
        // Four literals are written and the match then reaches back five. The declared size of 8
        // agrees with L + M, so the distance is the cause.
        QTest::newRow("match distance past the output") << fseStream("abcd", {{4, 4, 5}}, 8, true);
        // One literal more is asked for than the block holds, while the declared size of 5 matches
        // the request.
        QTest::newRow("literal length past the literals") << fseStream("abcd", {{5, 0, 0}}, 5, true);
        QTest::newRow("repeated distance before any distance") << fseStream("abcd", {{4, 4, -1}}, 8, false);
    }

    void malformed()
    {
        QFETCH(QByteArray, stream);
        QVERIFY(!Lzfse::decode(stream, 1 << 24));
    }

    void outputLimitBeforeDecoding()
    {
        // A header alone may not make the decoder allocate what it promises: the limit applies first.
        const QByteArray stream = LzfseWriter::encode(compressible(50000), Form::V2);
        QVERIFY(!Lzfse::decode(stream, 49999));
        QVERIFY(!Lzfse::decode(stream, 0));
        // A negative limit is refused and does not mean unlimited.
        QVERIFY(!Lzfse::decode(stream, -1));
    }

    // Every LZFSE stream in the sample catalogs (bvx2 and bvxn blocks from the platform's own encoder,
    // single- and multi-block) decodes to exactly the size its headers declare, and not within less.
    void sampleCatalogStreams()
    {
        ZT_REQUIRE_FIXTURE(folder, "car");
        const QDir dir(folder);
        int streams = 0;
        for (const QString &name : dir.entryList({QStringLiteral("*.car")}, QDir::Files, QDir::Name)) {
            const QByteArray file = TestSupport::readFile(dir.filePath(name));
            qsizetype pos = 0;
            while ((pos = file.indexOf("bvx", pos)) >= 0) {
                const StreamExtent extent = walkStream(file, pos);
                // Skips chance hits that lead to no complete stream, and an end magic standing
                // alone, which would count as an empty stream. Moving on three bytes passes the
                // text just found.
                if (extent.end < 0 || file.at(pos + 3) == '$') {
                    pos += 3;
                    continue;
                }
                const QByteArrayView stream = QByteArrayView(file).sliced(pos, extent.end - pos);
                // The declared size is the limit, so a longer output fails here and a shorter one
                // fails the size check.
                const std::optional<QByteArray> out = Lzfse::decode(stream, extent.rawBytes);
                if (!out || out->size() != extent.rawBytes)
                    QFAIL(qPrintable(QStringLiteral("%1: stream at %2 did not decode").arg(name).arg(pos)));
                QVERIFY(!Lzfse::decode(stream, extent.rawBytes - 1));
                ++streams;
                // Continues after the end magic, so later blocks of the same stream are not taken
                // for streams of their own.
                pos = extent.end;
            }
        }
        // Keeps the test from passing when the search finds few streams or none.
        QVERIFY2(streams > 100, qPrintable(QString::number(streams)));
    }
};

// The tests work on bytes and files alone, so no GUI application is created.
QTEST_GUILESS_MAIN(TestLzfse)
#include "tst_lzfse.moc"
