// The views from the keyboard, with real key events through the X server (xdotool on the
// launcher's Xvfb): Escape and Return in every dialog, the Tab order of every window, the
// server list driven by the arrows and Return, the settings window's tabs, which mark the page
// shown whatever holds the focus, and the focus ring of each control the views draw themselves.
#include "tests/support/viewsession.h"
#include "tests/support/xwindows.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using XWindows::run;

namespace {

// Presses keys (xdotool's names, one or more separated by blanks) on the focused X window.
void press(const QString &keys)
{
    // xdotool key with 40 ms between keys; the names are split on blanks with empty parts skipped,
    // so "Tab Tab Return" becomes three key arguments and a double blank adds no empty name.
    QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")};
    args << keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    run(QStringLiteral("xdotool"), args);
}

// Types the text as one argument, so blanks in it are typed rather than split into key names.
void type(const QString &text)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

// A click of the real pointer on the middle of an item.
void clickOn(QQuickItem *item)
{
    // The item's centre, e.g. (50, 20) for a 100 by 40 item, goes from item to scene to screen
    // coordinates, since xdotool moves the real pointer in screen coordinates.
    const QPoint at = item->window()->mapToGlobal(
        item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    // Move, a 0.2 second pause and a left-button click in one xdotool run.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
         QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"),
         QStringLiteral("1")});
}

// The name of what holds the keyboard focus: the focused item's object name, or that of the
// nearest ancestor that has one (the field inside a spin box, the list inside a table).
QString focusName(QQuickWindow *window)
{
    // Walks up from the focused item; returns an empty string when nothing has the focus or no
    // item on the way up is named.
    for (QQuickItem *item = window->activeFocusItem(); item; item = item->parentItem())
        if (!item->objectName().isEmpty())
            return item->objectName();
    return QString();
}

} // namespace

// Every key goes through xdotool to whichever X window is active, so each step first shows and
// activates its window; fresh views come up before each row and are closed after it.
class TestKeyboard : public ViewTest
{
    Q_OBJECT

private:
    // Three servers with ids 11, 12 and 13 at indexes 0 to 2; "13" is the favourite, but with
    // displayFavServers false all three are listed, so index 1 is Amsterdam with id 12.
    QVariantMap servers()
    {
        QVariantMap data;
        data[QStringLiteral("allServers")] = QStringList{QStringLiteral("Germany - Frankfurt"),
                                                         QStringLiteral("Netherlands - Amsterdam"),
                                                         QStringLiteral("Sweden - Stockholm")};
        data[QStringLiteral("serversId")] = QVariantList{11, 12, 13};
        data[QStringLiteral("symbols")] =
            QStringList{QStringLiteral("DE"), QStringLiteral("NL"), QStringLiteral("SE")};
        data[QStringLiteral("favServersId")] = QStringList{QStringLiteral("13")};
        data[QStringLiteral("displayFavServers")] = false;
        return data;
    }

    // The state of the window's content object, such as "connecting" or "disconnected".
    QString contentState(QQuickWindow *w)
    {
        return w->property("content").value<QObject *>()->property("state").toString();
    }

