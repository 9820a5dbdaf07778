// The exit-address choice in the real views with the real back-end, against the web API and
// gateway stand-ins in a network namespace of this test's own: the list reaches the server
// window's combo, a pick goes to the gateway, and the address it takes comes back as the shown
// and selected public address. No tunnel can be made here: the test runs the controller's
// connectionConfirm() where the connection manager's connected() would.
#include "app/windowmanager.h"
#include "base/rundirectory.h"
#include "tests/fixtures/standin.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewsession.h"

#include <QQmlEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

class TestExitAddress : public ViewTest
{
    Q_OBJECT

private:
    QObject *publicIPs() { return userWindow->property("publicIPs").value<QObject *>(); }
    QObject *info() { return userWindow->property("info").value<QObject *>(); }
    QQuickItem *ipCombo() { return s->item(userWindow, QStringLiteral("ipCombo")); }

    // Picks the entry below the current one, as a user does with the keyboard.
    void pickNext()
    {
        userWindow->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(userWindow));
        ipCombo()->forceActiveFocus();
        QTest::keyClick(userWindow, Qt::Key_Down);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(RunDirectory::ensure(&error), qPrintable(error));
        QVERIFY2(webApi.start(&error), qPrintable(error));
        QVERIFY2(gateway.start(&error), qPrintable(error));
        // The names start-up gives before it creates the back-end.
        TestSupport::setClientNames();
        QSettings().setValue(QStringLiteral("webApiHost"), QStringLiteral("localhost"));
        QSettings().setValue(QStringLiteral("gatewayHost"), gateway.address);
        QVERIFY(openViews());
        controller = new WindowManager(nullptr);
        controller->setup(s->root(), qmlEngine(s->root()));
    }

    void cleanupTestCase()
    {
        closeViews();
        gateway.stop();
        webApi.stop();
    }

    void choiceThroughTheViews()
    {
        // Code entry in the code window, up to the server window.
        QQuickItem *field = s->item(conWindow, QStringLiteral("codeField"));
        field->setProperty("text", QStringLiteral("12345678"));
        ViewSession::click(conWindow, s->item(conWindow, QStringLiteral("enterButton")));
        QTRY_VERIFY_WITH_TIMEOUT(userWindow->isVisible(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(info()->property("currentIP").toString(),
                                  QStringLiteral("203.0.113.7"), 8000);

        QVERIFY(QMetaObject::invokeMethod(controller, "connectionConfirm"));
        QTRY_COMPARE_WITH_TIMEOUT(publicIPs()->property("state").toString(),
                                  QStringLiteral("enabled"), 5000);
        QVERIFY(ipCombo()->isEnabled());
        QCOMPARE(ipCombo()->property("count").toInt(), 3);
        QCOMPARE(ipCombo()->property("currentText").toString(), QStringLiteral("203.0.113.70"));
        QVERIFY(ViewSession::visibleTexts(userWindow->contentItem())
                    .contains(QStringLiteral("203.0.113.70")));
        ViewSession::saveScreenshot(userWindow, QStringLiteral("en-server-exit-addresses"));
        // The public address asked for after the confirmation is not in the list: no entry is
        // selected then.
        QTest::qWait(4500);
        QCOMPARE(ipCombo()->property("currentIndex").toInt(), -1);

        // Each pick goes to the gateway; on "RET_OK" the public address is fetched again and is
        // now the exit address taken, selected in the list.
        QSignalSpy chosen(s->root(), SIGNAL(ipSelected(QString)));
        for (const QString &address :
             {QStringLiteral("203.0.113.70"), QStringLiteral("198.51.100.201")}) {
            chosen.clear();
            pickNext();
            QCOMPARE(chosen.count(), 1);
            QCOMPARE(chosen.at(0).at(0).toString(), address);
            QCOMPARE(publicIPs()->property("state").toString(), QStringLiteral("changingIp"));
            QVERIFY(!ipCombo()->isEnabled());
            QTRY_COMPARE_WITH_TIMEOUT(info()->property("currentIP").toString(), address, 8000);
            QCOMPARE(publicIPs()->property("state").toString(), QStringLiteral("enabled"));
            QCOMPARE(ipCombo()->property("currentText").toString(), address);
            QVERIFY(!userWindow->property("changeIp").toBool());
            QCOMPARE(gateway.requests(QStringLiteral("action=set"))
                         .last()
                         .toObject()
                         .value("body")
                         .toString(),
                     "chain=snat&dst=0.0.0.0/0&to=" + address);
        }
        QCOMPARE(gateway.requests(QStringLiteral("action=set")).size(), 2);

        // The gateway refuses the next change: the general message, and the list back as it was.
        QVERIFY(gateway.scenario({{"set", QJsonObject{{"status", 500}}}}));
        pickNext();
        const auto messageShown = [this] {
            QObject *box = s->root()->property("message").value<QObject *>();
            return box && box->property("visible").toBool();
        };
        QTRY_VERIFY_WITH_TIMEOUT(messageShown(), 5000);
        QCOMPARE(publicIPs()->property("state").toString(), QStringLiteral("enabled"));
        QCOMPARE(ipCombo()->property("count").toInt(), 3);
        QCOMPARE(info()->property("currentIP").toString(), QStringLiteral("198.51.100.201"));
    }

private:
    StandIn webApi;
    GatewayStandIn gateway;
    WindowManager *controller = nullptr;
};

int main(int argc, char **argv)
{
    TestSupport::requireLauncher();
    if (!StandIn::inPrivateNetwork()) {
        fprintf(stderr, "runs only in a private network: skipped\n");
        return 77;
    }
    TestExitAddress test;
    return runViewTest(&test, argc, argv);
}

#include "tst_exitaddress.moc"
