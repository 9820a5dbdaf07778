/*
 * Tests the English QML views through the ViewTest fixture. init calls openViews before each test
 * and cleanup calls closeViews, so every test starts from fresh views with conWindow and
 * userWindow. Each test calls the root's functions as the controller would, then checks window
 * sizes, content states, visible texts, pixel colours at fixed points and signals caught with
 * QSignalSpy. Some tests also save screenshots. Helpers build a four-entry server list, take the
 * code window through login into the server window, read a window's content state and type text
 * key by key. Data-driven tests cover the remaining-time label, the message box texts, the
 * password dialog and the installer window.
 */
#include "tests/support/viewsession.h"

#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

// The views in English: each window at its size, its states driven through the root's functions,
// pixel probes, the texts shown, the message box and the dialogs.
class TestViews : public ViewTest
{
    Q_OBJECT

private:
    // Four servers with ids 11 to 14, the last with an empty symbol. Favourite ids are strings: 13
    // matches the New York entry and 99 matches no server. So with onlyFavourites the combo holds
    // just that one entry, as serverListFavourites checks.
    QVariantMap serverList(bool onlyFavourites = false)
    {
        QVariantMap data;
        data[QStringLiteral("allServers")] = QStringList{
            QStringLiteral("Germany - Frankfurt"), QStringLiteral("Netherlands - Amsterdam"),
            QStringLiteral("United States - New York"), QStringLiteral("Nowhere")};
        data[QStringLiteral("serversId")] = QVariantList{11, 12, 13, 14};
        data[QStringLiteral("symbols")] = QStringList{QStringLiteral("DE"), QStringLiteral("NL"),
                                                      QStringLiteral("US"), QString()};
        data[QStringLiteral("favServersId")] =
            QStringList{QStringLiteral("13"), QStringLiteral("99")};
        data[QStringLiteral("displayFavServers")] = onlyFavourites;
        return data;
    }

    // Sets the server list, 21 days 5 hours of remaining time and the current network data before
    // login. The server window therefore opens already filled, and the helper returns only once it
    // is shown.
    void enterServerWindow()
    {
        s->call("setServerList", {serverList()});
        s->call("changeCodeRemain", {21, 5});
        s->call("setCurtNetworkData",
                {QStringLiteral("198.51.100.7"), QStringLiteral("Germany"), QStringLiteral("DE")});
        s->call("login");
        QVERIFY(ViewSession::waitShown(userWindow));
    }

    // Reads state from the object held in the window's content property. The state names checked
    // below are default, entering, disconnected, connecting and connected.
    QString contentState(QQuickWindow *w)
    {
        return w->property("content").value<QObject *>()->property("state").toString();
    }

    // Sends each character as a key click through toLatin1, so only Latin-1 text types as given.
    static void typeText(QQuickWindow *w, const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(w, c.toLatin1());
    }

    // Reads the root's message property again on each call. The box does not exist at start, as
    // firstScreenAlone shows, so a pointer kept from earlier could be null.
    QObject *message() { return s->root()->property("message").value<QObject *>(); }

private slots:
    void init() { QVERIFY(openViews()); }

    void cleanup() { closeViews(); }

