/*
 * Checks which files may be handed to the desktop, how icons and types are chosen, what happens
 * when no file manager answers, and how text is copied. A slot of the test object is registered as
 * Qt's handler for file URLs, so a URL that would start an application is recorded in a list
 * instead. That list is emptied before each test and each data row, and tests compare it with the
 * exact URLs expected, or with an empty list after a refusal.
 */
#include "desktop/DesktopServices.h"

#include "../previews/PreviewTestSupport.h"
#include "MachOBuilder.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QtTest/QtTest>

#include <sys/stat.h>

namespace {

// Sixteen bytes, the opening of a file and not a whole picture: the tests need content whose type
// can be told, not an image that loads.
const QByteArray pngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

} // namespace

class TestDesktopServices : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QList<QUrl> m_opened;

public:
    // QtTest calls this before it constructs the application object, so the isolation is in place
    // before Qt reads its environment.
    static void initMain() { isolatePreviewTest(); }

public slots:
    // Stands in for the desktop: every file URL handed to it lands here.
    void openUrl(const QUrl &url) { m_opened << url; }

private slots:
    // The handler is looked up by name, so openUrl must stay a slot. It is public because QtTest
    // runs private slots as tests.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl"); }
    // Qt keeps a plain pointer to the receiver, so the handler has to go before the test object is
    // destroyed.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void init() { m_opened.clear(); }

    void whatTheDesktopMayOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");   // "file", "executable", "link", "fifo", "folder"
        // A refusal only has to contain this text, so rows give a fragment of the message.
        QTest::addColumn<QString>("reason"); // empty: may be opened

        QTest::newRow("plain PNG") << "icon.png" << pngBytes << "file" << QString();
        QTest::newRow("text") << "notes.txt" << QByteArray("hello\n") << "file" << QString();
        // Only kinds the desktop's viewers show without running anything are handed over.
        const QString allowList =
            QStringLiteral("only images, audio, video, PDF documents, fonts and plain text");
        QTest::newRow("PDF") << "manual.pdf" << QByteArray("%PDF-1.7\n") << "file" << QString();
        // The length is given because the literal holds zero bytes, which would otherwise end the
        // array after four bytes.
        QTest::newRow("MP3 audio") << "sound.mp3" << QByteArray("ID3\x04\0\0\0\0\0\0", 10) << "file"
                                   << QString();
        QTest::newRow("TrueType font")
            << "Face.ttf" << QByteArray("\0\x01\0\0\0\x0c", 6) << "file" << QString();
        QTest::newRow("JSON") << "config.json" << QByteArray("{\"a\": 1}") << "file" << allowList;
        QTest::newRow("property list")
            << "Info.plist" << QByteArray("<?xml version=\"1.0\"?><plist/>") << "file" << allowList;
        QTest::newRow("HTML runs scripts in a browser")
            << "index.html" << QByteArray("<html><script>alert(1)</script></html>") << "file" << allowList;
        QTest::newRow("SVG runs scripts in a browser")
            << "logo.svg" << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << "file" << allowList;
        QTest::newRow("Windows batch file")
            << "run.bat" << QByteArray("@echo off\r\n") << "file" << allowList;
        QTest::newRow("unknown binary")
            << "blob.dat" << QByteArray("\x01\x02\x03\x04", 4) << "file" << allowList;
        // The name has no extension, so only the first line of the content can give this one away.
        // The next row is the reverse: ordinary text refused for its name.
        QTest::newRow("script by its first line") << "run" << QByteArray("#!/bin/sh\necho hi\n") << "file"
                                                  << "scripts";
        QTest::newRow("script by its type") << "setup.py" << QByteArray("print('hi')\n") << "file"
                                            << "scripts";
        QTest::newRow("JavaScript") << "main.js" << QByteArray("console.log(1)\n") << "file"
                                    << "scripts";
        // The literal is split after \x7f because E is a hex digit and would be read as part of
        // the escape.
        QTest::newRow("ELF") << "libfoo.so"
                             << QByteArray("\x7f"
                                           "ELF\x02\x01\x01",
                                           7) +
                                    QByteArray(60, '\0')
                             << "file"
                             << "programs";
        // The same bytes under an image name: content must outweigh an extension that is on the
        // allowed list.
        QTest::newRow("ELF under a harmless name") << "picture.png"
                                                   << QByteArray("\x7f"
                                                                 "ELF\x02\x01\x01",
                                                                 7) +
                                                          QByteArray(60, '\0')
                                                   << "file"
                                                   << "programs";
        QTest::newRow("Mach-O") << "App" << MachOBuilder::arm64({}) << "file"
                                << "programs";
        QTest::newRow("universal Mach-O") << "Lib" << MachOBuilder::fat({MachOBuilder::arm64({})}) << "file"
                                          << "programs";
        QTest::newRow("Windows program") << "setup.exe" << QByteArray("MZ\x90\0", 4) << "file"
                                         << "programs";
        QTest::newRow("desktop entry") << "app.desktop" << QByteArray("[Desktop Entry]\nExec=sh\n") << "file"
                                       << "desktop entries";
        // A .txt name is accepted in the "text" row, so this refusal has to come from the bytes.
        QTest::newRow("desktop entry under another name")
            << "readme.txt" << QByteArray("[Desktop Entry]\nExec=sh\n") << "file"
            << "desktop entries";
        QTest::newRow("Debian package") << "tool.deb" << QByteArray("!<arch>\ndebian-binary   ") << "file"
                                        << "installers";
        // Same name and bytes as the "text" row; only the stored execute flag differs, so it alone
        // causes the refusal.
        QTest::newRow("execute bit on text") << "notes.txt" << QByteArray("hello\n") << "executable"
                                             << "marked executable";
        // The link points to a PNG that would be accepted by itself, so being a link is the only
        // ground for refusal.
        QTest::newRow("symbolic link") << "link.png" << pngBytes << "link"
                                       << "links";
        QTest::newRow("FIFO") << "pipe.png" << QByteArray() << "fifo"
                              << "not a regular file";
        QTest::newRow("folder") << "Some.bundle" << QByteArray() << "folder"
                                << "not a regular file";
        // No branch of the test handles this kind, so nothing is created at the path, although
        // name and bytes would pass.
        QTest::newRow("missing") << "gone.png" << pngBytes << "missing"
                                 << "can't be read";
    }

    void whatTheDesktopMayOpen()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QFETCH(QString, reason);

        // A new directory for each row, since names such as notes.txt occur in more than one row.
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (kind == QLatin1String("file") || kind == QLatin1String("executable")) {
            QVERIFY(TestSupport::writeFile(path, bytes));
            // The mode is set to the opposite of the flag passed below. If the check read the mode
            // from disk, the "text" row (0755, flag false) would be refused and "execute bit on
            // text" (0644, flag true) would be opened.
            QVERIFY(::chmod(QFile::encodeName(path).constData(),
                            kind == QLatin1String("file") ? 0755 : 0644) == 0);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("target.png")), bytes));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("target.png")), path));
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(name));
        }

        // What the package marks executable is refused; the mode on disk is the unpacker's and says nothing.
        const bool storedExecutable = kind == QLatin1String("executable");
        // An empty optional means the file may be opened; otherwise it holds the reason to show.
        const std::optional<QString> why = DesktopServices::whyNotOpen(path, bytes, storedExecutable);
        if (reason.isEmpty()) {
            QVERIFY2(!why, qPrintable(why.value_or(QString())));
            QVERIFY(DesktopServices::openWithDefaultApp(path, bytes, storedExecutable));
            // Comparing the whole list also proves the URL was handed over once, not twice.
            QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        } else {
            QVERIFY(why);
            QVERIFY2(why->contains(reason), qPrintable(*why));
            // The opening call must refuse by itself, even if a caller never asked whyNotOpen
            // first.
            QVERIFY(!DesktopServices::openWithDefaultApp(path, bytes, storedExecutable));
            QVERIFY(m_opened.isEmpty());
        }
    }

    void iconsComeFromTheNameAndBytesOnly()
    {
        // The name given is the path of a folder, and of a FIFO: neither is looked at or opened.
        QVERIFY(QDir(m_root.path()).mkdir(QStringLiteral("Looks.png")));
        const QString folderPath = m_root.filePath(QStringLiteral("Looks.png"));
        const QString fifoPath = m_root.filePath(QStringLiteral("pipe.png"));
        QVERIFY(::mkfifo(QFile::encodeName(fifoPath).constData(), 0644) == 0);

        // Reference icon for the comparisons below. Copies of a QIcon share a cache key while
        // separately built icons differ, so equal keys mean the same icon was returned.
        const QIcon png = DesktopServices::iconFor(QStringLiteral("x.png"), pngBytes, false);
        QVERIFY(!png.isNull());
        QCOMPARE(DesktopServices::mimeTypeName(folderPath, pngBytes), QStringLiteral("image/png"));
        QCOMPARE(DesktopServices::iconFor(folderPath, pngBytes, false).cacheKey(), png.cacheKey());
        QCOMPARE(DesktopServices::iconFor(fifoPath, pngBytes, false).cacheKey(), png.cacheKey());
        // Cached per type.
        QCOMPARE(DesktopServices::iconFor(QStringLiteral("other.png"), pngBytes, false).cacheKey(),
                 png.cacheKey());
        // Bytes settle a name without an extension; a directory gets the folder icon.
        QCOMPARE(DesktopServices::mimeTypeName(QStringLiteral("noext"), pngBytes),
                 QStringLiteral("image/png"));
        // The directory flag wins over the .png name.
        QCOMPARE(DesktopServices::iconFor(QStringLiteral("x.png"), {}, true).cacheKey(),
                 DesktopServices::folderIcon().cacheKey());
        QVERIFY(!DesktopServices::folderIcon().isNull());
        QVERIFY(!DesktopServices::genericFileIcon().isNull());
    }

    void showInFileManagerFallsBackToTheFolder()
    {
        // No session bus here: no file manager can answer, so the containing folder is opened.
        const QString path = m_root.filePath(QStringLiteral("Payload/App.app/Info.plist"));
        TestSupport::writeFile(path, "x");
        DesktopServices::showInFileManager(path);
        // The URL may arrive only after the call has returned, so this runs the event loop until
        // the list matches or the wait times out.
        QTRY_COMPARE(m_opened,
                     QList<QUrl>{QUrl::fromLocalFile(m_root.filePath(QStringLiteral("Payload/App.app")))});
    }

    void copyTextIsPlain()
    {
        DesktopServices::copyText(QStringLiteral("Payload/App.app/Info.plist"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Payload/App.app/Info.plist"));
        // The exact list of formats rules out an HTML or URL version beside the text.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(),
                 QStringList{QStringLiteral("text/plain")});
    }
};

// The clipboard and icons need a GUI application object, so the guiless main would not do here.
QTEST_MAIN(TestDesktopServices)
#include "tst_desktopservices.moc"
