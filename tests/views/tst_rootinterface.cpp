/*
 * Checks the interface between the views' root object and the back-end, using the session s and
 * the windows conWindow and userWindow supplied by ViewTest. Each test's init opens fresh views
 * and connects the root's signals by their string signatures to RecordingReceiver, the same way
 * the back-end connects. The receiver logs each emission in order, and cleanup closes the views.
 * Some tests only check that signals and functions exist in the root's meta-object. The others
 * drive the code window, server window, password and close dialogs and the settings window through
 * clicks, key presses and root function calls. They then compare the receiver's log with an exact
 * sequence of names and payloads. https links are routed to the receiver in place of the desktop
 * browser.
 */
#include "tests/support/viewsession.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

// Receives the root's signals by name, the way the back-end connects to them, and records each
// emission with its payload and the code window's state at that moment.
class RecordingReceiver : public QObject
{
    Q_OBJECT

public:
    // One emission. codeWindowState is read from the code window content's "state" property at the
    // moment of the emission, and stays empty when codeContent is unset.
    struct Call
    {
        QString name;
        QVariantList args;
        QString codeWindowState;
    };
    QList<Call> calls;
    QObject *codeContent = nullptr;

    // Signal names only, in emission order, so a whole sequence can be checked with one
    // comparison.
    QStringList names() const
    {
        QStringList n;
        for (const Call &c : calls)
            n << c.name;
        return n;
    }

    // Filled only by openUrl, after servicePages has made the receiver the https handler.
    QList<QUrl> opened;

public slots:
    // Stands in for the desktop's browser.
    void openUrl(const QUrl &url) { opened.append(url); }
    // Each slot's parameter list must match the SLOT string in connectAll, including the spelling
    // "codeSubmited", or the string-based connect fails at run time.
    void codeSubmited(QString text) { record("codeSubmited", {text}); }
    void codeTyped() { record("codeTyped", {}); }
    void serverSelected(int index, QString pwd, int save)
    {
        record("serverSelected", {index, pwd, save});
    }
    void ipSelected(QString ip) { record("ipSelected", {ip}); }
    void disconnecting(QString situation) { record("disconnecting", {situation}); }
    void autostartChanged(bool status) { record("autostartChanged", {status}); }
    void rememberChanged(bool status) { record("rememberChanged", {status}); }
    void closeRequest() { record("closeRequest", {}); }
    void getLogs() { record("getLogs", {}); }
    void sendPassword(QString pwd, bool save) { record("sendPassword", {pwd, save}); }

private:
    // Appends the call at the moment the signal is delivered, so the state snapshot shows what the
    // code window looked like at that time.
    void record(const char *name, const QVariantList &args)
    {
        calls.append({QLatin1String(name), args,
                      codeContent ? codeContent->property("state").toString() : QString()});
    }
};

class TestRootInterface : public ViewTest
{
    Q_OBJECT

private:
    // A member of the test object, so it outlives each set of views. connectAll empties its log
    // and repoints codeContent every time the views are reopened.
    RecordingReceiver receiver;

    // Clears the log and takes the code window's content before connecting, so every recorded
    // state comes from the current views. A string-based connect returns false when the root has
    // no such signal or the slot is missing, and QVERIFY2 then reports the failing signal string.
    void connectAll()
    {
        receiver.calls.clear();
        receiver.codeContent = conWindow->property("content").value<QObject *>();
        const char *rows[][2] = {
            {SIGNAL(codeSubmited(QString)), SLOT(codeSubmited(QString))},
            {SIGNAL(codeTyped()), SLOT(codeTyped())},
            {SIGNAL(serverSelected(int, QString, int)), SLOT(serverSelected(int, QString, int))},
            {SIGNAL(ipSelected(QString)), SLOT(ipSelected(QString))},
            {SIGNAL(disconnecting(QString)), SLOT(disconnecting(QString))},
            {SIGNAL(autostartChanged(bool)), SLOT(autostartChanged(bool))},
            {SIGNAL(rememberChanged(bool)), SLOT(rememberChanged(bool))},
            {SIGNAL(closeRequest()), SLOT(closeRequest())},
            {SIGNAL(getLogs()), SLOT(getLogs())},
            {SIGNAL(sendPassword(QString, bool)), SLOT(sendPassword(QString, bool))},
        };
        for (const auto &row : rows)
            QVERIFY2(connect(s->root(), row[0], &receiver, row[1]), row[0]);
    }

