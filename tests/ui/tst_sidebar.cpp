/*
 * Drives the sidebar's account, search and action panes against a real AppModel and checks that
 * widgets and model follow each other. A test lets the model finish its startup work, builds a
 * pane on it, then changes the model or sends key and mouse events and reads the other side.
 * Whether an operation began is judged by the model's log lines, not by its outcome. Tests of the
 * busy state occupy the model with a task that runs until a flag is set, so they must set it and
 * settle before the flag goes out of scope. Icon loading runs against servers inside the test
 * process.
 */
#include "model/AppModel.h"
#include "platform/PreviewThreads.h"
#include "ui/Sidebar.h"
#include "ui/ViewTexts.h"

#include "StoreServer.h"
#include "TestEnvironment.h"
#include "TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest/QtTest>

#include <atomic>
#include <memory>

namespace {

// The id is a hash of the bundle id, so two calls with the same bundle id describe the same app.
// By default the app is free and its size is unknown.
StoreApp storeApp(const QString &bundleId, const QString &name, double price = 0,
                  std::optional<std::int64_t> size = std::nullopt)
{
    StoreApp app;
    app.id = qHash(bundleId);
    app.bundleId = bundleId;
    app.name = name;
    app.price = price;
    app.sizeBytes = size;
    return app;
}

// The text must be everything after a "] " up to the end of the line, so whatever precedes the
// bracket is ignored. "Searching maps…" therefore does not match a line that merely ends in those
// words after other text.
bool logged(const AppModel &model, const QString &message)
{
    for (const QString &line : model.logLines())
        if (line.endsWith(QStringLiteral("] ") + message))
            return true;
    return false;
}

// This searches the whole log, so a line from an earlier attempt still counts. A check that
// sign-in did not start has to come before the first attempt that does.
bool signInStarted(const AppModel &model)
{
    return logged(model, QStringLiteral("Signing in\u2026"));
}

// Keeps the model busy until `release` is set.
void holdBusy(AppModel &model, std::atomic<bool> &release)
{
    // The task holds a reference to the flag, so the flag must outlive it. It ignores the stop
    // token and ends only when release becomes true, polled every 5 ms. The flag is atomic because
    // the test thread writes it while the task reads it. The empty UiStep leaves nothing to apply
    // afterwards.
    model.runBusy(QStringLiteral("Working\u2026"),
                  [&release](const StopToken &) -> Expected<AppModel::UiStep> {
                      while (!release.load())
                          QThread::msleep(5);
                      return AppModel::UiStep();
                  });
}

// Lets the model's background work end and apply its results (the session check at creation among them).
void settle(AppModel &model)
{
    // The order matters: first the work itself ends, then QTRY_VERIFY runs the event loop until
    // the model has taken the result and is no longer busy. The last call delivers events still
    // queued, such as widget updates.
    model.waitForBackgroundWork();
    QTRY_VERIFY(!model.busy());
    QCoreApplication::processEvents();
}

} // namespace

