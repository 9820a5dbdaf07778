// Real probes from the client namespace of the network-namespace bed: the router, which
// answers, an address on the link that never does, a network the router has no route for and
// a name that only the namespace's hosts file knows. Refuses to probe from any other namespace.
// Runs as the bed's test user (ping then needs its file capability) and as root.
#include "probecheck.h"
#include "system/systemmanager.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include <QSignalSpy>
#include <QtTest>

class TestPingNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void probe_data();
    void probe();
    void probesAtOnce();
};

void TestPingNetns::initTestCase()
{
    QString why;
    QVERIFY2(NetnsBed::insideClientNamespace(&why), qPrintable(why));
}

void TestPingNetns::probe_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("answered");
    QTest::newRow("peer") << QStringLiteral("192.0.2.1") << true;
    QTest::newRow("own address") << QStringLiteral("192.0.2.2") << true;
    QTest::newRow("name from the namespace's hosts")
        << QStringLiteral("peer.tarnwick.test") << true;
    QTest::newRow("silent address") << QStringLiteral("192.0.2.77") << false;
    QTest::newRow("no route") << QStringLiteral("198.51.100.1") << false;
}

void TestPingNetns::probe()
{
    QFETCH(QString, host);
    QFETCH(bool, answered);
    checkOneProbe(host, answered);
}

void TestPingNetns::probesAtOnce()
{
    // A round of the speed test: answering and silent hosts mixed, all reported.
    SystemManager manager;
    QSignalSpy spy(&manager, &SystemManager::pingReceived);
    QStringList hosts;
    for (int i = 0; i < 20; ++i)
        hosts << QStringLiteral("192.0.2.1") << QStringLiteral("192.0.2.%1").arg(100 + i);
    for (const QString &host : qAsConst(hosts))
        manager.pingServer(host);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), hosts.size(), 10000);
    int answered = 0;
    QStringList reported;
    for (const auto &args : spy) {
        reported << args.at(0).toString();
        const auto data = args.at(1).value<QList<int>>();
        if (args.at(0).toString() == QLatin1String("192.0.2.1")) {
            QCOMPARE(data.value(2), 1);
            ++answered;
        } else {
            QCOMPARE(data, (QList<int>{0, 0, 0}));
        }
    }
    QCOMPARE(answered, 20);
    reported.sort();
    hosts.sort();
    QCOMPARE(reported, hosts);
}

int main(int argc, char *argv[])
{
    if (NetnsBed::clientNamespace().isEmpty()) {
        std::fputs("runs only in the network-namespace bed; skipped\n", stderr);
        return 77;
    }
    TestSupport::requireLauncher();
    QCoreApplication app(argc, argv);
    TestPingNetns tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ping_netns.moc"
