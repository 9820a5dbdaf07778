// The password, connect, disconnect, logout and quit paths through the real views: the real
// main.qml on the launcher's display with the real controller, the code entered against the bed's
// stand-in web API, OpenVPN through sudo with the test user's password against the bed's
// OpenVPN servers, and the kill switch on the client namespace's tables. The launcher's secret
// store keeps the saved root password. Run by tests/support/netns/bed.py as the test user inside
// the client namespace.

#include "app/resources.h"
#include "app/windowmanager.h"
#include "clientviews.h"
#include "settings/appsettings.h"
#include "settings/keptcredentials.h"
#include "system/systemmanager.h"
#include "tests/fixtures/standin.h"
#include "tests/support/loopgap.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewsession.h"

#include <QApplication>
#include <QEventLoop>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace BedSession;

namespace {

QString golden(const QString &name)
{
    return goldenWithWebApiStandIn(name);
}

const char kWrongPassword[] = "not the password";

// The kill-switch scripts in sudo's recorded argument lists, in their order: "on" or "off".
QStringList scriptCallsIn(const QByteArray &calls)
{
    QStringList out;
    for (const QByteArray &line : calls.split('\n')) {
        if (!line.startsWith("argv:"))
            continue;
        if (line.contains("/iptables_rules_on]"))
            out << QStringLiteral("on");
        else if (line.contains("/iptables_rules_off]"))
            out << QStringLiteral("off");
    }
    return out;
}

} // namespace

class ConnectionViewsTest : public QObject, private ClientViews
{
    Q_OBJECT

private:
    QString pwd;
    QQuickWindow *dialog = nullptr;

    // The client as start-up makes it: the root view, then the controller joined to it.
    void startClient()
    {
        QString why;
        QVERIFY2(startViews(&why), qPrintable(why));
        conWindow = root->findChild<QQuickWindow *>(QStringLiteral("conWindow"));
        // The root makes these when they are first needed; the flows watch them from the start.
        userWindow = ViewSession::madeWindow(root, "serverWindow");
        dialog = ViewSession::madeWindow(root, "passwordDialog");
        message = ViewSession::madeBy(root, "messageBox");
        QVERIFY(conWindow && userWindow && dialog && message);
        QVERIFY(ViewSession::waitShown(conWindow));
    }

    void stopClient() { stopViews(); }

    // The client with the gateway stand-in at `address` and the password saved, signed in with
    // the code: the server window shown.
    void signInThroughGateway(const QString &address)
    {
        QSettings settings;
        settings.setValue(QStringLiteral("gatewayHost"), address);
        settings.sync();
        AppSettings::setPwd(pwd);
        startClient();
        enterCode();
        QTRY_VERIFY(userWindow->isVisible());
    }

    QString serverWindowState() const
    {
        return item(userWindow, "userContent")->property("state").toString();
    }

    QString dialogText(const char *name) const
    {
        return item(dialog, name)->property("text").toString();
    }

    // The code typed and entered; the archive, the server list and the kill switch at start
    // follow. Returns when the server window or the password dialog shows.
    void enterCode()
    {
        item(conWindow, "codeField")->setProperty("text", QStringLiteral("12345678"));
        ViewSession::click(conWindow, item(conWindow, "enterButton"));
        QTRY_VERIFY_WITH_TIMEOUT(userWindow->isVisible() || dialog->isVisible(), 30000);
    }

    void clickConnect() { ViewSession::click(userWindow, item(userWindow, "connectButton")); }

    // Disable: the connect button while connected; the session ends from the event loop.
    void clickDisable()
    {
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(serverWindowState(), QStringLiteral("disconnected"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
    }

    // Types into the password dialog and presses Accept.
    void answerDialog(const QString &password, bool save)
    {
        fillDialog(password, save);
        ViewSession::click(dialog, item(dialog, "acceptButton"));
    }

    // Types into the password dialog.
    void fillDialog(const QString &password, bool save)
    {
        QVERIFY(ViewSession::waitShown(dialog));
        item(dialog, "pwdInput")->setProperty("text", password);
        item(dialog, "pwdSave")->setProperty("checked", save);
    }

    void waitConnected()
    {
        QTRY_COMPARE_WITH_TIMEOUT(serverWindowState(), QStringLiteral("connected"), 30000);
        QCOMPARE(openVpnProcesses().size(), 1);
    }

    // Runs `action` inside the application's event loop; true when the client ended that
    // loop (its quit), false when the time limit did. The application's own loop, not a
    // nested one: after a quit, only it starts again.
    static bool quits(const std::function<void()> &action, int limitMs = 30000)
    {
        constexpr int kTimedOut = 42;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(kTimedOut); });
        limit.start(limitMs);
        QTimer::singleShot(0, qApp, action);
        const int status = QCoreApplication::exec();
        limit.stop();
        return status != kTimedOut;
    }

    // The close dialog's Close, as the user quits from the server window.
    void quitFromCloseDialog()
    {
        QQuickWindow *closeDialog = openCloseDialog();
        QVERIFY(closeDialog);
        ViewSession::click(closeDialog, item(closeDialog, "closeButton"));
    }

