/*
 * Checks how parsed property lists and JSON become a tree of key, type and value rows, and how
 * whole files load into a structured document with rows, source text and an info line. Tests on
 * in-memory values build a root with TreeValue::make and compare its children as strings. Tests on
 * files first write bytes into one temporary folder shared by the whole run, then load them
 * through StructuredDocument. Further tests cover creating children on demand, the limit on how
 * many values a tree makes, stopping early, and a folder of sample files. Functions ending in
 * _data supply the rows for the test of the same name.
 */
#include "previews/structured/StructuredDocument.h"
#include "previews/structured/TreeValue.h"

#include "browser/FileNode.h"
#include "browser/PreviewKind.h"
#include "formats/Json.h"
#include "formats/PlistReader.h"
#include "formats/PlistWriter.h"

#include "../formats/PlistTestSupport.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest/QtTest>

namespace {

// "key / type / value" of each row, for compact comparisons.
QStringList rows(const QList<TreeValue> &values)
{
    // Only the given list is turned into lines. Children of a container are not visited, so a
    // nested array appears as its own "n items" row, and calling this does not ask any value for
    // its children.
    QStringList lines;
    for (const TreeValue &value : values)
        lines << value.key() + QStringLiteral(" / ") + value.type() + QStringLiteral(" / ") + value.value();
    return lines;
}

// Text that does not parse becomes an Undefined value, so a typing mistake in a test shows up as a
// failed comparison instead of a read from an empty result. The view is built from a C string and
// ends at the first zero byte.
QJsonValue json(const char *text)
{
    return Json::parse(QByteArrayView(text)).value_or(QJsonValue(QJsonValue::Undefined));
}

// Builds the text by repetition, not recursion, so the depth is bounded by memory and not by the
// stack: nested("[", "]", 2, "1") gives "[[1]]".
QString nested(const QString &open, const QString &close, int depth, const QString &inner)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, on one object. The temporary
// folder therefore lives for the whole run and is removed with the object, and each test has to
// choose file names that do not disturb another.
class TestTreeValue : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // Writes below the temporary folder and returns the folder and the relative path as separate
    // parts, the form that StructuredDocument::load takes. The path may include a subfolder, as in
    // "a/data.json".
    PackageFile write(const QString &relative, const QByteArray &bytes)
    {
        TestSupport::writeFile(m_root.filePath(relative), bytes);
        return {m_root.path(), relative};
    }

private slots:
    // When this first slot fails, Qt Test skips the remaining tests, so none of them writes to a
    // folder that could not be created.
    void initTestCase() { QVERIFY(m_root.isValid()); }

