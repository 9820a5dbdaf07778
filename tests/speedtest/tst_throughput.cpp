// The throughput download against a real HTTP server on loopback (tests/fixtures/
// speedtest_server.py, port 80 in the launcher's private network namespace): the speed
// texts while it runs, the end reported once, a stop that ends the transfer itself, an IPv6
// address, servers that cannot be reached, and the speed text's units.
#include "service/requestmanager.h"
#include "tests/fixtures/speedtestserver.h"
#include "tests/support/testsupport.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

const char kPath[] = "/speedtest/speedtest/random4000x4000.jpg";
const char kUserAgent[] = "Corvane/1.4 (test; speed 1.0; +0000) OpenVPN/2.6.14";
// What each loopback address serves: a few seconds' worth at a fixed rate, a long file at a
// slow rate (for the stop), and a small file over IPv6.
const qint64 kRate = 3 * 1024 * 1024;
const qint64 kSlowRate = 1024 * 1024;

// Bytes per second from a speed text, or -1 when it is not of the form "%.1f unit".
double bytesPerSecond(const QString &speed)
{
    static const QRegularExpression form(
        QStringLiteral("\\A(\\d+\\.\\d) (bytes/sec|kB/s|MB/s)\\z"));
    const QRegularExpressionMatch m = form.match(speed);
    if (!m.hasMatch())
        return -1;
    const double value = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    return unit == QLatin1String("MB/s")   ? value * 1048576
           : unit == QLatin1String("kB/s") ? value * 1024
                                           : value;
}

} // namespace

class TestThroughput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void speedText_data();
    void speedText();
    void url_data();
    void url();
    void stopWithNothingRunning();
    void stopWhileDownloading();
    void speedTextsWhileRunning();
    void ipv6Address();
    void unreachable_data();
    void unreachable();

private:
    QList<QJsonObject> serverLog() const { return server.log(); }
    bool waitForLogEntries(int count, int timeoutMs) const;

    SpeedTestServer server;
    RequestManager *requests = nullptr;
    std::unique_ptr<QSignalSpy> speeds;
    std::unique_ptr<QSignalSpy> ends;
};

void TestThroughput::initTestCase()
{
    if (!qEnvironmentVariableIntValue("TARNWICK_PRIVATE_NET"))
        QSKIP("runs only in the launcher's private network, where port 80 of loopback is its own");
    QString error;
    QVERIFY2(server.start({QStringLiteral("127.0.0.1:80=%1@%2").arg(2 * kRate).arg(kRate),
                           QStringLiteral("127.0.0.2:80=%1@%2").arg(256 * kSlowRate).arg(kSlowRate),
                           QStringLiteral("[::1]:80=65536")},
                          &error),
             qPrintable(error));
    QSettings().setValue(QStringLiteral("UserAgent"), QString::fromLatin1(kUserAgent));
    requests = RequestManager::instance(this);
}

void TestThroughput::init()
{
    if (!requests)
        return;
    speeds = std::make_unique<QSignalSpy>(requests, &RequestManager::hostThroughtout);
    ends = std::make_unique<QSignalSpy>(requests, &RequestManager::hostThroughtoutFinished);
}

bool TestThroughput::waitForLogEntries(int count, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (serverLog().size() < count) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

void TestThroughput::speedText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");

    QTest::newRow("512 bytes in 1000 ms") << qint64(512) << qint64(1000) << "512.0 bytes/sec";
    QTest::newRow("1536 bytes in 1000 ms") << qint64(1536) << qint64(1000) << "1.5 kB/s";
    QTest::newRow("1048576 bytes in 1000 ms is not below the MB")
        << qint64(1048576) << qint64(1000) << "1.0 MB/s";
    QTest::newRow("1048575 bytes/s: unit before rounding")
        << qint64(1048575) << qint64(1000) << "1024.0 kB/s";
    QTest::newRow("1023.97 bytes/s: unit before rounding")
        << qint64(102397) << qint64(100000) << "1024.0 bytes/sec";
    QTest::newRow("1024 bytes/s") << qint64(1024) << qint64(1000) << "1.0 kB/s";
    QTest::newRow("first notice with 0 bytes") << qint64(0) << qint64(3) << "0.0 bytes/sec";
    QTest::newRow("0 bytes before a millisecond") << qint64(0) << qint64(0) << "0.0 bytes/sec";
    // No finite rate yet: no text rather than a division by zero.
    QTest::newRow("bytes before a millisecond") << qint64(65536) << qint64(0) << "";
    QTest::newRow("a short digit count is not padded")
        << qint64(5) << qint64(1000) << "5.0 bytes/sec";
    QTest::newRow("gigabytes stay in MB/s")
        << qint64(5) * 1024 * 1024 * 1024 << qint64(1000) << "5120.0 MB/s";
    QTest::newRow("64 MiB over a long time")
        << qint64(64) * 1024 * 1024 << qint64(3600000) << "18.2 kB/s";
}

void TestThroughput::speedText()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(RequestManager::throughputText(bytes, elapsedMs), text);
}

