// What a VPN server pushes or a downloaded file says never changes where the session's traffic
// goes, its DNS servers, its server, port, protocol or encryption, for real: the connection
// manager runs OpenVPN (the bed's stand-in for the obfuscating build, which is Debian's
// OpenVPN 2.6) through sudo against the bed's OpenVPN servers. The server of
// tests/fixtures/openvpn_server.py:pushes pushes, for each connection, the lines a test row
// chooses. Run by tests/support/netns/bed.py as the test user inside the client namespace;
// every command of the test itself that needs root checks the namespace first.

#include "app/resources.h"
#include "base/rundirectory.h"
#include "connection/connectionmanager.h"
#include "service/requestmanager.h"
#include "sessionspies.h"
#include "system/systemmanager.h"
#include "system/tunneldns.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/testsupport.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

using namespace BedSession;

namespace {

const QString kResolvConf = QStringLiteral("/etc/resolv.conf");
// The user's routing entry: outside the tunnel with all traffic through it, through it with
// the rest outside.
const char kListedNet[] = "198.51.100.0/24";
// Probes in both halves of it, beside the outside party and the outside party's IPv6.
const char kListedLow[] = "198.51.100.7";
const char kListedHigh[] = "198.51.100.200";
const char kOutside6[] = "2001:db8:3::2";
// A DNS server the server pushes, and the user's.
const char kPushedDns[] = "203.0.113.77";
const char kSettingDns[] = "203.0.113.88";

QString outside()
{
    return QString::fromLatin1(NetnsBed::outsideAddress());
}

// The device through which the kernel sends to `address` now, by `ip route get`; the route's
// type instead when it is none that sends ("unreachable", "prohibit", ...), empty when there
// is no route.
QString routeDevice(const QString &address)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"),
             {address.contains(QLatin1Char(':')) ? QStringLiteral("-6") : QStringLiteral("-4"),
              QStringLiteral("route"), QStringLiteral("get"), address});
    if (!ip.waitForFinished(10000))
        return QStringLiteral("(ip did not end)");
    const QStringList words =
        QString::fromLatin1(ip.readAllStandardOutput())
            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (!words.isEmpty() && !words.first().contains(QLatin1Char('.')) &&
        !words.first().contains(QLatin1Char(':')))
        return words.first();
    const int at = words.indexOf(QStringLiteral("dev"));
    return at >= 0 && at + 1 < words.size() ? words.at(at + 1) : QString();
}

// `ip route` and `ip -6 route` of the client namespace.
QByteArray routeTables()
{
    QByteArray all;
    for (const char *family : {"-4", "-6"}) {
        QProcess ip;
        ip.start(QStringLiteral("ip"), {QLatin1String(family), QStringLiteral("route")});
        ip.waitForFinished(10000);
        all += ip.readAllStandardOutput();
    }
    return all;
}

QByteArrayList nameservers()
{
    QByteArrayList servers;
    for (const QByteArray &line : readFile(kResolvConf).split('\n')) {
        if (line.startsWith("nameserver "))
            servers << line.mid(11).trimmed();
    }
    return servers;
}

// The texts that the server's `push "..."` lines send, as the client receives them.
QByteArrayList pushedTexts(const QByteArray &pushes)
{
    QByteArrayList texts;
    for (const QByteArray &line : pushes.split('\n')) {
        if (!line.startsWith("push \"") || !line.endsWith('"'))
            continue;
        QByteArray text;
        const QByteArray quoted = line.mid(6, line.size() - 7);
        for (int i = 0; i < quoted.size(); ++i)
            text += quoted.at(i) == '\\' && i + 1 < quoted.size() ? quoted.at(++i) : quoted.at(i);
        texts << text;
    }
    return texts;
}

QByteArray sessionLog()
{
    return readFile(RunDirectory::filePath(QStringLiteral("tarnwick_openvpn.log")));
}

// The record of the bed's server with its UDP service on the server whose pushes the test
// chooses.
ServerInfo pushServer()
{
    return server(QStringLiteral("Bed Server"), env("TARNWICK_OVPN_SERVER"),
                  env("TARNWICK_OVPN_PUSH_PORT").toInt());
}