class TestSidebar : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    // Each test and each data row gets its own data folder. Replacing the pointer destroys the
    // previous one, so nothing stored by one test is seen by the next.
    void init() { m_home = TestEnvironment::freshDataFolder(); }

    // --- account

    void signInNeedsEmailAndPassword_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("nothing") << ""
                                 << "" << false;
        QTest::newRow("no password") << "ada@example.com"
                                     << "" << false;
        QTest::newRow("no email") << ""
                                  << "secret" << false;
        QTest::newRow("both") << "ada@example.com"
                              << "secret" << true;
    }

    void signInNeedsEmailAndPassword()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, allowed);
        AppModel model;
        settle(model);
        AccountPane pane(&model);
        pane.show();
        // The values are set on the model and not typed, so the button state below also shows that
        // the pane listens to the model.
        model.setEmail(email);
        model.setPassword(password);

        // isHidden() reports whether the widget itself was hidden, whatever its parents do.
        // isVisible() would also depend on the window being shown.
        QVERIFY(!pane.signInForm()->isHidden());
        QVERIFY(pane.accountRow()->isHidden());
        QVERIFY(pane.codeField()->isHidden());
        QCOMPARE(pane.signInButton()->text(), QString("Sign in"));
        QCOMPARE(pane.signInButton()->isEnabled(), allowed);
        // Return has to obey the same condition as the button. In the "no password" row the key
        // press must leave no sign-in line in the log.
        QTest::keyClick(pane.passwordField()->lineEdit(), Qt::Key_Return);
        QCOMPARE(signInStarted(model), allowed);
        // In the allowed row a sign-in is now running; it ends here, before the pane and the model
        // are destroyed.
        settle(model);
    }

    void fieldsFollowTheModelAndKeepTheCaret()
    {
        AppModel model;
        settle(model);
        AccountPane pane(&model);
        pane.show();
        model.setEmail("ada@example.com");
        QCOMPARE(pane.emailField()->lineEdit()->text(), QString("ada@example.com"));

        QLineEdit *password = pane.passwordField()->lineEdit();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QTest::keyClicks(password, "ac");
        QCOMPARE(model.password(), QString("ac"));
        // With "ac" in the field and the caret at 1, typing "b" gives "abc" with the caret at 2.
        // Setting the field's text again from the model would send the caret to the end, at 3.
        password->setCursorPosition(1);
        QTest::keyClicks(password, "b");
        QCOMPARE(model.password(), QString("abc"));
        QCOMPARE(password->cursorPosition(), 2); // the model's echo did not move the caret
        QVERIFY(pane.signInButton()->isEnabled());
    }

    void twoFactorCode()
    {
        AppModel model;
        settle(model);
        AccountPane pane(&model);
        pane.show();
        model.setNeeds2FA(true);
        QVERIFY(!pane.codeField()->isHidden());
        QLayout *form = pane.signInForm()->layout();
        // The code field has to sit directly below the password field, which also places it there
        // for the reader while the form is laid out top to bottom.
        QCOMPARE(form->indexOf(pane.codeField()), form->indexOf(pane.passwordField()) + 1);
        QCOMPARE(pane.signInButton()->text(), QString("Continue with 2FA"));

        QTest::keyClicks(pane.codeField()->lineEdit(), "123456");
        QCOMPARE(model.twoFactor(), QString("123456"));
        // Return in the code field does what the button does, and only while the button could be pressed.
        QTest::keyClick(pane.codeField()->lineEdit(), Qt::Key_Return);
        // Email and password are still empty here, so a code alone is not enough to start.
        QVERIFY(!signInStarted(model));
        model.setEmail("ada@example.com");
        model.setPassword("kept from the first attempt");
        QTest::keyClick(pane.codeField()->lineEdit(), Qt::Key_Return);
        QVERIFY(signInStarted(model));
        // The attempt has to end first, so that its result cannot change the two-factor state
        // after the next line sets it.
        settle(model);

        model.setNeeds2FA(false);
        QVERIFY(pane.codeField()->isHidden());
        QCOMPARE(pane.signInButton()->text(), QString("Sign in"));
    }

    // While an operation runs, Return in a field starts nothing, as its button could not be pressed.
    void returnKeysWaitWhileBusy()
    {
        AppModel model;
        settle(model);
        Sidebar sidebar(&model);
        sidebar.show();
        model.setEmail("ada@example.com");
        model.setPassword("secret");
        model.setQuery("maps");
        // Without this the code field would stay hidden and its Return key would not be part of
        // the test.
        model.setNeeds2FA(true);
        std::atomic<bool> release{false};
        holdBusy(model, release);
        // Taken after the blocking task has started, so any line logged by that start is in both
        // lists and only the key presses could add more.
        const QStringList before = model.logLines();
        for (QLineEdit *field :
             {sidebar.searchPane()->queryField(), sidebar.accountPane()->passwordField()->lineEdit(),
              sidebar.accountPane()->codeField()->lineEdit()})
            QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(model.logLines(), before);
        release = true;
        settle(model);
        // The same key now starts a search, which shows that the earlier silence came from the
        // busy state and not from a key that never arrived.
        QTest::keyClick(sidebar.searchPane()->queryField(), Qt::Key_Return);
        QVERIFY(logged(model, QStringLiteral("Searching maps\u2026")));
        settle(model);
    }

    void signedInAccount_data()
    {
        // Initials come from the words of the name, so "ada lovelace" gives "AL". Without a name
        // the address supplies one letter, "Z" for zed, and the title becomes "Signed in". With
        // neither, the initial is "A".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("title");
        QTest::newRow("two words") << "ada lovelace"
                                   << "ada@example.com"
                                   << "AL"
                                   << "ada lovelace";
        QTest::newRow("address only") << ""
                                      << "zed@example.com"
                                      << "Z"
                                      << "Signed in";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "A"
                                 << "Signed in";
    }

    void signedInAccount()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, initials);
        QFETCH(QString, title);
        AppModel model;
        settle(model);
        AccountPane pane(&model);
        pane.show();
        // Signing in comes first, while name and address are still unset, so the row has to update
        // again as each of them arrives.
        model.setLoggedIn(true);
        model.setAccountName(name);
        model.setAccountEmail(email);

        QVERIFY(pane.signInForm()->isHidden());
        QVERIFY(!pane.accountRow()->isHidden());
        QCOMPARE(pane.initialsLabel()->text(), initials);
        QCOMPARE(pane.nameLabel()->text(), title);
        QCOMPARE(pane.emailLabel()->text(), email);

        model.setLoggedIn(false);
        QVERIFY(!pane.signInForm()->isHidden());
        QVERIFY(pane.accountRow()->isHidden());
    }

    void busyDisablesTheControls()
    {
        AppModel model;
        settle(model);
        Sidebar sidebar(&model);
        sidebar.show();
        AccountPane *account = sidebar.accountPane();
        SearchActions *actions = sidebar.actions();
        // These values open the gates for the buttons below: the query allows searching, and the
        // selected app together with the signed-in state allows analyzing. Without them a button
        // would be disabled for a reason other than being busy.
        model.setEmail("ada@example.com");
        model.setPassword("secret");
        model.setQuery("maps");
        model.setSelectedApp(storeApp("com.example.maps", "Maps"));
        model.setLoggedIn(true);

        // The sign-in button is hidden while signed in, but its enabled state still follows the
        // model, so it can be checked along with the others.
        const QList<QWidget *> controls{account->signOutButton(), account->signInButton(),
                                        actions->analyzeButton(), actions->openButton(),
                                        sidebar.searchPane()->searchButton()};
        for (QWidget *control : controls)
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));

        std::atomic<bool> release{false};
        holdBusy(model, release);
        // There is no waiting here: the controls have to be disabled by the time runBusy() has
        // returned, or a quick second click could get through.
        for (QWidget *control : controls)
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(account->signInButton()->isBusy());
        release = true;
        settle(model);
        // The controls must come back by themselves, since nothing but the end of the task has
        // changed.
        for (QWidget *control : controls)
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(!account->signInButton()->isBusy());

        account->signOutButton()->click();
        QVERIFY(logged(model, QStringLiteral("Revoking session\u2026")));
        settle(model);
    }

    // --- search

    void resultRows()
    {
        AppModel model;
        settle(model);
        SearchPane pane(&model);
        pane.show();
        const StoreApp free = storeApp("com.example.free", "Free App", 0);
        const StoreApp paid = storeApp("com.example.paid", "Paid App", 4.99, 1200000);
        model.setQuery("app");
        model.setResults({free, paid});

        QVERIFY(pane.emptyLabel()->isHidden());
        QCOMPARE(pane.countLabel()->text(), QString("2 results"));
        const QList<SearchResultRow *> rows = pane.rows();
        // The size check comes first because the lines below index into the list.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->nameLabel()->text(), QString("Free App"));
        QCOMPARE(rows[0]->accessibleName(), QString("Free App"));
        QCOMPARE(rows[0]->priceLabel()->text(), QString("Free"));
        QCOMPARE(rows[0]->subtitleLabel()->text(), QString("com.example.free")); // no size known
        // The row shows the bare number, without a currency.
        QCOMPARE(rows[1]->priceLabel()->text(), QString("4.99"));

        // The highlight follows the model by bundle id, not by the whole value.
        StoreApp paidElsewhere = paid;
        // Price and source now differ from the listed app while the bundle id is the same, so
        // comparing whole values would find no row to highlight.
        paidElsewhere.price = 5.99;
        paidElsewhere.source = "account";
        model.setSelectedApp(paidElsewhere);
        QVERIFY(!rows[0]->isSelected());
        QVERIFY(rows[1]->isSelected());

        // Pressing a row selects its app: mouse, Return, Space.
        QTest::mouseClick(rows[0], Qt::LeftButton);
        // Here the whole value is compared: the model must receive the row's own app, not just a
        // matching bundle id.
        QVERIFY(model.selectedApp() == free);
        QVERIFY(rows[0]->isSelected());
        QVERIFY(!rows[1]->isSelected());
        QTest::keyClick(rows[1], Qt::Key_Return);
        QVERIFY(model.selectedApp() == paid);
        QTest::keyClick(rows[0], Qt::Key_Space);
        QVERIFY(model.selectedApp() == free);

        // The free app is still selected in the model but no longer listed, so the remaining row
        // must not take over the highlight. The rows are fetched again because new results bring
        // new row widgets.
        model.setResults({paid});
        QCOMPARE(pane.rows().size(), 1);
        QCOMPARE(pane.countLabel()->text(), QString("1 results"));
        QVERIFY(!pane.rows()[0]->isSelected());
    }

    void clearingTheQuery()
    {
        AppModel model;
        settle(model);
        SearchPane pane(&model);
        pane.show();
        const QString idle = QStringLiteral("Search the App Store, then Analyze.");
        QCOMPARE(pane.emptyLabel()->text(), idle);
        QVERIFY(pane.clearButton()->isHidden());
        QVERIFY(!pane.searchButton()->isEnabled());

        // Blanks count as text for the clear button, since there is something to remove, but not
        // for the search button, since there is nothing to look for.
        model.setQuery(" \t ");
        QVERIFY(!pane.clearButton()->isHidden());
        QVERIFY(!pane.searchButton()->isEnabled());
        model.setQuery("maps");
        QVERIFY(pane.searchButton()->isEnabled());
        QCOMPARE(pane.emptyLabel()->text(), QString("No apps yet \u2014 press return to search."));
        model.setResults({storeApp("com.example.maps", "Maps")});
        QVERIFY(pane.emptyLabel()->isHidden());

        // One click empties both the query and the results, and the pane has to return to the
        // state it was created in, down to the idle text.
        pane.clearButton()->click();
        QCOMPARE(model.query(), QString());
        QVERIFY(model.results().isEmpty());
        QVERIFY(pane.rows().isEmpty());
        QCOMPARE(pane.queryField()->text(), QString());
        QVERIFY(!pane.emptyLabel()->isHidden());
        QCOMPARE(pane.emptyLabel()->text(), idle);
        QVERIFY(pane.countLabel()->isHidden());
        QVERIFY(pane.clearButton()->isHidden());
        QVERIFY(!pane.searchButton()->isEnabled());
    }

    // Results taller than the column bring a scroll bar that floats over the column's right margin: the
    // cards keep their width, so nothing moves when it appears or goes.
    void scrollBarLeavesTheLayoutAlone()
    {
        AppModel model;
        settle(model);
        Sidebar sidebar(&model);
        // The height is fixed so that the column fits without a scroll bar at first and thirty
        // results are sure to exceed it.
        sidebar.resize(360, 700);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QScrollBar *bar = sidebar.scrollBar();
        QVERIFY(!bar->isVisible());
        QWidget *card = sidebar.accountPane();
        const QRect before = card->geometry();

        QList<StoreApp> many;
        for (int i = 0; i < 30; ++i)
            many.append(
                storeApp(QStringLiteral("com.example.app%1").arg(i), QStringLiteral("App %1").arg(i)));
        model.setResults(many);
        QTRY_VERIFY(bar->isVisible());
        QTRY_COMPARE(card->geometry(), before);
        // The card's right edge is translated into the scroll area's coordinates, because the
        // card's own geometry is relative to its parent. The check below allows an overlap of two
        // pixels.
        const int cardsEnd = card->mapTo(sidebar.scrollArea(), QPoint(card->width(), 0)).x();
        QVERIFY(bar->geometry().left() >= cardsEnd - 2); // over the margin, not the cards
        QCOMPARE(bar->height(), sidebar.scrollArea()->height());

        // It scrolls the column, and follows the column when it scrolls by itself (wheel, focus).
        bar->setValue(bar->maximum());
        // Both directions are checked: moving the floating bar moves the area's own bar, and
        // moving that one back to 0 brings the floating bar along.
        QCOMPARE(sidebar.scrollArea()->verticalScrollBar()->value(), bar->maximum());
        sidebar.scrollArea()->verticalScrollBar()->setValue(0);
        QCOMPARE(bar->value(), 0);

        model.setResults({});
        QTRY_VERIFY(!bar->isVisible());
        // The card was compared while the bar was showing and is compared again now that it is
        // gone, so neither change may shift it.
        QCOMPARE(card->geometry(), before);
    }

    void tabReachesTheResults()
    {
        AppModel model;
        settle(model);
        Sidebar sidebar(&model);
        sidebar.show();
        // Keyboard focus exists only in an active window; before that, QApplication::focusWidget()
        // may be null and the key presses would have no target.
        QVERIFY(QTest::qWaitForWindowActive(&sidebar));
        SearchPane *pane = sidebar.searchPane();
        model.setQuery("maps");

        // Rows are made after everything else; Tab must still take them between search and actions.
        for (int round = 0; round < 2; ++round) {
            // The second round replaces two rows with one, so the tab order has to be set up again
            // for each new set of results and not just for the first.
            model.setResults(round == 0 ? QList<StoreApp>{storeApp("a.one", "One"), storeApp("a.two", "Two")}
                                        : QList<StoreApp>{storeApp("b.three", "Three")});
            pane->searchButton()->setFocus();
            for (SearchResultRow *row : pane->rows()) {
                // Each Tab goes to the widget that has focus at that moment. In the first round
                // the path is search button, One, Two, then the open button.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), row);
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // "Analyze" is disabled while signed out, so focus goes on to the open button.
            QCOMPARE(QApplication::focusWidget(), sidebar.actions()->openButton());
        }
    }

    void resultIconsLoadOnceAndFallBack()
    {
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The handler below copies the byte array when it is created, so the picture has to be
        // encoded before that.
        QVERIFY(picture.save(&buffer, "PNG"));

        StoreServer server;
        server.setHandler([png](const StoreServer::Request &request) {
            if (request.path == "/icon.png")
                return StoreServer::Response{200, png, "image/png"};
            return StoreServer::Response{404, "missing", "text/plain"};
        });
        StoreApp withIcon = storeApp("com.example.icon", "Icon");
        withIcon.iconURL = server.url().resolved(QUrl("/icon.png"));
        StoreApp broken = storeApp("com.example.broken", "Broken");
        broken.iconURL = server.url().resolved(QUrl("/missing.png"));
        // The comparison adds 1 or 0, so this counts requests for the good icon only and leaves
        // out those for the missing one.
        const auto iconRequests = [&server] {
            int count = 0;
            for (const StoreServer::Request &request : server.requests())
                count += request.path == "/icon.png";
            return count;
        };

        AppModel model;
        settle(model);
        SearchPane pane(&model);
        model.setResults({withIcon, broken});
        // The spy is attached right after the rows are made and before the event loop runs again,
        // so an answer delivered through the loop is not missed.
        QSignalSpy brokenAnswered(pane.rows()[1], &SearchResultRow::iconLoadFinished);
        QTRY_VERIFY(pane.rows()[0]->hasIconImage());
        // Waiting for the failed answer gives the next check its meaning; before it arrives, the
        // row would have no image anyway.
        QTRY_COMPARE(brokenAnswered.size(), 1);
        QVERIFY(!pane.rows()[1]->hasIconImage()); // the letter stays
        QCOMPARE(iconRequests(), 1);

        // Rows built again for new results show the icon at once, without asking for it again.
        model.setResults({broken, withIcon});
        // This is checked without waiting, so the image has to be there as soon as the row is
        // built. The order of the apps is swapped, so a picture tied to a row's position would
        // show up on the wrong app.
        QVERIFY(pane.rows()[1]->hasIconImage());
        QCOMPARE(iconRequests(), 1);
    }

    void closingThePaneDropsIconRequests()
    {
        // A server that takes connections and never answers.
        QTcpServer silent;
        // No port is given, so the system picks a free one, and serverPort() reports it for the
        // icon's address.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        StoreApp app = storeApp("com.example.slow", "Slow");
        app.iconURL = QUrl(QStringLiteral("http://127.0.0.1:%1/icon.png").arg(silent.serverPort()));

        AppModel model;
        settle(model);
        auto pane = std::make_unique<SearchPane>(&model);
        model.setResults({app});
        // The request must be under way before the pane is destroyed, otherwise there would be
        // nothing to drop. The call waits up to five seconds for the connection.
        QVERIFY(silent.waitForNewConnection(5000));
        QVERIFY(!pane->rows()[0]->hasIconImage());

        // Nothing waits for the answer once the pane is gone: quitting is not held up by a slow server.
        pane.reset();
        // An icon load still waiting for its answer would keep a pool thread active. The count has
        // to reach zero although the server has sent nothing.
        QTRY_COMPARE(PreviewThreads::pool()->activeThreadCount(), 0);
    }

    // --- actions

    void analyzeNeedsSignInAndSelection_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("analyze");
        QTest::newRow("signed out, app selected") << false << true << false;
        QTest::newRow("signed in, nothing selected") << true << false << false;
        QTest::newRow("signed in, app selected") << true << true << true;
    }

    void analyzeNeedsSignInAndSelection()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, selected);
        QFETCH(bool, analyze);
        AppModel model;
        settle(model);
        SearchActions actions(&model);
        model.setLoggedIn(signedIn);
        if (selected)
            model.setSelectedApp(storeApp("com.example.maps", "Maps"));

        QCOMPARE(actions.analyzeButton()->isEnabled(), analyze);
        // Opening a local file needs neither an account nor a selected app, so this holds in each
        // row.
        QVERIFY(actions.openButton()->isEnabled());
        // The hint depends on the sign-in state alone. With nothing selected it still describes
        // analyzing, even though the button is disabled.
        QCOMPARE(actions.hintLabel()->text(),
                 signedIn ? QString("Analyze downloads the selected app, then inspects it.")
                          : QString("Sign in to analyze from the store, or open a local IPA."));
    }

    void ctrlDAnalyzesFromAnywhere()
    {
        AppModel model;
        settle(model);
        Sidebar sidebar(&model);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowActive(&sidebar));
        model.setSelectedApp(storeApp("com.example.maps", "Maps"));
        QLineEdit *field = sidebar.searchPane()->queryField();
        // Focus sits in a text field on purpose: the shortcut has to work there and not be taken
        // as typing.
        field->setFocus();
        const QString started = QStringLiteral("Downloading com.example.maps\u2026");

        QTest::keyClick(field, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(!logged(model, started)); // signed out: the button is disabled, so is its shortcut

        // Only the sign-in state changes between the two key presses, so it alone accounts for the
        // different result.
        model.setLoggedIn(true);
        QTest::keyClick(field, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(logged(model, started));
        // The download attempt that was just started ends here; its outcome plays no part in the
        // test.
        settle(model);
    }

    void downloadProgress_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total"); // -1: unknown
        QTest::addColumn<int>("maximum");  // 0: indeterminate
        QTest::addColumn<int>("value");
        // The bar counts in thousandths: 500000 of 2000000 is a quarter, so 250 of 1000.
        QTest::newRow("known size") << qint64(500000) << qint64(2000000) << 1000 << 250;
        // The plain share would be 999 of 1000, but the bar stops at 990 so that it does not look
        // finished while bytes are still coming.
        QTest::newRow("stops short of the end") << qint64(1999999) << qint64(2000000) << 1000 << 990;
        QTest::newRow("unknown size") << qint64(500000) << qint64(-1) << 0 << 0;
        // A total of zero is handled like an unknown one, as no share can be computed from it.
        QTest::newRow("zero size") << qint64(500000) << qint64(0) << 0 << 0;
    }

    void downloadProgress()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, maximum);
        QFETCH(int, value);
        // Only a negative total becomes an empty optional; zero is passed on as a real value, so
        // the view itself has to deal with it.
        const std::optional<qint64> expected = total < 0 ? std::nullopt : std::optional<qint64>(total);
        AppModel model;
        settle(model);
        SearchActions actions(&model);
        DownloadProgressView *view = actions.progressView();
        QVERIFY(view->isHidden());

        // The total arrives after the first count: the view follows both.
        model.setDownloadedBytes(done);
        model.setDownloadTotalBytes(expected);
        QVERIFY(!view->isHidden());
        // A QProgressBar whose minimum and maximum are both 0 shows a moving busy indicator. Its
        // value means nothing then, so it is compared only for a known size.
        QCOMPARE(view->bar()->maximum(), maximum);
        if (maximum > 0)
            QCOMPARE(view->bar()->value(), value);
        QCOMPARE(view->label()->text(), ViewTexts::downloadLabel(done, expected));

        // The byte count decides whether the view shows: clearing it hides the view even though
        // the total is still set.
        model.setDownloadedBytes(std::nullopt);
        QVERIFY(view->isHidden());
    }

    void openChoosesOneIpa()
    {
        AppModel model;
        settle(model);
        SearchActions actions(&model);
        int asked = 0;
        // The chooser stands in for a file dialog, which would block the test. The counter is
        // captured by reference, so it has to outlive the actions' last use of the chooser.
        actions.setFileChooser([&asked] {
            ++asked;
            return QString(); // cancelled
        });
        actions.openButton()->click();
        QCOMPARE(asked, 1);
        QVERIFY(!model.busy());
        // An empty path means the user cancelled, which must start nothing and leave no line in
        // the log.
        QVERIFY(model.logLines().isEmpty());

        const QString path = m_home->filePath("Some App.ipa");
        // The content does not matter, because the test ends once the inspection has begun and
        // does not look at its result.
        QVERIFY(TestSupport::writeFile(path, "not a zip"));
        actions.setFileChooser([&asked, path] {
            ++asked;
            return path;
        });
        actions.openButton()->click();
        QCOMPARE(asked, 2);
        // The log names the file without its folder, and the space in the name has to survive.
        QVERIFY(logged(model, QStringLiteral("Inspecting Some App.ipa\u2026")));
        settle(model);
    }
};

QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