void TestThroughput::url_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");

    const QString path = QString::fromLatin1(kPath);
    QTest::newRow("IPv4") << "203.0.113.5"
                          << "http://203.0.113.5" + path;
    QTest::newRow("IPv6 in brackets") << "2001:db8::6"
                                      << "http://[2001:db8::6]" + path;
    QTest::newRow("host name") << "speed.tarnwick.test"
                               << "http://speed.tarnwick.test" + path;
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("a path in the host") << "203.0.113.5/x?"
                                        << "";
    QTest::newRow("user info in the host") << "a@203.0.113.5"
                                           << "";
    QTest::newRow("blank") << " "
                           << "";
}

void TestThroughput::url()
{
    QFETCH(QString, host);
    QFETCH(QString, url);
    QCOMPARE(RequestManager::throughputUrl(host), url);
}

void TestThroughput::stopWithNothingRunning()
{
    requests->getThroughoutFinished();
    QCOMPARE(ends->count(), 1);
    QTest::qWait(200);
    QCOMPARE(ends->count(), 1);
    QCOMPARE(speeds->count(), 0);
}

void TestThroughput::stopWhileDownloading()
{
    const int before = serverLog().size();
    requests->getThroughout(QStringLiteral("127.0.0.2"));
    QTRY_VERIFY_WITH_TIMEOUT(speeds->count() >= 2, 15000);
    QCOMPARE(ends->count(), 0);

    // The stop, as the view's Stop button sends it.
    requests->getThroughoutFinished();
    QCOMPARE(ends->count(), 1);
    const int texts = speeds->count();
    QTest::qWait(1500);
    QCOMPARE(speeds->count(), texts);
    QCOMPARE(ends->count(), 1);

    // The transfer itself ended: the server saw the connection go long before the body's end.
    QVERIFY(waitForLogEntries(before + 2, 10000));
    const QJsonObject end = serverLog().at(before + 1);
    QCOMPARE(end.value("event").toString(), QStringLiteral("end"));
    QCOMPARE(end.value("complete").toBool(), false);
    QVERIFY(end.value("sent").toDouble() < 64 * kSlowRate);
}

void TestThroughput::speedTextsWhileRunning()
{
    const int before = serverLog().size();
    QElapsedTimer clock;
    clock.start();
    requests->getThroughout(QStringLiteral("127.0.0.1"));
    QTRY_VERIFY_WITH_TIMEOUT(ends->count() == 1, 30000);
    QVERIFY(clock.elapsed() >= 1500);
    QTest::qWait(300);
    QCOMPARE(ends->count(), 1);

    // Several texts while it ran, each an average since the start of the download: never far
    // above the rate the server keeps to.
    QVERIFY2(speeds->count() >= 5, qPrintable(QString::number(speeds->count())));
    for (const QList<QVariant> &args : qAsConst(*speeds)) {
        const QString speed = args.at(0).toString();
        const double rate = bytesPerSecond(speed);
        QVERIFY2(rate >= 0, qPrintable(speed));
        QVERIFY2(rate <= 1.5 * kRate, qPrintable(speed));
    }
    QVERIFY(bytesPerSecond(speeds->constLast().at(0).toString()) > 0.3 * kRate);

    // One GET of the test file with the User-Agent, the body sent whole.
    QVERIFY(waitForLogEntries(before + 2, 5000));
    const QList<QJsonObject> log = serverLog().mid(before);
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(log.at(0).value("path").toString(), QString::fromLatin1(kPath));
    const QJsonObject headers = log.at(0).value("headers").toObject();
    QCOMPARE(headers.value("User-Agent").toString(), QString::fromLatin1(kUserAgent));
    QCOMPARE(headers.value("Host").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(log.at(1).value("complete").toBool(), true);
}

void TestThroughput::ipv6Address()
{
    const int before = serverLog().size();
    requests->getThroughout(QStringLiteral("::1"));
    QTRY_VERIFY_WITH_TIMEOUT(ends->count() == 1, 15000);
    QVERIFY(waitForLogEntries(before + 2, 5000));
    const QList<QJsonObject> log = serverLog().mid(before);
    QCOMPARE(log.at(0).value("address").toString(), QStringLiteral("::1"));
    QCOMPARE(log.at(0).value("headers").toObject().value("Host").toString(),
             QStringLiteral("[::1]"));
    QCOMPARE(log.at(1).value("complete").toBool(), true);
}

void TestThroughput::unreachable_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("nothing listens") << "127.0.0.3";
    QTest::newRow("no route") << "192.0.2.1";
    QTest::newRow("empty address") << "";
    QTest::newRow("not a host") << "127.0.0.1/elsewhere";
}

void TestThroughput::unreachable()
{
    QFETCH(QString, host);
    const int before = serverLog().size();
    requests->getThroughout(host);
    QTRY_VERIFY_WITH_TIMEOUT(ends->count() == 1, 15000);
    QTest::qWait(200);
    QCOMPARE(ends->count(), 1);
    // Nothing arrived: at most the network layer's closing notice of no bytes.
    for (const QList<QVariant> &args : qAsConst(*speeds))
        QCOMPARE(args.at(0).toString(), QStringLiteral("0.0 bytes/sec"));
    QVERIFY(speeds->count() <= 1);
    QCOMPARE(serverLog().size(), before);
}

TARNWICK_TEST_MAIN(TestThroughput)

#include "tst_throughput.moc"