void setSettings(const QString &mode, int routingType, const QString &dns)
{
    resetSettings(mode, QStringLiteral("udp"));
    QSettings settings;
    settings.setValue(QStringLiteral("routingType"), routingType);
    settings.setValue(QStringLiteral("routingString"), QString::fromLatin1(kListedNet));
    settings.setValue(QStringLiteral("DNS address"), dns);
    settings.sync();
}

// The IPv6 address of the tunnel device once it may be used as a source (duplicate address
// detection has ended), empty when it has none; bounded.
QString tunnelIPv6(const QString &device)
{
    QDeadlineTimer deadline(5000);
    do {
        QProcess ip;
        ip.start(QStringLiteral("ip"),
                 {QStringLiteral("-6"), QStringLiteral("-o"), QStringLiteral("addr"),
                  QStringLiteral("show"), QStringLiteral("dev"), device, QStringLiteral("scope"),
                  QStringLiteral("global")});
        ip.waitForFinished(10000);
        const QString text = QString::fromLatin1(ip.readAllStandardOutput());
        if (text.isEmpty())
            return QString();
        if (!text.contains(QLatin1String("tentative"))) {
            const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const int at = words.indexOf(QStringLiteral("inet6"));
            return at >= 0 && at + 1 < words.size()
                       ? words.at(at + 1).section(QLatin1Char('/'), 0, 0)
                       : QString();
        }
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return QStringLiteral("(still tentative)");
}

} // namespace

class TunnelNetnsTest : public QObject
{
    Q_OBJECT

private:
    QString pwd;
    QByteArray originalResolver;

    // Waits, bounded, until the session is up (the next connected()) or has ended; then until
    // OpenVPN's log since logBefore, which it writes with a delay, has caught up.
    static bool waitConnected(Spies &spies, int logBefore)
    {
        const int connected = spies.connected.count();
        const int ended = spies.disconnected.count();
        QDeadlineTimer deadline(30000);
        while (spies.connected.count() == connected && spies.disconnected.count() == ended &&
               !deadline.hasExpired())
            spies.connected.wait(200);
        if (spies.connected.count() == connected) {
            qWarning().noquote() << "no tunnel; OpenVPN's log:\n" << sessionLog().right(3000);
            return false;
        }
        while (!sessionLog().mid(logBefore).contains("Initialization Sequence Completed") &&
               !deadline.hasExpired())
            QTest::qWait(50);
        return true;
    }

    // What the kernel and OpenVPN say, for a failure's message.
    static QByteArray state()
    {
        return "routes:\n" + routeTables() + "\nOpenVPN's log:\n" + sessionLog().right(1500);
    }

