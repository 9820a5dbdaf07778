// The loop-back channel with real sockets, inside a private network namespace (port 54645 is
// machine-wide).
#include "app/tcpconnection.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

// Registers the list type so that addColumn and QFETCH can carry the raw writes of each payload
// row.
Q_DECLARE_METATYPE(QList<QByteArray>)

class ChannelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void payload_data();
    void payload();
    void twoSendersAtOnce();
    void sendReachesListener();
    void sendWithoutListener();
    void nonLoopbackPeerRefused();
    void listensOnLoopbackOnly();

private:
    TcpConnection *server = nullptr;
};

void ChannelTest::initTestCase()
{
    // One listener serves every case; sendWithoutListener deletes it and makes a new one, so later
    // cases still find the port open.
    server = new TcpConnection(nullptr);
    // Each later case connects to port 54645 on loop-back, the port this listener is expected to
    // take.
    server->listen();
    // A second address on lo, so that a peer can come from something other than loop-back.
    QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"addr", "add", "192.0.2.5/32", "dev", "lo"}),
             0);
}

void ChannelTest::payload_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("Show") << QList<QByteArray>{"Show"} << QStringList{"Show"};
    QTest::newRow("Exit") << QList<QByteArray>{"Exit"} << QStringList{"Exit"};
    // Two pieces sent 100 ms apart on one connection are expected to come out as a single message.
    QTest::newRow("split write") << QList<QByteArray>{"Sh", "ow"} << QStringList{"Show"};
    // The explicit length keeps the bytes after the NUL; only the text before it is expected.
    QTest::newRow("NUL and junk") << QList<QByteArray>{QByteArray("Show\0junk\xff\x01", 11)}
                                  << QStringList{"Show"};
    QTest::newRow("small letter kept as sent") << QList<QByteArray>{"exit"} << QStringList{"exit"};
    QTest::newRow("UTF-8") << QList<QByteArray>{"Показать"} << QStringList{"Показать"};
    QTest::newRow("nothing written") << QList<QByteArray>{} << QStringList{};
    // A NUL first leaves nothing before it, so no message at all is expected.
    QTest::newRow("leading NUL") << QList<QByteArray>{QByteArray("\0Show", 5)} << QStringList{};
    // 100000 bytes are expected to come out as exactly maxMessageBytes letters.
    QTest::newRow("oversized is cut")
        << QList<QByteArray>{QByteArray(100000, 'A')}
        << QStringList{QString(TcpConnection::maxMessageBytes, QLatin1Char('A'))};
}

void ChannelTest::payload()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, expected);

    // The spy exists before the peer connects, so no emission can be missed.
    QSignalSpy received(server, &TcpConnection::messageRecived);
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, 54645);
    QVERIFY(peer.waitForConnected(5000));
    for (const QByteArray &w : writes) {
        peer.write(w);
        QVERIFY(peer.waitForBytesWritten(5000));
        // Let the listener read the first piece on its own before the next one.
        QTest::qWait(100);
    }
    peer.disconnectFromHost();
    // When nothing is pending the socket may already be unconnected, and waitForDisconnected then
    // returns false, which would fail the case.
    if (peer.state() != QAbstractSocket::UnconnectedState)
        QVERIFY(peer.waitForDisconnected(5000));

    // Rows that expect nothing wait 300 ms so that a late emission would still be counted.
    if (expected.isEmpty()) {
        QTest::qWait(300);
        QCOMPARE(received.count(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), expected.size(), 5000);
    QStringList got;
    for (const auto &args : received)
        got << args.at(0).toString();
    QCOMPARE(got, expected);
}

void ChannelTest::twoSendersAtOnce()
{
    QSignalSpy received(server, &TcpConnection::messageRecived);
    QTcpSocket a, b;
    a.connectToHost(QHostAddress::LocalHost, 54645);
    b.connectToHost(QHostAddress::LocalHost, 54645);
    QVERIFY(a.waitForConnected(5000));
    QVERIFY(b.waitForConnected(5000));
    a.write("Sh");
    b.write("Ex");
    QVERIFY(a.waitForBytesWritten(5000) && b.waitForBytesWritten(5000));
    QTest::qWait(100);
    b.write("it");
    a.write("ow");
    QVERIFY(a.waitForBytesWritten(5000) && b.waitForBytesWritten(5000));
    // Both peers have sent their second halves; b ends 100 ms before a, so "Exit" is expected
    // before "Show" even though a wrote first, and neither peer's pieces may mix with the other's.
    b.disconnectFromHost();
    QTest::qWait(100);
    a.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 5000);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("Exit"));
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("Show"));
}

void ChannelTest::sendReachesListener()
{
    QSignalSpy received(server, &TcpConnection::messageRecived);
    TcpConnection client;
    QSignalSpy done(&client, &TcpConnection::finishWork);
    client.send(QStringLiteral("Exit"));
    // finishWork is awaited first; the listener's emission is then checked on its own timeout.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("Exit"));
}

void ChannelTest::sendWithoutListener()
{
    // Nothing listens for the duration of this case.
    delete server;
    server = nullptr;
    TcpConnection client;
    QSignalSpy done(&client, &TcpConnection::finishWork);
    client.send(QStringLiteral("Show"));
    // finishWork is still expected once when nothing listens.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    server = new TcpConnection(nullptr);
    server->listen();
}

void ChannelTest::nonLoopbackPeerRefused()
{
    QSignalSpy received(server, &TcpConnection::messageRecived);
    QTcpSocket peer;
    // Binding to the second lo address makes the peer's source something other than loop-back,
    // while it still connects to loop-back.
    QVERIFY(peer.bind(QHostAddress(QStringLiteral("192.0.2.5")), 0));
    peer.connectToHost(QHostAddress::LocalHost, 54645);
    QVERIFY(peer.waitForConnected(5000));
    QCOMPARE(peer.localAddress(), QHostAddress(QStringLiteral("192.0.2.5")));
    peer.write("Exit");
    // The result is not checked: the listener may already have dropped the connection.
    peer.waitForBytesWritten(2000);
    // The listener drops the connection at once.
    QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QAbstractSocket::UnconnectedState, 5000);
    // An extra wait so a message emitted after the drop would still be counted.
    QTest::qWait(300);
    QCOMPARE(received.count(), 0);
}

void ChannelTest::listensOnLoopbackOnly()
{
    QTcpSocket peer;
    peer.connectToHost(QHostAddress(QStringLiteral("192.0.2.5")), 54645);
    QVERIFY(!peer.waitForConnected(3000));
    QCOMPARE(peer.error(), QAbstractSocket::ConnectionRefusedError);
}

int main(int argc, char **argv)
{
    // The launcher gives it a network of its own: port 54645 is machine-wide.
    TestSupport::requireLauncher();
    if (!qEnvironmentVariableIntValue("TARNWICK_PRIVATE_NET")) {
        std::fprintf(stderr, "runs only in a private network: skipped\n");
        // 77 is the skip status that automake-style test runners recognise.
        return 77;
    }
    QCoreApplication app(argc, argv);
    ChannelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_channel.moc"