    // The close dialog that closing the server window opens; null when it does not show.
    QQuickWindow *openCloseDialog()
    {
        userWindow->close();
        QQuickWindow *closeDialog = root->findChild<QQuickWindow *>(QStringLiteral("closeDialog"));
        return closeDialog && ViewSession::waitShown(closeDialog) ? closeDialog : nullptr;
    }

    void screenshot(QQuickWindow *window, const QString &name)
    {
        const QString dir = env("TARNWICK_ARTIFACTS_DIR");
        if (!dir.isEmpty())
            ViewSession::grab(window).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    void setMode(const QString &mode)
    {
        QSettings settings;
        settings.setValue(QStringLiteral("gatewayOption"), mode);
        settings.sync();
    }

private slots:
    void initTestCase()
    {
        NETNS_DRIVER_START(pwd);
        QVERIFY2(!env("TARNWICK_WEBAPI_HOST").isEmpty(), "the bed has no web API stand-in");
        TestSupport::setClientNames();
        QString why;
        QVERIFY2(RunDirectory::ensure(&why), qPrintable(why));
    }

    void init()
    {
        resetSettings(QStringLiteral("none"), QStringLiteral("udp"));
        QSettings settings;
        settings.setValue(QStringLiteral("webApiHost"), env("TARNWICK_WEBAPI_HOST"));
        settings.sync();
        AppSettings::removePwd();
        if (!NetnsBed::withoutIptables())
            QVERIFY(SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0));
    }

    void cleanup()
    {
        stopClient();
        killOpenVpnProcesses();
        QVERIFY2(!QFile::exists(NetnsBed::canaryPath()), "the password was run by a shell");
    }

    void cleanupTestCase() { NetnsDriver::checkNoSecretLogged({pwd}); }

    // The connect button without a saved password opens the dialog at once (no check); the
    // typed password connects without being saved; Disable disconnects.
    void connectWithoutSavedPassword()
    {
        startClient();
        enterCode();
        QVERIFY(userWindow->isVisible());
        clickConnect();
        QVERIFY(ViewSession::waitShown(dialog));
        QCOMPARE(dialogText("textLabel"), dialog->property("defaultText").toString());
        QCOMPARE(dialogText("errorMsg"), QString());
        QCOMPARE(serverWindowState(), QStringLiteral("connecting"));
        answerDialog(pwd, false);
        waitConnected();
        screenshot(userWindow, QStringLiteral("views-connected"));
        QCOMPARE(AppSettings::pwd(), QString());
        clickDisable();
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(tapDevices(), QStringList());
    }

