/*
 * Renders one fully populated AnalysisRecord through AnalysisReport and inspects the result as
 * text, as a decoded picture or as files on disk. The tests get a fresh record from sampleRecord,
 * change the parts they care about, and then search the HTML or read back what writePdf and
 * writeHtml left in a temporary folder. Nothing is shared between tests but constants, so they can
 * run in any order. The data-driven tests repeat one body with different page sizes or target
 * paths.
 */
#include "SampleSecurityReport.h"
#include "engine/AnalysisReport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QtTest>

class TestAnalysisReport : public QObject {
    Q_OBJECT

private slots:
    void sectionsInOrderFindingsFirst();
    void hostileStringsAreEscaped();
    void iconIsInlined();
    void withoutSecurityReport();
    void pdfIsWritten_data();
    void pdfIsWritten();
    void unwritablePathFails_data();
    void unwritablePathFails();
    void htmlFileReplacesAtomically();
};

namespace {

// Returns a new record by value, so a test may overwrite or reset fields without touching the
// others. The security report is filled in, which lets tests dereference record.security until
// they reset it themselves.
AnalysisRecord sampleRecord()
{
    AnalysisRecord record;
    record.id = QUuid::fromString(QStringLiteral("{6f1c2e3a-4b5d-4e6f-8a9b-0c1d2e3f4a5b}"));
    // A fixed UTC time makes two calls give equal records. htmlFileReplacesAtomically relies on
    // that when it compares the written file with a second rendering.
    record.createdAt = QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC);
    record.appName = QStringLiteral("Cafe");
    record.bundleId = QStringLiteral("com.example.cafe");
    record.version = QStringLiteral("2.4.1");
    record.build = QStringLiteral("817");
    record.minimumOS = QStringLiteral("15.0");
    record.stack = QStringLiteral("swift");
    record.stackLabel = QStringLiteral("Swift");
    record.confidence = QStringLiteral("High");
    record.evidence = {QStringLiteral("libswiftCore.dylib linked")};
    record.architectures = {QStringLiteral("arm64")};
    record.sdkNames = {QStringLiteral("Firebase"), QStringLiteral("Sentry")};
    record.sdksByCategory = {{QStringLiteral("Analytics"), {QStringLiteral("Firebase")}},
                             {QStringLiteral("Crash reporting"), {QStringLiteral("Sentry")}}};
    record.frameworks = {QStringLiteral("Sentry.framework")};
    record.hosts = {QStringLiteral("api.example.com")};
    // The ampersand is there to be escaped: sectionsInOrderFindingsFirst looks for this address
    // with &amp; in its place.
    record.urls = {QStringLiteral("https://api.example.com/v1?a=1&b=2")};
    record.permissions = {QStringLiteral("NSCameraUsageDescription")};
    record.urlSchemes = {QStringLiteral("cafe")};
    record.languages = {QStringLiteral("en"), QStringLiteral("de")};
    record.ipaPath = QStringLiteral("Cafe.ipa");
    record.security = sampleSecurityReport();
    return record;
}

// One flat colour, so any pixel can be sampled after the PNG round trip. iconIsInlined repeats
// both the size and the colour, so change them together.
QImage sampleIcon()
{
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(QColor(200, 40, 90));
    return icon;
}

// The expected order of the section headings, spelled exactly as between the h2 tags. The test
// walks this list from front to back, so moving a section in the report means moving it here as
// well.
const QStringList sectionOrder{
    QStringLiteral("Findings"),     QStringLiteral("Identity"),     QStringLiteral("SDKs"),
    QStringLiteral("Frameworks"),   QStringLiteral("Hosts"),        QStringLiteral("Permissions"),
    QStringLiteral("URL schemes"),  QStringLiteral("Languages"),    QStringLiteral("URLs"),
    QStringLiteral("Signing"),      QStringLiteral("Entitlements"), QStringLiteral("Provisioning"),
    QStringLiteral("Hardening"),    QStringLiteral("Transport security"), QStringLiteral("Privacy"),
};

} // namespace