    void loadsWithoutWarnings()
    {
        // The short wait lets warnings raised after loading arrive before they are read.
        QTest::qWait(200);
        QStringList warnings = s->warnings();
        // Qt.labs.platform makes its tray icon visible before it hands over the image.
        warnings.removeAll(QStringLiteral("QSystemTrayIcon::setVisible: No Icon set"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Equal minimum and maximum sizes make the code window fixed at 290 by 474. current marks the
    // window that showWindow brings back, as closeDialog checks.
    void codeWindowAtStart()
    {
        QCOMPARE(conWindow->size(), QSize(290, 474));
        QCOMPARE(conWindow->minimumSize(), QSize(290, 474));
        QCOMPARE(conWindow->maximumSize(), QSize(290, 474));
        QCOMPARE(conWindow->title(), QStringLiteral("Tarnwick VPN"));
        QVERIFY(conWindow->isVisible());
        QVERIFY(!userWindow->isVisible());
        QVERIFY(conWindow->property("current").toBool());
        QVERIFY(!userWindow->property("current").toBool());

        ViewSession::saveScreenshot(conWindow, QStringLiteral("en-code-default"));
        const QStringList texts = ViewSession::visibleTexts(conWindow->contentItem());
        for (const char *t : {"Enter", "Autostart", "Remember", "Buy Code",
                              "To enter the program, enter your code."})
            QVERIFY2(texts.contains(QLatin1String(t)), t);
        QVERIFY(!texts.contains(QStringLiteral("Reciving servers list...")));

        // Logo band, logo, code field, Enter button and the information panel.
        QVERIFY(ViewSession::near(ViewSession::pixel(conWindow, 5, 5), QColor("#003553")));
        // The logo centre must differ from the band colour, which shows the logo is drawn over the
        // band.
        QVERIFY(!ViewSession::near(ViewSession::pixel(conWindow, 142, 64), QColor("#003553"), 40));
        QVERIFY(ViewSession::near(ViewSession::pixel(conWindow, 30, 170), Qt::white));
        QVERIFY(ViewSession::near(ViewSession::pixel(conWindow, 25, 215), QColor("#3dc800")));
        QVERIFY(ViewSession::near(ViewSession::pixel(conWindow, 5, 470), QColor("#eff3f9")));
        QVERIFY(ViewSession::near(ViewSession::pixel(conWindow, 25, 440), QColor("#1599d8")));
    }

    // Only the code window is made at start; what it does not show is made when a flow asks
    // for it, and shows at once.
    void firstScreenAlone()
    {
        // A fresh session replaces the one init opened, so no window can have been made by earlier
        // calls.
        closeViews();
        s = std::make_unique<ViewSession>();
        QVERIFY(s->loaded());
        QVERIFY(ViewSession::waitShown(s->window(QStringLiteral("conWindow"))));
        // Each named object must be absent until a flow asks for it.
        for (const char *name : {"userWindow", "pwdRequestDialog", "closeDialog", "installerInfo",
                                 "message", "settWindow"})
            QVERIFY2(!s->object(QLatin1String(name)), name);
        QVERIFY(!s->root()->property("message").value<QObject *>());

        // An error message makes the box but not the server window.
        s->call("showErrorMessage", {QStringLiteral("code")});
        QObject *box = s->root()->property("message").value<QObject *>();
        QVERIFY(box);
        QCOMPARE(box->property("text").toString(), QStringLiteral("Wrong code."));
        QTRY_VERIFY_WITH_TIMEOUT(box->property("visible").toBool(), 3000);
        QVERIFY(!s->window(QStringLiteral("userWindow")));

        // The start reason makes the password dialog and also the server window, which stays
        // hidden. The dialog sits 50 pixels up and left of it.
        s->call("needAuthorization", {QStringLiteral("start")});
        QQuickWindow *dialog = s->window(QStringLiteral("pwdRequestDialog"));
        QVERIFY(dialog);
        QVERIFY(ViewSession::waitShown(dialog));
        QCOMPARE(dialog->property("usage").toString(), QStringLiteral("start"));
        QQuickWindow *server = s->window(QStringLiteral("userWindow"));
        QVERIFY(server);
        QVERIFY(!server->isVisible());
        QCOMPARE(dialog->position(), server->position() - QPoint(50, 50));
    }

    void codeEnteringAndBackToDefault()
    {
        // The spy listens for the signal under the name the root declares.
        QSignalSpy submitted(s->root(), SIGNAL(codeSubmited(QString)));
        QQuickItem *field = s->item(conWindow, QStringLiteral("codeField"));
        QVERIFY(field);
        // The window must be active so that the key clicks reach the focused field.
        conWindow->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(conWindow));
        field->forceActiveFocus();
        typeText(conWindow, QStringLiteral("12ab34"));
        // The letters are dropped and the digits kept, so "12ab34" leaves "1234".
        QCOMPARE(field->property("text").toString(), QStringLiteral("1234"));

        // The click submits the digits once and switches to entering. That makes the field
        // read-only, swaps the Autostart and Remember options for progress lines and greys the
        // button.
        ViewSession::click(conWindow, s->item(conWindow, QStringLiteral("enterButton")));
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.at(0).at(0).toString(), QStringLiteral("1234"));
        QCOMPARE(contentState(conWindow), QStringLiteral("entering"));
        QVERIFY(field->property("readOnly").toBool());
        const QStringList texts = ViewSession::visibleTexts(conWindow->contentItem());
        QVERIFY(texts.contains(QStringLiteral("Reciving servers list...")));
        QVERIFY(texts.contains(QStringLiteral("Entering...")));
        QVERIFY(!texts.contains(QStringLiteral("Autostart")));
        QVERIFY(ViewSession::near(ViewSession::pixel(conWindow, 25, 215), QColor("#adb8be")));
        QVERIFY(ViewSession::near(ViewSession::pixel(conWindow, 30, 170), QColor("#edf3f9")));
        ViewSession::saveScreenshot(conWindow, QStringLiteral("en-code-entering"));

        // The status text of the controller changes nothing: the line is fixed.
        s->call("setConWindowStatus", {QStringLiteral("Something else")});
        QVERIFY(ViewSession::visibleTexts(conWindow->contentItem())
                    .contains(QStringLiteral("Reciving servers list...")));

        // A code error returns the window to default, with the field editable, the button enabled
        // and the box showing "Wrong code.".
        s->call("showErrorMessage", {QStringLiteral("code")});
        QCOMPARE(contentState(conWindow), QStringLiteral("default"));
        QVERIFY(!field->property("readOnly").toBool());
        QVERIFY(s->item(conWindow, QStringLiteral("enterButton"))->isEnabled());
        QCOMPARE(message()->property("text").toString(), QStringLiteral("Wrong code."));
        QTRY_VERIFY_WITH_TIMEOUT(message()->property("visible").toBool(), 3000);
    }

    void returnKeyWhileProcessingIsIgnored()
    {
        QSignalSpy submitted(s->root(), SIGNAL(codeSubmited(QString)));
        QQuickItem *field = s->item(conWindow, QStringLiteral("codeField"));
        conWindow->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(conWindow));
        field->forceActiveFocus();
        typeText(conWindow, QStringLiteral("777"));
        QTest::keyClick(conWindow, Qt::Key_Return);
        // Return in the field submits just like the Enter button.
        QCOMPARE(submitted.count(), 1);
        // While the code is being processed, Return and Enter submit nothing.
        QTest::keyClick(conWindow, Qt::Key_Return);
        QTest::keyClick(conWindow, Qt::Key_Enter);
        QTest::keyClick(conWindow, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        // Any error returns the window to default. The box is closed first so that the next key
        // goes to the code window.
        s->call("showErrorMessage", {QStringLiteral("download")});
        QCOMPARE(contentState(conWindow), QStringLiteral("default"));
        QMetaObject::invokeMethod(message(), "close");
        QTRY_VERIFY(!message()->property("visible").toBool());
        QTest::keyClick(conWindow, Qt::Key_Enter);
        // The field still holds 777 after the error, so the second submission repeats it.
        QCOMPARE(submitted.count(), 2);
        QCOMPARE(submitted.at(1).at(0).toString(), QStringLiteral("777"));
    }

    void rememberedCodeSubmitsAtOnce()
    {
        QSignalSpy submitted(s->root(), SIGNAL(codeSubmited(QString)));
        // setCode fills the field and submits it at once, with no click, and ticks Remember.
        s->call("setCode", {QStringLiteral("123456789")});
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.at(0).at(0).toString(), QStringLiteral("123456789"));
        QCOMPARE(s->item(conWindow, QStringLiteral("rememberBox"))->property("checked").toBool(),
                 true);
        QCOMPARE(contentState(conWindow), QStringLiteral("entering"));
        // setAutostart takes no argument and ticks the Autostart box.
        s->call("setAutostart");
        QCOMPARE(s->item(conWindow, QStringLiteral("autostartBox"))->property("checked").toBool(),
                 true);
    }

