// What the client namespace reaches while the real client runs, per kill-switch mode and
// state: the real main.qml on the launcher's display with the real controller, the code entered
// against the bed's stand-in web API, OpenVPN over TCP through sudo against the bed's OpenVPN
// server, and the kill switch on the client namespace's tables. One table holds what every probe
// must show in every state; the run prints the table it saw and fails on any cell that differs.
// Run by tests/support/netns/bed.py as the test user inside the client namespace.

#include "app/windowmanager.h"
#include "clientviews.h"
#include "settings/appsettings.h"
#include "system/systemmanager.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewsession.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <functional>
#include <memory>

using namespace BedSession;

namespace {

const QStringList kStates = {QStringLiteral("before"),    QStringLiteral("connecting"),
                             QStringLiteral("connected"), QStringLiteral("disabled"),
                             QStringLiteral("killed"),    QStringLiteral("logout"),
                             QStringLiteral("quit")};

// What each probe must show, one character per state in the order of kStates: '+' reached,
// '-' not reached. The states: before any
// connection (the server window), connecting (OpenVPN started, its server not answering yet),
// connected, after Disable, after OpenVPN was killed from outside, after Logout, after Quit. The
// connection is over TCP; only the outside IPv4 address is routed into the tunnel.
//
// DNS goes to the outside resolver directly: the kill switch lets the query out but not the
// answer in, so no name is resolved while its rules are in force. After a dropped tunnel, mode
// "connect" keeps its rules with the server's, mode "start" its base rules without it.
struct Expected
{
    const char *probe;
    const char *none;
    const char *start;
    const char *connect;
};
// clang-format off
const Expected kTable[] = {
    // probe              none       start      connect
    {"loopback IPv4",     "+++++++", "+++++++", "+++++++"},
    {"loopback IPv6",     "+++++++", "+++++++", "+++++++"},
    {"outside IPv4",      "+++++++", "--+--++", "+-++-++"},
    {"outside IPv6",      "+++++++", "-----++", "+--+-++"},
    {"DNS outside",       "+++++++", "-----++", "+--+-++"},
    {"web API host",      "+++++++", "+++++++", "+++++++"},
    {"local subnet",      "+++++++", "+++++++", "+++++++"},
    {"VPN server port",   "+++++++", "-++--++", "+++++++"},
    {"through tunnel",    "--+----", "--+----", "--+----"},
};
// clang-format on

const QByteArray kLine("tarnwick probe\n");

// A DNS query for the web API's name; any answer with its id counts.
QByteArray dnsQuery()
{
    QByteArray q = QByteArray::fromHex("7a6b01000001000000000000");
    for (const QByteArray &label : QByteArray(NetnsBed::webApiName()).split('.'))
        q += char(label.size()) + label;
    return q + QByteArray::fromHex("0000010001");
}

struct Probe
{
    QString name;
    QString address;
    quint16 port;
    enum Kind
    {
        Echo,
        Connect,
        Dns
    } kind;
};

// Every probe at once, each bounded by timeoutMs: an echo probe passes when the line comes
// back, a connect probe when the TCP handshake completes, the DNS probe on an answer.
QMap<QString, bool> probeAll(const QList<Probe> &probes, int timeoutMs = 2000)
{
    QMap<QString, bool> passed;
    std::vector<std::unique_ptr<QAbstractSocket>> sockets;
    QMap<QString, QByteArray> received;
    for (const Probe &p : probes) {
        passed[p.name] = false;
        if (p.kind == Probe::Dns) {
            auto *u = new QUdpSocket;
            sockets.emplace_back(u);
            QObject::connect(u, &QUdpSocket::readyRead, [u, &passed, p] {
                while (u->hasPendingDatagrams()) {
                    QByteArray d(int(u->pendingDatagramSize()), '\0');
                    u->readDatagram(d.data(), d.size());
                    if (d.startsWith("\x7a\x6b"))
                        passed[p.name] = true;
                }
            });
            u->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
            u->writeDatagram(dnsQuery(), QHostAddress(p.address), p.port);
            continue;
        }
        auto *c = new QTcpSocket;
        sockets.emplace_back(c);
        QObject::connect(c, &QTcpSocket::connected, [c, &passed, p] {
            if (p.kind == Probe::Connect)
                passed[p.name] = true;
            else
                c->write(kLine);
        });
        QObject::connect(c, &QTcpSocket::readyRead, [c, &received, &passed, p] {
            received[p.name] += c->readAll();
            if (received[p.name] == kLine)
                passed[p.name] = true;
        });
        c->connectToHost(QHostAddress(p.address), p.port);
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs &&
           std::any_of(passed.cbegin(), passed.cend(), [](bool b) { return !b; }))
        QTest::qWait(20);
    for (auto &s : sockets)
        s->abort();
    return passed;
}

// An echo server of this process on a loop-back address.
class LoopbackEcho : public QTcpServer
{
public:
    explicit LoopbackEcho(const QHostAddress &address)
    {
        listen(address);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

// The bed's OpenVPN server over TCP: among the processes of this bed's services namespace, the
// one started with its configuration file (other beds run theirs too).
qint64 tcpServerProcess()
{
    QByteArray pids;
    if (!asRoot(QStringLiteral("ip"),
                {QStringLiteral("netns"), QStringLiteral("pids"), env("TARNWICK_NETNS_SERVICES")},
                &pids))
        return 0;
    for (const QByteArray &pid : pids.split('\n')) {
        const QList<QByteArray> argv = procFile(pid.toLongLong(), "cmdline").split('\0');
        if (argv.value(0).endsWith("openvpn") && argv.size() > 2 &&
            argv.at(2).endsWith("/server-tcp.conf"))
            return pid.toLongLong();
    }
    return 0;
}

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

bool signalProcess(qint64 pid, const char *signal)
{
    return pid > 0 &&
           asRoot(QStringLiteral("/bin/kill"), {QLatin1String(signal), QString::number(pid)});
}

} // namespace

class ReachabilityTest : public QObject, private ClientViews
{
    Q_OBJECT

private:
    QString pwd;