    void propertyListValues_data()
    {
        QTest::addColumn<PlistValue>("value");
        QTest::addColumn<QStringList>("expected"); // the root's children, or the root for a scalar
        const PlistValue::Dictionary keys = {{"b", 1}, {"a10", 2}, {"a2", 3}};
        // Digits inside a key compare as a number: a2 comes before a10 because 2 < 10, while a
        // plain character comparison would put a10 first because '1' sorts before '2'.
        QTest::newRow("keys in the localized standard order")
            << PlistValue(keys) << QStringList{"a2 / Number / 3", "a10 / Number / 2", "b / Number / 1"};
        QTest::newRow("array items") << PlistValue(PlistValue::Array{"x", true, 1.5})
                                     << QStringList{"Item 0 / String / x", "Item 1 / Boolean / YES",
                                                    "Item 2 / Number / 1.5"};
        // A boolean is told by its own type, not by its value.
        QTest::newRow("boolean and one") << PlistValue(PlistValue::Dictionary{{"flag", false}, {"one", 1}})
                                         << QStringList{"flag / Boolean / NO", "one / Number / 1"};
        QTest::newRow("integral real") << PlistValue(PlistValue::Array{2.0, -0.25})
                                       << QStringList{"Item 0 / Number / 2", "Item 1 / Number / -0.25"};
        // The flag makes the stored bits count as unsigned, so -1, with all 64 bits set, has to
        // read as 2^64 - 1 and not as a negative number.
        QTest::newRow("unsigned 64-bit") << PlistValue(PlistValue::Array{PlistValue::Integer{-1, true}})
                                         << QStringList{"Item 0 / Number / 18446744073709551615"};
        QTest::newRow("data of 3 bytes")
            << PlistValue(QByteArray("\x01\x02\x03", 3)) << QStringList{"Root / Data / 3 bytes <010203>"};
        QTest::newRow("data of 24 bytes")
            << PlistValue(QByteArray(24, '\xab'))
            << QStringList{"Root / Data / 24 bytes <" + QString("ab").repeated(24) + ">"};
        // One byte past the longest data shown in full. The size still says 25, but the dump stops
        // after 24 bytes, which is 48 hex digits, and an ellipsis marks the cut.
        QTest::newRow("data of 25 bytes")
            << PlistValue(QByteArray(25, '\0'))
            << QStringList{"Root / Data / 25 bytes <" + QString(48, '0') + "…>"};
        QTest::newRow("date") << PlistValue(QDateTime(QDate(2024, 1, 5), QTime(15, 4, 5), QTimeZone::utc()))
                              << QStringList{"Root / Date / 5 Jan 2024, 15:04:05"};
        QTest::newRow("empty containers")
            << PlistValue(PlistValue::Dictionary{{"d", PlistValue::Dictionary{}}, {"a", PlistValue::Array{}}})
            << QStringList{"a / Array / 0 items", "d / Dictionary / 0 items"};
        QTest::newRow("one entry reads 1 items")
            << PlistValue(PlistValue::Dictionary{{"x", PlistValue::Dictionary{{"y", "z"}}}})
            << QStringList{"x / Dictionary / 1 items"};
        // Sorting has to be stable as well as tolerant of duplicates: j moves to the front, and
        // the two k entries stay in the order they were read, 2 before 1.
        QTest::newRow("a key read twice is kept twice")
            << PlistValue(PlistValue::Dictionary{{"k", 2}, {"j", 0}, {"k", 1}})
            << QStringList{"j / Number / 0", "k / Number / 2", "k / Number / 1"};
    }

    void propertyListValues()
    {
        QFETCH(PlistValue, value);
        QFETCH(QStringList, expected);
        const TreeValue root = TreeValue::make(QStringLiteral("Root"), value, true);
        // A scalar has no children to list, so the root itself becomes the single row. That is why
        // the expected text of those cases begins with "Root".
        QCOMPARE(rows(root.hasChildren() ? root.children() : QList<TreeValue>{root}), expected);
    }