    // The window must be both shown and active before a key is pressed, because xdotool sends keys
    // to the focused X window.
    void activate(QQuickWindow *w)
    {
        QVERIFY(ViewSession::waitShown(w));
        w->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(w));
    }

    // The list is set before login so that the server window opens with entries in its server
    // list.
    void enterServerWindow()
    {
        s->call("setServerList", {servers()});
        s->call("login");
        QVERIFY(ViewSession::waitShown(userWindow));
    }

    // Warns with the missing name instead of failing here; callers verify the result or use it
    // directly.
    QQuickItem *find(QQuickWindow *w, const QString &name)
    {
        QQuickItem *item = s->item(w, name);
        if (!item)
            qWarning("no item %s", qPrintable(name));
        return item;
    }

    // Opens the settings window with the server list set and picks a tab by a real click, waiting
    // up to 5 seconds for the tab button to become checked; a missing tab leaves only the warning
    // from find.
    QQuickWindow *settingsAt(const char *tab)
    {
        s->call("setServerList", {servers()});
        QQuickWindow *w = s->settingsWindow();
        w->show();
        activate(w);
        QQuickItem *button = find(w, QLatin1String(tab));
        if (button) {
            clickOn(button);
            XWindows::waitFor([&] { return button->property("checked").toBool(); }, 5000);
        }
        return w;
    }

    // Opens the window of a case and gives the focus to its first control.
    QQuickWindow *open(const QString &name)
    {
        // Each case name has its own way in: an authorization request opens the password dialog,
        // closing the code window opens the close dialog, and installer information opens the
        // installation window.
        if (name == QLatin1String("password")) {
            s->call("needAuthorization", {QString()});
            return s->window(QStringLiteral("pwdRequestDialog"));
        }
        if (name == QLatin1String("close")) {
            conWindow->close();
            return s->window(QStringLiteral("closeDialog"));
        }
        if (name == QLatin1String("installer")) {
            s->call("openvpnInstallerInfo", {1, QStringLiteral("Setting up openvpn ...")});
            return s->window(QStringLiteral("installerInfo"));
        }
        if (name == QLatin1String("code"))
            return conWindow;
        if (name.startsWith(QLatin1String("server"))) {
            enterServerWindow();
            // The connected case clicks Connect, reports the connection and sends two public
            // addresses with index 0 selected, so the exit-address list is in the window; tabOrder
            // expects ipCombo where serverCombo stood.
            if (name == QLatin1String("server-connected")) {
                ViewSession::click(userWindow, find(userWindow, QStringLiteral("connectButton")));
                s->call("connectionEstablished");
                s->call(
                    "setPublicIps",
                    {QStringList{QStringLiteral("203.0.113.5"), QStringLiteral("203.0.113.9")}, 0});
            }
            return userWindow;
        }
        if (name == QLatin1String("settings-proxy")) {
            QQuickWindow *w = settingsAt("tabProxy");
            // Switched on before the row starts; the tab order for this case runs on through the
            // proxy fields after the switch.
            s->item(w, QStringLiteral("proxyEnabled"))->setProperty("checked", true);
            return w;
        }
        // Settings cases that need only their tab; any other name gives null, which every caller
        // verifies.
        const QMap<QString, const char *> tabs{
            {QStringLiteral("settings-logs"), "tabLogs"},
            {QStringLiteral("settings-common"), "tabCommon"},
            {QStringLiteral("settings-favourites"), "tabFavorites"},
            {QStringLiteral("settings-openvpn"), "tabOpenVPN"},
            {QStringLiteral("settings-speedtest"), "tabSpeedTest"}};
        if (tabs.contains(name))
            return settingsAt(tabs.value(name));
        return nullptr;
    }