void TestAnalysisReport::sectionsInOrderFindingsFirst()
{
    const AnalysisRecord record = sampleRecord();
    const QString html = QString::fromUtf8(AnalysisReport::html(record, sampleIcon()));
    QVERIFY(html.startsWith(QLatin1String("<!DOCTYPE html>")));
    QVERIFY(html.contains(QLatin1String("<meta charset=\"utf-8\">")));
    QVERIFY(html.contains(QLatin1String("<title>Cafe</title>")));
    // Starting at -1 lets one comparison catch two errors: a missing heading gives -1, which is
    // not greater than -1, and a misplaced one gives a position before the previous heading.
    qsizetype last = -1;
    for (const QString &title : sectionOrder) {
        const qsizetype at = html.indexOf(QStringLiteral("<h2>%1</h2>").arg(title));
        QVERIFY2(at > last, qPrintable(title));
        last = at;
    }
    // Every finding, its severity as a badge, before the first Info section.
    const qsizetype identity = html.indexOf(QLatin1String("<h2>Identity</h2>"));
    for (const SecurityFinding &finding : record.security->findings) {
        // toHtmlEscaped leaves a single quote alone while the report writes it as &#39;, so a
        // sample title with an apostrophe would not be found by this search.
        const qsizetype at = html.indexOf(finding.title.toHtmlEscaped());
        QVERIFY2(at >= 0 && at < identity, qPrintable(finding.title));
    }
    QVERIFY(html.contains(QLatin1String("class=\"badge high\"")));
    // Values from each part: identity, SDK categories, the hardening table, nested entitlements.
    for (const char *text : {"v2.4.1 (817)", "iOS 15.0", "Swift · High confidence", "Crash reporting",
                             "<th>Stack protector</th>", "<dt>keychain-access-groups</dt>",
                             "https://api.example.com/v1?a=1&amp;b=2"})
        QVERIFY2(html.contains(QString::fromUtf8(text)), text);
    // One row per binary in the hardening table.
    const qsizetype table = html.indexOf(QLatin1String("<table class=\"grid\""));
    // Cuts from the opening tag to the first closing tag after it, so rows of other tables are not
    // counted. The extra row below is the header: two binaries would give three rows.
    const QString hardening = html.mid(table, html.indexOf(QLatin1String("</table>"), table) - table);
    QCOMPARE(hardening.count(QLatin1String("<tr>")), record.security->binaries.size() + 1);
}

void TestAnalysisReport::hostileStringsAreEscaped()
{
    AnalysisRecord record = sampleRecord();
    // Holds the characters that matter in text and in attribute values: angle brackets, both kinds
    // of quote and an ampersand.
    const QString hostile = QStringLiteral("<script>alert(\"x\" & 'y')</script>");
    record.appName = hostile;
    record.bundleId = hostile;
    record.hosts = {hostile};
    record.sdksByCategory = {{hostile, {hostile}}};
    // first() needs a non-empty list, so the sample security report must keep at least one finding
    // and one binary.
    record.security->findings.first().evidence = hostile;
    record.security->binaries.first().path = hostile;
    record.security->binaries.first().signature.entitlements =
        PlistValue(PlistValue::Dictionary{{hostile, PlistValue(hostile)}});
    record.security->transport.exceptions = {{hostile, true, false, {}}};
    // The bell is a control character that must be gone from the page, while the markup right
    // behind it must still come out escaped.
    record.evidence = {QStringLiteral("bell\x07") + hostile};

    const QString html = QString::fromUtf8(AnalysisReport::html(record, {}));
    QVERIFY(!html.contains(QLatin1String("<script")));
    QVERIFY(!html.contains(QLatin1String("\"x\"")));
    QVERIFY(!html.contains(QLatin1String("'y'")));
    QVERIFY(!html.contains(QLatin1Char('\x07')));
    const QString escaped = QStringLiteral("&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;");
    QVERIFY(html.contains(QStringLiteral("<title>") + escaped + QStringLiteral("</title>")));
    // A lower bound rather than an exact count. The string is set in eleven places, counting the
    // SDK category and its entry, and the entitlement key and its value, separately.
    QVERIFY(html.count(escaped) >= 9);
}

