#include "model/AppModel.h"
#include "ui/AnalysisListPane.h"
#include "ui/Sidebar.h"
#include "ui/StatusLogBar.h"
#include "ui/ZentropeApp.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest/QtTest>

#include <memory>

// The colours the views really paint, read back from images of them in a light and a dark palette: a
// widget's palette can hold the right colour while the screen shows another (a style sheet, a label
// painting with a role nobody set).
namespace {

enum class Scheme { light, dark };

QPalette paletteOf(Scheme scheme)
{
    return scheme == Scheme::dark ? ZentropeApp::darkPalette() : QApplication::style()->standardPalette();
}

// Switches the application's palette as the desktop would, and lets the change reach every widget.
void switchTo(Scheme scheme)
{
    QApplication::setPalette(paletteOf(scheme));
    QCoreApplication::sendPostedEvents();
}

// The largest difference of one channel.
int distance(const QColor &a, const QColor &b)
{
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// `ink`, with its opacity, painted over `background`.
QColor over(const QColor &ink, const QColor &background)
{
    const double a = ink.alphaF();
    const auto channel = [a](int top, int bottom) { return int(std::lround(top * a + bottom * (1 - a))); };
    return QColor(channel(ink.red(), background.red()), channel(ink.green(), background.green()),
                  channel(ink.blue(), background.blue()));
}

// The most frequent colour of `area`: what the text sits on.
QColor commonest(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor(best);
}

// The pixel of `area` farthest from `background`: where a glyph covers a pixel whole.
QColor strongest(const QImage &image, const QRect &area, const QColor &background)
{
    QColor result = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (distance(pixel, background) > distance(result, background))
                result = pixel;
        }
    return result;
}

// The bands of rows of `area` that hold paint other than `background`, top to bottom: the lines of text.
QList<QRect> inkBands(const QImage &image, const QRect &area, const QColor &background)
{
    QList<QRect> bands;
    int start = -1;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        bool ink = false;
        for (int x = area.left(); y <= area.bottom() && x <= area.right() && !ink; ++x)
            ink = distance(QColor(image.pixel(x, y)), background) > 8;
        if (ink && start < 0)
            start = y;
        if (!ink && start >= 0) {
            bands.append(QRect(area.left(), start, area.width(), y - start));
            start = -1;
        }
    }
    return bands;
}

// Antialiased glyphs rarely cover a pixel whole: the strongest pixel comes close to the text colour.
constexpr int tolerance = 24;

#define COMPARE_INK(painted, expected, what)                                                                 \
    QVERIFY2(distance(painted, expected) <= tolerance,                                                       \
             qPrintable(QStringLiteral("%1: painted %2, expected %3")                                        \
                            .arg(QString::fromUtf8(what), (painted).name(), (expected).name())))

AnalysisRecord record()
{
    AnalysisRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
    r.appName = QStringLiteral("Notes");
    r.bundleId = QStringLiteral("com.example.notes");
    r.version = QStringLiteral("2.4.1");
    r.build = QStringLiteral("817");
    r.stackLabel = QStringLiteral("Native");
    return r;
}

StoreApp storeApp()
{
    StoreApp app;
    app.id = 7;
    app.bundleId = QStringLiteral("com.example.notes");
    app.name = QStringLiteral("Notes HD");
    app.price = 4.99;
    return app;
}

} // namespace

class TestPaintedColors : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

    void schemes()
    {
        QTest::addColumn<Scheme>("scheme");
        QTest::newRow("light") << Scheme::light;
        QTest::newRow("dark") << Scheme::dark;
    }

    void schemesAndSelection()
    {
        QTest::addColumn<Scheme>("scheme");
        QTest::addColumn<bool>("selected");
        QTest::newRow("light") << Scheme::light << false;
        QTest::newRow("light, selected") << Scheme::light << true;
        QTest::newRow("dark") << Scheme::dark << false;
        QTest::newRow("dark, selected") << Scheme::dark << true;
    }