private slots:
    // Every test function presses keys through xdotool, so all are skipped without it.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }

    // Fresh views for each row, so focus, open dialogs and states from one row never reach the
    // next.
    void init() { QVERIFY(openViews()); }

    void cleanup() { closeViews(); }

    // Tab walks every window's controls in reading order and comes round again; Shift+Tab walks
    // back. The first name is where the focus starts.
    void tabOrder_data()
    {
        // Each row names a case for open() and the object names in the order Tab visits them.
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("password dialog")
            << "password" << QStringList{"pwdInput", "pwdSave", "acceptButton", "cancelButton"};
        QTest::newRow("close dialog") << "close" << QStringList{"stayButton", "closeButton"};
        QTest::newRow("installation window")
            << "installer" << QStringList{"installerOutput", "installerOk"};
        QTest::newRow("code window") << "code"
                                     << QStringList{"codeField", "enterButton", "autostartBox",
                                                    "rememberBox", "buyCodeButton"};
        QTest::newRow("server window")
            << "server" << QStringList{"logoutButton", "serverCombo",   "connectButton",
                                       "orderButton",  "supportButton", "settingsButton"};
        QTest::newRow("server window, connected")
            << "server-connected" << QStringList{"logoutButton", "connectButton", "ipCombo",
                                                 "orderButton",  "supportButton", "settingsButton"};
        QTest::newRow("settings, logs")
            << "settings-logs" << QStringList{"tabLogs",   "logsOutput", "logsRefresh",
                                              "logsClear", "logsCopy",   "settingsOkButton"};
        QTest::newRow("settings, common")
            << "settings-common"
            << QStringList{"tabCommon",       "dnsIP",           "conProt",
                           "autostartSwitch", "rememberSwitch",  "veilmorphSwitch",
                           "selectLang",      "radioAtStart",    "radioAtConnect",
                           "radioAtNone",     "settingsOkButton"};
        QTest::newRow("settings, proxy")
            << "settings-proxy" << QStringList{"tabProxy",      "proxyEnabled", "proxyType",
                                               "proxyHost",     "proxyPort",    "proxyLogin",
                                               "proxyPassword", "checkProxy",   "settingsOkButton"};
        QTest::newRow("settings, favourites")
            << "settings-favourites"
            << QStringList{"tabFavorites",    "allList",         "toFavButton",
                           "toAllButton",     "favList",         "allServersRadio",
                           "favServersRadio", "settingsOkButton"};
        QTest::newRow("settings, OpenVPN")
            << "settings-openvpn"
            << QStringList{"tabOpenVPN", "routesType", "routes", "settingsOkButton"};
        QTest::newRow("settings, speed test")
            << "settings-speedtest"
            << QStringList{"tabSpeedTest",  "speedTestTable", "speedTestClear",
                           "speedTestPing", "speedTestClean", "settingsOkButton"};
    }

    // Forward, i runs from 1 to the size and i % size wraps to the first name on the last press:
    // in the close dialog Tab gives closeButton, then stayButton again. Backward from the first
    // name, Shift+Tab must reach the last one and then go down the list.
    void tabOrder()
    {
        QFETCH(QString, window);
        QFETCH(QStringList, order);
        QQuickWindow *w = open(window);
        QVERIFY(w);
        activate(w);
        QQuickItem *first = find(w, order.first());
        QVERIFY(first);
        // Tab as the reason, as a real Tab press would give.
        first->forceActiveFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focusName(w), order.first());
        for (int i = 1; i <= order.size(); ++i) {
            press(QStringLiteral("Tab"));
            QTRY_COMPARE(focusName(w), order.at(i % order.size()));
        }
        for (int i = order.size() - 1; i >= 0; --i) {
            press(QStringLiteral("shift+Tab"));
            QTRY_COMPARE(focusName(w), order.at(i));
        }
    }

    // The password dialog: Escape is Cancel, Return presses the focused button and else
    // Accept, once. The keys follow "pw" typed into the password field.
    void passwordDialogKeys_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("Return in the field") << "Return" << true;
        QTest::newRow("keypad Enter in the field") << "KP_Enter" << true;
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("Escape on Accept") << "Tab Tab Escape" << false;
        QTest::newRow("Return on the save box") << "Tab Return" << true;
        QTest::newRow("Return on Accept") << "Tab Tab Return" << true;
        QTest::newRow("Return on Cancel") << "Tab Tab Tab Return" << false;
        QTest::newRow("Space on Cancel") << "shift+Tab space" << false;
    }

    // The first Connect click emits serverSelected once; the password dialog then decides whether
    // a second emission follows, carrying the typed password.
    void passwordDialogKeys()
    {
        QFETCH(QString, keys);
        QFETCH(bool, accepted);
        enterServerWindow();
        QSignalSpy selected(s->root(), SIGNAL(serverSelected(int, QString, int)));
        ViewSession::click(userWindow, find(userWindow, QStringLiteral("connectButton")));
        QCOMPARE(selected.count(), 1);
        QQuickWindow *dialog = open(QStringLiteral("password"));
        activate(dialog);
        QTRY_COMPARE(focusName(dialog), QStringLiteral("pwdInput"));
        type(QStringLiteral("pw"));
        QTRY_COMPARE(find(dialog, QStringLiteral("pwdInput"))->property("text").toString(),
                     QStringLiteral("pw"));
        press(keys);
        // After the dialog hides, 200 ms more so that a late or doubled emission would still be
        // counted below.
        QTRY_VERIFY(!dialog->isVisible());
        // Nothing else arrives late.
        QTest::qWait(200);
        if (accepted) {
            QCOMPARE(selected.count(), 2);
            // Id 11 is the server at index 0 of servers(), the list's entry when the window opens.
            QCOMPARE(selected.at(1), (QVariantList{11, QStringLiteral("pw"), 0}));
            QCOMPARE(contentState(userWindow), QStringLiteral("connecting"));
        } else {
            QCOMPARE(selected.count(), 1);
            QCOMPARE(contentState(userWindow), QStringLiteral("disconnected"));
        }
    }

    // The other dialogs: what Escape and Return do there.
    void dialogKeys_data()
    {
        // The key sequences follow the tab orders of tabOrder: from tabCommon, "Tab" reaches dnsIP
        // and "Tab Tab Tab" reaches autostartSwitch; from tabLogs, "Tab Tab" reaches logsRefresh;
        // from tabOpenVPN, "Tab Tab" reaches the routes text; in the close dialog, "Tab" moves
        // from Stay to Close.
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("close dialog, Escape") << "close"
                                              << "Escape"
                                              << "dismissed";
        QTest::newRow("close dialog, Return") << "close"
                                              << "Return"
                                              << "stay";
        QTest::newRow("close dialog, Return on Close") << "close"
                                                       << "Tab Return"
                                                       << "quit";
        QTest::newRow("installation window, Escape") << "installer-error"
                                                     << "Escape"
                                                     << "disconnected";
        QTest::newRow("installation window, Return") << "installer-error"
                                                     << "Return"
                                                     << "connecting";
        QTest::newRow("message box, Escape") << "message"
                                             << "Escape"
                                             << "dismissed";
        QTest::newRow("message box, Return") << "message"
                                             << "Return"
                                             << "dismissed";
        QTest::newRow("settings, Escape") << "settings"
                                          << "Escape"
                                          << "dismissed";
        QTest::newRow("settings, Return in a field") << "settings"
                                                     << "Tab Return"
                                                     << "saved";
        QTest::newRow("settings, Return on a switch") << "settings"
                                                      << "Tab Tab Tab Return"
                                                      << "saved";
        QTest::newRow("settings, Return on a button") << "settings-logs"
                                                      << "Tab Tab Return"
                                                      << "refreshed";
        QTest::newRow("settings, Return in the routing text") << "settings-openvpn"
                                                              << "Tab Tab a Return b"
                                                              << "new line";
    }

    // Spies are attached before the dialog opens so that no signal caused by the keys is missed;
    // each dialog is then exposed, activated and given the keys.
    void dialogKeys()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, keys);
        QFETCH(QString, outcome);
        enterServerWindow();
        QSignalSpy closeRequest(s->root(), SIGNAL(closeRequest()));
        QSignalSpy selected(s->root(), SIGNAL(serverSelected(int, QString, int)));
        QSignalSpy saved(s->root(), SIGNAL(settingsOk(QVariant)));
        QSignalSpy logs(s->root(), SIGNAL(getLogs()));
        QWindow *target = nullptr;
        if (dialog == QLatin1String("close")) {
            target = open(QStringLiteral("close"));
        } else if (dialog == QLatin1String("installer-error")) {
            // Code 0 with an error text shows the installation window as an error, which Return
            // answers by going on connecting and Escape by staying disconnected.
            s->call("openvpnInstallerInfo", {0, QStringLiteral("E: no openvpn")});
            target = s->window(QStringLiteral("installerInfo"));
        } else if (dialog == QLatin1String("message")) {
            s->call("showErrorMessage", {QStringLiteral("code")});
            // The box is a dialog of the widgets module: a window of its own.
            QTRY_VERIFY(
                s->root()->property("message").value<QObject *>()->property("visible").toBool());
            // Found among the top-level windows by its visible title, because it is not a
            // QQuickWindow.
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (w->isVisible() && w->title() == QLatin1String("Error happen"))
                    target = w;
        } else {
            target = open(dialog == QLatin1String("settings") ? QStringLiteral("settings-common")
                                                              : dialog);
        }
        QVERIFY(target);
        QVERIFY(QTest::qWaitForWindowExposed(target));
        target->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(target));
        if (auto *quick = qobject_cast<QQuickWindow *>(target)) {
            // The settings window opens with the focus on a tab; waiting for that makes each Tab
            // in the row count from the tab.
            if (quick->objectName() == QLatin1String("settWindow"))
                QTRY_VERIFY(focusName(quick).startsWith(QLatin1String("tab")));
        }
        press(keys);
        // Dismissed: the dialog hides, with no close request and no save even 200 ms later, and
        // the server window is still shown.
        if (outcome == QLatin1String("dismissed")) {
            QTRY_VERIFY(!target->isVisible());
            QTest::qWait(200);
            QCOMPARE(closeRequest.count(), 0);
            QCOMPARE(saved.count(), 0);
            QVERIFY(userWindow->isVisible());
        } else if (outcome == QLatin1String("stay")) {
            // Stay hides the close dialog and the server window as well, without a close request.
            QTRY_VERIFY(!target->isVisible());
            QTRY_VERIFY(!userWindow->isVisible());
            QCOMPARE(closeRequest.count(), 0);
        } else if (outcome == QLatin1String("quit")) {
            QTRY_COMPARE(closeRequest.count(), 1);
        } else if (outcome == QLatin1String("disconnected")) {
            QTRY_VERIFY(!target->isVisible());
            QCOMPARE(contentState(userWindow), QStringLiteral("disconnected"));
            QCOMPARE(selected.count(), 0);
        } else if (outcome == QLatin1String("connecting")) {
            QTRY_VERIFY(!target->isVisible());
            QCOMPARE(selected.count(), 1);
            QCOMPARE(contentState(userWindow), QStringLiteral("connecting"));
        } else if (outcome == QLatin1String("saved")) {
            QTRY_COMPARE(saved.count(), 1);
            QVERIFY(!target->isVisible());
        } else if (outcome == QLatin1String("refreshed")) {
            QTRY_COMPARE(logs.count(), 1);
            QVERIFY(target->isVisible());
            QCOMPARE(saved.count(), 0);
        } else if (outcome == QLatin1String("new line")) {
            // Return in the routes text adds a line between a and b instead of saving or closing
            // the window.
            QQuickItem *routes =
                s->item(qobject_cast<QQuickWindow *>(target), QStringLiteral("routes"));
            QTRY_COMPARE(routes->property("text").toString(), QStringLiteral("a\nb"));
            QVERIFY(target->isVisible());
            QCOMPARE(saved.count(), 0);
        } else {
            // An unknown outcome fails with its name.
            QFAIL(qPrintable(outcome));
        }
    }

    // The server list: the arrows open it and move through it, Return picks an entry without
    // connecting, Escape closes it unchanged; Return on the closed list connects.
    void serverListKeys()
    {
        // The first Down only brings the focus to the list and the second opens it at index 0;
        // "Down Down Up" then goes 0, 1, 2, 1.
        enterServerWindow();
        activate(userWindow);
        QSignalSpy selected(s->root(), SIGNAL(serverSelected(int, QString, int)));
        QQuickItem *combo = find(userWindow, QStringLiteral("serverCombo"));
        QObject *popup = combo->property("popup").value<QObject *>();
        press(QStringLiteral("Down"));
        QTRY_COMPARE(focusName(userWindow), QStringLiteral("serverCombo"));
        QVERIFY(!popup->property("visible").toBool());
        press(QStringLiteral("Down"));
        QTRY_VERIFY(popup->property("opened").toBool());
        QCOMPARE(combo->property("highlightedIndex").toInt(), 0);
        press(QStringLiteral("Down Down Up"));
        QTRY_COMPARE(combo->property("highlightedIndex").toInt(), 1);
        press(QStringLiteral("Return"));
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(combo->property("currentIndex").toInt(), 1);
        QCOMPARE(combo->property("currentText").toString(),
                 QStringLiteral("Netherlands - Amsterdam"));
        // Picking an entry from the open list sends no serverSelected.
        QCOMPARE(selected.count(), 0);

        press(QStringLiteral("Up"));
        QTRY_VERIFY(popup->property("opened").toBool());
        // Down moves the highlight to index 2 before Escape, so an index still at 1 shows that
        // Escape drops the highlight.
        press(QStringLiteral("Down Escape"));
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(combo->property("currentIndex").toInt(), 1);
        QCOMPARE(selected.count(), 0);

        press(QStringLiteral("Return"));
        QTRY_COMPARE(selected.count(), 1);
        // Id 12 is serversId at index 1, the entry picked above.
        QCOMPARE(selected.at(0), (QVariantList{12, QString(), 2}));
        QCOMPARE(contentState(userWindow), QStringLiteral("connecting"));
        // After connecting, the focus sits on the Connect button.
        QCOMPARE(focusName(userWindow), QStringLiteral("connectButton"));
    }

    // Left and Right move between the settings window's tabs and show their pages.
    void settingsTabsByArrows()
    {
        // The bar runs Logs, Common, Proxy at indexes 0, 1, 2: Right from Common gives 2, and
        // three Left presses from 2 end at 0, so Left stops at the first tab rather than wrapping.
        QQuickWindow *w = open(QStringLiteral("settings-common"));
        QObject *bar = s->object(QStringLiteral("settingsTabBar"));
        QTRY_COMPARE(focusName(w), QStringLiteral("tabCommon"));
        press(QStringLiteral("Right"));
        QTRY_COMPARE(bar->property("currentIndex").toInt(), 2);
        QCOMPARE(focusName(w), QStringLiteral("tabProxy"));
        press(QStringLiteral("Left Left Left"));
        QTRY_COMPARE(bar->property("currentIndex").toInt(), 0);
        QTRY_COMPARE(focusName(w), QStringLiteral("tabLogs"));
        // Tab from the tab goes into its page, to the log text.
        press(QStringLiteral("Tab"));
        QTRY_COMPARE(focusName(w), QStringLiteral("logsOutput"));
    }

    // The tab bar marks the page shown: filled in the bar's dark blue, the others white, also
    // while the focus is in the page, after a click into the log or after Tab.
    void currentTabMark_data()
    {
        // Each action moves the focus off the tabs: "Tab Tab Tab" ends on logsClear, and Shift+Tab
        // from tabLogs wraps to the OK button.
        QTest::addColumn<QString>("action");
        QTest::newRow("a click into the log") << "click";
        QTest::newRow("Tab from the tab") << "Tab";
        QTest::newRow("Tab through the page") << "Tab Tab Tab";
        QTest::newRow("Shift+Tab to the OK button") << "shift+Tab";
    }

    void currentTabMark()
    {
        QFETCH(QString, action);
        QQuickWindow *w = open(QStringLiteral("settings-logs"));
        QTRY_COMPARE(focusName(w), QStringLiteral("tabLogs"));
        if (action == QLatin1String("click"))
            clickOn(find(w, QStringLiteral("logsOutput")));
        else
            press(action);
        // Waits until the focus has left the tab bar, so the colours are sampled in the case the
        // test is about.
        QTRY_VERIFY(!focusName(w).startsWith(QLatin1String("tab")));
        const QImage image = ViewSession::grab(w);
        const qreal dpr = image.devicePixelRatio();
        for (const char *tab :
             {"tabLogs", "tabCommon", "tabProxy", "tabFavorites", "tabOpenVPN", "tabSpeedTest"}) {
            QQuickItem *button = find(w, QLatin1String(tab));
            // Point (8, 8) inside each tab button in scene coordinates, scaled by the image's
            // device pixel ratio: at ratio 2, scene point (20, 10) is pixel (40, 20).
            const QPointF at = button->mapToScene(QPointF(8, 8));
            const QColor seen = image.pixelColor(qRound(at.x() * dpr), qRound(at.y() * dpr));
            const QColor wanted =
                qstrcmp(tab, "tabLogs") == 0 ? QColor("#002335") : QColor(Qt::white);
            QVERIFY2(ViewSession::near(seen, wanted),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(tab), seen.name())));
        }
        // The screenshot is named after the data tag with blanks turned into hyphens, e.g.
        // "keys-current-tab-Tab-from-the-tab".
        ViewSession::saveScreenshot(w, QStringLiteral("keys-current-tab-") +
                                           QString::fromLatin1(QTest::currentDataTag())
                                               .replace(QLatin1Char(' '), QLatin1Char('-')));
    }

    // Each control the views draw themselves shows a ring of its own while it has the keyboard
    // focus, and none while it has not.
    void focusRing_data()
    {
        // Each row names a case for open() and the object name of a control the views draw
        // themselves.
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::newRow("code field") << "code"
                                    << "codeField";
        QTest::newRow("Enter") << "code"
                               << "enterButton";
        QTest::newRow("Buy Code") << "code"
                                  << "buyCodeButton";
        QTest::newRow("Logout") << "server"
                                << "logoutButton";
        QTest::newRow("server list") << "server"
                                     << "serverCombo";
        QTest::newRow("Connect") << "server"
                                 << "connectButton";
        QTest::newRow("exit addresses") << "server-connected"
                                        << "ipCombo";
        QTest::newRow("order") << "server"
                               << "orderButton";
        QTest::newRow("support") << "server"
                                 << "supportButton";
        QTest::newRow("settings") << "server"
                                  << "settingsButton";
        QTest::newRow("current tab") << "settings-common"
                                     << "tabCommon";
        QTest::newRow("Autostart switch") << "settings-common"
                                          << "autostartSwitch";
        QTest::newRow("Veilmorph switch") << "settings-common"
                                          << "veilmorphSwitch";
        QTest::newRow("proxy switch") << "settings-proxy"
                                      << "proxyEnabled";
        QTest::newRow("log text") << "settings-logs"
                                  << "logsOutput";
        QTest::newRow("Refresh") << "settings-logs"
                                 << "logsRefresh";
        QTest::newRow("Copy") << "settings-logs"
                              << "logsCopy";
        QTest::newRow("available servers") << "settings-favourites"
                                           << "allList";
        QTest::newRow("favourite servers") << "settings-favourites"
                                           << "favList";
        QTest::newRow("speed-test table") << "settings-speedtest"
                                          << "speedTestTable";
    }

    // Compares the window with the focus just after the control and then on it: first no drawn
    // focusMark may overlap the control, then exactly one appears around it, and its left edge
    // shows the ring colour only once the control has the focus.
    void focusRing()
    {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QQuickWindow *w = open(window);
        QVERIFY(w);
        activate(w);
        QQuickItem *item = find(w, control);
        QVERIFY(item);
        // Collects the drawn items named "focusMark" in the whole window.
        const auto visibleMarks = [&] {
            QList<QQuickItem *> shown;
            for (QQuickItem *i : ViewSession::drawnItems(w->contentItem()))
                if (i->objectName() == QLatin1String("focusMark"))
                    shown << i;
            return shown;
        };
        // Nothing of the control's is marked while the focus is on the next control.
        item->nextItemInFocusChain()->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!item->hasActiveFocus());
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        for (QQuickItem *m : visibleMarks())
            QVERIFY(!m->mapRectToScene(QRectF(0, 0, m->width(), m->height())).intersects(box));
        const QImage before = ViewSession::grab(w);
        item->forceActiveFocus(Qt::TabFocusReason);
        // One mark in the whole window, so no other control keeps a ring while this one has the
        // focus.
        QTRY_COMPARE(visibleMarks().size(), 1);
        QQuickItem *mark = visibleMarks().constFirst();
        // The ring lies around the control (or just inside its edge).
        const QRectF ringBox = mark->mapRectToScene(QRectF(0, 0, mark->width(), mark->height()));
        // The ring may lie outside or just inside the control's edge, but its centre must fall
        // within the control.
        QVERIFY2(ringBox.intersects(box) && box.contains(ringBox.center()),
                 qPrintable(QStringLiteral("ring %1,%2 %3x%4")
                                .arg(ringBox.x())
                                .arg(ringBox.y())
                                .arg(ringBox.width())
                                .arg(ringBox.height())));
        const QImage after = ViewSession::grab(w);
        // The ring is drawn: its left edge, half-way down, in the ring's colour.
        const QColor ring = mark->property("ringColor").value<QColor>();
        // One pixel in from the mark's left edge, half-way down, then scaled by the device pixel
        // ratio.
        const QPointF edge = mark->mapToScene(QPointF(1, mark->height() / 2));
        const qreal dpr = after.devicePixelRatio();
        const QPoint px(qRound(edge.x() * dpr), qRound(edge.y() * dpr));
        QVERIFY2(ViewSession::near(after.pixelColor(px), ring, 40),
                 qPrintable(after.pixelColor(px).name()));
        // The same pixel before the focus change is not the ring colour, so the colour comes from
        // the ring and not from the background.
        QVERIFY(!ViewSession::near(before.pixelColor(px), ring, 40));
    }
};

VIEWS_TEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