    void jsonValues_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("null") << QByteArray("[null]") << QStringList{"Item 0 / Null / null"};
        QTest::newRow("bare string") << QByteArray("\"hi\"") << QStringList{"Root / String / hi"};
        QTest::newRow("true and 1") << QByteArray("{\"t\":true,\"n\":1}")
                                    << QStringList{"n / Number / 1", "t / Boolean / YES"};
        // This number is 2^53 + 1, the first integer a double cannot hold. Passing through a
        // double anywhere on the way would show 9007199254740992.
        QTest::newRow("integers past 2^53 stay exact")
            << QByteArray("[9007199254740993]") << QStringList{"Item 0 / Number / 9007199254740993"};
        QTest::newRow("fractions and exponents")
            << QByteArray("[1.0, 0.1, 1e300]")
            << QStringList{"Item 0 / Number / 1", "Item 1 / Number / 0.1", "Item 2 / Number / 1e+300"};
        QTest::newRow("keys with numbers")
            << QByteArray("{\"Icon10\":0,\"Icon2\":0,\"icon1\":0}")
            << QStringList{"icon1 / Number / 0", "Icon2 / Number / 0", "Icon10 / Number / 0"};
    }

    void jsonValues()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        const TreeValue root = TreeValue::make(QStringLiteral("Root"), json(text.constData()), true);
        QCOMPARE(rows(root.hasChildren() ? root.children() : QList<TreeValue>{root}), expected);
    }

    void unsortedKeysKeepTheirOrderAndIdsAreFresh()
    {
        // The keys are given as b, then a, so any sorting would swap the two rows compared below.
        const PlistValue value(PlistValue::Dictionary{{"b", PlistValue::Array{1, 2}}, {"a", 3}});
        const TreeValue root = TreeValue::make(QStringLiteral("Root"), value, false);
        QCOMPARE(rows(root.children()), (QStringList{"b / Array / 2 items", "a / Number / 3"}));
        QVERIFY(root.hasChildren() && !root.children()[1].hasChildren());

        QSet<std::uint64_t> ids{root.id()};
        for (const TreeValue &child : root.children())
            ids << child.id();
        for (const TreeValue &item : root.children()[0].children())
            ids << item.id();
        // A set drops duplicates, so the size is 5 only when the root, its two children and the
        // two array items all have different ids.
        QCOMPARE(ids.size(), 5);
        QVERIFY(!ids.contains(0));
        // Building again from the same value must give a new id: an id belongs to the node, not to
        // the content it shows.
        QVERIFY(TreeValue::make(QStringLiteral("Root"), value, false).id() != root.id());
    }

    // A container's children are made when first asked for, from the value it keeps, and only once: the
    // same nodes for every caller, also for callers on several threads at once.
    void childrenAreMadeOnceWhenAskedFor()
    {
        QByteArray text = R"({"list":[)";
        for (int i = 0; i < 20000; ++i)
            text += QByteArray(i ? "," : "") + QByteArray::number(i);
        text += R"(],"x":{"y":1}})";
        const TreeValue root = TreeValue::make(QStringLiteral("Root"), json(text.constData()), true);
        QVERIFY(!root.childrenMade());
        QCOMPARE(root.value(), QStringLiteral("2 items"));
        // Holds a copy of the node, not a reference. The address comparisons further down
        // therefore also show that copies share one set of children.
        const TreeValue list = root.children().at(0);
        QVERIFY(root.childrenMade());
        QCOMPARE(rows(root.children()),
                 (QStringList{"list / Array / 20000 items", "x / Dictionary / 1 items"}));
        // The rows compared just above included this array with its "20000 items", so showing a
        // container's row must not make its children. They also have to be unmade at this point,
        // or the threads below would have nothing to race for.
        QVERIFY(!list.childrenMade());
        QCOMPARE(list.count(), 20000);

        QList<QFuture<std::pair<const TreeValue *, std::uint64_t>>> callers;
        for (int i = 0; i < 4; ++i)
            callers.append(QtConcurrent::run([list] {
                // Binding to a const reference keeps the address meaningful. A non-const access to
                // a copy of the list could detach it and report a different buffer for the same
                // children.
                const QList<TreeValue> &children = list.children();
                return std::pair{children.constData(), children.last().id()};
            }));
        // result() waits for its caller to finish. Equal addresses and equal last ids mean that no
        // thread saw a second set of children.
        for (QFuture<std::pair<const TreeValue *, std::uint64_t>> &caller : callers)
            QCOMPARE(caller.result(), callers.first().result());
        QCOMPARE(list.children().constData(), callers.first().result().first);
        QCOMPARE(list.children().size(), 20000);
        QCOMPARE(list.children().last().key(), QStringLiteral("Item 19999"));
        QVERIFY(list.children().last().childrenMade()); // a scalar has nothing to make
    }

    // The budget holds for everything made from one tree, however often the same shared value is
    // opened: past it, "…" takes the place of the rest.
    void budgetSpentOverSeveralExpansionsEndsInAnEllipsis()
    {
        // Counted in full the tree has 1 root, 3 arrays and 3 × 4 numbers, 16 values, although the
        // numbers are stored once. Sharing does not make them cheaper against the budget.
        const PlistValue shared(PlistValue::Array{1, 2, 3, 4});
        bool complete = true;
        const TreeValue root =
            TreeValue::make(QStringLiteral("Root"), PlistValue(PlistValue::Array{shared, shared, shared}),
                            true, &complete, {}, 10);
        // Checked before any child is asked for, so make() has to find out by itself that the tree
        // will not fit. The variable starts as true, which means it must be cleared, not merely
        // left alone.
        QVERIFY(!complete); // 16 values for a budget of 10
        const QList<TreeValue> &top = root.children();
        QCOMPARE(rows(top).size(), 3);
        QCOMPARE(rows(top[0].children()), (QStringList{"Item 0 / Number / 1", "Item 1 / Number / 2",
                                                       "Item 2 / Number / 3", "Item 3 / Number / 4"}));
        // The third array is opened before the second on purpose: the budget goes to whoever asks
        // first, not by position in the document. The root, 3 arrays and 4 numbers have used 8 of
        // 10, so 2 numbers fit here before the ellipsis, and nothing is left for the array opened
        // last.
        QCOMPARE(rows(top[2].children()),
                 (QStringList{"Item 0 / Number / 1", "Item 1 / Number / 2", " / Unknown / …"}));
        QCOMPARE(rows(top[1].children()), QStringList{" / Unknown / …"});
        QCOMPARE(top[1].value(), QStringLiteral("4 items")); // the count is the document's
    }

    // A small binary property list whose arrays refer to the same array again and again stands for
    // three million values (within what the reader takes): the tree stops at its budget, says so, and
    // is not written out as source.
    void sharedReferencesStopAtTheBudget()
    {
        // Objects refer to each other by the order they are added: 0 is the number, 1 an array of
        // 2000 references to it, 2 an array of 1500 references to object 1. That unfolds to 1 +
        // 1500 + 1500 × 2000 = 3,001,501 values from about 7,000 bytes of references. The
        // reference size of 2 must match the one given to arrayObject.
        PlistTest::BinaryPlist plist;
        plist.refSize = 2;
        plist.add(PlistTest::intObject(7));
        plist.add(PlistTest::arrayObject(QList<quint64>(2000, 0), 2));
        plist.add(PlistTest::arrayObject(QList<quint64>(1500, 1), 2));
        const PackageFile file = write(QStringLiteral("shared.plist"), plist.build(2));
        const StructuredDocument document = StructuredDocument::load(file, StructuredDocument::Format::plist);
        QVERIFY(document.items);
        QCOMPARE(document.info,
                 QStringLiteral("Too many values to show them all; the first 2,000,000 are shown"));
        QVERIFY(document.source.size() < 3 * 1024 * 1024);
        // A preview that goes away stops the building: nothing is made past the first few thousand values.
        StopToken stop;
        // The stop is requested before loading starts, so the outcome does not depend on timing. A
        // stopped load returns no rows, and a tree built directly reports itself as incomplete.
        stop.requestStop();
        QVERIFY(!StructuredDocument::load(file, StructuredDocument::Format::plist, stop).items);
        bool whole = true;
        const TreeValue cut =
            TreeValue::make(QStringLiteral("Root"), *PlistReader::parse(plist.build(2)), true, &whole, stop);
        QVERIFY(!whole);
        QVERIFY(cut.children().size() < 2000);
        // A JSON document of the same shape, within the budget, is whole.
        bool complete = false;
        (void)TreeValue::make(QStringLiteral("Root"), *Json::parse("[[1, 2], [3, [4]]]"), true, &complete);
        // The flag starts as false here, so make() must also set it on success. The document has 8
        // values, counting its arrays.
        QVERIFY(complete);
    }

    void jsonDocuments()
    {
        // Sorted keys and plain slashes in the source, whatever the file had; an escaped backslash before
        // a slash stays a backslash.
        const PackageFile file = write(QStringLiteral("a/data.json"),
                                       R"({"url":"https:\/\/example.com/x","b":[1,2],"a":"back\\/slash"})");
        const StructuredDocument document = StructuredDocument::load(file, StructuredDocument::Format::json);
        QVERIFY(document.items.has_value());
        QCOMPARE(rows(*document.items), (QStringList{"a / String / back\\/slash", "b / Array / 2 items",
                                                     "url / String / https://example.com/x"}));
        // In the file the value of "a" holds two backslashes and a slash, meaning one backslash
        // and a slash. Blindly replacing every backslash-slash pair would leave a single backslash
        // there, and the text would then read back as "back/slash".
        QCOMPARE(document.source,
                 QStringLiteral("{\n  \"a\" : \"back\\\\/slash\",\n  \"b\" : [\n    1,\n    2\n  ],\n"
                                "  \"url\" : \"https://example.com/x\"\n}"));
        QCOMPARE(document.info, QStringLiteral("Dictionary · 3 items"));

        const StructuredDocument empty = StructuredDocument::load(write(QStringLiteral("empty.json"), "{}"),
                                                                  StructuredDocument::Format::json);
        QVERIFY(empty.items.has_value());
        QVERIFY(empty.items->isEmpty());
        QCOMPARE(empty.info, QStringLiteral("Dictionary · 0 items"));
        QCOMPARE(empty.source, QStringLiteral("{}"));

        const StructuredDocument scalar = StructuredDocument::load(write(QStringLiteral("s.json"), "\"hi\""),
                                                                   StructuredDocument::Format::json);
        QCOMPARE(rows(*scalar.items), QStringList{"Root / String / hi"});
        QCOMPARE(scalar.info, QStringLiteral("String · hi"));

        const StructuredDocument lottie = StructuredDocument::load(
            write(QStringLiteral("anim.json"),
                  R"({"v":"5.7.4","fr":30,"ip":0,"op":90,"w":512,"h":512,"layers":[{}]})"),
            StructuredDocument::Format::json);
        // The duration comes from the frame range divided by the rate: (90 - 0) / 30 = 3.0
        // seconds.
        QCOMPARE(lottie.info, QStringLiteral("512×512 · 30 fps · 3.0s · 1 layers · Bodymovin 5.7.4"));
    }

    void unparsableFilesShowTheirText_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("truncated JSON")
            << int(StructuredDocument::Format::json) << QByteArray("{\"a\": [1, 2");
        QTest::newRow("not a property list")
            << int(StructuredDocument::Format::plist)
            << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>");
        // Deeper than any reader accepts: refused, not a stack overflow.
        QTest::newRow("JSON 10,000 deep")
            << int(StructuredDocument::Format::json) << nested("[", "]", 10000, "1").toUtf8();
        QTest::newRow("property list 10,000 deep")
            << int(StructuredDocument::Format::plist)
            << ("<?xml version=\"1.0\"?><plist version=\"1.0\">" +
                nested("<array>", "</array>", 10000, "<true/>") + "</plist>")
                   .toUtf8();
    }

    void unparsableFilesShowTheirText()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, bytes);
        // Each data row writes to this same name, so the earlier contents must be replaced
        // completely; leftover bytes would break the comparison with the source below.
        const PackageFile file = write(QStringLiteral("bad.file"), bytes);
        // On a worker thread, as the preview loads, where a deep recursion would hit the smaller stack.
        const StructuredDocument document =
            QtConcurrent::run([file, format] {
                // The lambda captures the file and format by value, and result() blocks until the
                // worker is done, so the checks below run on the test's own thread with a finished
                // document.
                return StructuredDocument::load(file, StructuredDocument::Format(format));
            }).result();
        QVERIFY(!document.items.has_value());
        QCOMPARE(document.info, QStringLiteral("Could not parse — showing raw text"));
        QCOMPARE(document.source, QString::fromUtf8(bytes));
    }

    void propertyListSourceIsXml()
    {
        const PlistValue value(
            PlistValue::Dictionary{{"CFBundleName", "Demo"}, {"Flags", PlistValue::Array{true}}});
        // The file is written by the same writer that the expected source uses, so loading and
        // writing again must reproduce the text exactly, including the key order.
        const PackageFile file = write(QStringLiteral("Info.plist"), PlistWriter::toXml(value));
        const StructuredDocument document = StructuredDocument::load(file, StructuredDocument::Format::plist);
        QCOMPARE(rows(*document.items),
                 (QStringList{"CFBundleName / String / Demo", "Flags / Array / 1 items"}));
        QCOMPARE(document.info, QStringLiteral("Dictionary · 2 items"));
        QCOMPARE(document.source, QString::fromUtf8(PlistWriter::toXml(value)));
    }

    void sourceOfHugeDocumentsIsCapped()
    {
        QByteArray big = "[";
        const QByteArray element = "\"" + QByteArray(1000, 'x') + "\",";
        // Each element adds 1003 bytes: 1000 letters, two quotes and a comma. Going well past the
        // cap ensures that the source is cut, and the closing "0]" gives the last comma a value to
        // precede.
        while (big.size() < StructuredDocument::sourceCap + 100000)
            big += element;
        big += "0]";
        const StructuredDocument document = StructuredDocument::load(write(QStringLiteral("big.json"), big),
                                                                     StructuredDocument::Format::json);
        QVERIFY(document.items.has_value());
        // The two extra characters are the newline and the ellipsis added after the cut.
        QVERIFY(document.source.size() <= StructuredDocument::sourceCap + 2);
        QVERIFY(document.source.endsWith(QStringLiteral("\n…")));
        // Only the source text is shortened, not the rows. The strings contain no commas, so the
        // number of commas plus one is the number of elements.
        QCOMPARE(document.items->size(), big.count(',') + 1);
    }

    // Every property list, profile, entitlement, strings, JSON and Lottie JSON sample opens as its kind
    // says: a structured document with rows, or raw text with the parse note.
    void realSamples()
    {
        const QString fixtures = TestSupport::fixturesDir();
        if (fixtures.isEmpty())
            QSKIP("sample files not found beside the project");
        int structured = 0;
        int parsed = 0;
        for (const QString folder : {"plist", "provisioning", "strings", "lottie", "car-truth"}) {
            QDirIterator it(fixtures + "/" + folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QString relative = QDir(fixtures).relativeFilePath(path);
                const FileNode node(fixtures, relative, false, false, QFileInfo(path).size());
                const PreviewKind kind = PreviewKinds::detect(node);
                if (kind != PreviewKind::plist && kind != PreviewKind::json && kind != PreviewKind::lottie)
                    continue;
                if (node.file().extension() == QLatin1String("lottie"))
                    continue; // archives go to the player
                // Counted before loading, so that the difference from the parsed count at the end
                // is the number of files that fell back to raw text.
                ++structured;
                const auto format = kind == PreviewKind::plist ? StructuredDocument::Format::plist
                                                               : StructuredDocument::Format::json;
                const StructuredDocument document = StructuredDocument::load(node.file(), format);
                if (!document.items) {
                    // Only a file named like a property list may still fail to parse; JSON kinds are
                    // classified by parsing.
                    QVERIFY2(kind == PreviewKind::plist, qPrintable(relative));
                    QCOMPARE(document.info, StructuredDocument::unparsedInfo());
                    qInfo("raw text: %s", qPrintable(relative));
                    continue;
                }
                ++parsed;
                QVERIFY2(!document.source.isEmpty(), qPrintable(relative));
                if (kind == PreviewKind::lottie)
                    QVERIFY2(document.info.contains(QStringLiteral(" layers · Bodymovin ")),
                             qPrintable(relative));
                if (node.file().extension() == QLatin1String("mobileprovision") &&
                    !document.items->isEmpty()) {
                    // A provisioning profile wraps its property list in a signed binary container.
                    // A source that starts with the XML declaration shows that the list was taken
                    // out of it, not that the file's bytes were displayed.
                    QVERIFY(document.source.startsWith(QStringLiteral("<?xml")));
                    QVERIFY2(rows(*document.items)
                                 .join('\n')
                                 .contains(QStringLiteral("Entitlements / Dictionary")),
                             qPrintable(relative));
                }
            }
        }
        // These bounds keep the loop from passing without having checked much: more than 40
        // samples must open with rows, and at most 7 may end as raw text.
        QVERIFY(parsed > 40);
        QVERIFY(structured - parsed < 8);
    }
};

int main(int argc, char **argv)
{
    // Set before the application object exists and before any date is formatted, so that local
    // time is UTC and the expected 15:04:05 does not shift with the machine's time zone.
    qputenv("TZ", "UTC");
    QCoreApplication app(argc, argv);
    TestTreeValue test;
    // The result is the number of failed tests, so the process exits with zero only when all of
    // them passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_treevalue.moc"
