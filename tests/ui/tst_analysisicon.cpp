/*
 * Tests the icon widget against a real store in a temporary folder: the fallback letter, a stored
 * picture arriving, and the switch to a record without one. The picture tests write a PNG under
 * the record's id first, then set the record and wait for imageLoaded, since the answer comes
 * through the event loop.
 */
#include "model/IconStore.h"
#include "ui/AnalysisIcon.h"

#include "platform/UuidText.h"

#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace {

AnalysisRecord record(const QString &name)
{
    AnalysisRecord r;
    // A fresh id per record keeps the tests apart, as they share one store and its files are found
    // by id.
    r.id = QUuid::createUuid();
    r.appName = name;
    return r; // no bundle id: never asks the network
}

} // namespace

class TestAnalysisIcon : public QObject {
    Q_OBJECT

    QTemporaryDir m_icons;
    // Built from the folder's path, so it must stay declared after m_icons.
    IconStore m_store{m_icons.path()};

private slots:
    void placeholderLetter()
    {
        AnalysisIcon icon(40);
        icon.setRecord(record("zentrope"));
        QCOMPARE(icon.letter(), QString("Z"));
        icon.setRecord(record(""));
        QCOMPARE(icon.letter(), QString());
        QCOMPARE(icon.size(), QSize(40, 40));
    }

    void loadsTheStoredIconAndDropsStaleAnswers()
    {
        const AnalysisRecord withIcon = record("Shown");
        QImage picture(8, 8, QImage::Format_RGBA8888);
        picture.fill(Qt::red);
        QVERIFY(QImageWriter(m_store.filePath(withIcon.id), "png").write(picture));

        AnalysisIcon icon(76);
        icon.setIconStore(&m_store);
        QSignalSpy loaded(&icon, &AnalysisIcon::imageLoaded);
        icon.setRecord(withIcon);
        QTRY_COMPARE(loaded.size(), 1);
        QVERIFY(icon.image().has_value());
        QCOMPARE(icon.image()->pixelColor(0, 0), QColor(Qt::red));

        // A record without an icon: the placeholder, and the earlier picture is gone at once.
        icon.setRecord(record("Other"));
        QVERIFY(!icon.image().has_value());
        // A lookup that finds no picture also emits imageLoaded, taking the count from 1 to 2; the
        // image is checked both before and after that answer.
        QTRY_COMPARE(loaded.size(), 2);
        QVERIFY(!icon.image().has_value());
        const QImage grabbed = icon.grab().toImage();
        QVERIFY(!grabbed.isNull());
    }

    // Inside a window that names an icon store, an icon finds it once it is shown.
    void findsTheWindowsStore()
    {
        const AnalysisRecord withIcon = record("Window");
        QImage picture(8, 8, QImage::Format_RGBA8888);
        picture.fill(Qt::blue);
        QVERIFY(QImageWriter(m_store.filePath(withIcon.id), "png").write(picture));
        QWidget window;
        // The explicit QObject * fixes the type held in the variant; deduction would store an
        // IconStore * instead.
        window.setProperty(AnalysisIcon::storeProperty, QVariant::fromValue<QObject *>(&m_store));
        auto *page = new QWidget;
        auto *icon = new AnalysisIcon(40, page);
        QSignalSpy loaded(icon, &AnalysisIcon::imageLoaded);
        icon->setRecord(withIcon); // not in the window yet: nothing to ask
        // From here the window owns the page and, through it, the icon.
        page->setParent(&window);
        window.show();
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(icon->image()->pixelColor(0, 0), QColor(Qt::blue));
    }
};

QTEST_MAIN(TestAnalysisIcon)
#include "tst_analysisicon.moc"