    // Two servers with ids 7 and 9. The favourite id is given as the string "9", and favourites
    // are not displayed. Login then shows userWindow. serverWindowSignals expects the first
    // connect to report id 7.
    void openServerWindow()
    {
        QVariantMap data;
        data[QStringLiteral("allServers")] =
            QStringList{QStringLiteral("Japan - Tokyo"), QStringLiteral("Sweden - Stockholm")};
        data[QStringLiteral("serversId")] = QVariantList{7, 9};
        data[QStringLiteral("symbols")] = QStringList{QStringLiteral("JP"), QStringLiteral("SE")};
        data[QStringLiteral("favServersId")] = QStringList{QStringLiteral("9")};
        data[QStringLiteral("favServers")] = QStringList{QStringLiteral("Sweden - Stockholm")};
        data[QStringLiteral("displayFavServers")] = false;
        s->call("setServerList", {data});
        s->call("login");
        QVERIFY(ViewSession::waitShown(userWindow));
    }

private slots:
    void init()
    {
        QVERIFY(openViews());
        connectAll();
    }

    void cleanup() { closeViews(); }

    // Signatures are written in normalized form without spaces, because indexOfSignal looks them
    // up exactly as given.
    void rootSignals_data()
    {
        QTest::addColumn<QByteArray>("signature");
        for (const char *sig :
             {"codeSubmited(QString)", "serverSelected(int,QString,int)", "ipSelected(QString)",
              "disconnecting(QString)", "refreshInfo()", "settingsOk(QVariant)",
              "autostartChanged(bool)", "rememberChanged(bool)", "closeRequest()", "getLogs()",
              "clearLogs()", "sendPassword(QString,bool)", "proxySettingsCheck(QVariant)",
              "proxySettingsOk(QVariant)", "pingTest(bool)", "speedTest(bool)", "stopTest()",
              "stopSpeedTest()", "clearTable()"})
            QTest::newRow(sig) << QByteArray(sig);
    }

    void rootSignals()
    {
        QFETCH(QByteArray, signature);
        const int index = s->root()->metaObject()->indexOfSignal(signature.constData());
        QVERIFY2(index >= 0, signature.constData());
    }

