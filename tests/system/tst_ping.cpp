// The ping probe: the parser over real ping outputs, and real probes to loopback addresses.
#include "probecheck.h"
#include "system/systemmanager.h"
#include "tests/support/testsupport.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

// QtTest runs each private slot as one test, and each slot ending in _data supplies the rows for
// the slot of the same name without it.
class TestPing : public QObject
{
    Q_OBJECT
private slots:
    void parser_data();
    void parser();
    void probe_data();
    void probe();
    void missingPingReports();
    void manyProbesEachReportTheirHost();
    void sameHostTwice();
};

// Each expected list is {ttl, round-trip time rounded to whole milliseconds, 1 if answered}; in
// the first row, ttl=64 and time=0.030 ms give {64, 0, 1}.
void TestPing::parser_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QList<int>>("expected");

    // Outputs of Debian 12's iputils ping with "-c 1 -i 0.2 -w 1".
    QTest::newRow("answer") << QStringLiteral(
                                   "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
                                   "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.030 ms\n\n"
                                   "--- 127.0.0.1 ping statistics ---\n"
                                   "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
                                   "rtt min/avg/max/mdev = 0.030/0.030/0.030/0.000 ms\n")
                            << QList<int>{64, 0, 1};
    // Here 23.4 ms rounds down to 23.
    QTest::newRow("remote answer")
        << QStringLiteral("PING 203.0.113.7 (203.0.113.7) 56(84) bytes of data.\n"
                          "64 bytes from 203.0.113.7: icmp_seq=1 ttl=57 time=23.4 ms\n\n"
                          "--- 203.0.113.7 ping statistics ---\n"
                          "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
                          "rtt min/avg/max/mdev = 23.432/23.432/23.432/0.000 ms\n")
        << QList<int>{57, 23, 1};
    // Here 23.5 ms rounds up to 24, and the row has no header or rtt line, so the parser needs
    // only the reply line and the received count.
    QTest::newRow("half rounds up")
        << QStringLiteral("64 bytes from 192.0.2.1: icmp_seq=1 ttl=63 time=23.5 ms\n"
                          "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n")
        << QList<int>{63, 24, 1};
    // A summary with no reply line yields all zeros, whatever the packet count.
    QTest::newRow("no answer")
        << QStringLiteral("PING 192.0.2.77 (192.0.2.77) 56(84) bytes of data.\n\n"
                          "--- 192.0.2.77 ping statistics ---\n"
                          "5 packets transmitted, 0 received, 100% packet loss, time 818ms\n\n")
        << QList<int>{0, 0, 0};
    QTest::newRow("unreachable")
        << QStringLiteral(
               "PING 192.0.2.78 (192.0.2.78) 56(84) bytes of data.\n"
               "From 192.0.2.2 icmp_seq=1 Destination Host Unreachable\n\n"
               "--- 192.0.2.78 ping statistics ---\n"
               "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n\n")
        << QList<int>{0, 0, 0};
    // Two reply lines and the summary are five fields, not the three of one answer.
    QTest::newRow("duplicate reply")
        << QStringLiteral(
               "PING 192.0.2.255 (192.0.2.255) 56(84) bytes of data.\n"
               "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=0.048 ms\n"
               "64 bytes from 192.0.2.3: icmp_seq=1 ttl=64 time=0.061 ms (DUP!)\n\n"
               "--- 192.0.2.255 ping statistics ---\n"
               "1 packets transmitted, 1 received, +1 duplicates, 0% packet loss, time 0ms\n"
               "rtt min/avg/max/mdev = 0.048/0.054/0.061/0.006 ms\n")
        << QList<int>{0, 0, 0};
    // This row and the next both give the parser an empty string.
    QTest::newRow("network unreachable (stderr only)") << QString() << QList<int>{0, 0, 0};
    QTest::newRow("empty") << QString() << QList<int>{0, 0, 0};
    // Empty ttl and time fields each become 0, while "1 received" still yields 1, so each field is
    // read on its own.
    QTest::newRow("empty fields")
        << QStringLiteral(
               "64 bytes from x: icmp_seq=1 ttl= time= ms\n1 packets transmitted, 1 received\n")
        << QList<int>{0, 0, 1};
}

void TestPing::parser()
{
    QFETCH(QString, output);
    QFETCH(QList<int>, expected);
    // parsePingOutput is static, so the rows are checked without a SystemManager or a running
    // ping.
    QCOMPARE(SystemManager::parsePingOutput(output), expected);
}

// An empty host, a leading "-" or an embedded blank must come back as unanswered, like a silent
// host.
void TestPing::probe_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("answered");

    QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("127.0.0.2") << QStringLiteral("127.0.0.2") << true;
    QTest::newRow("localhost") << QStringLiteral("localhost") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("option") << QStringLiteral("-f") << false;
    QTest::newRow("two words") << QStringLiteral("127.0.0.1 -f") << false;
}

void TestPing::probe()
{
    QFETCH(QString, host);
    QFETCH(bool, answered);
    checkOneProbe(host, answered);
}

// PATH is pointed only at the temporary directory, so the probe's ping cannot be found there. The
// probe must still report once, with zeros, and leave no child process behind.
void TestPing::missingPingReports()
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(QDir::tempPath()));
    SystemManager manager;
    QSignalSpy spy(&manager, &SystemManager::pingReceived);
    manager.pingServer(QStringLiteral("127.0.0.1"));
    const bool reported = spy.wait(5000);
    // PATH is put back before any check, because a failing QVERIFY returns at once and would leave
    // later tests without a PATH.
    qputenv("PATH", path);
    QVERIFY(reported);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(spy.at(0).at(1).value<QList<int>>(), (QList<int>{0, 0, 0}));
    QCOMPARE(TestSupport::childProcesses(), QList<qint64>());
}

void TestPing::manyProbesEachReportTheirHost()
{
    SystemManager manager;
    QSignalSpy spy(&manager, &SystemManager::pingReceived);
    QSet<QString> hosts;
    for (int i = 0; i < 300; ++i) {
        const QString host = QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(1 + i % 200);
        hosts.insert(host);
        manager.pingServer(host);
    }
    // This is a 60 s bound for all 300 reports to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 300, 60000);
    QSet<QString> reported;
    for (const auto &args : spy) {
        const QString host = args.at(0).toString();
        // A host reported twice fails here, with the host's name as the message; each report must
        // also show an answer.
        QVERIFY2(!reported.contains(host), qPrintable(host));
        reported.insert(host);
        QCOMPARE(args.at(1).value<QList<int>>().value(2), 1);
    }
    QCOMPARE(reported, hosts);
    QCOMPARE(TestSupport::childProcesses(), QList<qint64>());
    // The extra 1.5 s gives any late second report time to arrive before the count is checked
    // again.
    QTest::qWait(1500);
    QCOMPARE(spy.count(), 300); // exactly one report each
}

// Two probes of the same host, both in flight, must give two reports; reports are not merged by
// host.
void TestPing::sameHostTwice()
{
    SystemManager manager;
    QSignalSpy spy(&manager, &SystemManager::pingReceived);
    manager.pingServer(QStringLiteral("127.0.0.1"));
    manager.pingServer(QStringLiteral("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
    for (const auto &args : spy)
        QCOMPARE(args.at(0).toString(), QStringLiteral("127.0.0.1"));
}

TARNWICK_TEST_MAIN(TestPing)
#include "tst_ping.moc"
