// The proxy check against real proxies on loopback: tinyproxy with basic authentication,
// microsocks as a SOCKS5 proxy with and without a user, a refused port and a listener that never
// answers. A small HTTP site on loopback stands in for the proxy-check site, and a recording curl
// first on PATH shows what reaches curl's command line.
#include "system/systemmanager.h"
#include "tests/support/testsupport.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

namespace {

// Asks the system for an unused loop-back port and frees it again when the probe server goes out
// of scope, so another process may take it before the daemon binds; startDaemon retries for that
// reason.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Polls with connects of at most 500 ms, 50 ms apart, for up to 30 seconds; gives up at once when
// the daemon stops running, e.g. because it could not bind the port.
bool waitForListener(quint16 port, const QProcess &daemon)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && daemon.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Credentials of tinyproxy's basic authentication; the wrong-password row differs only in the last
// character.
const QString kHttpUser = QStringLiteral("tester");
const QString kHttpPassword = QStringLiteral("s3cret-pw_9"); // tinyproxy takes one word
const QString kSocksUser = QStringLiteral("sock user");
// The SOCKS user holds a space, and the password a double quote, a backslash, a space, a $(...)
// form, a colon and a non-ASCII letter; the wrong-password row differs only in o for ö.
const QString kSocksPassword = QStringLiteral("q\"u\\o te$(id)ö:x");

} // namespace

class TestCheckProxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void check_data();
    void check();
    void refusedBeforeCurl_data();
    void refusedBeforeCurl();
    void silentProxyEndsWithinLimit();

private:
    // Starts a daemon on a free port (args(port) gives its arguments); another free port is
    // tried when the first was taken meanwhile. Returns the port, 0 on failure.
    quint16 startDaemon(const QString &program, const std::function<QStringList(quint16)> &args);
    QByteArray recorded() const;

    // The home directory, under which the site, tinyproxy's files, the curl wrapper and its record
    // are written.
    QString dir;
    QString record;
    // Ports of the daemons, 0 until initTestCase starts them.
    quint16 sitePort = 0;
    quint16 httpProxyPort = 0;
    quint16 socksPort = 0;
    quint16 socksAuthPort = 0;
    // A port with nothing listening, so connections to it are refused.
    quint16 refusedPort = 0;
    // Every daemon process started, failed attempts included, so cleanupTestCase can end them all;
    // each is a child of the test object.
    QList<QProcess *> daemons;
};

quint16 TestCheckProxy::startDaemon(const QString &program,
                                    const std::function<QStringList(quint16)> &args)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = freePort();
        auto *process = new QProcess(this);
        // Daemon output goes to the test's own output, so a daemon's complaints appear in the test
        // log.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(program, args(port));
        daemons << process;
        // Success needs both a started process and a port that accepts a connection; a daemon that
        // exits, e.g. because the port was taken, ends the wait early and the next attempt uses a
        // new port.
        if (process->waitForStarted(10000) && waitForListener(port, *process))
            return port;
        qWarning("%s did not listen on port %d: state %d, exit code %d", qPrintable(program), port,
                 int(process->state()), process->exitCode());
    }
    return 0;
}