    // The rows of the pushes table, the same under both routing choices: the lines the server
    // pushes, the user's DNS setting, the resolver's servers while connected (empty: the file
    // as before), whether the session must be refused.
    static void pushTable()
    {
        QTest::addColumn<QByteArray>("pushes");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArrayList>("servers");
        QTest::addColumn<bool>("refused");
        const QByteArray pushed = kPushedDns;
        const QByteArray own = kSettingDns;
        const struct
        {
            const char *name;
            QByteArray pushes;
            QByteArrayList serversWithout;
        } rows[] = {
            {"OpenVPN 2.6 dns server", "push \"dns server 0 address " + pushed + "\"\n", {pushed}},
            {"dhcp-option DNS in any spacing",
             "push \"dhcp-option DNS " + pushed + "\"\npush \"dhcp-option  DNS 203.0.113.78\"\n",
             {pushed, "203.0.113.78"}},
            {"redirect-gateway def1", "push \"redirect-gateway def1\"\n", {}},
            {"four /2 via net_gateway",
             "push \"route 0.0.0.0 192.0.0.0 net_gateway\"\n"
             "push \"route 64.0.0.0 192.0.0.0 net_gateway\"\n"
             "push \"route 128.0.0.0 192.0.0.0 net_gateway\"\n"
             "push \"route 192.0.0.0 192.0.0.0 net_gateway\"\n",
             {}},
            {"/25s into the tunnel over the listed /24",
             "push \"route 198.51.100.0 255.255.255.128\"\n"
             "push \"route 198.51.100.128 255.255.255.128\"\n",
             {}},
            {"/25s via net_gateway over the listed /24",
             "push \"route 198.51.100.0 255.255.255.128 net_gateway\"\n"
             "push \"route 198.51.100.128 255.255.255.128 net_gateway\"\n",
             {}},
            {"route-ipv6 ::/0", "push \"route-ipv6 ::/0\"\n", {}},
            // Spelt so that a comparison of the text would miss them: OpenVPN reads the words.
            {"routes however they are spelt",
             "push \"route  0.0.0.0 192.0.0.0 net_gateway\"\n"
             "push \"\\\"route\\\" 64.0.0.0 192.0.0.0 net_gateway\"\n"
             "push \"'route' 128.0.0.0 192.0.0.0 net_gateway\"\n"
             "push \" route 192.0.0.0 192.0.0.0 net_gateway\"\n"
             "push \"\\\\ route 198.51.100.0 255.255.255.128 net_gateway\"\n"
             "push \"redirect-gateway  def1\"\npush \"\\\"redirect-gateway\\\" def1\"\n"
             "push \"redirect-private def1\"\npush \"route-ipv6  ::/1\"\n"
             "push \"route-metric 1\"\npush \"route-delay 20\"\n",
             {}},
        };
        for (const auto &row : rows) {
            QTest::addRow("%s, no DNS setting", row.name)
                << row.pushes << QString() << row.serversWithout << false;
            QTest::addRow("%s, DNS setting", row.name)
                << row.pushes << QString::fromLatin1(own) << QByteArrayList{own} << false;
        }
        QTest::newRow("a loop-back DNS setting")
            << "push \"dhcp-option DNS " + pushed + "\"\n"
            << "127.0.0.1" << QByteArrayList{"127.0.0.1"} << false;
        // The gateway the routes go to, on the local network: nothing of the session may start.
        QTest::newRow("a gateway on the local network")
            << QByteArray("push-reset\npush \"route-gateway 192.0.2.1\"\npush \"ping 2\"\n"
                          "push \"ping-restart 10\"\n")
            << QString() << QByteArrayList() << true;
    }

    // One row of the pushes table under routing type `routingType` (0: all through the tunnel
    // but the listed entry; 1: only the listed entry through it): while connected the kernel
    // routes the probes, and the resolver names the servers, exactly as the settings say.
    void checkPushes(int routingType)
    {
        QFETCH(QByteArray, pushes);
        QFETCH(QString, setting);
        QFETCH(QByteArrayList, servers);
        QFETCH(bool, refused);
        setSettings(QStringLiteral("none"), routingType, setting);
        QVERIFY(writeFile(env("TARNWICK_OVPN_PUSH_FILE"), pushes));
        const QByteArray routesBefore = routeTables();
        const int logBefore = sessionLog().size();

        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(pushServer(), pwd);
        if (refused) {
            QTRY_COMPARE_WITH_TIMEOUT(spies.disconnected.count(), 1, 30000);
            QCOMPARE(spies.connected.count(), 0);
            QCOMPARE(spies.errorKeys(), QStringList{QStringLiteral("openvpn")});
            QTRY_VERIFY_WITH_TIMEOUT(sessionLog().mid(logBefore).contains("no routes may be added"),
                                     5000);
            QCOMPARE(routeTables(), routesBefore);
            QCOMPARE(readFile(kResolvConf), originalResolver);
            return;
        }
        QVERIFY(waitConnected(spies, logBefore));
        // The server did push them, as they stand.
        const QByteArray log = sessionLog().mid(logBefore);
        for (const QByteArray &text : pushedTexts(pushes))
            QVERIFY2(log.contains("PUSH_REPLY") && log.contains(',' + text), text.constData());
        const QStringList devices = tapDevices();
        QCOMPARE(devices.size(), 1);
        const QString tunnel = devices.first();
        const QString beside = QStringLiteral("eth0");
        const bool all = routingType == 0;
        const QMap<QString, QString> expected{{outside(), all ? tunnel : beside},
                                              {QLatin1String(kListedLow), all ? beside : tunnel},
                                              {QLatin1String(kListedHigh), all ? beside : tunnel},
                                              {QLatin1String(kOutside6), all ? tunnel : beside}};
        QMap<QString, QString> actual;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            actual.insert(it.key(), routeDevice(it.key()));
        if (actual != expected)
            qWarning().noquote() << state();
        QCOMPARE(actual, expected);
        if (servers.isEmpty()) {
            QCOMPARE(readFile(kResolvConf), originalResolver);
        } else {
            QCOMPARE(nameservers(), servers);
            // The tunnel's own DNS servers are reached through it, whatever the routing.
            if (setting.isEmpty()) {
                for (const QByteArray &server : servers)
                    QCOMPARE(routeDevice(QString::fromLatin1(server)), tunnel);
            }
        }

        manager.closeConnection();
        QCOMPARE(spies.disconnected.count(), 1);
        QCOMPARE(spies.errorKeys(), QStringList());
        QCOMPARE(readFile(kResolvConf), originalResolver);
        QCOMPARE(routeTables(), routesBefore);
    }

private slots:
    void initTestCase()
    {
        NETNS_DRIVER_START(pwd);
        initTarnwickResources();
        QString why;
        QVERIFY2(RunDirectory::ensure(&why), qPrintable(why));
        originalResolver = readFile(kResolvConf);
        QVERIFY(writeServerConfig(QStringLiteral("Bed Server")));
    }