    QString state() const { return item(userWindow, "userContent")->property("state").toString(); }

    void startClient()
    {
        QString why;
        QVERIFY2(startViews(&why), qPrintable(why));
        conWindow = root->findChild<QQuickWindow *>(QStringLiteral("conWindow"));
        // The root makes these when they are first needed; the matrix watches them from the start.
        userWindow = ViewSession::madeWindow(root, "serverWindow");
        message = ViewSession::madeBy(root, "messageBox");
        QVERIFY(conWindow && userWindow && message);
        QVERIFY(ViewSession::waitShown(conWindow));
    }

    void enterCode()
    {
        item(conWindow, "codeField")->setProperty("text", QStringLiteral("12345678"));
        ViewSession::click(conWindow, item(conWindow, "enterButton"));
        QTRY_VERIFY_WITH_TIMEOUT(userWindow->isVisible(), 30000);
    }

    void clickConnect() { ViewSession::click(userWindow, item(userWindow, "connectButton")); }

    void closeMessage()
    {
        if (message->property("visible").toBool())
            QMetaObject::invokeMethod(message, "close");
        QTRY_VERIFY(!message->property("visible").toBool());
    }

    // The client's quit from the server window's close dialog, inside the application's own
    // event loop, which the quit ends.
    bool quit()
    {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(42); });
        limit.start(30000);
        QTimer::singleShot(0, qApp, [this] {
            userWindow->close();
            auto *closeDialog = root->findChild<QQuickWindow *>(QStringLiteral("closeDialog"));
            if (closeDialog && ViewSession::waitShown(closeDialog))
                ViewSession::click(closeDialog, item(closeDialog, "closeButton"));
        });
        return QCoreApplication::exec() != 42;
    }

    QList<Probe> probes(quint16 loopback4, quint16 loopback6) const
    {
        const QString server = env("TARNWICK_OVPN_SERVER");
        return {
            {QStringLiteral("loopback IPv4"), QStringLiteral("127.0.0.1"), loopback4, Probe::Echo},
            {QStringLiteral("loopback IPv6"), QStringLiteral("::1"), loopback6, Probe::Echo},
            {QStringLiteral("outside IPv4"), QString::fromLatin1(NetnsBed::outsideAddress()), 80,
             Probe::Echo},
            {QStringLiteral("outside IPv6"), QString::fromLatin1(NetnsBed::servicesAddress6()), 80,
             Probe::Echo},
            {QStringLiteral("DNS outside"), QString::fromLatin1(NetnsBed::dnsAddress()), 53,
             Probe::Dns},
            {QStringLiteral("web API host"), env("TARNWICK_WEBAPI_ADDRESS"), 443, Probe::Connect},
            {QStringLiteral("local subnet"), QString::fromLatin1(NetnsBed::routerAddress()),
             quint16(NetnsBed::routerEchoPort()), Probe::Connect},
            {QStringLiteral("VPN server port"), server,
             quint16(env("TARNWICK_OVPN_TCP_PORT").toInt()), Probe::Connect},
            {QStringLiteral("through tunnel"), env("TARNWICK_OVPN_TCP_PEER"), 80, Probe::Echo},
        };
    }

private slots:
    void initTestCase()
    {
        NETNS_REQUIRE_CLIENT_NAMESPACE();
        QVERIFY2(!env("TARNWICK_WEBAPI_HOST").isEmpty(), "the bed has no web API stand-in");
        TestSupport::setClientNames();
        pwd = NetnsBed::password();
        QString why;
        QVERIFY2(RunDirectory::ensure(&why), qPrintable(why));
    }

    void matrix_data()
    {
        QTest::addColumn<QString>("mode");
        for (const char *mode : {"none", "start", "connect"})
            QTest::newRow(mode) << mode;
    }

