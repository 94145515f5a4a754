/*
 * Checks the security tab of the analysis detail pane, from the saved tab choice down to the text
 * of single lines. Records with or without a report are turned into a page directly, or are added
 * to an AppModel and shown through an AnalysisDetailPane. The page is then read back through
 * widget object names, while one test asks the line builders for their output with no widget at
 * all. Settings and data paths point into a temporary folder that is replaced before each test, so
 * no saved tab leaks from one test to the next.
 */
#include "model/AppModel.h"
#include "ui/AnalysisPanes.h"
#include "ui/DetailTab.h"
#include "ui/SecurityPane.h"

#include "SampleSecurityReport.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest/QtTest>

#include <memory>

namespace {

// The id is new on each call, while the date is fixed so that output does not depend on the clock.
// Passing std::nullopt means there is no report at all, which the page treats differently from an
// empty report.
AnalysisRecord record(const QString &name, std::optional<SecurityReport> security)
{
    AnalysisRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
    r.appName = name;
    r.bundleId = "com.example." + name.toLower();
    r.security = std::move(security);
    return r;
}

// The titles of the page's sections, top to bottom.
QStringList sectionOrder(QWidget *page)
{
    // Only direct items of the page's layout are visited, in layout order. Spacers and nested
    // layouts have no widget and are skipped. The prefix is eight characters long, so
    // "section:Signing" becomes "Signing".
    QStringList titles;
    for (int i = 0; i < page->layout()->count(); ++i)
        if (QWidget *widget = page->layout()->itemAt(i)->widget())
            if (widget->objectName().startsWith("section:"))
                titles.append(widget->objectName().mid(8));
    return titles;
}

// A missing list and a list without lines both come back empty. Check the size or use contains()
// before relying on an index.
QList<SecurityLine> linesOf(QWidget *page, const QString &name)
{
    auto *list = page->findChild<SecurityLineList *>("lines:" + name);
    return list ? list->lineModel()->lines() : QList<SecurityLine>();
}

} // namespace