void TestAnalysisReport::iconIsInlined()
{
    const QString html = QString::fromUtf8(AnalysisReport::html(sampleRecord(), sampleIcon()));
    const QString prefix = QStringLiteral("<img src=\"data:image/png;base64,");
    const qsizetype at = html.indexOf(prefix);
    QVERIFY(at >= 0);
    const qsizetype start = at + prefix.size();
    // Takes the base64 text between the prefix and the closing quote of the attribute and decodes
    // it, so the checks below see the picture a browser would show.
    const QByteArray png =
        QByteArray::fromBase64(html.mid(start, html.indexOf(QLatin1Char('"'), start) - start).toLatin1());
    QImage decoded;
    QVERIFY(decoded.loadFromData(png, "PNG"));
    QCOMPARE(decoded.size(), QSize(32, 32));
    QCOMPARE(decoded.pixelColor(5, 5), QColor(200, 40, 90));
    // Nothing else is fetched: no other source, no link.
    QCOMPARE(html.count(QLatin1String("src=")), 1);
    QVERIFY(!html.contains(QLatin1String("<link")));

    // Without an icon there is no image at all, and a huge one is scaled down.
    QVERIFY(!QString::fromUtf8(AnalysisReport::html(sampleRecord(), {})).contains(QLatin1String("<img")));
    QImage huge(2048, 2048, QImage::Format_ARGB32);
    huge.fill(Qt::white);
    // The limit applies to the whole page, text and base64 picture together.
    QVERIFY(AnalysisReport::html(sampleRecord(), huge).size() < 200'000);
}

void TestAnalysisReport::withoutSecurityReport()
{
    AnalysisRecord record = sampleRecord();
    // Clearing the optional must keep the Findings heading, now with a hint to analyze again, and
    // drop sections such as Signing that need the security data. Sections fed by the record
    // itself, such as URLs, stay.
    record.security.reset();
    const QString html = QString::fromUtf8(AnalysisReport::html(record, {}));
    QVERIFY(html.contains(QLatin1String("Analyze again to see the security report")));
    QVERIFY(html.indexOf(QLatin1String("<h2>Findings</h2>")) < html.indexOf(QLatin1String("<h2>Identity</h2>")));
    QVERIFY(html.contains(QLatin1String("<h2>URLs</h2>")));
    QVERIFY(!html.contains(QLatin1String("<h2>Signing</h2>")));
}

void TestAnalysisReport::pdfIsWritten_data()
{
    QTest::addColumn<bool>("withSecurity");
    QTest::addColumn<QPageSize>("pageSize");
    QTest::newRow("A4, full report") << true << QPageSize(QPageSize::A4);
    QTest::newRow("Letter, no security report") << false << QPageSize(QPageSize::Letter);
}

void TestAnalysisReport::pdfIsWritten()
{
    QFETCH(bool, withSecurity);
    QFETCH(QPageSize, pageSize);
    AnalysisRecord record = sampleRecord();
    if (!withSecurity)
        record.security.reset();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Cafe report.pdf"));
    const Expected<void> written = AnalysisReport::writePdf(record, sampleIcon(), path, pageSize);
    QVERIFY2(written, qPrintable(written.error().message));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    QVERIFY(pdf.startsWith("%PDF-"));
    // The character after Page matters: the page tree's node has the type /Pages, which a search
    // without it would also match.
    QVERIFY(pdf.contains("/Type /Page\n") || pdf.contains("/Type /Page\r") || pdf.contains("/Type /Page "));
    QVERIFY(pdf.contains("/Title"));
    // The page's size in points, as asked.
    const QSizeF points = pageSize.size(QPageSize::Point);
    // For A4 this looks for [0 0 595 842] and for Letter [0 0 612 792]. Either number may carry a
    // zero fraction, such as 595.000.
    const QRegularExpression mediaBox(QStringLiteral("/MediaBox \\[0 0 %1(\\.0*)? %2(\\.0*)?\\]")
                                          .arg(qRound(points.width()))
                                          .arg(qRound(points.height())));
    // Latin-1 turns each byte into one character, so compressed streams in the file cannot upset
    // the conversion.
    QVERIFY(mediaBox.match(QString::fromLatin1(pdf)).hasMatch());
    // Only the report is left in the folder: the temporary file was renamed into place.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Cafe report.pdf")});
}

void TestAnalysisReport::unwritablePathFails_data()
{
    // Two ways for a target to be impossible: its parent folder does not exist, or the name is
    // already taken by a folder.
    QTest::addColumn<QString>("relative");
    QTest::newRow("missing folder") << QStringLiteral("missing/report.pdf");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestAnalysisReport::unwritablePathFails()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString path = dir.filePath(relative);
    const Expected<void> pdf =
        AnalysisReport::writePdf(sampleRecord(), {}, path, QPageSize(QPageSize::A4));
    QVERIFY(!pdf);
    QVERIFY(pdf.error().message.startsWith(QLatin1String("Could not write the report to")));
    QVERIFY(!AnalysisReport::writeHtml(sampleRecord(), {}, path));
    // Both writers have run by now. The filter leaves out the folder made above, so an empty list
    // means that neither left a partial or temporary file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

void TestAnalysisReport::htmlFileReplacesAtomically()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.html"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    // Closing flushes the old content to disk before the report takes its place.
    old.close();
    QVERIFY(AnalysisReport::writeHtml(sampleRecord(), sampleIcon(), path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing all bytes shows that nothing of the earlier content is left, and it needs html to
    // give the same output for equal input.
    QCOMPARE(file.readAll(), AnalysisReport::html(sampleRecord(), sampleIcon()));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.html")});
}

// QTEST_MAIN rather than the guiless variant, because laying out text for the PDF needs the fonts
// of a GUI application.
QTEST_MAIN(TestAnalysisReport)
#include "tst_analysisreport.moc"