    void init()
    {
        resetSettings(QStringLiteral("none"), QStringLiteral("udp"));
        QVERIFY(NetnsBed::insideClientNamespace());
        QVERIFY(SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0));
    }

    void cleanup()
    {
        killOpenVpnProcesses();
        NetnsDriver::putResolverBack(pwd, originalResolver);
        if (!env("TARNWICK_OVPN_PUSH_FILE").isEmpty())
            writeFile(env("TARNWICK_OVPN_PUSH_FILE"), QByteArray());
        QVERIFY2(!QFile::exists(NetnsBed::canaryPath()), "the password was run by a shell");
    }

    void cleanupTestCase() { NetnsDriver::checkNoSecretLogged({pwd}); }

    // "Send all connections via VPN", the listed /24 bypassing it.
    void pushesAllThroughTunnel_data() { pushTable(); }
    void pushesAllThroughTunnel() { checkPushes(0); }

    // "bypassing VPN": only the listed /24 through the tunnel.
    void pushesListedThroughTunnel_data() { pushTable(); }
    void pushesListedThroughTunnel() { checkPushes(1); }

    // Lines of a download that name another server, port, protocol or encryption: the session
    // goes to the listed server's address and port over the session protocol, and never runs
    // the data channel with the null cipher. The other target is a real server that would
    // take the session (the bed's server of chosen pushes, which accepts the null cipher);
    // remote lines come before the file's own, protocol lines after it, as OpenVPN then takes
    // them.
    void downloadLines_data()
    {
        QTest::addColumn<QByteArray>("leading");
        QTest::addColumn<QByteArray>("trailing");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("listedIsPushServer");
        const QByteArray other = env("TARNWICK_OVPN_SERVER").toLatin1() + ' ' +
                                 env("TARNWICK_OVPN_PUSH_PORT").toLatin1();
        QTest::newRow("remote ADDRESS PORT") << "remote " + other + "\n"
                                             << QByteArray() << "udp" << false;
        QTest::newRow("remote ADDRESS PORT PROTOCOL, a tcp session")
            << "remote " + other + " udp\n"
            << QByteArray() << "tcp" << false;
        QTest::newRow("remote HOST PORT")
            << "remote other.tarnwick.test " + env("TARNWICK_OVPN_PUSH_PORT").toLatin1() + "\n"
            << QByteArray() << "udp" << false;
        QTest::newRow("remote IPv6 PORT")
            << "remote 2001:db8:3::2 " + env("TARNWICK_OVPN_PUSH_PORT").toLatin1() + "\n"
            << QByteArray() << "udp" << false;
        QTest::newRow("remote inside <connection>")
            << "<connection>\nremote " + other + "\n</connection>\n"
            << QByteArray() << "udp" << false;
        QTest::newRow("port") << "remote " + env("TARNWICK_OVPN_SERVER").toLatin1() + "\n"
                              << "port " + env("TARNWICK_OVPN_PUSH_PORT").toLatin1() + "\n"
                              << "udp" << false;
        QTest::newRow("proto tcp4-client, a udp session")
            << QByteArray() << QByteArray("proto tcp4-client\n") << "udp" << false;
        QTest::newRow("proto udp6, a tcp session")
            << QByteArray() << QByteArray("proto udp6\n") << "tcp" << false;
        QTest::newRow("proto udp4, a tcp session")
            << QByteArray() << QByteArray("proto udp4\n") << "tcp" << false;
        QTest::newRow("data-ciphers none")
            << QByteArray() << QByteArray("data-ciphers none\n") << "udp" << true;
        QTest::newRow("cipher none, data-ciphers-fallback none, auth none")
            << QByteArray() << QByteArray("cipher none\ndata-ciphers-fallback none\nauth none\n")
            << "udp" << true;
    }

    void downloadLines()
    {
        QFETCH(QByteArray, leading);
        QFETCH(QByteArray, trailing);
        QFETCH(QString, protocol);
        QFETCH(bool, listedIsPushServer);
        resetSettings(QStringLiteral("none"), protocol);
        QVERIFY(writeServerConfig(QStringLiteral("Download Server"), trailing, leading));
        const ServerInfo listed =
            listedIsPushServer
                ? server(QStringLiteral("Download Server"), env("TARNWICK_OVPN_SERVER"),
                         env("TARNWICK_OVPN_PUSH_PORT").toInt())
                : server(QStringLiteral("Download Server"));
        const ServiceInfo service = listed.serviceFor(protocol);
        const int logBefore = sessionLog().size();

        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(listed, pwd);
        QVERIFY(waitConnected(spies, logBefore));
        const QByteArray log = sessionLog().mid(logBefore);
        const QByteArray peer = "Peer Connection Initiated with [AF_INET]" +
                                service.ip().toString().toLatin1() + ':' +
                                QByteArray::number(service.port());
        QVERIFY2(log.contains(peer), log.right(2000).constData());
        QVERIFY2(log.contains(protocol == QLatin1String("udp") ? "UDPv4 link remote"
                                                               : "TCP connection established"),
                 log.right(2000).constData());
        // The listed server's own tunnel network (each server has one).
        const QString peerAddress =
            env(listedIsPushServer                 ? "TARNWICK_OVPN_PUSH_PEER"
                : protocol == QLatin1String("udp") ? "TARNWICK_OVPN_UDP_PEER"
                                                   : "TARNWICK_OVPN_TCP_PEER");
        const QString tunnel = tapAddress();
        QVERIFY2(tunnel.section(QLatin1Char('.'), 0, 2) ==
                     peerAddress.section(QLatin1Char('.'), 0, 2),
                 qPrintable(tunnel));
        QTRY_VERIFY_WITH_TIMEOUT(sessionLog().mid(logBefore).contains("Data Channel: cipher"),
                                 5000);
        const QByteArray channel = sessionLog().mid(logBefore);
        QVERIFY2(channel.contains("Data Channel: cipher 'AES-256-GCM'"),
                 channel.right(1500).constData());
        QVERIFY(!channel.contains("cipher 'none'"));
        QVERIFY(!channel.contains("--cipher none"));
        manager.closeConnection();
        QCOMPARE(spies.disconnected.count(), 1);
        QCOMPARE(spies.errorKeys(), QStringList());
    }

    // The client namespace has IPv6 with a default route. With all traffic through the tunnel
    // an IPv6 connection to the outside party goes through the tunnel when the server gives it
    // IPv6 (the party sees the tunnel's address), or fails when it does not, in every
    // kill-switch mode; bypassing the tunnel it goes out as the machine has it. A tunnel
    // gateway that stops answering (its neighbour advertisements dropped here) never sends
    // IPv6 back to the machine's default route: the kernel would fall back to it.
    void ipv6_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("routingType");
        QTest::addColumn<bool>("serverIPv6");
        QTest::addColumn<bool>("silentGateway");
        for (const char *mode : {"none", "start", "connect"}) {
            QTest::addRow("%s, all through the tunnel, the server gives IPv6", mode)
                << mode << 0 << true << false;
            QTest::addRow("%s, all through the tunnel, the server gives no IPv6", mode)
                << mode << 0 << false << false;
        }
        QTest::newRow("none, all through the tunnel, its IPv6 gateway silent")
            << "none" << 0 << true << true;
        QTest::newRow("none, bypassing the tunnel") << "none" << 1 << true << false;
    }

    void ipv6()
    {
        QFETCH(QString, mode);
        QFETCH(int, routingType);
        QFETCH(bool, serverIPv6);
        QFETCH(bool, silentGateway);
        setSettings(mode, routingType, QString());
        QVERIFY(writeFile(env("TARNWICK_OVPN_PUSH_FILE"),
                          serverIPv6 ? QByteArray()
                                     : "push-remove ifconfig-ipv6\npush-remove tun-ipv6\n"));
        // Without a session IPv6 goes out as the machine has it.
        QCOMPARE(seenAddress(QString::fromLatin1(kOutside6)), QStringLiteral("2001:db8:2::2"));
        if (mode == QLatin1String("start")) // what the controller does after the server list
            QVERIFY(SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0));

        ConnectionManager manager;
        if (mode == QLatin1String("start"))
            manager.setBaseRulesInstalled(true);
        Spies spies(&manager);
        const int logBefore = sessionLog().size();
        manager.connectToServer(pushServer(), pwd);
        QVERIFY(waitConnected(spies, logBefore));
        const QString tunnel = tapDevices().value(0);
        const QString address6 = tunnelIPv6(tunnel);
        if (silentGateway) {
            QVERIFY(
                asRoot(QStringLiteral("ip6tables"),
                       {QStringLiteral("-A"), QStringLiteral("INPUT"), QStringLiteral("-i"), tunnel,
                        QStringLiteral("-p"), QStringLiteral("ipv6-icmp"),
                        QStringLiteral("--icmpv6-type"), QStringLiteral("neighbour-advertisement"),
                        QStringLiteral("-j"), QStringLiteral("DROP")}));
            // The first try finds the gateway unanswered.
            QCOMPARE(seenAddress(QString::fromLatin1(kOutside6), 4000), QString());
        }
        const QString seen = seenAddress(QString::fromLatin1(kOutside6), 3000);
        if (routeDevice(QString::fromLatin1(kOutside6)) != (routingType == 1 ? "eth0" : tunnel))
            qWarning().noquote() << state();
        if (routingType == 1) {
            QCOMPARE(routeDevice(QString::fromLatin1(kOutside6)), QStringLiteral("eth0"));
            QCOMPARE(seen, QStringLiteral("2001:db8:2::2"));
        } else {
            QCOMPARE(routeDevice(QString::fromLatin1(kOutside6)), tunnel);
            if (serverIPv6 && !silentGateway) {
                QVERIFY2(address6.startsWith(QLatin1String("2001:db8:18:")), qPrintable(address6));
                QCOMPARE(seen, address6);
            } else {
                QCOMPARE(seen, QString());
            }
        }
        manager.closeConnection();
        QCOMPARE(spies.disconnected.count(), 1);
        QCOMPARE(spies.errorKeys(), QStringList());
    }

    // The order of a session's start, twenty times: the routes are in before the session counts
    // as up, the resolver names the tunnel's DNS server only then, and the gateway's sign-in
    // opens its connection only then. Names are looked up all the while. The capture on the
    // router's side of the client's local network sees no packet to the gateway's or the
    // tunnel DNS server's address, and the gateway sees every sign-in come from the tunnel.
    void orderOfTheStart()
    {
        const QString gateway = env("TARNWICK_GATEWAY_ADDRESS");
        const QString tunnelDns = QString::fromLatin1(NetnsBed::dnsAddress());
        QVERIFY(!gateway.isEmpty());
        resetSettings(QStringLiteral("none"), QStringLiteral("udp"));
        {
            QSettings settings;
            settings.setValue(QStringLiteral("gatewayHost"), gateway);
            settings.sync();
        }
        // The tunnel's DNS server lies beside the tunnel's own network: only the routes of the
        // session keep it inside.
        QVERIFY(writeServerConfig(QStringLiteral("Bed Server"),
                                  "dhcp-option DNS " + tunnelDns.toLatin1() + "\r\n"));
        const QString capture = env("TARNWICK_LAN_CAPTURE_LOG");
        QNetworkAccessManager control;
        const auto gatewayLog = [&control]() -> QJsonArray {
            QNetworkReply *reply = control.get(QNetworkRequest(
                QUrl(env("TARNWICK_GATEWAY_CONTROL") + QStringLiteral("/control/log"))));
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(10000);
            const QJsonArray log = QJsonDocument::fromJson(reply->readAll()).array();
            reply->deleteLater();
            return log;
        };
        const int requestsBefore = gatewayLog().size();

        // The capture sees both addresses while no tunnel is up.
        QVERIFY(tcpReachable(gateway, 80));
        QUdpSocket probe;
        QVERIFY(probe.writeDatagram("probe", QHostAddress(tunnelDns), 53) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(capture).contains(" " + gateway.toLatin1() + " ") &&
                                     readFile(capture).contains(" " + tunnelDns.toLatin1() + " "),
                                 5000);
        QTest::qWait(500);
        const int captured = readFile(capture).size();

        // Look-ups all the while, through whatever the resolver names at the moment.
        QProcess lookUp;
        QTimer lookUps;
        lookUps.setInterval(50);
        connect(&lookUps, &QTimer::timeout, this, [&lookUp] {
            if (lookUp.state() == QProcess::NotRunning)
                lookUp.start(QStringLiteral("getent"),
                             {QStringLiteral("hosts"), QStringLiteral("where.tarnwick.test")});
        });
        lookUps.start();

        RequestManager *requests = RequestManager::instance();
        requests->setCode(QStringLiteral("12345678"));
        ConnectionManager manager;
        // As the controller wires it: the sign-in follows connected(), and ends with the
        // session.
        QVERIFY(connect(&manager, SIGNAL(connected()), requests, SLOT(authorization())));
        QVERIFY(connect(&manager, SIGNAL(disconnected()), requests, SLOT(stopAuthorization())));
        int exitAddressLists = 0;
        connect(requests, &RequestManager::privateIpsResponse, this,
                [&exitAddressLists](QList<QHostAddress> *list) {
                    ++exitAddressLists;
                    delete list;
                });
        Spies spies(&manager);
        const int connects = 20;
        for (int i = 1; i <= connects; ++i) {
            const int logBefore = sessionLog().size();
            manager.connectToServer(server(), pwd);
            QVERIFY(waitConnected(spies, logBefore) && spies.connected.count() == i);
            QTRY_COMPARE_WITH_TIMEOUT(exitAddressLists, i, 15000);
            manager.closeConnection();
            QCOMPARE(spies.disconnected.count(), i);
            QCOMPARE(readFile(kResolvConf), originalResolver);
        }
        lookUps.stop();
        lookUp.waitForFinished(5000);
        QCOMPARE(spies.errorKeys(), QStringList());

        QTest::qWait(1000);
        QCOMPARE(QString::fromLatin1(readFile(capture).mid(captured)), QString());
        int signIns = 0;
        const QJsonArray requestsLog = gatewayLog();
        for (int i = requestsBefore; i < requestsLog.size(); ++i) {
            const QJsonObject entry = requestsLog.at(i).toObject();
            if (entry.value(QStringLiteral("path")).toString() != QLatin1String("/api.php"))
                continue;
            if (entry.value(QStringLiteral("query")).toString().isEmpty())
                ++signIns;
            QVERIFY2(entry.value(QStringLiteral("peer"))
                         .toString()
                         .startsWith(QLatin1String("198.18.0.")),
                     QJsonDocument(entry).toJson().constData());
        }
        QCOMPARE(signIns, connects);
    }
};

TARNWICK_TEST_MAIN(TunnelNetnsTest)
#include "tst_tunnel_netns.moc"