void TestCheckProxy::initTestCase()
{
    // Each tool is looked up on PATH and then in /usr/sbin and /usr/bin, since daemons such as
    // tinyproxy may live outside PATH.
    for (const char *tool : {"curl", "tinyproxy", "microsocks", "python3"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool), {QStringLiteral("/usr/sbin"),
                                                                       QStringLiteral("/usr/bin")})
                .isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is missing").arg(QLatin1String(tool))));
    }
    dir = QDir::homePath();

    // The site: one page in capitals, one in small letters.
    QDir().mkpath(dir + QStringLiteral("/site"));
    QFile page(dir + QStringLiteral("/site/index.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<HTML><BODY>Tarnwick</BODY></HTML>\n");
    page.close();
    QFile lower(dir + QStringLiteral("/site/lower.html"));
    QVERIFY(lower.open(QIODevice::WriteOnly));
    lower.write("<html><body>Tarnwick</body></html>\n");
    lower.close();
    sitePort = startDaemon(QStringLiteral("python3"), [this](quint16 port) {
        return QStringList{QStringLiteral("-m"),          QStringLiteral("http.server"),
                           QStringLiteral("--bind"),      QStringLiteral("127.0.0.1"),
                           QStringLiteral("--directory"), dir + QStringLiteral("/site"),
                           QString::number(port)};
    });
    QVERIFY(sitePort);

    const QString conf = dir + QStringLiteral("/tinyproxy.conf");
    // The config is rewritten on each attempt so its Port line matches the port being tried; -d
    // keeps tinyproxy in the foreground, so QProcess tracks it and waitForListener notices when it
    // exits.
    httpProxyPort = startDaemon(QStringLiteral("tinyproxy"), [this, conf](quint16 port) {
        QFile file(conf);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                      "Allow 127.0.0.1\nBasicAuth %2 %3\nLogLevel Info\n"
                                      "LogFile \"%4/tinyproxy.log\"\n"
                                      "PidFile \"%4/tinyproxy.pid\"\n")
                           .arg(port)
                           .arg(kHttpUser, kHttpPassword, dir)
                           .toUtf8());
        return QStringList{QStringLiteral("-d"), QStringLiteral("-c"), conf};
    });
    QVERIFY(httpProxyPort);

    socksPort = startDaemon(QStringLiteral("microsocks"), [](quint16 port) {
        return QStringList{QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(port)};
    });
    QVERIFY(socksPort);
    // A second microsocks that demands the user and password given with -u and -P.
    socksAuthPort = startDaemon(QStringLiteral("microsocks"), [](quint16 port) {
        return QStringList{QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("-p"), QString::number(port),
                           QStringLiteral("-u"), kSocksUser,
                           QStringLiteral("-P"), kSocksPassword};
    });
    QVERIFY(socksAuthPort);
    // Reserved and released at once; it stays refused as long as nothing else takes it.
    refusedPort = freePort();

    // A curl that records its arguments, first on PATH.
    const QString bin = dir + QStringLiteral("/bin");
    QDir().mkpath(bin);
    record = dir + QStringLiteral("/curl-args");
    QFile wrapper(bin + QStringLiteral("/curl"));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    // The wrapper appends each argument on its own line to the record, then a ---- line, and execs
    // the real curl; the real path is looked up here, before PATH changes below, so the wrapper
    // never calls itself.
    wrapper.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\necho ---- >> '%1'\n"
                                 "exec %2 \"$@\"\n")
                      .arg(record, QStandardPaths::findExecutable(QStringLiteral("curl")))
                      .toUtf8());
    wrapper.close();
    // Owner read, write and execute, so the shell can run the wrapper.
    wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Prepending puts the wrapper ahead of the real curl for every curl started from now on.
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    // A client must not be talked past its proxy by these.
    qputenv("no_proxy", "*");
    qputenv("NO_PROXY", "*");
}