    void rootFunctions_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("arguments");
        const QList<QPair<const char *, int>> functions = {{"needAuthorization", 1},
                                                           {"showWindow", 0},
                                                           {"setConWindowStatus", 1},
                                                           {"login", 0},
                                                           {"logout", 0},
                                                           {"setServerList", 1},
                                                           {"setCurtNetworkData", 3},
                                                           {"setPublicIps", 2},
                                                           {"connectionEstablished", 0},
                                                           {"disconnected", 0},
                                                           {"changeCodeRemain", 2},
                                                           {"showErrorMessage", 1},
                                                           {"openvpnInstallerInfo", 2},
                                                           {"connectionEnaged", 0},
                                                           {"sendLang", 1},
                                                           {"setProtocolType", 1},
                                                           {"setGatewayOption", 1},
                                                           {"setDisplayFavServers", 0},
                                                           {"setRoutingTypeAndString", 2},
                                                           {"setVeilmorph", 0},
                                                           {"setDNS", 1},
                                                           {"setRemember", 0},
                                                           {"setAutostart", 0},
                                                           {"setAutostartState", 1},
                                                           {"setCode", 1},
                                                           {"setProxySettings", 1},
                                                           {"answerCheckProxy", 1},
                                                           {"updateLogs", 1}};
        for (const auto &f : functions)
            QTest::newRow(f.first) << QByteArray(f.first) << f.second;
    }

    // Builds a signature in which every argument has type QVariant. Example: the row setPublicIps
    // with 2 becomes "setPublicIps(QVariant,QVariant)", and a count of 0 gives "showWindow()". The
    // function must then exist in the root's meta-object with exactly that many arguments.
    void rootFunctions()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, arguments);
        QStringList args;
        for (int i = 0; i < arguments; ++i)
            args << QStringLiteral("QVariant");
        const QByteArray signature = name + '(' + args.join(QLatin1Char(',')).toLatin1() + ')';
        QVERIFY2(s->root()->metaObject()->indexOfMethod(signature.constData()) >= 0,
                 signature.constData());
    }

    // Autostart is clicked once and remember twice, so the payloads go true, true for autostart
    // and true, true then false, false for remember. The code text is set directly and not typed,
    // so no codeTyped comes before codeSubmited.
    void codeWindowSignals()
    {
        ViewSession::click(conWindow, s->item(conWindow, QStringLiteral("autostartBox")));
        ViewSession::click(conWindow, s->item(conWindow, QStringLiteral("rememberBox")));
        ViewSession::click(conWindow, s->item(conWindow, QStringLiteral("rememberBox")));
        s->item(conWindow, QStringLiteral("codeField"))
            ->setProperty("text", QStringLiteral("31337"));
        ViewSession::click(conWindow, s->item(conWindow, QStringLiteral("enterButton")));
        // Each box click reaches the settings store twice: from the code window's box and from the
        // settings window's box, which follows it and reports its own change.
        QCOMPARE(
            receiver.names(),
            (QStringList{"autostartChanged", "autostartChanged", "rememberChanged",
                         "rememberChanged", "rememberChanged", "rememberChanged", "codeSubmited"}));
        const QList<QVariantList> payloads{
            {true}, {true}, {true}, {true}, {false}, {false}, {QStringLiteral("31337")}};
        for (int i = 0; i < payloads.size(); ++i)
            QCOMPARE(receiver.calls.at(i).args, payloads.at(i));
        // The settings window's boxes follow the code window's (it is made now, after them).
        QVERIFY(!s->object(QStringLiteral("settWindow")));
        QObject *settings = s->settingsWindow();
        QVERIFY(settings);
        // One click leaves autostart checked, and two clicks leave remember unchecked. The new
        // settings window must match these states.
        QCOMPARE(settings->property("autostart").value<QObject *>()->property("checked").toBool(),
                 true);
        QCOMPARE(settings->property("remember").value<QObject *>()->property("checked").toBool(),
                 false);
    }

    // The network is readied while the user types a code: each edit of the field by the user
    // tells the root, a text set by the views or a key the field refuses does not.
    void codeTypedByTheUser()
    {
        // Setting the property from code must emit nothing. Key presses only reach the field once
        // its window is active and the field has focus. End puts the cursor after "99". The field
        // refuses 'a', so the text ends as "9912" and only the two digits emit codeTyped.
        QObject *field = s->item(conWindow, QStringLiteral("codeField"));
        field->setProperty("text", QStringLiteral("99"));
        QVERIFY(receiver.names().isEmpty());
        conWindow->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(conWindow));
        QMetaObject::invokeMethod(field, "forceActiveFocus");
        QTRY_VERIFY(field->property("activeFocus").toBool());
        QTest::keyClick(conWindow, Qt::Key_End);
        for (const char key : {'1', 'a', '2'})
            QTest::keyClick(conWindow, key);
        QCOMPARE(field->property("text").toString(), QStringLiteral("9912"));
        QCOMPARE(receiver.names(), (QStringList{"codeTyped", "codeTyped"}));
    }

    // Trace of the expected log. The first click sends serverSelected for server 7 with an empty
    // password. Key_Down on the focused combo picks the second public IP and sends ipSelected. The
    // click while connected sends disconnecting with an empty reason. The next click sends
    // serverSelected again. Accepting the dialog resends server 7 with the typed non-ASCII
    // password and 0 as the last argument. The settings button sends getLogs, whose arguments are
    // not checked. Logout sends disconnecting with "logout".
    void serverWindowSignals()
    {
        openServerWindow();
        QQuickItem *button = s->item(userWindow, QStringLiteral("connectButton"));
        ViewSession::click(userWindow, button);
        s->call("connectionEstablished");
        s->call("setPublicIps",
                {QStringList{QStringLiteral("203.0.113.1"), QStringLiteral("203.0.113.2")}, 0});
        userWindow->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(userWindow));
        s->item(userWindow, QStringLiteral("ipCombo"))->forceActiveFocus();
        QTest::keyClick(userWindow, Qt::Key_Down);
        ViewSession::click(userWindow, button);
        // The password dialog's Accept with usage "connect".
        ViewSession::click(userWindow, button);
        s->call("needAuthorization", {QStringLiteral("pwd_incorrect")});
        QQuickWindow *dialog = s->window(QStringLiteral("pwdRequestDialog"));
        QVERIFY(ViewSession::waitShown(dialog));
        s->item(dialog, QStringLiteral("pwdInput"))
            ->setProperty("text", QStringLiteral("pässword"));
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("acceptButton")));
        QTRY_VERIFY(!dialog->isVisible());
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("settingsButton")));
        // The settings button opens the settings window after asking for the log.
        QQuickWindow *settings = s->window(QStringLiteral("settWindow"));
        QVERIFY(ViewSession::waitShown(settings));
        settings->close();
        QTRY_VERIFY(!settings->isVisible());
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("logoutButton")));

        QCOMPARE(receiver.names(),
                 (QStringList{"serverSelected", "ipSelected", "disconnecting", "serverSelected",
                              "serverSelected", "getLogs", "disconnecting"}));
        QCOMPARE(receiver.calls.at(0).args, (QVariantList{7, QString(), 2}));
        QCOMPARE(receiver.calls.at(1).args, QVariantList{QStringLiteral("203.0.113.2")});
        QCOMPARE(receiver.calls.at(2).args, QVariantList{QString()});
        QCOMPARE(receiver.calls.at(3).args, (QVariantList{7, QString(), 2}));
        QCOMPARE(receiver.calls.at(4).args, (QVariantList{7, QStringLiteral("pässword"), 0}));
        QCOMPARE(receiver.calls.at(6).args, QVariantList{QStringLiteral("logout")});
    }

    // setCode submits the code just as the Enter button does, so the log is cleared first. The
    // password contains a space and a quote, so it must reach sendPassword unchanged, and clicking
    // pwdSave turns the second argument to true.
    void passwordForTheKillSwitch()
    {
        s->call("setCode", {QStringLiteral("100")});
        QVERIFY(receiver.names().contains(QStringLiteral("codeSubmited")));
        receiver.calls.clear();
        s->call("needAuthorization", {QStringLiteral("start")});
        QQuickWindow *dialog = s->window(QStringLiteral("pwdRequestDialog"));
        QVERIFY(ViewSession::waitShown(dialog));
        s->item(dialog, QStringLiteral("pwdInput"))->setProperty("text", QStringLiteral("a b'c"));
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("pwdSave")));
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("acceptButton")));
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(receiver.names(), QStringList{"sendPassword"});
        QCOMPARE(receiver.calls.at(0).args, (QVariantList{QStringLiteral("a b'c"), true}));
        // Sent after the code window has returned to its default state.
        QCOMPARE(receiver.calls.at(0).codeWindowState, QStringLiteral("default"));
    }

    // Closing the code window shows the close dialog without sending anything. Only its
    // closeButton emits closeRequest, with no arguments.
    void closeRequest()
    {
        conWindow->close();
        QQuickWindow *dialog = s->window(QStringLiteral("closeDialog"));
        QVERIFY(ViewSession::waitShown(dialog));
        ViewSession::click(dialog, s->item(dialog, QStringLiteral("closeButton")));
        QCOMPARE(receiver.names(), QStringList{"closeRequest"});
        QCOMPARE(receiver.calls.at(0).args, QVariantList{});
    }

    // The order and support pages on the service's web site, which the back-end hands over.
    void servicePages()
    {
        // Redirects https links to receiver.openUrl, and unsets the handler before comparing so
        // that a failed comparison still leaves it restored. With no webSite, the first buy click
        // opens nothing. After webSite is set, both the buy button and the order button open the
        // order page, and the support button opens the feedback page.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &receiver, "openUrl");
        receiver.opened.clear();
        ViewSession::click(conWindow, s->item(conWindow, QStringLiteral("buyCodeButton")));
        QCOMPARE(receiver.opened.size(), 0); // no web site known yet
        s->root()->setProperty("webSite", QStringLiteral("https://www.tarnwick-vpn.com"));
        ViewSession::click(conWindow, s->item(conWindow, QStringLiteral("buyCodeButton")));
        openServerWindow();
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("orderButton")));
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("supportButton")));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(receiver.opened,
                 (QList<QUrl>{QUrl(QStringLiteral("https://www.tarnwick-vpn.com/en/order/vpn/")),
                              QUrl(QStringLiteral("https://www.tarnwick-vpn.com/en/order/vpn/")),
                              QUrl(QStringLiteral("https://www.tarnwick-vpn.com/en/feedback/"))}));
    }

    // The functions through which the settings store fills the settings window, while the
    // window is there and before it is made (it takes over what was sent when it is made).
    void settingsWindowFunctions_data()
    {
        QTest::addColumn<bool>("madeFirst");
        QTest::newRow("window made first") << true;
        QTest::newRow("window made later") << false;
    }

    // With madeFirst set, the settings window exists before the calls; without it, the values are
    // sent first and the window must pick them up when it is made. Of these calls, only
    // setRemember and setAutostart emit a signal, each once, whether or not the window exists.
    void settingsWindowFunctions()
    {
        QFETCH(bool, madeFirst);
        openServerWindow();
        if (madeFirst)
            QVERIFY(s->settingsWindow());
        s->call("sendLang", {QStringLiteral("ru")});
        s->call("setDNS", {QStringLiteral("192.0.2.53")});
        s->call("setRemember");
        s->call("setAutostart");
        s->call("setVeilmorph");
        s->call("setDisplayFavServers");
        s->call("setRoutingTypeAndString", {1, QStringLiteral("198.51.100.0/24")});
        s->call("setGatewayOption", {QStringLiteral("start")});
        s->call("setProtocolType", {QStringLiteral("tcp")});
        s->call("setProxySettings",
                {QStringList{"1", "Socks5", "127.0.0.1", "3128", "alice", "s3cret"}});
        s->call("updateLogs", {QStringLiteral("Initialization Sequence Completed")});
        // The switches report their change as they follow, made or not.
        QCOMPARE(receiver.names(), (QStringList{"rememberChanged", "autostartChanged"}));
        QVERIFY(s->item(conWindow, QStringLiteral("rememberBox"))->property("checked").toBool());
        QVERIFY(s->item(conWindow, QStringLiteral("autostartBox"))->property("checked").toBool());
        QCOMPARE(s->object(QStringLiteral("settWindow")) != nullptr, madeFirst);

        QObject *w = s->settingsWindow();
        QVERIFY(w);
        // Made now, it reports nothing again.
        QCOMPARE(receiver.names().size(), 2);
        // Two-step lookup: the window property names a tab object, and that tab's property names
        // the control. Both properties are expected to hold objects.
        auto member = [&](const char *tab, const char *name) {
            return w->property(tab).value<QObject *>()->property(name).value<QObject *>();
        };
        QCOMPARE(member("favTab", "favServers")->property("count").toInt(), 1);
        QCOMPARE(member("favTab", "allServers")->property("count").toInt(), 1);
        // "ru" selects index 1, and the later "RU" selects index 0. "tcp" selects conProt index 2.
        // Host and port come from the third and fourth entries of the proxy list.
        QCOMPARE(member("commonTab", "selectLang")->property("currentIndex").toInt(), 1);
        QCOMPARE(w->property("dnsIp").value<QObject *>()->property("text").toString(),
                 QStringLiteral("192.0.2.53"));
        QVERIFY(w->property("remember").value<QObject *>()->property("checked").toBool());
        QVERIFY(w->property("autostart").value<QObject *>()->property("checked").toBool());
        QVERIFY(member("commonTab", "veilmorph")->property("checked").toBool());
        QVERIFY(member("favTab", "favServersRadio")->property("checked").toBool());
        QCOMPARE(member("ovpnTab", "routesType")->property("currentIndex").toInt(), 1);
        QCOMPARE(member("ovpnTab", "routes")->property("text").toString(),
                 QStringLiteral("198.51.100.0/24"));
        QVERIFY(member("commonTab", "radioAtStart")->property("checked").toBool());
        QCOMPARE(member("commonTab", "conProt")->property("currentIndex").toInt(), 2);
        QCOMPARE(member("proxyTab", "proxyHost")->property("text").toString(),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(member("proxyTab", "proxyPort")->property("value").toInt(), 3128);
        QCOMPARE(member("logsTab", "logsOutput")->property("text").toString(),
                 QStringLiteral("Initialization Sequence Completed"));

        // Later values reach the window directly.
        s->call("sendLang", {QStringLiteral("RU")});
        QCOMPARE(member("commonTab", "selectLang")->property("currentIndex").toInt(), 0);
        // A true answer sets the root's message text and checks proxyEnabled. A false answer sets
        // the other text and unchecks it.
        s->call("answerCheckProxy", {true});
        QCOMPARE(s->root()->property("message").value<QObject *>()->property("text").toString(),
                 QStringLiteral("Proxy response."));
        QVERIFY(member("proxyTab", "proxyEnabled")->property("checked").toBool());
        s->call("answerCheckProxy", {false});
        QCOMPARE(s->root()->property("message").value<QObject *>()->property("text").toString(),
                 QStringLiteral("Proxy settings incorrect or server not response."));
        QVERIFY(!member("proxyTab", "proxyEnabled")->property("checked").toBool());
        // Only the tray icon's missing-icon warning is allowed. Any other warning the session
        // collected fails the test and is printed one per line.
        QStringList warnings = s->warnings();
        warnings.removeAll(QStringLiteral("QSystemTrayIcon::setVisible: No Icon set"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

VIEWS_TEST_MAIN(TestRootInterface)
#include "tst_rootinterface.moc"