    void serverWindowStates()
    {
        enterServerWindow();
        // Login hides the code window and opens the server window at the same position, fixed at
        // 290 by 414.
        QVERIFY(!conWindow->isVisible());
        QCOMPARE(userWindow->size(), QSize(290, 414));
        QCOMPARE(userWindow->maximumSize(), QSize(290, 414));
        QCOMPARE(userWindow->minimumSize(), QSize(290, 414));
        QCOMPARE(userWindow->position(), conWindow->position());
        QVERIFY(userWindow->property("current").toBool());
        QVERIFY(!conWindow->property("current").toBool());
        QCOMPARE(contentState(userWindow), QStringLiteral("disconnected"));
        ViewSession::saveScreenshot(userWindow, QStringLiteral("en-server-disconnected"));

        QStringList texts = ViewSession::visibleTexts(userWindow->contentItem());
        // The remaining-time text ends with a space after "hours".
        for (const char *t : {"Left 21 days 5 hours ", "Logout", "Disabled", "Germany",
                              "198.51.100.7", "Server:", "Germany - Frankfurt", "Connect",
                              "Select IP-address:", "Tarnwick VPN 1.4"})
            QVERIFY2(texts.contains(QLatin1String(t)),
                     qPrintable(QLatin1String(t) + QLatin1String(" in ") +
                                texts.join(QLatin1Char('|'))));
        QVERIFY(ViewSession::near(ViewSession::pixel(userWindow, 5, 5), QColor("#002335")));
        QVERIFY(ViewSession::near(ViewSession::pixel(userWindow, 5, 60), QColor("#dae1e7")));
        QVERIFY(ViewSession::near(ViewSession::pixel(userWindow, 25, 235), QColor("#79bc00")));
        QVERIFY(ViewSession::near(ViewSession::pixel(userWindow, 5, 410), QColor("#dae1e7")));
        // The red shield and the German flag (black top stripe).
        QColor shield = ViewSession::pixel(userWindow, 246, 80);
        QVERIFY2(shield.red() > 150 && shield.green() < 100, qPrintable(shield.name()));
        QVERIFY(ViewSession::near(ViewSession::pixel(userWindow, 40, 88), Qt::black, 30));
        // The closed server combo shows the flag of its entry.
        QVERIFY(ViewSession::near(ViewSession::pixel(userWindow, 40, 191), Qt::black, 30));

        // Connect emits the current server's id 11, an empty password and 2 as third value. In
        // passwordDialogConnect, the same signal carries 1 in that place after a password with
        // pwdSave.
        QSignalSpy selected(s->root(), SIGNAL(serverSelected(int, QString, int)));
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("connectButton")));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0), (QVariantList{11, QString(), 2}));
        QCOMPARE(contentState(userWindow), QStringLiteral("connecting"));
        ViewSession::saveScreenshot(userWindow, QStringLiteral("en-server-connecting"));
        texts = ViewSession::visibleTexts(userWindow->contentItem());
        QVERIFY(texts.contains(QStringLiteral("Connecting")));
        QVERIFY(texts.contains(QStringLiteral("Creating an encrypted tunnel...")));
        QVERIFY(texts.contains(QStringLiteral("Cancel")));
        // While connecting, the address line is hidden and the server combo is disabled. The
        // button turns yellow.
        QVERIFY(!texts.contains(QStringLiteral("198.51.100.7")));
        QVERIFY(!s->item(userWindow, QStringLiteral("serverCombo"))->isEnabled());
        QVERIFY(ViewSession::near(ViewSession::pixel(userWindow, 25, 235), QColor("#fec500")));

        // connectionEstablished switches to connected. The button turns red and the shield turns
        // from red to green.
        s->call("connectionEstablished");
        QCOMPARE(contentState(userWindow), QStringLiteral("connected"));
        texts = ViewSession::visibleTexts(userWindow->contentItem());
        QVERIFY(texts.contains(QStringLiteral("Connected")));
        QVERIFY(texts.contains(QStringLiteral("Disable")));
        QVERIFY(texts.contains(QStringLiteral("Synchronizing...")));
        QVERIFY(ViewSession::near(ViewSession::pixel(userWindow, 25, 235), QColor("#c50d0a")));
        shield = ViewSession::pixel(userWindow, 246, 80);
        QVERIFY2(shield.green() > 120 && shield.red() < 120, qPrintable(shield.name()));

        // Three public addresses with index 1 select the second one. The IP combo is enabled in
        // connected and disabled again after disconnected.
        s->call("setPublicIps",
                {QStringList{QStringLiteral("203.0.113.5"), QStringLiteral("198.51.100.7"),
                             QStringLiteral("203.0.113.9")},
                 1});
        QQuickItem *ipCombo = s->item(userWindow, QStringLiteral("ipCombo"));
        QVERIFY(ipCombo->isEnabled());
        QCOMPARE(ipCombo->property("currentText").toString(), QStringLiteral("198.51.100.7"));
        ViewSession::saveScreenshot(userWindow, QStringLiteral("en-server-connected"));

        // A public address that is not in the list leaves no entry selected.
        s->call("setCurtNetworkData",
                {QStringLiteral("192.0.2.44"), QStringLiteral("Germany"), QStringLiteral("DE")});
        // currentIndex -1 is the combo's value for no selected entry.
        QCOMPARE(ipCombo->property("currentIndex").toInt(), -1);

        s->call("disconnected");
        QCOMPARE(contentState(userWindow), QStringLiteral("disconnected"));
        QVERIFY(!ipCombo->isEnabled());
        QVERIFY(s->item(userWindow, QStringLiteral("serverCombo"))->isEnabled());
    }

    void exitAddressChoice()
    {
        enterServerWindow();
        s->call("connectionEstablished");
        // Index 0 selects the first of two addresses, so Down moves to the second and emits
        // ipSelected with it.
        s->call("setPublicIps",
                {QStringList{QStringLiteral("203.0.113.5"), QStringLiteral("203.0.113.9")}, 0});
        QSignalSpy chosen(s->root(), SIGNAL(ipSelected(QString)));
        QQuickItem *ipCombo = s->item(userWindow, QStringLiteral("ipCombo"));
        userWindow->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(userWindow));
        ipCombo->forceActiveFocus();
        QTest::keyClick(userWindow, Qt::Key_Down);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("203.0.113.9"));
        // The change sets changeIp and the changingIp state, which disable the combo until new
        // network data arrives.
        QVERIFY(userWindow->property("changeIp").toBool());
        QObject *publicIPs = userWindow->property("publicIPs").value<QObject *>();
        QCOMPARE(publicIPs->property("state").toString(), QStringLiteral("changingIp"));
        QVERIFY(!ipCombo->isEnabled());

        // The new address arrives: the list is enabled again with that entry selected.
        s->call("setCurtNetworkData", {QStringLiteral("203.0.113.9"), QStringLiteral("Netherlands"),
                                       QStringLiteral("NL")});
        QVERIFY(!userWindow->property("changeIp").toBool());
        QCOMPARE(publicIPs->property("state").toString(), QStringLiteral("enabled"));
        QCOMPARE(ipCombo->property("currentText").toString(), QStringLiteral("203.0.113.9"));

        // A refused change returns the list to "enabled" with the general message.
        ipCombo->forceActiveFocus();
        // Up goes back to the first entry and enters changingIp again.
        QTest::keyClick(userWindow, Qt::Key_Up);
        QCOMPARE(publicIPs->property("state").toString(), QStringLiteral("changingIp"));
        // The setIp error resets the state to enabled, and the list keeps both entries.
        s->call("showErrorMessage", {QStringLiteral("setIp")});
        QCOMPARE(publicIPs->property("state").toString(), QStringLiteral("enabled"));
        QCOMPARE(ipCombo->property("count").toInt(), 2);
    }

    void cancelWhileConnectingAndLogout()
    {
        enterServerWindow();
        QSignalSpy disconnecting(s->root(), SIGNAL(disconnecting(QString)));
        QQuickItem *button = s->item(userWindow, QStringLiteral("connectButton"));
        // A second click on the same button while connecting cancels. disconnecting is emitted
        // with an empty reason and the state returns to disconnected.
        ViewSession::click(userWindow, button);
        QCOMPARE(contentState(userWindow), QStringLiteral("connecting"));
        ViewSession::click(userWindow, button);
        QCOMPARE(contentState(userWindow), QStringLiteral("disconnected"));
        QCOMPARE(disconnecting.count(), 1);
        QCOMPARE(disconnecting.at(0).at(0).toString(), QString());

        // Logout emits disconnecting with "logout". It shows the code window at the server
        // window's position, makes it current and resets it to default with an empty field.
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("logoutButton")));
        QCOMPARE(disconnecting.count(), 2);
        QCOMPARE(disconnecting.at(1).at(0).toString(), QStringLiteral("logout"));
        QVERIFY(ViewSession::waitShown(conWindow));
        QVERIFY(!userWindow->isVisible());
        QVERIFY(conWindow->property("current").toBool());
        QCOMPARE(conWindow->position(), userWindow->position());
        QCOMPARE(s->item(conWindow, QStringLiteral("codeField"))->property("text").toString(),
                 QString());
        QCOMPARE(contentState(conWindow), QStringLiteral("default"));
    }

    // The open server list: the highlighted entry's band lies on the entry's own row and
    // holds its whole label; the label of the entry before it is not covered.
    void openServerListBand()
    {
        enterServerWindow();
        userWindow->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(userWindow));
        // The click opens the combo's popup, and opened turns true once the popup is shown.
        QQuickItem *combo = s->item(userWindow, QStringLiteral("serverCombo"));
        ViewSession::click(userWindow, combo);
        QObject *popup = combo->property("popup").value<QObject *>();
        QTRY_VERIFY(popup->property("opened").toBool());
        // The list as the popup placed it (moved up to fit into the window). The pointer
        // rests on the second entry, which highlights it.
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(list);
        // The list's scene origin gives top and left in window coordinates. Rows are 24 pixels
        // high, so top + 36 lies in the middle of the second row (top + 24 to top + 47), and x =
        // left + 200 keeps the pointer inside the entry.
        const QPointF origin = list->mapToScene(QPointF(0, 0));
        const int top = qRound(origin.y()), left = qRound(origin.x());
        QTest::mouseMove(userWindow, QPoint(left + 200, top + 36));
        QTRY_COMPARE(combo->property("highlightedIndex").toInt(), 1);
        QTest::qWait(300); // the highlight moves in 100 ms
        // Grabbed where the pointer is (a screenshot helper would move it off the list).
        const QImage image = ViewSession::grab(userWindow);
        image.save(qEnvironmentVariable("TARNWICK_BINARY_DIR", QDir::currentPath()) +
                   QStringLiteral("/artifacts/screenshots/en-server-list-open.png"));
        // Logical coordinates are scaled by the image's devicePixelRatio. At a ratio of 2, the
        // point (10, 5) reads the pixel (20, 10).
        const qreal dpr = image.devicePixelRatio();
        auto at = [&](int x, int y) { return image.pixelColor(qRound(x * dpr), qRound(y * dpr)); };

        // Rows of 24 pixels from the top of the list.
        auto dark = [](const QColor &c) { return c.lightness() < 110; };
        // For one row, lists each y where some pixel between left + 26 and left + 149 has
        // lightness under 110, meaning it holds glyph ink. The break records each y only once.
        auto inkRows = [&](int row) {
            QVector<int> rows;
            for (int y = top + 24 * row; y < top + 24 * row + 24; ++y)
                for (int x = left + 26; x < left + 150; ++x)
                    if (dark(at(x, y))) {
                        rows << y;
                        break;
                    }
            return rows;
        };
        // The band: the rows where a glyph-free column right of the names is not white.
        const int bandX = left + 235;
        // Scans the first four rows at the glyph-free column. With the second entry highlighted,
        // the non-white rows must run exactly from top + 24 to top + 47.
        QVector<int> band;
        for (int y = top; y < top + 24 * 4; ++y)
            if (!ViewSession::near(at(bandX, y), Qt::white, 4))
                band << y;
        QVERIFY2(!band.isEmpty(), "no highlight band");
        QCOMPARE(band.first(), top + 24);
        QCOMPARE(band.last(), top + 47);
        // Each of the first three labels needs at least 8 rows of ink, all between 2 and 21 pixels
        // below its row's top. A label shifted into a neighbouring row fails here.
        for (int row = 0; row < 3; ++row) {
            const QVector<int> ink = inkRows(row);
            QVERIFY2(ink.size() >= 8,
                     qPrintable(QString("row %1: %2 ink rows").arg(row).arg(ink.size())));
            // Each label sits in the upper part of its own row, from 2 pixels below its top.
            QVERIFY2(ink.first() >= top + 24 * row + 2 && ink.last() <= top + 24 * row + 21,
                     qPrintable(QString("row %1: ink %2..%3, row top %4")
                                    .arg(row)
                                    .arg(ink.first())
                                    .arg(ink.last())
                                    .arg(top + 24 * row)));
        }
        // Escape closes the popup before cleanup.
        QTest::keyClick(userWindow, Qt::Key_Escape);
    }

    void serverListFavourites()
    {
        // A favourites-only list before login. Of the favourite ids only 13 exists, so the combo
        // holds one entry.
        s->call("setServerList", {serverList(true)});
        s->call("login");
        QVERIFY(ViewSession::waitShown(userWindow));
        QQuickItem *combo = s->item(userWindow, QStringLiteral("serverCombo"));
        QCOMPARE(combo->property("count").toInt(), 1);
        QCOMPARE(combo->property("currentText").toString(),
                 QStringLiteral("United States - New York"));

        // A second list replaces the first one; each server is there once.
        s->call("setServerList", {serverList(false)});
        // Calling it twice checks replacement: the count is 4, not 8, and the first server becomes
        // current again.
        s->call("setServerList", {serverList(false)});
        QCOMPARE(combo->property("count").toInt(), 4);
        QCOMPARE(combo->property("currentText").toString(), QStringLiteral("Germany - Frankfurt"));

        // No favourite left: the combo is empty and the connect button does nothing.
        QVariantMap none = serverList(true);
        // Only id 99 is left, which no server has, so the favourites-only combo is empty and
        // Connect emits nothing.
        none[QStringLiteral("favServersId")] = QStringList{QStringLiteral("99")};
        s->call("setServerList", {none});
        QCOMPARE(combo->property("count").toInt(), 0);
        QSignalSpy selected(s->root(), SIGNAL(serverSelected(int, QString, int)));
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("connectButton")));
        QCOMPARE(selected.count(), 0);
        QCOMPARE(contentState(userWindow), QStringLiteral("disconnected"));
    }

    void remainingTimeEnglish_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("hours");
        QTest::addColumn<QString>("text");
        QTest::newRow("1/1") << 1 << 1 << "Left 1 days 1 hours ";
        QTest::newRow("2/4") << 2 << 4 << "Left 2 days 4 hours ";
        QTest::newRow("112/23") << 112 << 23 << "Left 112 days 23 hours ";
    }

    void remainingTimeEnglish()
    {
        QFETCH(int, days);
        QFETCH(int, hours);
        QFETCH(QString, text);
        QQuickItem *label = s->item(userWindow, QStringLiteral("remainingTime"));
        // Before any changeCodeRemain the label reads "0 days 0 hours" without the trailing space
        // that the set values below carry.
        QCOMPARE(label->property("text").toString(), QStringLiteral("Left 0 days 0 hours"));
        s->call("changeCodeRemain", {days, hours});
        QCOMPARE(label->property("text").toString(), text);
        // Strings work as well as numbers. For the 112/23 row, "113" and "0" give "Left 113 days 0
        // hours ".
        s->call("changeCodeRemain", {QString::number(days + 1), QString::number(0)});
        QCOMPARE(label->property("text").toString(),
                 QStringLiteral("Left %1 days 0 hours ").arg(days + 1));
    }

    void messageBox_data()
    {
        // When previous is not empty it is shown first, so a row also checks that the new key
        // replaces the earlier text. The empty key and the keys with no case of their own fall
        // back to the network text.
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        const QString net = QStringLiteral(
            "Something wrong - check your internet connection\nand try again later.");
        QTest::newRow("unzip") << ""
                               << "unzip"
                               << "Can't extract certifications archive, \nplease cheack if you "
                                  "have \"unzip\" package.";
        QTest::newRow("download") << "code"
                                  << "download" << net;
        QTest::newRow("code") << ""
                              << "code"
                              << "Wrong code.";
        QTest::newRow("setIp") << "code"
                               << "setIp" << net;
        QTest::newRow("proxy") << ""
                               << "proxy"
                               << "Proxy settings incorrect or server not response.";
        QTest::newRow("proxy_ok") << ""
                                  << "proxy_ok"
                                  << "Proxy response.";
        QTest::newRow("pptp auth") << ""
                                   << "pptp auth"
                                   << "Authentication failed.";
        QTest::newRow("pptp connect") << "pptp auth"
                                      << "pptp connect" << net;
        QTest::newRow("openvpn config")
            << "code"
            << "openvpn config"
            << "The server's configuration holds options that are not allowed. The connection "
               "was not started.";
        QTest::newRow("openvpn missing")
            << "code"
            << "openvpn missing"
            << "The OpenVPN program /usr/bin/openvpn-obfuscate is not installed.";
        QTest::newRow("openvpn") << ""
                                 << "openvpn"
                                 << "OpenVPN could not set up the connection. The OpenVPN log in "
                                    "the settings tells more.";
        QTest::newRow("killswitch") << ""
                                    << "killswitch"
                                    << "A firewall (kill switch) command failed. The firewall is "
                                       "not as the kill switch setting asks.";
        QTest::newRow("killswitch closed")
            << "killswitch"
            << "killswitch closed"
            << "The VPN tunnel dropped. The kill switch keeps the internet closed until you "
               "connect again, log out or quit.";
        QTest::newRow("tunnel dropped") << "killswitch closed"
                                        << "tunnel dropped"
                                        << "The VPN tunnel dropped.";
        QTest::newRow("dns restore")
            << "tunnel dropped"
            << "dns restore"
            << "The DNS settings from before the VPN connection could not be put back. Names "
               "may not resolve until the next connection or program start tries again.";
        QTest::newRow("openvpn config missing")
            << "code"
            << "openvpn config missing"
            << "The configuration of this server is missing from the downloaded archive or cannot "
               "be read. Log out and enter the code again.";
        QTest::newRow("server unknown")
            << ""
            << "server unknown"
            << "The chosen server is not in the server list. Log out and enter the code again.";
        QTest::newRow("autostart")
            << ""
            << "autostart"
            << "The autostart entry could not be written, so the client will not start at login.";
        QTest::newRow("keyring locked")
            << "code"
            << "keyring locked"
            << "The keyring (the desktop's secret store) is locked. The code and the passwords are "
               "kept only until the program ends; unlock the keyring to keep them.";
        QTest::newRow("keyring unavailable")
            << ""
            << "keyring unavailable"
            << "No keyring (the desktop's secret store) can keep the code and the passwords. They "
               "are kept only until the program ends.";
        QTest::newRow("empty") << "code"
                               << "" << net;
        // Keys without a case of their own show the default text, never the previous message.
        QTest::newRow("unknown after proxy_ok") << "proxy_ok"
                                                << "authorize" << net;
        QTest::newRow("unknown after code") << "code"
                                            << "Get code remain time error." << net;
        QTest::newRow("network error") << "proxy_ok"
                                       << "Error: Host not found" << net;
    }

    void messageBox()
    {
        QFETCH(QString, previous);
        QFETCH(QString, key);
        QFETCH(QString, text);
        // The box must start hidden with its fixed title before any message is shown.
        QObject *box = s->made("messageBox");
        QCOMPARE(box->property("title").toString(), QStringLiteral("Error happen"));
        QVERIFY(!box->property("visible").toBool());
        if (!previous.isEmpty())
            s->call("showErrorMessage", {previous});
        s->call("showErrorMessage", {key});
        QCOMPARE(box->property("text").toString(), text);
        QTRY_VERIFY_WITH_TIMEOUT(box->property("visible").toBool(), 3000);
    }

    // Stored values left out of a session: one line per setting, each naming the setting as
    // the settings window does and the value as stored.
    void settingsLeftOutMessage()
    {
        QObject *box = s->made("messageBox");
        // Each item names a stored setting and its value. The text has one sentence per item,
        // joined by a newline, with dns shown as "DNS server" and routing as "OpenVPN routing
        // settings".
        const QVariantList items{
            QVariantMap{{"setting", "dns"}, {"value", "203.0.113.053"}},
            QVariantMap{{"setting", "routing"}, {"value", "1.2.3.4 5, 10.0.0.0/33"}}};
        s->call("showErrorMessage", {QVariantMap{{"key", "settings left out"}, {"items", items}}});
        QCOMPARE(
            box->property("text").toString(),
            QStringLiteral("The setting \"DNS server\" holds \"203.0.113.053\", which the "
                           "connection cannot use: it was left out. Correct it in the "
                           "settings.\nThe setting \"OpenVPN routing settings\" holds \"1.2.3.4 "
                           "5, 10.0.0.0/33\", which the connection cannot use: it was left "
                           "out. Correct it in the settings."));
        QTRY_VERIFY_WITH_TIMEOUT(box->property("visible").toBool(), 3000);
        QMetaObject::invokeMethod(box, "close");
    }

    void messageBoxScreenshot()
    {
        s->call("showErrorMessage", {QStringLiteral("download")});
        // Waits for the box to show before searching the top-level windows by its title. If none
        // matches, nothing is saved and the test still passes.
        QTest::qWait(300);
        // The box is a window of its own (a widget dialog or a QML window): save whichever shows.
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible() && w->title() == QLatin1String("Error happen")) {
                // grabWindow with the window's id takes its pixels from the screen.
                const QPixmap shot = w->screen()->grabWindow(w->winId());
                const QString dir =
                    qEnvironmentVariable("TARNWICK_BINARY_DIR") + "/artifacts/screenshots";
                shot.save(dir + "/en-message-download.png");
            }
        }
    }

    void passwordDialog_data()
    {
        // The reasons go to needAuthorization in order. For example, "start" then
        // "start_pwd_incorrect" keeps the gateway text with the wrong-password error, while
        // "start_pwd_incorrect" alone shows the default text. An empty reason after "off" returns
        // to the default text, no error and usage connect.
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("mainText");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("usage");
        const QString def =
            QStringLiteral("Tarnwick VPN application need root access to set network "
                           "congfiguration for VPN establishing. Enter please your root password.");
        const QString gw = QStringLiteral("To disable main gateway need your root access.Please "
                                          "enter root password or press Cancel.");
        const QString inst =
            QStringLiteral("We not found OpenVPN package installed at your system, needed for "
                           "correct application work.Please enter root password to install it or "
                           "press Cancel and install by yourself. ");
        const QString wrong = QStringLiteral("Wrong password. Please try again.");
        QTest::newRow("empty") << QStringList{""} << def << ""
                               << "connect";
        QTest::newRow("empty after wrong") << QStringList{"start", "pwd_incorrect", ""} << def << ""
                                           << "connect";
        QTest::newRow("pwd_changed") << QStringList{"pwd_changed"} << def << wrong << "connect";
        QTest::newRow("start") << QStringList{"start"} << gw << ""
                               << "start";
        QTest::newRow("start_pwd_incorrect first")
            << QStringList{"start_pwd_incorrect"} << def << wrong << "start";
        QTest::newRow("start then incorrect")
            << QStringList{"start", "start_pwd_incorrect"} << gw << wrong << "start";
        QTest::newRow("openvpn_install") << QStringList{"openvpn_install"} << inst << ""
                                         << "connect";
        QTest::newRow("pwd_incorrect") << QStringList{"pwd_incorrect"} << def << wrong << "connect";
        const QString off = QStringLiteral(
            "The firewall is still closed by the kill switch. Enter please your root password to "
            "open it, or press Cancel to leave it closed.");
        QTest::newRow("off after wrong") << QStringList{"pwd_incorrect", "off"} << off << ""
                                         << "off";
        QTest::newRow("off then incorrect")
            << QStringList{"off", "off_pwd_incorrect"} << off << wrong << "off";
        QTest::newRow("connect after off") << QStringList{"off", ""} << def << ""
                                           << "connect";
    }

    void passwordDialog()
    {
        QFETCH(QStringList, reasons);
        QFETCH(QString, mainText);
        QFETCH(QString, error);
        QFETCH(QString, usage);
        // The dialog object exists, hidden, before the first reason arrives.
        QQuickWindow *dialog = ViewSession::madeWindow(s->root(), "passwordDialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->isVisible());
        for (const QString &reason : reasons)
            s->call("needAuthorization", {reason});
        QVERIFY(ViewSession::waitShown(dialog));
        QCOMPARE(dialog->size(), QSize(399, 210));
        QCOMPARE(dialog->title(), QStringLiteral("Password request"));
        QCOMPARE(dialog->modality(), Qt::ApplicationModal);
        QCOMPARE(s->item(dialog, QStringLiteral("textLabel"))->property("text").toString(),
                 mainText);
        QCOMPARE(s->item(dialog, QStringLiteral("errorMsg"))->property("text").toString(), error);
        QCOMPARE(dialog->property("usage").toString(), usage);
        // echoMode 2 is TextInput.Password.
        QCOMPARE(s->item(dialog, QStringLiteral("pwdInput"))->property("echoMode").toInt(), 2);
        QTest::qWait(100);
        // The screenshot name comes from the data tag with spaces turned into dashes, for example
        // en-password-off-after-wrong.
        ViewSession::saveScreenshot(
            dialog, QStringLiteral("en-password-") +
                        QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    }

    void passwordDialogConnect()
    {
        enterServerWindow();
        QSignalSpy selected(s->root(), SIGNAL(serverSelected(int, QString, int)));
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("connectButton")));
        // An empty reason after Connect opens the dialog 50 pixels up and left of the server
        // window.
        s->call("needAuthorization", {QString()});
        QQuickWindow *dialog = s->window(QStringLiteral("pwdRequestDialog"));
        QVERIFY(ViewSession::waitShown(dialog));
        QCOMPARE(dialog->position(), userWindow->position() - QPoint(50, 50));
        QQuickItem *input = s->item(dialog, QStringLiteral("pwdInput"));
        // The password holds a space, a quote and $(x), and it must reach the signal unchanged.
        input->setProperty("text", QStringLiteral("se cret\"$(x)"));
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("pwdSave")));
        // With pwdSave clicked, accepting emits serverSelected a second time with the password and
        // 1 as third value, and the window keeps connecting.
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("acceptButton")));
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected.at(1), (QVariantList{11, QStringLiteral("se cret\"$(x)"), 1}));
        QCOMPARE(contentState(userWindow), QStringLiteral("connecting"));

        // Cancel: the server window is back in "disconnected"; the field keeps its text.
        s->call("needAuthorization", {QStringLiteral("pwd_incorrect")});
        QVERIFY(ViewSession::waitShown(dialog));
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("cancelButton")));
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(contentState(userWindow), QStringLiteral("disconnected"));
        QCOMPARE(input->property("text").toString(), QStringLiteral("se cret\"$(x)"));
        QCOMPARE(selected.count(), 2);
    }

    void passwordDialogStart()
    {
        QSignalSpy sent(s->root(), SIGNAL(sendPassword(QString, bool)));
        // setCode submits and enters the entering state. The start reason then asks for a
        // password.
        s->call("setCode", {QStringLiteral("42")});
        s->call("needAuthorization", {QStringLiteral("start")});
        QQuickWindow *dialog = s->window(QStringLiteral("pwdRequestDialog"));
        QVERIFY(ViewSession::waitShown(dialog));
        s->item(dialog, QStringLiteral("pwdInput"))->setProperty("text", QStringLiteral("pw"));
        s->item(dialog, QStringLiteral("pwdSave"))->setProperty("checked", true);
        // Accepting with usage start emits sendPassword with the text and the save flag, and the
        // code window returns to default.
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("acceptButton")));
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(sent.count(), 1);
        QCOMPARE(sent.at(0), (QVariantList{QStringLiteral("pw"), true}));
        QCOMPARE(contentState(conWindow), QStringLiteral("default"));

        // Cancel with usage "start": code entry is possible again.
        s->call("setCode", {QStringLiteral("42")});
        s->call("needAuthorization", {QStringLiteral("start")});
        QVERIFY(ViewSession::waitShown(dialog));
        // Closing the dialog window acts like Cancel. No signal is sent, the code window returns
        // to default and the server window stays disconnected.
        dialog->close();
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(contentState(conWindow), QStringLiteral("default"));
        QCOMPARE(contentState(userWindow), QStringLiteral("disconnected"));
        QCOMPARE(sent.count(), 1);
    }

    void closeDialog()
    {
        // Made when it is asked for, and shown at once.
        QVERIFY(!s->window(QStringLiteral("closeDialog")));
        // Closing the code window does not hide it. The close dialog is made at that moment and
        // shown, 350 by 100, with a Close button 135 wide.
        conWindow->close();
        QQuickWindow *dialog = s->window(QStringLiteral("closeDialog"));
        QVERIFY(dialog);
        QVERIFY(ViewSession::waitShown(dialog));
        QVERIFY(conWindow->isVisible());
        QCOMPARE(dialog->size(), QSize(350, 100));
        QCOMPARE(dialog->title(), QStringLiteral("Close application"));
        const QStringList texts = ViewSession::visibleTexts(dialog->contentItem());
        QVERIFY(
            texts.contains(QStringLiteral("Are you sure you want completely to close\napplication "
                                          "or stay it to work in the background?")));
        QVERIFY(texts.contains(QStringLiteral("Close")));
        QVERIFY(texts.contains(QStringLiteral("Stay")));
        QCOMPARE(s->item(dialog, QStringLiteral("closeButton"))->width(), 135.0);
        ViewSession::saveScreenshot(dialog, QStringLiteral("en-close-dialog"));

        // Stay hides the dialog and both windows, leaving the client in the background.
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("stayButton")));
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(!conWindow->isVisible());
        QVERIFY(!userWindow->isVisible());

        // "Show window" brings back the window that was current.
        s->call("showWindow");
        QVERIFY(ViewSession::waitShown(conWindow));
        QVERIFY(!userWindow->isVisible());

        // Close emits closeRequest exactly once. The same dialog object is shown again.
        QSignalSpy closeRequest(s->root(), SIGNAL(closeRequest()));
        conWindow->close();
        QVERIFY(ViewSession::waitShown(dialog));
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("closeButton")));
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(closeRequest.count(), 1);
    }

    void serverWindowRefusesClose()
    {
        enterServerWindow();
        userWindow->close();
        QVERIFY(ViewSession::waitShown(s->window(QStringLiteral("closeDialog"))));
        QVERIFY(userWindow->isVisible());
        // After the dialog window is closed, Stay on it still hides the server window. showWindow
        // then brings back the server window, which was current, and not the code window.
        s->window(QStringLiteral("closeDialog"))->close();
        ViewSession::click(
            s->window(QStringLiteral("closeDialog")),
            s->item(s->window(QStringLiteral("closeDialog")), QStringLiteral("stayButton")));
        QTRY_VERIFY(!userWindow->isVisible());
        s->call("showWindow");
        QVERIFY(ViewSession::waitShown(userWindow));
        QVERIFY(!conWindow->isVisible());
    }

    void installationWindow_data()
    {
        // Result -1 shows an empty result text with a grey output area. Results 1 and 0 show
        // Success and Error with a white area.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QColor>("area");
        QTest::newRow("loading") << -1 << "Installation result: " << QColor("#bfbfbf");
        QTest::newRow("success") << 1 << "Installation result: Success" << QColor(Qt::white);
        QTest::newRow("error") << 0 << "Installation result: Error" << QColor(Qt::white);
    }

    void installationWindow()
    {
        QFETCH(int, result);
        QFETCH(QString, line);
        QFETCH(QColor, area);
        // The installer window starts hidden. openvpnInstallerInfo shows it with the result and
        // one output line.
        QQuickWindow *w = ViewSession::madeWindow(s->root(), "installerWindow");
        QVERIFY(w);
        QVERIFY(!w->isVisible());
        s->call("openvpnInstallerInfo", {result, QStringLiteral("Setting up openvpn ...")});
        QVERIFY(ViewSession::waitShown(w));
        QCOMPARE(w->size(), QSize(400, 400));
        const QStringList texts = ViewSession::visibleTexts(w->contentItem());
        QVERIFY2(texts.contains(line), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("OpenVPN installation output:")));
        QVERIFY(ViewSession::near(ViewSession::pixel(w, 5, 5), QColor("#dae1e7")));
        // The point (30, 280) lies in the output area.
        QVERIFY(ViewSession::near(ViewSession::pixel(w, 30, 280), area));
    }
};

VIEWS_TEST_MAIN(TestViews)
#include "tst_windows.moc"
