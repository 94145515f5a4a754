/*
 * Checks the rules behind the views without a model or a main window: texts, colours, icons,
 * fonts, the stored detail tab and the wrapping layout. Most tests pass fixed values to a function
 * and compare the exact result. The palette and layout tests build small widgets that are not
 * shown. The test class holds no state, so the slots do not depend on their order.
 */
#include "ui/DetailTab.h"
#include "ui/ViewTexts.h"
#include "widgets/FlexibleWrap.h"
#include "widgets/Symbols.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest/QtTest>

class TestViewRules : public QObject {
    Q_OBJECT

private slots:
    void createdAtUsesTheLocalesAbbreviatedDate_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("date");
        // The trailing comma and space belong to the expected text, as the time is appended
        // straight after them.
        QTest::newRow("English") << "en_US"
                                 << "Dec 1, 2026, ";
        QTest::newRow("German") << "de_DE"
                                << "1. Dez. 2026, ";
    }

    void createdAtUsesTheLocalesAbbreviatedDate()
    {
        QFETCH(QString, locale);
        QFETCH(QString, date);
        // Noon is built in local time but passed as UTC, so the label has to convert it back. On a
        // machine at UTC+9 it receives 03:00 and must still show 12:00. The expected time comes
        // from the same locale, so only the date is spelled out above.
        const QDateTime noon(QDate(2026, 12, 1), QTime(12, 0), Qt::LocalTime);
        const QLocale chosen(locale);
        QCOMPARE(ViewTexts::createdAtLabel(noon.toUTC(), chosen),
                 date + chosen.toString(QTime(12, 0), QLocale::ShortFormat));
    }

    void emphasisFollowsADarkPalette()
    {
        QWidget parent;
        QLabel *label =
            Theme::label("secondary", Typography::Role::caption, Theme::Emphasis::secondary, &parent);
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 Theme::text(parent.palette(), Theme::Emphasis::secondary));
        QPalette dark = parent.palette();
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Window, Qt::black);
        // A colour set on the label itself hides the parent's for that role, so inheritance alone
        // would leave the old text colour. The label has to derive it again from the new palette,
        // and at once, as nothing is waited for here.
        parent.setPalette(dark);
        const QColor expected = Theme::text(dark, Theme::Emphasis::secondary);
        QCOMPARE(label->palette().color(QPalette::WindowText), expected);
        QCOMPARE(label->palette().color(QPalette::Window), QColor(Qt::black)); // other roles still inherited
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two words") << "jane appleseed"
                                   << "jane@example.com"
                                   << "JA";
        // The double space must not count as an empty word, and the third word is ignored.
        QTest::newRow("three words") << "Anna  Maria Lopez"
                                     << ""
                                     << "AM";
        QTest::newRow("e-mail only") << ""
                                     << "jane@example.com"
                                     << "J";
        // A name of spaces counts as missing; with no e-mail either, the result is the fixed
        // letter "A".
        QTest::newRow("blank name falls to nothing") << " "
                                                     << ""
                                                     << "A";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "A";
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, expected);
        QCOMPARE(ViewTexts::initials(name, email), expected);
    }

    void priceAndSubtitle()
    {
        QCOMPARE(ViewTexts::priceBadge(0), QString("Free"));
        // A negative price is treated like zero.
        QCOMPARE(ViewTexts::priceBadge(-1), QString("Free"));
        QCOMPARE(ViewTexts::priceBadge(4.99), QString("4.99"));
        // Two decimals even for a whole price, and no currency sign.
        QCOMPARE(ViewTexts::priceBadge(10), QString("10.00"));
        StoreApp app;
        app.bundleId = "com.example.app";
        QCOMPARE(ViewTexts::resultSubtitle(app), QString("com.example.app"));
        // A size of zero reads the same as one that was not set: the subtitle leaves it out.
        app.sizeBytes = 0;
        QCOMPARE(ViewTexts::resultSubtitle(app), QString("com.example.app"));
        app.sizeBytes = 1500000;
        QCOMPARE(ViewTexts::resultSubtitle(app), QString("com.example.app \u00B7 1.5 MB"));
    }

    void downloadProgress()
    {
        // Without a total, or with a total of zero, there is no fraction to give; the second case
        // would otherwise divide by zero.
        QCOMPARE(ViewTexts::downloadFraction(10, std::nullopt), std::nullopt);
        QCOMPARE(ViewTexts::downloadFraction(10, 0), std::nullopt);
        QCOMPARE(ViewTexts::downloadFraction(100, 100), std::optional<double>(0.99));
        QCOMPARE(ViewTexts::downloadLabel(1500000, std::nullopt), QString("Downloading \u00B7 1.5 MB"));
        // In floating point 0.29 * 100 comes out just under 29, so cutting off the decimals would
        // show 28%.
        QCOMPARE(ViewTexts::downloadLabel(29, 100),
                 QString("Downloading \u00B7 29 bytes / 100 bytes \u00B7 29%"));
        // Never 100 % before the end, even past the announced size.
        QCOMPARE(ViewTexts::downloadLabel(5000000, 5000000),
                 QString("Downloading \u00B7 5 MB / 5 MB \u00B7 99%"));
        // 6 / 5 is 1.2, which is held at 0.99, while the byte counts are shown as they are.
        QCOMPARE(ViewTexts::downloadLabel(6000000, 5000000),
                 QString("Downloading \u00B7 6 MB / 5 MB \u00B7 99%"));
    }

    void cacheLabel()
    {
        QCOMPARE(ViewTexts::cacheLabel(0, 0), QString("Cache empty"));
        QCOMPARE(ViewTexts::cacheLabel(1500000, 1), QString("Cache 1.5 MB \u00B7 1 file"));
        QCOMPARE(ViewTexts::cacheLabel(3000000, 2), QString("Cache 3 MB \u00B7 2 files"));
    }

    // Every symbol the window uses draws from the installed icon set.
    void everySymbolHasAnIcon()
    {
        for (const QString &symbol : Symbols::known()) {
            // An icon object can be non-null and still have nothing to draw, so a 16-pixel pixmap
            // is requested as well.
            const QIcon icon = Symbols::icon(symbol);
            QVERIFY2(!icon.isNull() && !icon.pixmap(16, 16).isNull(), qPrintable(symbol));
        }
        QVERIFY(Symbols::icon("no.such.symbol").isNull());
    }

    void typographyFollowsTheBodyFont()
    {
        using Typography::Role;
        QFont base;
        base.setPointSizeF(13);
        QCOMPARE(Typography::font(Role::body, base).pointSizeF(), 13.0);
        // Sizes scale with the base font, measured against a body of 13 points: a large title is
        // 26 at 13, a factor of 2, and so 20 at 10. A callout is 12 at 13, which gives 10 * 12 /
        // 13 = 120 / 13, about 9.23, at 10. The result is not rounded.
        QCOMPARE(Typography::font(Role::largeTitle, base).pointSizeF(), 26.0);
        QCOMPARE(Typography::font(Role::caption, base).pointSizeF(), 10.0);
        QCOMPARE(Typography::font(Role::headline, base).weight(), QFont::DemiBold);
        base.setPointSizeF(10);
        QCOMPARE(Typography::font(Role::largeTitle, base).pointSizeF(), 20.0);
        QCOMPARE(Typography::monospace(Role::callout, base).pointSizeF(), 120.0 / 13);
    }

    void detailTabSurvivesARestart()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.ini");
        {
            // The inner scope destroys this object, which writes its changes to the file before it
            // is opened again. On the empty file, load() falls back to the info tab.
            QSettings settings(file, QSettings::IniFormat);
            QCOMPARE(DetailTabs::load(settings), DetailTab::info);
            DetailTabs::save(settings, DetailTab::browser);
        }
        QSettings reopened(file, QSettings::IniFormat);
        QCOMPARE(reopened.value("detailTab").toString(), QString("Browser"));
        QCOMPARE(DetailTabs::load(reopened), DetailTab::browser);
        // A stored name that matches no tab also loads as the info tab.
        reopened.setValue("detailTab", "Sideways");
        QCOMPARE(DetailTabs::load(reopened), DetailTab::info);
    }

    // The wrapping layout's worked examples.
    void flexibleWrapBreaksLines()
    {
        const auto chips = [](std::initializer_list<int> widths) {
            QList<QSize> sizes;
            for (int w : widths)
                sizes.append(QSize(w, 20));
            return sizes;
        };
        // The second chip starts at 50 + 6 = 56 and ends at 116, within 120. The third would start
        // at 122, so it moves to a new line at y = 20 + 6 = 26. The reported width counts the
        // spacing after the last chip of a line, 116 + 6 = 122; the height does not, 26 + 20 = 46.
        FlexibleWrap::Arrangement a = FlexibleWrap::arrange(chips({50, 60, 70}), 6, 120);
        QCOMPARE(a.positions, (QList<QPoint>{{0, 0}, {56, 0}, {0, 26}}));
        QCOMPARE(a.size, QSize(122, 46));

        // A chip wider than the limit stays on the first line instead of leaving an empty one
        // above it. The width is 200 + 6.
        a = FlexibleWrap::arrange(chips({200}), 6, 120);
        QCOMPARE(a.positions, QList<QPoint>{QPoint(0, 0)});
        QCOMPARE(a.size, QSize(206, 20));

        // The 8-wide chip would fit within 10 by itself, but after the first it would span 36 to
        // 44, so it starts a new line too.
        a = FlexibleWrap::arrange(chips({30, 8, 40}), 6, -1); // open width: every chip over 10 alone
        QCOMPARE(a.positions, (QList<QPoint>{{0, 0}, {0, 26}, {0, 52}}));

        // With no chips the given width is kept and the height is zero.
        QCOMPARE(FlexibleWrap::arrange({}, 6, 120).size, QSize(120, 0));
    }

    void flexibleWrapPlacesWidgets()
    {
        QWidget host;
        auto *wrap = new FlexibleWrap(&host, 6);
        QList<QWidget *> chips;
        for (int w : {50, 60, 70}) {
            auto *chip = new QWidget;
            chip->setFixedSize(w, 20);
            wrap->addWidget(chip);
            chips.append(chip);
        }
        // The same widths as in the first example above, so the same height of 46.
        QCOMPARE(wrap->heightForWidth(120), 46);
        // Positions are relative to the rectangle's corner: 10 + 56 = 66 for the second chip, and
        // 5 + 26 = 31 for the top of the third.
        wrap->setGeometry(QRect(10, 5, 120, 46));
        QCOMPARE(chips[1]->geometry(), QRect(66, 5, 60, 20));
        QCOMPARE(chips[2]->geometry(), QRect(10, 31, 70, 20));
    }
};

QTEST_MAIN(TestViewRules)
#include "tst_viewrules.moc"