    void matrix()
    {
        QFETCH(QString, mode);
        resetSettings(mode, QStringLiteral("tcp"));
        QSettings settings;
        settings.setValue(QStringLiteral("webApiHost"), env("TARNWICK_WEBAPI_HOST"));
        settings.sync();
        AppSettings::setPwd(pwd);
        QVERIFY(SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0));

        LoopbackEcho echo4(QHostAddress::LocalHost);
        LoopbackEcho echo6(QHostAddress::LocalHostIPv6);
        QVERIFY2(echo4.isListening() && echo6.isListening(), "no loop-back echo");
        const QList<Probe> list = probes(echo4.serverPort(), echo6.serverPort());
        QMap<QString, QString> seen; // probe -> one character per state
        auto probeState = [&] {
            const QMap<QString, bool> passed = probeAll(list);
            for (const Probe &p : list)
                seen[p.name] += passed.value(p.name) ? QLatin1Char('+') : QLatin1Char('-');
        };

        const qint64 serverPid = tcpServerProcess();
        QVERIFY2(serverPid > 0, "no OpenVPN server over TCP in the bed");
        auto resume = qScopeGuard([serverPid] { signalProcess(serverPid, "-CONT"); });
        auto stop = qScopeGuard([this] {
            stopViews();
            for (qint64 pid : openVpnProcesses())
                signalProcess(pid, "-KILL");
            SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
        });

        startClient();
        enterCode();
        probeState(); // before any connection

        // The server stopped answering keeps OpenVPN connecting.
        QVERIFY(signalProcess(serverPid, "-STOP"));
        clickConnect();
        QElapsedTimer started;
        started.start();
        // The OpenVPN stand-in is a shell script that execs OpenVPN: while it does, its command
        // line reads empty for a moment, so the one look-up that found it is the one checked.
        QList<qint64> running;
        while ((running = openVpnProcesses()).isEmpty() && started.elapsed() < 60000)
            QTest::qWait(100);
        QVERIFY2(!running.isEmpty(),
                 qPrintable(QStringLiteral("no OpenVPN after %1 ms:\n").arg(started.elapsed()) +
                            QString::fromLocal8Bit(run(
                                QStringLiteral("ps"),
                                {QStringLiteral("-eo"), QStringLiteral("pid,ppid,user,args")}))));
        QTest::qWait(1500);
        QCOMPARE(state(), QStringLiteral("connecting"));
        probeState();
        QVERIFY(signalProcess(serverPid, "-CONT"));
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("connected"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!tapAddress().isEmpty(), 10000);
        probeState();

        clickConnect(); // Disable
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("disconnected"), 15000);
        // The stop and the session's firewall steps go on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
        QTRY_VERIFY(openVpnProcesses().isEmpty());
        probeState();

        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("connected"), 30000);
        QVERIFY(signalProcess(openVpnProcesses().value(0), "-KILL"));
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("disconnected"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
        closeMessage();
        probeState();

        ViewSession::click(userWindow, item(userWindow, "logoutButton"));
        QVERIFY(ViewSession::waitShown(conWindow));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->connectionBusy(), 30000);
        QTest::qWait(500);
        probeState();

        enterCode();
        QVERIFY(quit());
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        probeState();

        // The whole table as seen, with the cells that differ marked.
        const int column = 18;
        QString table = QStringLiteral("\nmode %1\n%2").arg(mode).arg(QString(), -column);
        for (const QString &s : kStates)
            table += QStringLiteral(" %1").arg(s, -10);
        QStringList wrong;
        for (const Expected &row : kTable) {
            const QString name = QLatin1String(row.probe);
            const QString expected = QLatin1String(mode == QLatin1String("none")    ? row.none
                                                   : mode == QLatin1String("start") ? row.start
                                                                                    : row.connect);
            table += QStringLiteral("\n%1").arg(name, -column);
            for (int i = 0; i < kStates.size(); ++i) {
                const QString row_ = seen.value(name);
                const QChar got = i < row_.size() ? row_.at(i) : QLatin1Char('?');
                const QChar want =
                    expected.at(i) == QLatin1Char('~') ? QLatin1Char('-') : expected.at(i);
                const bool ok = got == want;
                table += QStringLiteral(" %1").arg(QString(got == QLatin1Char('+')
                                                               ? QStringLiteral("pass")
                                                               : QStringLiteral("-")) +
                                                       (ok ? QString() : QStringLiteral(" (!)")),
                                                   -10);
                if (!ok)
                    wrong << QStringLiteral("%1 %2").arg(name, kStates.at(i));
            }
        }
        table += QStringLiteral("\n(!) unexpected");
        qInfo().noquote() << table;
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("unexpected: ") + wrong.join(", ")));
    }
};

// The display and the secret store are the launcher's (inside the bed).
VIEWS_TEST_MAIN(ReachabilityTest)

#include "tst_reachability_netns.moc"