class TestSecurityPane : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    void init()
    {
        // The new folder is made first, then the assignment destroys the previous one along with
        // its files. This has to happen before a test creates a model, as the paths below are
        // built from it.
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath("data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home->path()));
        // setPath() affects only QSettings objects created afterwards, so it has to run before the
        // first one is constructed.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home->filePath("config"));
        QCoreApplication::setOrganizationName("ZentropeTest");
        QCoreApplication::setApplicationName("ZentropeTest");
        // A default-constructed QSettings finds its file through the organization and application
        // names, so both must already be set here.
        QSettings().clear();
    }

    void storedValues_data()
    {
        // The column is a QVariant so that a row can hold an invalid value, which stands for a key
        // that was never written.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<DetailTab>("tab");
        QTest::newRow("Info") << QVariant("Info") << DetailTab::info;
        QTest::newRow("Browser") << QVariant("Browser") << DetailTab::browser;
        QTest::newRow("Security") << QVariant("Security") << DetailTab::security;
        QTest::newRow("missing") << QVariant() << DetailTab::info;
        QTest::newRow("other case") << QVariant("security") << DetailTab::info;
        QTest::newRow("unknown") << QVariant("Sideways") << DetailTab::info;
        // The tab is stored as its label, so a number matches nothing and falls back to info like
        // any other unknown value.
        QTest::newRow("a number") << QVariant(2) << DetailTab::info;
    }

    void storedValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(DetailTab, tab);
        // init() runs before each data row too, so this file starts out absent and the "missing"
        // row cannot see a value from an earlier row.
        QSettings settings(m_home->filePath("tabs.ini"), QSettings::IniFormat);
        if (stored.isValid())
            settings.setValue("detailTab", stored);
        QCOMPARE(DetailTabs::load(settings), tab);
        // What is saved reads back as itself, spelled as the picker's label.
        DetailTabs::save(settings, tab);
        // For the fallback rows this also shows that the bad value is replaced: after "Sideways"
        // loads as info, saving writes the label of info.
        QCOMPARE(settings.value("detailTab").toString(), DetailTabs::text(tab));
        QCOMPARE(DetailTabs::load(settings), tab);
    }

    void securityTabPersists()
    {
        AppModel model;
        // Work started by the model's constructor ends before the record is added.
        model.waitForBackgroundWork();
        model.addAnalysis(record("Guarded", sampleSecurityReport()));
        {
            // This pane is destroyed at the end of the block, so the second pane cannot take the
            // tab from it and has to read the settings.
            AnalysisDetailPane pane(&model);
            QCOMPARE(pane.tabButton(DetailTab::security)->text(), QString("Security"));
            pane.tabButton(DetailTab::security)->click();
            QCOMPARE(pane.tab(), DetailTab::security);
            QVERIFY(!pane.tabButton(DetailTab::info)->isChecked());
            QVERIFY(!pane.tabButton(DetailTab::browser)->isChecked());
        }
        QCOMPARE(QSettings().value("detailTab").toString(), QString("Security"));
        AnalysisDetailPane again(&model);
        QCOMPARE(again.tab(), DetailTab::security);
        QVERIFY(again.tabButton(DetailTab::security)->isChecked());
        auto *content = again.findChild<QScrollArea *>("securityScroll");
        QVERIFY(content);
        // A page added to a QStackedWidget becomes its child, so the scroll area's parent is the
        // stack that decides which page is showing.
        QCOMPARE(qobject_cast<QStackedWidget *>(content->parentWidget())->currentWidget(), content);
        QCOMPARE(content->widget(), again.securityPage());
        QVERIFY(again.browserView() == nullptr); // the browser is made only for its own tab
    }

    void recordWithoutAReport()
    {
        std::unique_ptr<QWidget> page(makeSecurityPage(record("Old", std::nullopt)));
        auto *missing = page->findChild<QLabel *>("securityMissing");
        QVERIFY(missing);
        QCOMPARE(missing->text(), QString("Analyze again to see the security report"));
        QVERIFY(sectionOrder(page.get()).isEmpty());
        // An empty report is a report: every section, each saying it has nothing.
        std::unique_ptr<QWidget> empty(makeSecurityPage(record("Empty", SecurityReport())));
        // SecurityReport() fills the optional with a default value, so the page takes the report
        // path and not the "Analyze again" path.
        QVERIFY(!empty->findChild<QLabel *>("securityMissing"));
        QCOMPARE(sectionOrder(empty.get()).size(), 7);
    }

    void sectionsOfAReport()
    {
        const SecurityReport report = sampleSecurityReport();
        AppModel model;
        model.waitForBackgroundWork();
        model.addAnalysis(record("Guarded", report));
        AnalysisDetailPane pane(&model);
        pane.setTab(DetailTab::security);
        pane.resize(700, 600);
        pane.show();
        // Row heights depend on how the text wraps at the real width, so the pane has to be on
        // screen before the list is measured.
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QWidget *page = pane.securityPage();
        QVERIFY(page);
        QCOMPARE(sectionOrder(page), (QStringList{"Findings", "Signing", "Entitlements", "Provisioning",
                                                  "Hardening", "Transport security", "Privacy"}));

        const QList<SecurityLine> findings = linesOf(page, "Findings");
        // A failed QCOMPARE leaves the test, so findings[0] below is not reached when the list
        // came back with the wrong size.
        QCOMPARE(findings.size(), report.findings.size());
        QCOMPARE(findings[0], (SecurityLine{SecurityLine::Kind::finding, "Entitlement not granted by the profile",
                                            "aps-environment is claimed by Cafe but the profile does not grant it",
                                            "high"}));
        // The list is as tall as its wrapped rows: nothing of the last finding is cut off.
        auto *list = page->findChild<SecurityLineList *>("lines:Findings");
        // The height may settle only after further layout passes, so this retries while events are
        // processed.
        QTRY_COMPARE(list->height(), list->heightForWidth(list->viewport()->width()));
        const QRect last = list->visualRect(list->model()->index(int(findings.size()) - 1, 0));
        // QRect::bottom() is top + height - 1, so in a list 100 pixels tall the last row may end
        // at 99 at most.
        QVERIFY(last.bottom() < list->height());

        const QList<SecurityLine> signing = linesOf(page, "Signing");
        QCOMPARE(signing[0], (SecurityLine{SecurityLine::Kind::heading, "Cafe", {}, {}}));
        QVERIFY(signing.contains(SecurityLine{SecurityLine::Kind::fact, "Team ID", "AB12CD34EF", {}}));
        QVERIFY(signing.contains(
            SecurityLine{SecurityLine::Kind::fact, "CDHash", "3f9a0c1e5b7d2a4c6e8f0a1b3c5d7e9f01234567", {}}));
        QVERIFY(signing.contains(SecurityLine{SecurityLine::Kind::fact, "Code pages", "match their hashes", {}}));
        // The framework has no pages check.
        QCOMPARE(signing.last(), (SecurityLine{SecurityLine::Kind::fact, "Code pages", "not checked", {}}));

        auto *entitlements = page->findChild<QTreeView *>("entitlements");
        QVERIFY(entitlements);
        // The model is a tree, and rowCount() without a parent counts top-level entries only.
        QCOMPARE(entitlements->model()->rowCount(), 9);
        QCOMPARE(entitlements->model()->index(0, 0).data().toString(), QString("application-identifier"));

        auto *hardening = page->findChild<QTreeView *>("hardening");
        QVERIFY(hardening);
        QCOMPARE(hardening->model()->rowCount(), 2);
        // Row 1 is the framework's binary. All its columns are joined into one list, so a swapped
        // or missing column fails the comparison.
        QStringList second;
        for (int column = 0; column < hardening->model()->columnCount(); ++column)
            second.append(hardening->model()->index(1, column).data().toString());
        QCOMPARE(second, (QStringList{"Frameworks/Sentry.framework/Sentry", "No", "Yes", "Yes", "No", "Yes",
                                      "iOS 12.0, SDK 17.0", "3"}));
        const QList<SecurityLine> libraries = linesOf(page, "Libraries");
        // Several load flags share one label, separated by commas, with the library's path as the
        // value.
        QVERIFY(libraries.contains(
            SecurityLine{SecurityLine::Kind::fact, "lazy, upward", "/usr/lib/libz.1.dylib", {}}));
        QVERIFY(libraries.contains(
            SecurityLine{SecurityLine::Kind::fact, "rpath", "@executable_path/Frameworks", {}}));

        QVERIFY(linesOf(page, "Transport security")
                    .contains(SecurityLine{SecurityLine::Kind::fact, "legacy.example.com",
                                           "insecure HTTP allowed · includes subdomains · minimum TLSv1.0", {}}));
        QVERIFY(linesOf(page, "Privacy").contains(
            SecurityLine{SecurityLine::Kind::fact, "Accesses", "UserDefaults: CA92.1", {}}));
    }

    void partsThatCouldNotBeRead()
    {
        SecurityReport report;
        report.binaries = {BinarySecurity{}, BinarySecurity{}};
        report.binaries[0].path = "Plain";
        report.binaries[1].path = "Broken";
        // The first binary keeps its default signature and reads "Not signed". This one sets both
        // flags, and the malformed state has to show.
        report.binaries[1].signature.present = true;
        report.binaries[1].signature.malformed = true;
        report.profile = ProvisioningProfile{};
        report.profile->malformed = true;
        report.privacy = {PrivacyManifest{"PrivacyInfo.xcprivacy", true, false, {}, {}, {}}};
        const QList<SecurityLine> signing = SecurityLines::signing(report);
        QVERIFY(signing.contains(SecurityLine{SecurityLine::Kind::fact, "Signature", "Not signed", {}}));
        QVERIFY(signing.contains(SecurityLine{SecurityLine::Kind::fact, "Signature", "Malformed", {}}));
        // The whole list is compared: a malformed profile gives this one line and no fields from
        // the profile.
        QCOMPARE(SecurityLines::provisioning(report),
                 (QList<SecurityLine>{{SecurityLine::Kind::fact, "Profile", "Malformed", {}}}));
        // Only the last line is checked, so other lines may come before the manifest's.
        QCOMPARE(SecurityLines::privacy(report).last(),
                 (SecurityLine{SecurityLine::Kind::fact, "Manifest", "Malformed", {}}));
        std::unique_ptr<QWidget> page(makeSecurityPage(record("Broken", report)));
        // Unreadable parts do not remove their sections; the page keeps all seven.
        QCOMPARE(sectionOrder(page.get()).size(), 7);
    }
};

// Widgets need a QApplication, which this macro creates before running the tests. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSecurityPane)
#include "tst_securitypane.moc"