private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void init()
    {
        m_home = TestEnvironment::freshDataFolder();
        // Every view is made in the light palette; each test switches while it is on screen.
        switchTo(Scheme::light);
    }

    void cleanupTestCase() { QApplication::setPalette(paletteOf(Scheme::light)); }

    // The log is in the palette's text colour, also after a switch while the window is open.
    void logFollowsThePalette_data() { schemes(); }
    void logFollowsThePalette()
    {
        QFETCH(Scheme, scheme);
        AppModel model;
        model.waitForBackgroundWork();
        StatusLogBar bar(&model);
        bar.resize(700, 300);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        model.log(QStringLiteral("MMMM WWWW #### HHHH"));
        switchTo(scheme == Scheme::dark ? Scheme::light : Scheme::dark);
        switchTo(scheme);

        QWidget *view = bar.logView()->viewport();
        const QImage image = view->grab().toImage();
        const QColor background = commonest(image, image.rect());
        const QList<QRect> lines = inkBands(image, image.rect(), background);
        QCOMPARE(lines.size(), 1);
        COMPARE_INK(strongest(image, lines.first(), background), paletteOf(scheme).color(QPalette::Text),
                    "log");
        COMPARE_INK(background, paletteOf(scheme).color(QPalette::Window), "log background");
    }

    // Name and stack in the text colour, bundle id and version secondary, date tertiary; on a selected row
    // the same levels of the highlighted-text colour, each readable on the accent.
    void historyRowsPaintTheirLevels_data() { schemesAndSelection(); }
    void historyRowsPaintTheirLevels()
    {
        QFETCH(Scheme, scheme);
        QFETCH(bool, selected);
        AppModel model;
        model.waitForBackgroundWork();
        AnalysisListPane pane(&model);
        pane.resize(320, 300);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        model.addAnalysis(record());
        if (!selected)
            model.setSelectedAnalysis(std::nullopt);
        switchTo(scheme);

        const QRect row = pane.list()->visualRect(pane.list()->model()->index(0, 0));
        const QImage image = pane.list()->viewport()->grab(row).toImage();
        // The text column: right of the 40-point icon and its gaps.
        const QRect text(70, 0, image.width() - 80, image.height());
        const QColor background = commonest(image, text);
        const QPalette palette = paletteOf(scheme);
        COMPARE_INK(background, selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base),
                    "row background");

        const QColor ink = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const QList<std::pair<const char *, double>> levels =
            selected ? QList<std::pair<const char *, double>>{{"name", 1},
                                                              {"bundle id", 0.8},
                                                              {"version", 0.8},
                                                              {"stack", 1},
                                                              {"date", 0.65}}
                     : QList<std::pair<const char *, double>>{
                           {"name", 1}, {"bundle id", 0.55}, {"version", 0.55}, {"stack", 1}, {"date", 0.3}};
        const QList<QRect> lines = inkBands(image, text, background);
        QCOMPARE(lines.size(), levels.size());
        for (int i = 0; i < lines.size(); ++i) {
            QColor expected = ink;
            expected.setAlphaF(float(levels.at(i).second));
            const QColor painted = strongest(image, lines.at(i), background);
            COMPARE_INK(painted, over(expected, background), levels.at(i).first);
            if (selected) // readable on the accent: far from it in every level
                QVERIFY2(distance(painted, background) >= 80, levels.at(i).first);
        }
    }

    // A search result's name in the text colour and its bundle line and price secondary; white, the
    // bundle line at 80 %, on the accent of a selected result.
    void searchResultsPaintTheirLevels_data() { schemesAndSelection(); }
    void searchResultsPaintTheirLevels()
    {
        QFETCH(Scheme, scheme);
        QFETCH(bool, selected);
        QWidget list;
        list.setAutoFillBackground(true);
        auto *row = new SearchResultRow(storeApp(), nullptr, selected, &list);
        row->setGeometry(0, 0, 320, row->sizeHint().height());
        list.resize(320, row->height());
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        switchTo(scheme);

        const QPalette palette = paletteOf(scheme);
        const QImage image = row->grab().toImage();
        const QColor white(Qt::white);
        const QColor text = palette.color(QPalette::WindowText);
        const auto level = [](QColor color, double opacity) {
            color.setAlphaF(float(opacity));
            return color;
        };
        const QList<std::tuple<const char *, QLabel *, QColor>> labels = {
            {"name", row->nameLabel(), selected ? white : text},
            {"bundle id", row->subtitleLabel(), selected ? level(white, 0.8) : level(text, 0.55)},
            {"price", row->priceLabel(), selected ? white : level(text, 0.55)},
        };
        for (const auto &[what, label, colour] : labels) {
            QRect area = label->geometry();
            if (label == row->priceLabel())
                area = label->contentsRect().translated(area.topLeft());
            const QColor background = commonest(image, area);
            if (selected && label != row->priceLabel())
                COMPARE_INK(background, palette.color(QPalette::Highlight), "background");
            COMPARE_INK(strongest(image, area, background), over(colour, background), what);
        }
    }

    // What destroys reads as destructive: the history's "Delete" and "Clear cache" paint their text red.
    void destructiveActionsAreRed_data() { schemes(); }
    void destructiveActionsAreRed()
    {
        QFETCH(Scheme, scheme);
        AppModel model;
        model.waitForBackgroundWork();
        model.addAnalysis(record());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *pane = new AnalysisListPane(&model, &window);
        auto *bar = new StatusLogBar(&model, &window);
        layout->addWidget(pane);
        layout->addWidget(bar);
        window.resize(700, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        switchTo(scheme);
        const QColor red = scheme == Scheme::dark ? QColor(255, 105, 97) : QColor(215, 0, 21);

        std::unique_ptr<QMenu> menu(pane->contextMenu(0));
        QVERIFY(menu);
        menu->resize(menu->sizeHint());
        QAction *remove = menu->actions().first();
        const QImage items = menu->grab().toImage();
        const QRect item = menu->actionGeometry(remove);
        // The text, right of the icon.
        const QRect label(item.left() + item.width() / 3, item.top(), item.width() * 2 / 3 - 4,
                          item.height());
        COMPARE_INK(strongest(items, label, commonest(items, label)), red, "Delete");

        // Enabled only with something cached: the disabled look stays the style's own.
        QPushButton *clear = bar->clearButton();
        QVERIFY(!clear->isEnabled());
        QCOMPARE(clear->palette().color(QPalette::Disabled, QPalette::ButtonText),
                 paletteOf(scheme).color(QPalette::Disabled, QPalette::ButtonText));
        clear->setEnabled(true);
        const QImage button = clear->grab().toImage();
        const QRect inside = button.rect().adjusted(6, 6, -6, -6);
        COMPARE_INK(strongest(button, inside, commonest(button, inside)), red, "Clear cache");
    }
};

QTEST_MAIN(TestPaintedColors)
#include "tst_paintedcolors.moc"