    // A wrong typed password asks again with the error line and starts nothing; with the save
    // box ticked nothing is saved until a right password is typed.
    void wrongTypedPassword_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("save box clear") << false;
        QTest::newRow("save box ticked") << true;
    }

    void wrongTypedPassword()
    {
        QFETCH(bool, save);
        startClient();
        enterCode();
        clickConnect();
        answerDialog(QString::fromLatin1(kWrongPassword), save);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialogText("errorMsg"), dialog->property("wrongPasswordText").toString());
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(AppSettings::pwd(), QString());
        screenshot(dialog, QStringLiteral("views-wrong-password"));
        answerDialog(pwd, save);
        waitConnected();
        QCOMPARE(AppSettings::pwd(), save ? pwd : QString());
    }

    // A saved password that no longer works is removed at connect, and the dialog says so.
    void savedPasswordBecameWrong()
    {
        AppSettings::setPwd(QString::fromLatin1(kWrongPassword));
        QCOMPARE(AppSettings::pwd(), QString::fromLatin1(kWrongPassword));
        startClient();
        enterCode();
        clickConnect();
        QVERIFY(ViewSession::waitShown(dialog));
        QCOMPARE(dialogText("errorMsg"), dialog->property("wrongPasswordText").toString());
        QCOMPARE(AppSettings::pwd(), QString());
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        answerDialog(pwd, false);
        waitConnected();
    }

    // The kill switch from program start: without a saved password the "start" dialog comes
    // before the server window; its answer installs the base rules, its Cancel returns to the
    // code. With the saved password the rules go in without a dialog. sudo checks each answer
    // once (a second Return while it runs starts no second check) beside the event loop: from
    // the answer, or from the server list, until the server window is asked for, no turn of the
    // event loop waits 100 ms or more. A quit while the base rules go in waits for them and then
    // opens the firewall before the client ends.
    void startDialog_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("serverWindow");
        QTest::addColumn<int>("checks");
        QTest::newRow("accept") << false << QStringList{QStringLiteral("right")} << true << 1;
        QTest::newRow("wrong, then accept")
            << false << QStringList{QStringLiteral("wrong"), QStringLiteral("right")} << true << 2;
        QTest::newRow("cancel") << false << QStringList{QStringLiteral("cancel")} << false << 0;
        QTest::newRow("saved password") << true << QStringList() << true << 1;
        QTest::newRow("accept, a second Return at once")
            << false << QStringList{QStringLiteral("right twice")} << true << 1;
        QTest::newRow("accept, quit at once")
            << false << QStringList{QStringLiteral("right, quit")} << false << 1;
    }

    void startDialog()
    {
        QFETCH(bool, saved);
        QFETCH(QStringList, answers);
        QFETCH(bool, serverWindow);
        QFETCH(int, checks);
        setMode(QStringLiteral("start"));
        if (saved)
            AppSettings::setPwd(pwd);
        QTemporaryDir calls;
        QVERIFY(calls.isValid());
        NetnsBed::RecordingSudo recordingSudo;
        QVERIFY(recordingSudo.install(calls.path()));
        auto unrecord = qScopeGuard([&] { recordingSudo.remove(); });
        startClient();
        QSignalSpy logins(controller, &WindowManager::loginRequest);
        // From the server list (the saved password) or from the accepting answer until the
        // controller asks for the server window, before the views make it.
        LoopGapMeter gaps;
        qint64 longestGap = -1;
        const QMetaObject::Connection listed =
            connect(controller, &WindowManager::sendServersList, this, [&] {
                if (saved)
                    gaps.start();
            });
        const QMetaObject::Connection asked =
            connect(controller, &WindowManager::userNetworkDataRequest, this,
                    [&] { longestGap = gaps.stop(); });
        auto unwatch = qScopeGuard([&] {
            disconnect(listed);
            disconnect(asked);
        });
        enterCode();
        if (!saved) {
            QVERIFY(ViewSession::waitShown(dialog));
            QVERIFY(!userWindow->isVisible());
            QCOMPARE(dialogText("textLabel"), dialog->property("gatewayText").toString());
            screenshot(dialog, QStringLiteral("views-start-dialog"));
        }
        for (const QString &answer : answers) {
            QVERIFY(ViewSession::waitShown(dialog));
            if (answer == QLatin1String("cancel")) {
                ViewSession::click(dialog, item(dialog, "cancelButton"));
            } else if (answer == QLatin1String("wrong")) {
                answerDialog(QString::fromLatin1(kWrongPassword), false);
                QTRY_VERIFY(dialog->isVisible());
                QCOMPARE(dialogText("errorMsg"), dialog->property("wrongPasswordText").toString());
                QCOMPARE(tables(), golden(QStringLiteral("open")));
            } else if (answer == QLatin1String("right, quit")) {
                fillDialog(pwd, false);
                QTest::qWait(200); // the fields' own frames
                QVERIFY(quits([this] {
                    ViewSession::click(dialog, item(dialog, "acceptButton"));
                    QMetaObject::invokeMethod(root, "closeRequest");
                }));
            } else {
                fillDialog(pwd, false);
                QTest::qWait(200); // the fields' own frames
                gaps.start();
                ViewSession::click(dialog, item(dialog, "acceptButton"));
                // As a second Return would send it again before the dialog has closed.
                if (answer == QLatin1String("right twice"))
                    QMetaObject::invokeMethod(root, "sendPassword", Q_ARG(QString, pwd),
                                              Q_ARG(bool, false));
            }
        }
        QTRY_VERIFY(!dialog->isVisible());
        if (serverWindow) {
            QTRY_VERIFY(userWindow->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
            QCOMPARE(tables(), golden(QStringLiteral("base")));
            QVERIFY2(longestGap >= 0 && longestGap < 100, qPrintable(QString::number(longestGap)));
            QCOMPARE(logins.size(), 1);
        } else if (answers.contains(QStringLiteral("cancel"))) {
            QCOMPARE(conWindow->property("content").value<QObject *>()->property("state"),
                     QVariant(QStringLiteral("default")));
            QVERIFY(!userWindow->isVisible());
            QCOMPARE(tables(), golden(QStringLiteral("open")));
            QCOMPARE(logins.size(), 0);
        } else {
            // Quit: the base rules went in, and the firewall opened after them.
            QVERIFY(!controller->connectionBusy());
            QCOMPARE(tables(), golden(QStringLiteral("open")));
            QCOMPARE(scriptCallsIn(recordingSudo.calls()),
                     (QStringList{QStringLiteral("on"), QStringLiteral("off")}));
        }
        QCOMPARE(recordingSudo.calls().count("[whoami]"), checks);
    }

    // Logout and quit in each mode after a connection: nothing runs and the firewall is open
    // afterwards, also with the password typed at connect only, after a saved password
    // changed, and after the tunnel dropped in mode "connect". OpenVPN's stop and the
    // firewall's opening go on beside the event loop: from the Logout link or the close
    // dialog's Close until the end, no turn of it waits 100 ms or more.
    void logoutAndQuit_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("quit");
        for (const char *mode : {"none", "start", "connect"}) {
            QTest::addRow("%s, logout", mode) << mode << "" << false;
            QTest::addRow("%s, quit", mode) << mode << "" << true;
        }
        QTest::newRow("start, saved password changed, quit") << "start"
                                                             << "changed" << true;
        QTest::newRow("connect, tunnel dropped, logout") << "connect"
                                                         << "dropped" << false;
        QTest::newRow("connect, tunnel dropped, quit") << "connect"
                                                       << "dropped" << true;
    }

    void logoutAndQuit()
    {
        QFETCH(QString, mode);
        QFETCH(QString, how);
        QFETCH(bool, quit);
        setMode(mode);
        const bool start = mode == QLatin1String("start");
        // Mode "start" keeps the password (the base rules go in without a dialog); the other
        // modes type it at connect only.
        if (start)
            AppSettings::setPwd(pwd);
        startClient();
        enterCode();
        QTRY_VERIFY(userWindow->isVisible());
        QCOMPARE(tables(), golden(start ? QStringLiteral("base") : QStringLiteral("open")));
        if (how == QLatin1String("changed"))
            AppSettings::setPwd(QString::fromLatin1(kWrongPassword));
        clickConnect();
        if (!start || how == QLatin1String("changed"))
            answerDialog(pwd, false);
        waitConnected();
        if (how == QLatin1String("dropped")) {
            asRoot(QStringLiteral("/bin/kill"),
                   {QStringLiteral("-KILL"), QString::number(openVpnProcesses().value(0))});
            QTRY_COMPARE_WITH_TIMEOUT(serverWindowState(), QStringLiteral("disconnected"), 15000);
            QVERIFY(message->property("visible").toBool());
            QCOMPARE(message->property("text").toString(),
                     message->property("killSwitchClosed").toString());
            QCOMPARE(tables(), golden(QStringLiteral("base-udp1195")));
            QMetaObject::invokeMethod(message, "close");
            QTRY_VERIFY(!message->property("visible").toBool());
        }
        LoopGapMeter gaps;
        if (quit) {
            QQuickWindow *closeDialog = openCloseDialog();
            QVERIFY(closeDialog);
            QTest::qWait(200); // the dialog's own frames
            gaps.start();
            QVERIFY(
                quits([&] { ViewSession::click(closeDialog, item(closeDialog, "closeButton")); }));
        } else {
            gaps.start();
            ViewSession::click(userWindow, item(userWindow, "logoutButton"));
            QVERIFY(ViewSession::waitShown(conWindow));
            // The session ends, and the firewall opens, from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
        }
        const qint64 longestGap = gaps.stop();
        QVERIFY2(longestGap < 100, qPrintable(QString::number(longestGap)));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(tables(), golden(QStringLiteral("open")));
    }

    // Mode "start" without the base rules of program start (the mode chosen after the server
    // list, or its script failed): the connect installs them with the server's rule, never the
    // server's rule alone on an open machine; they stay after Disable and go at logout.
    void startModeWithoutStartRules()
    {
        AppSettings::setPwd(pwd);
        startClient();
        enterCode();
        QTRY_VERIFY(userWindow->isVisible());
        QCOMPARE(tables(), golden(QStringLiteral("open")));
        setMode(QStringLiteral("start"));
        clickConnect();
        waitConnected();
        QCOMPARE(tables(), golden(QStringLiteral("base-udp1195")));
        clickDisable();
        QCOMPARE(tables(), golden(QStringLiteral("base")));
        // A second connect adds the server to the base rules now in force.
        clickConnect();
        waitConnected();
        QCOMPARE(tables(), golden(QStringLiteral("base-udp1195")));
        ViewSession::click(userWindow, item(userWindow, "logoutButton"));
        QVERIFY(ViewSession::waitShown(conWindow));
        // The session ends, and the firewall opens, from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(tables(), golden(QStringLiteral("open")));
    }

    // A secret store that cannot keep anything (the launcher's keyring:locked, keyring:refusing
    // or keyring:absent): Enter on the code draws the window at once and never holds the
    // event loop; the code flow and a connect with "save" ticked go on with what this run was
    // given; a later connect uses that password without asking; the store's state is told once.
    void flowsWithUnusableStore()
    {
        const QString state = qEnvironmentVariable("TARNWICK_KEYRING");
        if (state == QLatin1String("unlocked"))
            QSKIP("for a store that cannot keep anything");
        const QString expectedKey = state == QLatin1String("locked")
                                        ? QStringLiteral("keyring locked")
                                        : QStringLiteral("keyring unavailable");
        QSignalSpy reports(KeptCredentials::instance(), &KeptCredentials::unusable);
        startClient();
        QSignalSpy messages(controller, &WindowManager::errorShowMessage);
        // The store's state is told when it is first read, at start.
        QTRY_VERIFY_WITH_TIMEOUT(message->property("visible").toBool(), 10000);
        QCOMPARE(message->property("text").toString(),
                 message
                     ->property(state == QLatin1String("locked") ? "keyringLocked"
                                                                 : "keyringUnavailable")
                     .toString());
        screenshot(conWindow, QStringLiteral("views-keyring-") + state);
        QMetaObject::invokeMethod(message, "close");
        QTRY_VERIFY(!message->property("visible").toBool());
        item(conWindow, "codeField")->setProperty("text", QStringLiteral("12345678"));
        QTest::qWait(200); // the field's own frame
        LoopGapMeter gaps;
        qint64 drawnMs = -1;
        QMetaObject::Connection drawn = connect(conWindow, &QQuickWindow::frameSwapped, this, [&] {
            if (drawnMs < 0)
                drawnMs = gaps.ownElapsedMs();
        });
        gaps.start();
        ViewSession::click(conWindow, item(conWindow, "enterButton"));
        QTRY_VERIFY_WITH_TIMEOUT(drawnMs >= 0, 5000);
        disconnect(drawn);
        // The code and the PPTP password go to the store, and the requests out, with no turn
        // of the event loop held (the server window's first making, once the list is in, is
        // the views' own work and not measured here).
        QTRY_COMPARE_WITH_TIMEOUT(AppSettings::code(), QStringLiteral("12345678"), 30000);
        const qint64 longestGap = gaps.stop();
        QVERIFY2(drawnMs < 100, qPrintable(QString::number(drawnMs)));
        QVERIFY2(longestGap < 100, qPrintable(QString::number(longestGap)));
        QCOMPARE(AppSettings::pptpPassword().size(), 12);
        QTRY_VERIFY_WITH_TIMEOUT(userWindow->isVisible(), 30000);

        // The same for the connect with "save" ticked: the password check and the store run
        // beside the event loop, and the password is kept for the run.
        clickConnect();
        QVERIFY(ViewSession::waitShown(dialog));
        item(dialog, "pwdInput")->setProperty("text", pwd);
        item(dialog, "pwdSave")->setProperty("checked", true);
        QTest::qWait(200); // the fields' own frames
        gaps.start();
        ViewSession::click(dialog, item(dialog, "acceptButton"));
        QTRY_COMPARE_WITH_TIMEOUT(AppSettings::pwd(), pwd, 30000);
        const qint64 connectGap = gaps.stop();
        QVERIFY2(connectGap < 100, qPrintable(QString::number(connectGap)));
        waitConnected();
        QCOMPARE(AppSettings::pwd(), pwd);
        clickDisable();
        // Saved for this run: the next connect asks nothing.
        clickConnect();
        waitConnected();
        QVERIFY(!dialog->isVisible());
        clickDisable();

        // Told once, at start; nothing more of it in the flows.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().first().toString(), expectedKey);
        for (const QList<QVariant> &m : qAsConst(messages))
            QVERIFY2(!m.first().toString().startsWith(QLatin1String("keyring")),
                     qPrintable(m.first().toString()));
    }

    // The stand-alone password check answers once with pwdCorrect, from the event loop (a
    // second request while sudo runs starts no second check), and keeps or removes the saved
    // password as its answer says.
    void pwdProcessAnswersOnce_data()
    {
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("twice");
        QTest::newRow("right, saved") << true << true << false;
        QTest::newRow("right, not saved") << true << false << false;
        QTest::newRow("wrong") << false << true << false;
        QTest::newRow("right, asked twice at once") << true << true << true;
    }

    void pwdProcessAnswersOnce()
    {
        QFETCH(bool, right);
        QFETCH(bool, save);
        QFETCH(bool, twice);
        const QString earlier = QStringLiteral("an earlier password");
        AppSettings::setPwd(earlier);
        startClient();
        // Past the start-up's own work after the first frame (the User-Agent's look-ups, the
        // network stack), which is not this check's.
        enterCode();
        QTRY_VERIFY(userWindow->isVisible());
        QTest::qWait(200);
        QSignalSpy answers(controller, &WindowManager::pwdCorrect);
        const QString typed = right ? pwd : QString::fromLatin1(kWrongPassword);
        LoopGapMeter gaps;
        gaps.start();
        controller->pwdProcess(typed, save);
        if (twice)
            controller->pwdProcess(typed, save);
        QCOMPARE(answers.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 30000);
        QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
        QCOMPARE(answers.first().first().toBool(), right);
        QTRY_COMPARE(AppSettings::pwd(), !right ? earlier : save ? pwd : QString());
        QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
        QTest::qWait(300);
        QCOMPARE(answers.size(), 1);
    }

    // A double click on Connect is one request: one session.
    void doubleClickConnectsOnce()
    {
        AppSettings::setPwd(pwd);
        startClient();
        enterCode();
        QTest::mouseDClick(
            userWindow, Qt::LeftButton, Qt::NoModifier,
            item(userWindow, "connectButton")->mapToScene(QPointF(128, 20)).toPoint());
        waitConnected();
        QTest::qWait(1000);
        QCOMPARE(serverWindowState(), QStringLiteral("connected"));
        QCOMPARE(openVpnProcesses().size(), 1);
    }

    // On a machine whose firewall commands fail: the kill switch at start reports it; quit
    // says that the firewall stays closed and asks for the password again instead of quitting.
    void quitWhenFirewallCannotOpen()
    {
        QVERIFY(NetnsBed::withoutIptables());
        setMode(QStringLiteral("start"));
        AppSettings::setPwd(pwd);
        startClient();
        enterCode();
        QTRY_VERIFY(userWindow->isVisible());
        QTRY_VERIFY(message->property("visible").toBool());
        QCOMPARE(message->property("text").toString(),
                 message->property("killSwitchFailed").toString());
        QMetaObject::invokeMethod(message, "close");

        QVERIFY(!quits([this] { quitFromCloseDialog(); }, 5000));
        QVERIFY(ViewSession::waitShown(dialog));
        QCOMPARE(dialogText("textLabel"), dialog->property("firewallOffText").toString());
        screenshot(dialog, QStringLiteral("views-firewall-off"));
        // Each answer's password check and off-script go on beside the event loop: no turn of
        // it waits 100 ms or more until the dialog asks again.
        LoopGapMeter gaps;
        fillDialog(QString::fromLatin1(kWrongPassword), false);
        QTest::qWait(200); // the fields' own frames
        gaps.start();
        QVERIFY(!quits([this] { ViewSession::click(dialog, item(dialog, "acceptButton")); }, 5000));
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
        QCOMPARE(dialogText("errorMsg"), dialog->property("wrongPasswordText").toString());
        fillDialog(pwd, false);
        QTest::qWait(200);
        gaps.start();
        QVERIFY(!quits([this] { ViewSession::click(dialog, item(dialog, "acceptButton")); }, 5000));
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
        // Its Cancel leaves the firewall closed, as the dialog says, and the quit goes ahead.
        QVERIFY(quits([this] { ViewSession::click(dialog, item(dialog, "cancelButton")); }));
        QVERIFY(!dialog->isVisible());
    }

    // On a machine whose firewall commands fail: a connect in modes "start" and "connect"
    // does not go ahead without its rule, and says why; the logout says that the firewall
    // stays closed and asks for the password again.
    void connectWhenFirewallFails_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("start") << "start";
        QTest::newRow("connect") << "connect";
    }

    void connectWhenFirewallFails()
    {
        QFETCH(QString, mode);
        QVERIFY(NetnsBed::withoutIptables());
        setMode(mode);
        AppSettings::setPwd(pwd);
        startClient();
        enterCode();
        QTRY_VERIFY(userWindow->isVisible());
        const bool start = mode == QLatin1String("start");
        if (start) {
            // Already at program start.
            QTRY_VERIFY(message->property("visible").toBool());
            QCOMPARE(message->property("text").toString(),
                     message->property("killSwitchFailed").toString());
            QMetaObject::invokeMethod(message, "close");
            QTRY_VERIFY(!message->property("visible").toBool());
        }
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(serverWindowState(), QStringLiteral("disconnected"), 15000);
        QTRY_VERIFY(message->property("visible").toBool());
        QCOMPARE(message->property("text").toString(),
                 message->property("killSwitchFailed").toString());
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(tapDevices(), QStringList());
        QVERIFY(!QFile::exists(RunDirectory::filePath(QStringLiteral("tarnwee-vpn-certs/other os/"
                                                                     "currentConfig.ovpn"))));
        QMetaObject::invokeMethod(message, "close");
        QTRY_VERIFY(!message->property("visible").toBool());

        // The base rules of program start, or what a failed on-script at connect left, may keep
        // the machine closed: the logout's off-script fails, and the user is asked again.
        ViewSession::click(userWindow, item(userWindow, "logoutButton"));
        QVERIFY(ViewSession::waitShown(conWindow));
        // The session ends, and the firewall opens, from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
        QVERIFY(ViewSession::waitShown(dialog));
        QCOMPARE(dialogText("textLabel"), dialog->property("firewallOffText").toString());
        ViewSession::click(dialog, item(dialog, "cancelButton"));
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(conWindow->isVisible());
    }

    // The gateway's sign-in runs while the tunnel is up and ends with the connection, whether
    // the user disables it or the tunnel drops. The stand-in answers no sign-in, so the client
    // would ask again every 3 s; it stands where the client reaches it without a tunnel too,
    // so a request sent after the connection ended would show in its log.
    void gatewaySignInEndsWithConnection_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("Disable") << false;
        QTest::newRow("tunnel dropped") << true;
    }

    void gatewaySignInEndsWithConnection()
    {
        QFETCH(bool, dropped);
        const QString address = env("TARNWICK_GATEWAY_ADDRESS");
        QVERIFY2(!address.isEmpty(), "the bed has no gateway stand-in");
        GatewayStandIn gateway(address);
        QVERIFY(gateway.reset());
        QVERIFY(gateway.scenario(
            QJsonObject{{"auth", QJsonObject{{"silent", true}, {"silent_for", 60}}}}));
        signInThroughGateway(address);
        clickConnect();
        waitConnected();
        // The chain runs: a sign-in at once, the next 3 s later.
        QTRY_COMPARE_WITH_TIMEOUT(gateway.requests(QString()).size(), 2, 8000);
        if (dropped) {
            QVERIFY(
                asRoot(QStringLiteral("/bin/kill"),
                       {QStringLiteral("-KILL"), QString::number(openVpnProcesses().value(0))}));
            QTRY_COMPARE_WITH_TIMEOUT(serverWindowState(), QStringLiteral("disconnected"), 15000);
        } else {
            clickDisable();
        }
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        // The chain's third and fourth sign-ins would have come 6 s and 9 s after the first.
        QTest::qWait(8000);
        QCOMPARE(gateway.requests(QString()).size(), 2);
        QCOMPARE(gateway.log().size(), 2);
    }

    // PPTP chosen in the settings window, then Connect: the client dials the bed's PPTP server
    // through the real pptpsetup, the PPP stand-in and the client's hooks, and each outcome
    // reaches the views once: connected, then disconnected after Disable; after the server's
    // hang-up the network message; after refused credentials "Authentication failed.".
    void pptpThroughTheViews_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("text");
        QTest::newRow("Disable") << "disable"
                                 << "";
        QTest::newRow("server hangs up") << "hangup"
                                         << "download";
        QTest::newRow("refused credentials") << "refused"
                                             << "pptp_auth";
    }

    void pptpThroughTheViews()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, text);
        const QString server = env("TARNWICK_PPTP_SERVER");
        QVERIFY2(!server.isEmpty(), "the bed has no PPTP server stand-in");
        const auto tellServer = [&server](const QJsonObject &line) {
            QTcpSocket s;
            s.connectToHost(server, 1723);
            if (!s.waitForConnected(3000))
                return false;
            s.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            return s.waitForReadyRead(3000) && s.readAll().contains("done");
        };
        const auto linkDown = [] { return !QFile::exists(QStringLiteral("/sys/class/net/ppp0")); };
        auto restore = qScopeGuard([&] {
            stopClient();
            QTRY_VERIFY_WITH_TIMEOUT(linkDown(), 20000);
            asRoot(QStringLiteral("ip"),
                   {"route", "replace", "default", "via", "192.0.2.1", "dev", "eth0"});
            asRoot(QStringLiteral("ip"), {"route", "del", server + QStringLiteral("/32")});
        });
        AppSettings::setPwd(pwd);
        startClient();
        enterCode();
        QTRY_VERIFY(userWindow->isVisible());
        // The service learns the PPTP password that the client made and sent at code entry.
        if (outcome != QLatin1String("refused")) {
            QVERIFY(tellServer(
                QJsonObject{{"accept", QJsonObject{{"user", AppSettings::code()},
                                                   {"password", AppSettings::pptpPassword()}}}}));
        }

        ViewSession::click(userWindow, item(userWindow, "settingsButton"));
        QQuickWindow *settings = root->findChild<QQuickWindow *>(QStringLiteral("settWindow"));
        QVERIFY(ViewSession::waitShown(settings));
        ViewSession::click(settings, item(settings, "tabCommon"));
        QQuickItem *protocol = item(settings, "conProt");
        QTRY_VERIFY(protocol->isVisible());
        protocol->setProperty("currentIndex", 3);
        QCOMPARE(protocol->property("displayText").toString(), QStringLiteral("PPTP"));
        ViewSession::click(settings, item(settings, "settingsOkButton"));
        QTRY_VERIFY(!settings->isVisible());
        QCOMPARE(AppSettings::protocolType(), QStringLiteral("pptp"));

        // Every showing and hiding of the message box.
        const QMetaProperty visible =
            message->metaObject()->property(message->metaObject()->indexOfProperty("visible"));
        QSignalSpy shown(message, visible.notifySignal());
        QVERIFY(shown.isValid());
        clickConnect();
        if (outcome == QLatin1String("refused")) {
            QTRY_COMPARE_WITH_TIMEOUT(serverWindowState(), QStringLiteral("disconnected"), 20000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(serverWindowState(), QStringLiteral("connected"), 20000);
            QVERIFY(!linkDown());
            QCOMPARE(seenAddress(QString::fromLatin1(NetnsBed::outsideAddress())),
                     env("TARNWICK_PPTP_LOCAL"));
            screenshot(userWindow, QStringLiteral("views-pptp-connected"));
            if (outcome == QLatin1String("disable")) {
                clickDisable();
                QVERIFY(linkDown());
            } else {
                QVERIFY(tellServer(QJsonObject{{"hangup", true}}));
                QTRY_COMPARE_WITH_TIMEOUT(serverWindowState(), QStringLiteral("disconnected"),
                                          20000);
            }
        }
        if (text.isEmpty()) {
            QTest::qWait(1500);
            QCOMPARE(shown.count(), 0);
        } else {
            QTRY_VERIFY(message->property("visible").toBool());
            QCOMPARE(message->property("text").toString(),
                     message->property(text.toLatin1().constData()).toString());
            screenshot(userWindow, QStringLiteral("views-pptp-") + outcome);
            QMetaObject::invokeMethod(message, "close");
            QTRY_VERIFY(!message->property("visible").toBool());
            // Nothing later: no second report re-opens it.
            QTest::qWait(1500);
            QCOMPARE(shown.count(), 2);
        }
        QCOMPARE(serverWindowState(), QStringLiteral("disconnected"));
        QTRY_VERIFY_WITH_TIMEOUT(linkDown(), 20000);
    }

    // The exit-address choice through the tunnel. The gateway stand-in stands on the UDP
    // server's own tunnel address, so whatever it answers came through the tunnel. After the
    // sign-in its exit addresses follow the server's in the server window's list; each pick in
    // the view is sent with the session's cookie, and on "RET_OK" the public address shown is
    // the one the web API now answers: the exit address taken.
    void exitAddressThroughTunnel_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<int>("signIns");
        QTest::newRow("signed in at once") << QJsonObject() << 1;
        QTest::newRow("not registered first")
            << QJsonObject{{"auth", QJsonObject{{"body", "OK SESSION_NOT_REGISTERED"},
                                                {"then", QJsonObject()}}}}
            << 2;
    }

    void exitAddressThroughTunnel()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, signIns);
        const QString address = env("TARNWICK_GATEWAY_ADDRESS");
        QCOMPARE(address, env("TARNWICK_OVPN_UDP_PEER"));
        GatewayStandIn gateway(address, env("TARNWICK_GATEWAY_CONTROL"));
        QVERIFY(gateway.reset());
        if (!scenario.isEmpty())
            QVERIFY(gateway.scenario(scenario));
        // The web API's public address as before any choice.
        StandIn webApi(env("TARNWICK_WEBAPI_CONTROL").chopped(int(qstrlen("/control"))));
        QVERIFY(webApi.scenario(QJsonObject{{"public", QJsonObject()}}));
        signInThroughGateway(address);
        auto *info = userWindow->property("info").value<QObject *>();
        auto *publicIPs = userWindow->property("publicIPs").value<QObject *>();
        QQuickItem *combo = item(userWindow, "ipCombo");
        QTRY_VERIFY_WITH_TIMEOUT(!info->property("currentIP").toString().isEmpty(), 10000);
        // Without a tunnel the gateway is out of reach: the client sent it nothing.
        QCOMPARE(publicIPs->property("state").toString(), QStringLiteral("disabled"));
        QCOMPARE(gateway.log().size(), 0);
        clickConnect();
        waitConnected();

        QTRY_COMPARE_WITH_TIMEOUT(publicIPs->property("state").toString(),
                                  QStringLiteral("enabled"), 10000 + 31000 * (signIns - 1));
        QCOMPARE(gateway.requests(QString()).size(), signIns);
        QVariant list = publicIPs->property("addresses");
        if (list.userType() == qMetaTypeId<QJSValue>())
            list = list.value<QJSValue>().toVariant();
        const QStringList shown = list.toStringList();
        QCOMPARE(shown.mid(shown.size() - 2),
                 (QStringList{QStringLiteral("198.51.100.201"), QStringLiteral("198.51.100.202")}));
        QVERIFY(shown.size() >= 3);
        screenshot(userWindow, QStringLiteral("views-exit-addresses-tunnel"));
        // The Cookie header on the wire is the gateway's text, byte for byte.
        const QString cookie = gateway.state().value(QStringLiteral("cookie_header")).toString();
        QCOMPARE(cookie.size(), 48);
        const QJsonArray lists = gateway.requests(QStringLiteral("action=stat&out=xml"));
        QCOMPARE(lists.size(), 1);
        QCOMPARE(StandIn::header(lists.at(0).toObject(), "Cookie"), cookie);

        // Two picks as a user makes them, each the entry below the current one.
        for (int pick = 0; pick < 2; ++pick) {
            const QString wanted = shown.value(combo->property("currentIndex").toInt() + 1);
            QVERIFY(!wanted.isEmpty());
            userWindow->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(userWindow));
            combo->forceActiveFocus();
            QTest::keyClick(userWindow, Qt::Key_Down);
            QTRY_COMPARE_WITH_TIMEOUT(info->property("currentIP").toString(), wanted, 10000);
            QCOMPARE(publicIPs->property("state").toString(), QStringLiteral("enabled"));
            QCOMPARE(combo->property("currentText").toString(), wanted);
            const QJsonArray choices = gateway.requests(QStringLiteral("action=set"));
            QCOMPARE(choices.size(), pick + 1);
            const QJsonObject choice = choices.last().toObject();
            QCOMPARE(choice.value("body").toString(), "chain=snat&dst=0.0.0.0/0&to=" + wanted);
            QCOMPARE(choice.value("status").toInt(), 200);
            QCOMPARE(StandIn::header(choice, "Cookie"), cookie);
            QCOMPARE(gateway.state().value(QStringLiteral("exit")).toString(), wanted);
        }
        clickDisable();
        const int requests = gateway.log().size();
        // Nothing more reaches the gateway after the connection ended.
        QTest::qWait(3500);
        QCOMPARE(gateway.log().size(), requests);
    }
};

// The display and the secret store are the launcher's (inside the bed).
VIEWS_TEST_MAIN(ConnectionViewsTest)

#include "tst_passwordflows_netns.moc"