void TestCheckProxy::cleanupTestCase()
{
    // Terminates each daemon, killing it when it outlives five seconds.
    for (QProcess *process : qAsConst(daemons)) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QByteArray TestCheckProxy::recorded() const
{
    QFile file(record);
    // An absent record, e.g. when curl never ran, reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestCheckProxy::check_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("proxy"); // which of the proxies
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("works");

    // Proxy types go through the table as ints and are cast back in check.
    const int http = QNetworkProxy::HttpProxy;
    const int socks = QNetworkProxy::Socks5Proxy;
    QTest::newRow("http right") << http << "http" << kHttpUser << kHttpPassword << "" << true;
    QTest::newRow("http wrong password")
        << http << "http" << kHttpUser << QStringLiteral("s3cret-pw_8") << "" << false;
    QTest::newRow("http no credentials") << http << "http"
                                         << ""
                                         << ""
                                         << "" << false;
    // Expected to fail even through a working proxy: only the capital-letters page is expected to
    // pass.
    QTest::newRow("http small letters page")
        << http << "http" << kHttpUser << kHttpPassword << "lower.html" << false;
    QTest::newRow("other type as http")
        << int(QNetworkProxy::DefaultProxy) << "http" << kHttpUser << kHttpPassword << "" << true;
    QTest::newRow("socks5 without user") << socks << "socks"
                                         << ""
                                         << ""
                                         << "" << true;
    QTest::newRow("socks5 user right")
        << socks << "socksAuth" << kSocksUser << kSocksPassword << "" << true;
    QTest::newRow("socks5 user wrong") << socks << "socksAuth" << kSocksUser
                                       << QStringLiteral("q\"u\\o te$(id)o:x") << "" << false;
    QTest::newRow("socks5 no user where one is needed") << socks << "socksAuth"
                                                        << ""
                                                        << ""
                                                        << "" << false;
    // A SOCKS5 handshake against tinyproxy's port, which speaks HTTP, must fail.
    QTest::newRow("socks5 against the http proxy")
        << socks << "http" << kHttpUser << kHttpPassword << "" << false;
    QTest::newRow("refused port") << http << "refused" << kHttpUser << kHttpPassword << "" << false;
}

void TestCheckProxy::check()
{
    QFETCH(int, type);
    QFETCH(QString, proxy);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, page);
    QFETCH(bool, works);

    const QString site = QStringLiteral("http://127.0.0.1:%1/%2").arg(sitePort).arg(page);
    // Set before every call, since the --url that curl receives must equal this setting.
    QSettings().setValue(QStringLiteral("proxyCheckSite"), site);
    // Any proxy name other than the three listed selects the refused port.
    const quint16 port = proxy == QLatin1String("http")        ? httpProxyPort
                         : proxy == QLatin1String("socks")     ? socksPort
                         : proxy == QLatin1String("socksAuth") ? socksAuthPort
                                                               : refusedPort;
    // Cleared so the record holds only this call's curl arguments.
    QFile::remove(record);

    QElapsedTimer timer;
    timer.start();
    const bool result = SystemManager::checkProxy(QNetworkProxy(
        QNetworkProxy::ProxyType(type), QStringLiteral("127.0.0.1"), port, user, password));
    QCOMPARE(result, works);
    // Every row, failing ones included, must end within ten seconds.
    QVERIFY(timer.elapsed() < 10000);

    // curl ran, with the site as the value of --url and no credential on its command line.
    const QList<QByteArray> args = recorded().split('\n');
    // The ---- line shows the wrapper ran at least once; on failure the whole record is printed.
    QVERIFY2(args.contains("----"), recorded().constData());
    // indexOf gives -1 when an option is absent, and value(0) then yields the first argument,
    // which makes the compare fail.
    QCOMPARE(args.value(args.indexOf("--url") + 1), site.toUtf8());
    QCOMPARE(args.value(args.indexOf("--proxy") + 1),
             QStringLiteral("%1://127.0.0.1:%2")
                 .arg(type == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5")
                                                         : QStringLiteral("http"))
                 .arg(port)
                 .toUtf8());
    QCOMPARE(args.value(args.indexOf("--connect-timeout") + 1), QByteArray("8"));
    // curl skips reading its .curlrc only when -q is the very first argument.
    QCOMPARE(args.first(), QByteArray("-q"));
    // Neither credential may appear anywhere in the recorded arguments, nor may a proxy-user
    // option; empty credentials are skipped because an empty array is contained in any text.
    if (!password.isEmpty())
        QVERIFY(!recorded().contains(password.toUtf8()));
    if (!user.isEmpty())
        QVERIFY(!recorded().contains(user.toUtf8()));
    QVERIFY(!recorded().contains("proxy-user"));
}

void TestCheckProxy::refusedBeforeCurl_data()
{
    // Hosts that are not a bare address, or that could read as options or extra arguments, and
    // credentials holding line ends or tabs: each must be turned down before curl starts.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("option as host") << "-x" << kHttpUser << kHttpPassword;
    QTest::newRow("host with blank") << "127.0.0.1 --proxy-insecure" << kHttpUser << kHttpPassword;
    QTest::newRow("host with path") << "127.0.0.1/x" << kHttpUser << kHttpPassword;
    QTest::newRow("empty host") << "" << kHttpUser << kHttpPassword;
    QTest::newRow("newline in password")
        << "127.0.0.1" << kHttpUser << QStringLiteral("pw\nproxy = \"http://evil\"");
    QTest::newRow("carriage return in user") << "127.0.0.1" << QStringLiteral("a\rb") << "pw";
    QTest::newRow("tab in password") << "127.0.0.1" << kHttpUser << QStringLiteral("a\tb");
}

void TestCheckProxy::refusedBeforeCurl()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFile::remove(record);
    // The port is the working HTTP proxy's, so the refusal can only come from checking the host
    // and credentials.
    QVERIFY(!SystemManager::checkProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, host, httpProxyPort, user, password)));
    // No record file means the wrapper, and so curl, never ran.
    QVERIFY(!QFileInfo::exists(record));
}

void TestCheckProxy::silentProxyEndsWithinLimit()
{
    // Takes the connection and never answers.
    QTcpServer silent;
    // The kernel completes connections to the listening socket, yet nothing ever answers them.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Points the check at the real site, so the only thing that stalls is the proxy.
    QSettings().setValue(QStringLiteral("proxyCheckSite"),
                         QStringLiteral("http://127.0.0.1:%1/").arg(sitePort));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!SystemManager::checkProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), silent.serverPort(),
                      kHttpUser, kHttpPassword)));
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed > 8000, qPrintable(QString::number(elapsed)));  // past the connect time-out
    QVERIFY2(elapsed < 25000, qPrintable(QString::number(elapsed))); // ended by the overall limit
}

TARNWICK_TEST_MAIN(TestCheckProxy)
#include "tst_checkproxy.moc"
