// The session configuration: protocol choice, the rewrite of the server's configuration,
// routes, proxy, and refusal of unsafe values from the settings file, the server list and the
// downloaded archive.

#include "connection/connectionmanager.h"
#include "service/serverinfo.h"
#include "sessionconfigenv.h"
#include "settings/appsettings.h"
#include "settings/keptcredentials.h"
#include "settings/secretstore.h"
#include "tests/support/testsupport.h"

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

namespace {

// Every server built from this name resolves to the file init() copies into the certificate
// folder, so the tests that use it always find a valid server configuration unless they replace or
// remove it.
const char kServerName[] = "Test Server";
const char kKey[] = "kQOdCSlCZezbPdF65xeMLI40WvEZC5UxgjuVUg09yPtyPFFyHMG2pS5ApUfzIiCxKU9s69c9EYVj"
                    "6Ytxn4maPVbm0656sJ4eDSIikP6xCkMwkEeco7EKEOmeLw3PKcGQ";

} // namespace

// Qt Test fixture. init() rebuilds the run directory, the settings and the server file before
// every row. One proxy process is started on first need and shared by every proxy test until
// cleanupTestCase.
class TestSessionConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each row of every test function, so no settings or session files written by one
    // row are seen by the next.
    void init();
    void cleanupTestCase();

    void netmask_data();
    void netmask();

    void protocolChoice_data();
    void protocolChoice();
    void autoModeAlternatesOverConnections();
    void obfuscationSendsEgyptAndChinaOverTcp_data();
    void obfuscationSendsEgyptAndChinaOverTcp();
    void pptpRecordsNothing();

    void golden_data();
    void golden();
    void missingServerConfigurationRemovesOldFile();

    void routes_data();
    void routes();
    void storedValuesAtConnect_data();
    void storedValuesAtConnect();

    void proxy_data();
    void proxy();
    void proxyThatDoesNotAnswerIsLeftOut();
    void proxyWithPassword_data();
    void proxyWithPassword();

    void injection_data();
    void injection();
    void archiveDirectivesAreDropped();
    // Qt Test pairs a _data slot with the test slot of the same name, so it does not matter that
    // this one is declared apart from its test.
    void serverFileOutsideCertificateFolder_data();
    void sessionFilesNotWritable_data();
    void sessionFilesNotWritable();
    void plantedLinksAreReplacedNotFollowed();
    void serverFileOutsideCertificateFolder();

private:
    // Writes the session configuration for the standard server and returns its bytes, or an empty
    // array if the write is refused. The append tests compare against this prefix.
    QByteArray writeBase(const QString &protocol = QStringLiteral("udp"));
    // Starts the proxy only once; later calls return at once while it is still running.
    void startProxy();
    // Loads a golden proxy section with this run's proxy port and certificate folder filled in.
    QByteArray expectedProxyPart(const QString &golden) const;
    // Creates the file that planted links point at, so the test can prove it was never written
    // through.
    static bool writeOutsideTarget(const QString &path);

    // Holds the temporary folders and the settings file that every ConnectionManager in these
    // tests reads.
    SessionConfigEnv env;
    // The proxy process lives across test functions and is stopped only in cleanupTestCase.
    QProcess proxyProcess;
    // The first line the proxy prints, which is its listening port. It stays empty until
    // startProxy has run.
    QString proxyPort;
};

void TestSessionConfig::initTestCase()
{
    // If the environment cannot be set up, every test in the class is skipped as failed, not run
    // against a half-built tree.
    QVERIFY(env.setUp());
}

void TestSessionConfig::init()
{
    env.resetRunDirectory();
    env.writeSettings({});
    // The copy is renewed for every row because some rows delete it, replace it with a link, or
    // remove the whole certificate folder.
    QVERIFY(SessionConfigEnv::copyFile(SessionConfigEnv::dataPath("server.ovpn"),
                                       env.certDir() + "/" + kServerName + ".ovpn"));
}

void TestSessionConfig::cleanupTestCase()
{
    // Closing the proxy's input first lets it finish on its own. It is killed only if it has not
    // ended within five seconds, and the second wait reaps it.
    if (proxyProcess.state() != QProcess::NotRunning) {
        proxyProcess.closeWriteChannel();
        if (!proxyProcess.waitForFinished(5000)) {
            proxyProcess.kill();
            proxyProcess.waitForFinished(5000);
        }
    }
}

void TestSessionConfig::netmask_data()
{
    QTest::addColumn<int>("prefix");
    QTest::addColumn<QString>("mask");
    const char *masks[] = {
        "255.0.0.0",       "255.0.0.0",       "255.0.0.0",       "255.0.0.0",
        "255.0.0.0",       "255.0.0.0",       "255.0.0.0",       "255.0.0.0",
        "255.0.0.0",       "255.0.0.0",       "255.128.0.0",     "255.192.0.0",
        "255.224.0.0",     "255.240.0.0",     "255.248.0.0",     "255.252.0.0",
        "255.254.0.0",     "255.255.0.0",     "255.255.128.0",   "255.255.192.0",
        "255.255.224.0",   "255.255.240.0",   "255.255.248.0",   "255.255.252.0",
        "255.255.254.0",   "255.255.255.0",   "255.255.255.128", "255.255.255.192",
        "255.255.255.224", "255.255.255.240", "255.255.255.248", "255.255.255.252",
        "255.255.255.254", "255.255.255.255",
    };
    // Rows are tagged "/-1" through "/32", so a failure names the prefix.
    for (int prefix = -1; prefix <= 32; ++prefix)
        QTest::addRow("/%d", prefix) << prefix << QString::fromLatin1(masks[prefix + 1]);
}

void TestSessionConfig::netmask()
{
    QFETCH(int, prefix);
    QFETCH(QString, mask);
    QCOMPARE(netmaskFromPrefix(prefix).toString(), mask);
    // Even the out-of-range prefix -1 must give an IPv4 address, not a null or IPv6 one.
    QCOMPARE(netmaskFromPrefix(prefix).protocol(), QAbstractSocket::IPv4Protocol);
}

void TestSessionConfig::protocolChoice_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("protocol");
    // The expected result of chooseProtocol(true). It differs from the false column only in the
    // pptp row without a proxy, where true turns pptp into tcp.
    QTest::addColumn<QString>("ruleProtocol");

    QTest::newRow("udp") << QStringList{"protocolType=udp"} << "udp"
                         << "udp";
    QTest::newRow("tcp") << QStringList{"protocolType=tcp"} << "tcp"
                         << "tcp";
    // With auto, the choice is the opposite of the recorded last protocol. It is udp when nothing
    // is recorded or the record is neither udp nor tcp.
    QTest::newRow("auto, nothing recorded") << QStringList{"protocolType=auto"} << "udp"
                                            << "udp";
    QTest::newRow("auto after udp")
        << QStringList{"protocolType=auto", "lastUsedProtocol=udp"} << "tcp"
        << "tcp";
    QTest::newRow("auto after tcp")
        << QStringList{"protocolType=auto", "lastUsedProtocol=tcp"} << "udp"
        << "udp";
    QTest::newRow("auto after an unknown record")
        << QStringList{"protocolType=auto", "lastUsedProtocol=quic"} << "udp"
        << "udp";
    QTest::newRow("pptp") << QStringList{"protocolType=pptp"} << "pptp"
                          << "tcp";
    // An enabled proxy forces tcp for pptp, udp and auto alike, whatever the flag passed.
    QTest::newRow("pptp with proxy")
        << QStringList{"protocolType=pptp", "proxyEnabled=true"} << "tcp"
        << "tcp";
    QTest::newRow("udp with proxy") << QStringList{"protocolType=udp", "proxyEnabled=true"} << "tcp"
                                    << "tcp";
    QTest::newRow("auto with proxy")
        << QStringList{"protocolType=auto", "proxyEnabled=true"} << "tcp"
        << "tcp";
    // Values that are not recognised pass through unchanged. Matching is case-sensitive, so AUTO
    // is not treated as auto, and an empty setting stays empty.
    QTest::newRow("unknown stored value") << QStringList{"protocolType=quic"} << "quic"
                                          << "quic";
    QTest::newRow("nothing stored") << QStringList{} << ""
                                    << "";
    QTest::newRow("case matters") << QStringList{"protocolType=AUTO"} << "AUTO"
                                  << "AUTO";
}

void TestSessionConfig::protocolChoice()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, protocol);
    QFETCH(QString, ruleProtocol);
    env.writeSettings(settings);
    // Constructed after writeSettings so that it reads this row's values.
    ConnectionManager manager;
    // Both calls expect the same auto result, so chooseProtocol must not advance the alternation.
    // Only fixSessionProtocol records a choice.
    QCOMPARE(manager.chooseProtocol(false), protocol);
    QCOMPARE(manager.chooseProtocol(true), ruleProtocol);
}

void TestSessionConfig::autoModeAlternatesOverConnections()
{
    env.writeSettings({"protocolType=auto"});
    ConnectionManager manager;
    const ServerInfo server = SessionConfigEnv::server(kServerName, "DE");
    const struct
    {
        const char *protocol;
        const char *remote;
    } expected[] = {{"udp", "remote 198.51.100.7 1194"},
                    {"tcp", "remote 198.51.100.8 443"},
                    {"udp", "remote 198.51.100.7 1194"}};
    for (const auto &round : expected) {
        // Records the choice both as the manager's session protocol and as lastUsedProtocol. The
        // next round reads that record and flips it, giving udp, tcp, udp.
        const QString p = manager.fixSessionProtocol(server, true);
        QCOMPARE(p, QString::fromLatin1(round.protocol));
        QCOMPARE(manager.sessionProtocol(), p);
        QCOMPARE(QSettings().value("lastUsedProtocol").toString(), p);
        QVERIFY(manager.writeSessionConfig(server, p));
        // Splitting on line ends and matching whole lines keeps a longer line that merely contains
        // the text from passing.
        const QByteArrayList lines =
            SessionConfigEnv::readFile(manager.sessionConfigPath()).split('\n');
        QVERIFY(lines.contains(QByteArray("proto ") + round.protocol));
        QVERIFY(lines.contains(round.remote));
    }
}

void TestSessionConfig::obfuscationSendsEgyptAndChinaOverTcp_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<bool>("obfuscation");
    QTest::addColumn<QString>("protocol");
    QTest::newRow("CN, obfuscated") << "CN" << true << "tcp";
    QTest::newRow("EG, obfuscated") << "EG" << true << "tcp";
    QTest::newRow("CN, plain") << "CN" << false << "udp";
    QTest::newRow("cn, obfuscated") << "cn" << true << "udp";
    QTest::newRow("DE, obfuscated") << "DE" << true << "udp";
}

void TestSessionConfig::obfuscationSendsEgyptAndChinaOverTcp()
{
    QFETCH(QString, country);
    QFETCH(bool, obfuscation);
    QFETCH(QString, protocol);
    env.writeSettings({"protocolType=udp",
                       QStringLiteral("veilmorphEnabled=") + (obfuscation ? "true" : "false")});
    ConnectionManager manager;
    const ServerInfo server = SessionConfigEnv::server(kServerName, country);
    QCOMPARE(manager.fixSessionProtocol(server, true), protocol);
    // The record stays udp even when the country forces tcp, so the override is never stored as
    // the last protocol.
    QCOMPARE(QSettings().value("lastUsedProtocol").toString(), QStringLiteral("udp"));
    QVERIFY(manager.writeSessionConfig(server, protocol));
    const QByteArrayList lines =
        SessionConfigEnv::readFile(manager.sessionConfigPath()).split('\n');
    QVERIFY(lines.contains("proto " + protocol.toLatin1()));
    // The remote follows the protocol actually written, not the stored one.
    QVERIFY(
        lines.contains(protocol == "tcp" ? "remote 198.51.100.8 443" : "remote 198.51.100.7 1194"));
}

void TestSessionConfig::pptpRecordsNothing()
{
    env.writeSettings({"protocolType=pptp", "veilmorphEnabled=true"});
    ConnectionManager manager;
    QCOMPARE(manager.fixSessionProtocol(SessionConfigEnv::server(kServerName, "CN"), false),
             QStringLiteral("pptp"));
    // Choosing pptp must leave no lastUsedProtocol key at all, not even an empty one.
    QVERIFY(!QSettings().contains("lastUsedProtocol"));
}

void TestSessionConfig::golden_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("dns");
    QTest::addColumn<bool>("obfuscation");
    // Eight rows, with tags such as "udp", "tcp-dns" or "udp-dns-obfs". Each tag is also the name
    // of the row's golden file.
    for (const char *protocol : {"udp", "tcp"}) {
        for (bool dns : {false, true}) {
            for (bool obfuscation : {false, true}) {
                QTest::addRow("%s%s%s", protocol, dns ? "-dns" : "", obfuscation ? "-obfs" : "")
                    << QString::fromLatin1(protocol) << dns << obfuscation;
            }
        }
    }
}

void TestSessionConfig::golden()
{
    QFETCH(QString, protocol);
    QFETCH(bool, dns);
    QFETCH(bool, obfuscation);
    QStringList settings{QStringLiteral("protocolType=") + protocol};
    if (dns)
        settings << "DNS%20address=203.0.113.53";
    if (obfuscation)
        settings << "veilmorphEnabled=true";
    env.writeSettings(settings);

    ConnectionManager manager;
    const ServerInfo server = SessionConfigEnv::server(kServerName, "DE");
    QVERIFY(manager.writeSessionConfig(server, protocol));
    // For row "tcp-obfs" this reads golden/tcp-obfs.ovpn.
    const QString golden = SessionConfigEnv::dataPath(
        QStringLiteral("golden/") + QString::fromLatin1(QTest::currentDataTag()) + ".ovpn");
    QCOMPARE(SessionConfigEnv::readFile(manager.sessionConfigPath()),
             SessionConfigEnv::readFile(golden));
    // The session file must be readable and writable by its owner only.
    QCOMPARE(SessionConfigEnv::fileMode(manager.sessionConfigPath()), 0600);
}

// OpenVPN must never start on the configuration of an earlier session.
void TestSessionConfig::missingServerConfigurationRemovesOldFile()
{
    ConnectionManager manager;
    // The first write creates the session file so that the failing write below has a leftover to
    // remove.
    QVERIFY(manager.writeSessionConfig(SessionConfigEnv::server(kServerName, "DE"), "udp"));
    QVERIFY(QFile::exists(manager.sessionConfigPath()));
    // No "Elsewhere.ovpn" exists in the certificate folder, so the write is refused.
    QVERIFY(!manager.writeSessionConfig(SessionConfigEnv::server("Elsewhere", "DE"), "udp"));
    QVERIFY(!QFile::exists(manager.sessionConfigPath()));
}

QByteArray TestSessionConfig::writeBase(const QString &protocol)
{
    ConnectionManager manager;
    // An empty result marks refusal. Callers check for it before using the result as the prefix.
    if (!manager.writeSessionConfig(SessionConfigEnv::server(kServerName, "DE"), protocol))
        return QByteArray();
    return SessionConfigEnv::readFile(manager.sessionConfigPath());
}

void TestSessionConfig::routes_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("golden");

    // One list mixes valid hosts and networks with malformed ones: a /40 prefix, an empty entry,
    // IPv6 forms, an underscore name, a blank inside an entry and a leading zero. The same list
    // feeds both routing types, so the golden files show each entry's handling in each direction.
    const QString entries = QStringLiteral(
        "routingString=\"1.2.3.4, 10.0.0.0/8,  vpn.example.org ,10.1.2.3/24,56.145.67.89/4,"
        "10.0.0.0/40,,192.0.2.0/23, 2001:DB8::1,2001:db8:0:0::/48,_dmarc.example.org,1.2.3.4 5,"
        "010.1.2.3\"");
    // routingType 0 sends everything through the tunnel and lets the entries bypass it; type 1
    // does the reverse.
    QTest::newRow("via VPN, entries bypass")
        << QStringList{"routingType=0", entries} << "routes-type0.txt";
    QTest::newRow("bypassing VPN, entries use the tunnel")
        << QStringList{"routingType=1", entries} << "routes-type1.txt";
    QTest::newRow("bypassing VPN, no entries")
        << QStringList{"routingType=1"} << "routes-type1-empty.txt";
    QTest::newRow("via VPN, no entries")
        << QStringList{"routingType=0"} << "routes-type0-empty.txt";
    QTest::newRow("obfuscated, bypassing VPN")
        << QStringList{"routingType=1", "veilmorphEnabled=true", "routingString=198.51.100.0/24"}
        << "routes-type1-obfs.txt";
}

// Stored "DNS address" and routing values as an older or hand-written settings file may hold
// them: each is used, normalised or left out with a message that names it; the session
// configuration is never refused for them.
void TestSessionConfig::storedValuesAtConnect_data()
{
    QTest::addColumn<QString>("dns");       // stored, URL-encoded for the file
    QTest::addColumn<QString>("routing");   // stored routingString
    QTest::addColumn<QString>("dnsInFile"); // what the file holds after the store's start
    QTest::addColumn<QString>("dnsUsed");   // the session's DNS server, empty for none
    QTest::addColumn<QStringList>("routeLines");
    QTest::addColumn<QStringList>("leftOut"); // "setting=value" in the message
    QTest::addColumn<int>("routingType");     // 0 unless the row says otherwise

    // Routing type 0 sends listed hosts to net_gateway, outside the tunnel. A host name is passed
    // on with a host mask.
    QTest::newRow("valid forms") << "203.0.113.53"
                                 << "198.51.100.7, vpn.example.org"
                                 << "203.0.113.53"
                                 << "203.0.113.53"
                                 << QStringList{"route 198.51.100.7 255.255.255.255 net_gateway",
                                                "route vpn.example.org 255.255.255.255 net_gateway"}
                                 << QStringList{} << 0;
    // OpenVPN's IPv6 routes lead into the tunnel: with all traffic through it an IPv6 entry
    // cannot go around it.
    QTest::newRow("IPv6 entries, all through the tunnel")
        << ""
        << "198.51.100.7, 2001:db8::/32, 2001:db8::1"
        << ""
        << "" << QStringList{"route 198.51.100.7 255.255.255.255 net_gateway"}
        << QStringList{"routing=2001:db8::/32, 2001:db8::1"} << 0;
    // With routing type 1, IPv4 entries go to vpn_gateway and IPv6 entries become route-ipv6
    // lines. "2001:DB8:0::/32" is written as "2001:db8::/32", and a single address gets /128.
    QTest::newRow("IPv6 entries through the tunnel")
        << ""
        << "198.51.100.7, 2001:DB8:0::/32, 2001:db8::1"
        << ""
        << ""
        << QStringList{"route 198.51.100.7 255.255.255.255 vpn_gateway", "route-ipv6 2001:db8::/32",
                       "route-ipv6 2001:db8::1/128"}
        << QStringList{} << 1;
    QTest::newRow("local resolver") << "127.0.0.53"
                                    << ""
                                    << "127.0.0.53"
                                    << "127.0.0.53" << QStringList{} << QStringList{} << 0;
    // The last part fills the bytes that remain: "8.8" becomes 8.0.0.8. The rewritten form is what
    // the file holds after the store starts.
    QTest::newRow("short form, one reading") << "8.8"
                                             << ""
                                             << "8.0.0.8"
                                             << "8.0.0.8" << QStringList{} << QStringList{} << 0;
    // 65536 spans the last three bytes, so "10.65536" becomes 10.1.0.0.
    QTest::newRow("short form of a whole address")
        << "10.65536"
        << ""
        << "10.1.0.0"
        << "10.1.0.0" << QStringList{} << QStringList{} << 0;
    // A part with a leading zero can be read two ways, so the file keeps the text as stored but
    // the session uses no DNS server.
    QTest::newRow("leading zeros, two readings")
        << "203.0.113.053"
        << ""
        << "203.0.113.053"
        << "" << QStringList{} << QStringList{"dns=203.0.113.053"} << 0;
    // Multicast, the "this network" address and host names stay in the file too. The session
    // leaves them out and names them.
    QTest::newRow("multicast") << "224.0.0.251"
                               << ""
                               << "224.0.0.251"
                               << "" << QStringList{} << QStringList{"dns=224.0.0.251"} << 0;
    QTest::newRow("this network") << "0.0.0.0"
                                  << ""
                                  << "0.0.0.0"
                                  << "" << QStringList{} << QStringList{"dns=0.0.0.0"} << 0;
    QTest::newRow("host name") << "dns.example.org"
                               << ""
                               << "dns.example.org"
                               << "" << QStringList{} << QStringList{"dns=dns.example.org"} << 0;
    // The underscore name and the plain address are used. The entry with a blank, the /33 and the
    // address with a zone are all left out, named in one message item in their stored order.
    QTest::newRow("odd routing entries")
        << ""
        << "1.2.3.4 5, _sip._udp.example.org, 10.0.0.0/33,2001:db8::1%eth0, 192.0.2.1"
        << ""
        << ""
        << QStringList{"route _sip._udp.example.org 255.255.255.255 net_gateway",
                       "route 192.0.2.1 255.255.255.255 net_gateway"}
        << QStringList{"routing=1.2.3.4 5, 10.0.0.0/33, 2001:db8::1%eth0"} << 0;
    // When both settings are bad, both are named, DNS first.
    QTest::newRow("both at once") << "256.1.1.1"
                                  << "host name.example.org"
                                  << "256.1.1.1"
                                  << "" << QStringList{}
                                  << QStringList{"dns=256.1.1.1", "routing=host name.example.org"}
                                  << 0;
}

void TestSessionConfig::storedValuesAtConnect()
{
    QFETCH(QString, dns);
    QFETCH(QString, routing);
    QFETCH(QString, dnsInFile);
    QFETCH(QString, dnsUsed);
    QFETCH(QStringList, routeLines);
    QFETCH(QStringList, leftOut);
    QFETCH(int, routingType);
    // The routing type is always written, so rows without routing entries still fix the direction.
    QStringList lines{"protocolType=udp", "routingType=" + QString::number(routingType)};
    if (!dns.isEmpty())
        lines << "DNS%20address=" + dns;
    if (!routing.isEmpty())
        lines << "routingString=\"" + routing + "\"";
    env.writeSettings(lines);
    {
        AppSettings store; // a start of the client
    }
    QCOMPARE(AppSettings::dnsAddress(), dnsInFile);
    QCOMPARE(AppSettings::tunnelDnsServer(), dnsUsed);

    // At connect: one message naming what is left out, never a refused configuration.
    ConnectionManager manager;
    // Records every error so the whole message list can be checked after the connect attempt.
    QSignalSpy errors(&manager, SIGNAL(errorOccurred(QVariant)));
    manager.connectToServer(SessionConfigEnv::server(kServerName, "DE"), QString());
    QStringList named;
    bool configurationMessage = false;
    // Gathers a "setting=value" pair for each item of a "settings left out" message. Any error
    // whose first argument reads as the string "openvpn config" counts as a refused configuration.
    for (const QList<QVariant> &error : qAsConst(errors)) {
        const QVariantMap detail = error.first().toMap();
        if (detail.value("key") == QLatin1String("settings left out")) {
            for (const QVariant &item : detail.value("items").toList())
                named << item.toMap().value("setting").toString() + '=' +
                             item.toMap().value("value").toString();
        }
        configurationMessage |= error.first().toString() == QLatin1String("openvpn config");
    }
    // A list comparison, so both the order and the count of named settings matter.
    QCOMPARE(named, leftOut);
    QVERIFY(!configurationMessage);

    // The session configuration: what can be used is in it, the rest is not.
    QVERIFY(manager.writeSessionConfig(SessionConfigEnv::server(kServerName, "DE"), "udp"));
    QVERIFY(manager.appendRoutes());
    const QByteArray written = SessionConfigEnv::readFile(manager.sessionConfigPath());
    for (const QString &line : routeLines)
        QVERIFY2(written.contains('\n' + line.toLatin1() + '\n'), written.constData());
    // "\nroute" also matches route-ipv6 lines. Equal counts therefore mean no route line exists
    // beyond the expected ones.
    QCOMPARE(written.count("\nroute"), routeLines.size());
    // The setting reaches the resolver as the last argument of the route-up command.
    const QStringList arguments = manager.openVpnArguments(QStringLiteral("currentConfig.ovpn"));
    // If --route-up were missing, indexOf gives -1 and value(0) returns the first argument. That
    // fails the marker check instead of crashing.
    const QString routeUp = arguments.value(arguments.indexOf(QStringLiteral("--route-up")) + 1);
    // The marker path is quoted in the command, so the text after it is either nothing or the
    // quoted DNS server.
    const QString marker = QLatin1Char('\'') + manager.connectingMarkerPath() + QLatin1Char('\'');
    QVERIFY2(routeUp.contains(marker), qPrintable(routeUp));
    if (dnsUsed.isEmpty()) {
        QCOMPARE(routeUp.section(marker, 1), QString());
        // With no usable DNS setting, the session falls back to 10.8.0.1.
        QVERIFY(written.contains("\ndhcp-option DNS 10.8.0.1\n"));
    } else {
        QCOMPARE(routeUp.section(marker, 1), " '" + dnsUsed + '\'');
        QVERIFY(written.contains("\ndhcp-option DNS " + dnsUsed.toLatin1() + '\n'));
    }
    // A value left out must not appear anywhere in the file, not even in a comment.
    if (!dns.isEmpty() && dnsUsed.isEmpty())
        QVERIFY(!written.contains(dns.toLatin1()));
}

void TestSessionConfig::routes()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, golden);
    env.writeSettings(settings);
    // The base is written by one manager and the routes are appended by a second one. The appended
    // part must therefore come from the file and the settings, not from state held in the first
    // manager.
    const QByteArray base = writeBase();
    QVERIFY(!base.isEmpty());
    ConnectionManager manager;
    QVERIFY(manager.appendRoutes());
    const QByteArray all = SessionConfigEnv::readFile(manager.sessionConfigPath());
    QVERIFY(all.startsWith(base));
    // Only the tail after the unchanged base is compared with the golden routes.
    QCOMPARE(all.mid(base.size()), SessionConfigEnv::readFile(SessionConfigEnv::dataPath(golden)));
}

void TestSessionConfig::startProxy()
{
    if (proxyProcess.state() == QProcess::Running)
        return;
    // The proxy script is found through the source folder named by the environment variable.
    proxyProcess.start("/usr/bin/python3", {qEnvironmentVariable("TARNWICK_SOURCE_DIR") +
                                            "/tests/fixtures/proxy_standin.py"});
    QVERIFY(proxyProcess.waitForStarted(10000));
    // Polls with the event loop running for up to ten seconds until the proxy has printed its port
    // line.
    QTRY_VERIFY_WITH_TIMEOUT(proxyProcess.canReadLine(), 10000);
    proxyPort = QString::fromLatin1(proxyProcess.readLine().trimmed());
    // toInt gives 0 for text that is not a number, so a missing or garbled port fails here.
    QVERIFY(proxyPort.toInt() > 0);
}

QByteArray TestSessionConfig::expectedProxyPart(const QString &golden) const
{
    QByteArray expected = SessionConfigEnv::readFile(SessionConfigEnv::dataPath(golden));
    // The golden files hold placeholders because the port and the certificate path change from run
    // to run.
    expected.replace("@PORT@", proxyPort.toLatin1());
    expected.replace("@CERTS@", QFile::encodeName(env.certDir()));
    return expected;
}

// A file outside the certificate folder that links planted by an archive point at.
bool TestSessionConfig::writeOutsideTarget(const QString &path)
{
    // Removes any earlier file so each row starts from exactly the ten bytes written below.
    QFile::remove(path);
    QFile target(path);
    // Ten is the length of "untouched\n". A short write counts as failure.
    return target.open(QIODevice::WriteOnly) && target.write("untouched\n") == 10;
}

void TestSessionConfig::proxy_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("golden");
    QTest::addColumn<QByteArray>("credentials");

    // A login with no stored password gives a file of the login line followed by an empty line.
    QTest::newRow("HTTP with login and empty password")
        << QStringList{"proxyType=HTTP", "proxyLogin=walker"} << "proxy-http-login.txt"
        << QByteArray("walker\n\n");
    // Without a login, no credentials file may be written.
    QTest::newRow("HTTP without credentials")
        << QStringList{"proxyType=HTTP"} << "proxy-http.txt" << QByteArray();
    QTest::newRow("SOCKS5 without credentials")
        << QStringList{"proxyType=Socks5"} << "proxy-socks5.txt" << QByteArray();
    QTest::newRow("SOCKS5 with login") << QStringList{"proxyType=Socks5", "proxyLogin=walker"}
                                       << "proxy-socks5-login.txt" << QByteArray("walker\n\n");
}

void TestSessionConfig::proxy()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, golden);
    QFETCH(QByteArray, credentials);
    startProxy();
    settings << "proxyEnabled=true"
             << "proxyHost=127.0.0.1"
             << "proxyPort=" + proxyPort << "proxyCheckSite=http://127.0.0.1:9/";
    env.writeSettings(settings);
    const QByteArray base = writeBase("tcp");
    QVERIFY(!base.isEmpty());

    ConnectionManager manager;
    QVERIFY(manager.appendProxyConfig());
    const QByteArray all = SessionConfigEnv::readFile(manager.sessionConfigPath());
    QVERIFY(all.startsWith(base));
    const QByteArray expected = expectedProxyPart(golden);
    QCOMPARE(all.mid(base.size()), expected);

    if (credentials.isEmpty()) {
        // A credentials file must not exist when there is nothing to put in it.
        QVERIFY(!QFile::exists(manager.proxyCredentialsPath()));
    } else {
        QCOMPARE(SessionConfigEnv::readFile(manager.proxyCredentialsPath()), credentials);
        QCOMPARE(SessionConfigEnv::fileMode(manager.proxyCredentialsPath()), 0600);
    }
}

void TestSessionConfig::proxyThatDoesNotAnswerIsLeftOut()
{
    // Listening on a free port and then closing it yields a local port where nothing answers.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString port = QString::number(closed.serverPort());
    closed.close();
    env.writeSettings({"proxyEnabled=true", "proxyType=HTTP", "proxyHost=127.0.0.1",
                       "proxyPort=" + port, "proxyLogin=walker",
                       "proxyCheckSite=http://127.0.0.1:9/"});
    const QByteArray base = writeBase("tcp");
    ConnectionManager manager;
    // The append still succeeds: the session goes ahead with the file unchanged and no credentials
    // file, even though a login is set.
    QVERIFY(manager.appendProxyConfig());
    QCOMPARE(SessionConfigEnv::readFile(manager.sessionConfigPath()), base);
    QVERIFY(!QFile::exists(manager.proxyCredentialsPath()));
}

void TestSessionConfig::proxyWithPassword_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("golden");
    QTest::newRow("HTTP, login and password") << "HTTP"
                                              << "walker"
                                              << "proxy-http-login.txt";
    // Uses the same golden section as the row with a login; the credentials file then starts with
    // an empty login line.
    QTest::newRow("HTTP, password only") << "HTTP"
                                         << ""
                                         << "proxy-http-login.txt";
    QTest::newRow("SOCKS5, login and password") << "Socks5"
                                                << "walker"
                                                << "proxy-socks5-login.txt";
}

// The proxy password lives in the secret store: this runs only inside a session with one
// (ctest runs it as tst_sessionconfig_secretstore).
void TestSessionConfig::proxyWithPassword()
{
    QFETCH(QString, type);
    QFETCH(QString, login);
    QFETCH(QString, golden);
    // Blanks, both quote kinds, shell substitution syntax and a non-ASCII letter must all reach
    // the file byte for byte as UTF-8.
    const QString password = QStringLiteral("p \"w\" 'd' $(x) \u00f6");
    if (!SecretStore::store(QStringLiteral("proxyPassword"), password))
        QSKIP("no secret store in this session");
    // Read as a start reads the kept credentials.
    KeptCredentials::instance()->load();
    QTRY_VERIFY(KeptCredentials::instance()->isSettled());
    startProxy();
    env.writeSettings({"proxyEnabled=true", "proxyType=" + type, "proxyHost=127.0.0.1",
                       "proxyPort=" + proxyPort, "proxyLogin=" + login,
                       "proxyCheckSite=http://127.0.0.1:9/"});
    const QByteArray base = writeBase("tcp");
    QVERIFY(!base.isEmpty());
    ConnectionManager manager;
    QVERIFY(manager.appendProxyConfig());
    // Removing the secret before the comparisons means a failing comparison below does not leave
    // the password in the store.
    QVERIFY(SecretStore::remove(QStringLiteral("proxyPassword")));

    const QByteArray expected = expectedProxyPart(golden);
    QCOMPARE(SessionConfigEnv::readFile(manager.sessionConfigPath()).mid(base.size()), expected);
    QCOMPARE(SessionConfigEnv::readFile(manager.proxyCredentialsPath()),
             login.toUtf8() + '\n' + password.toUtf8() + '\n');
    QCOMPARE(SessionConfigEnv::fileMode(manager.proxyCredentialsPath()), 0600);
}

void TestSessionConfig::injection_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("step");

    // The quoted settings value holds an escaped line end, which the settings file turns into a
    // real one. If accepted, it would put a second directive line into the configuration.
    QTest::newRow("protocol with a directive")
        << QStringList{"protocolType=\"udp\\nup /bin/sh\""} << "write";
    QTest::newRow("protocol unknown") << QStringList{"protocolType=quic"} << "write";
    // A stored value no session can use is left out; the session goes ahead without it.
    QTest::newRow("DNS with a directive")
        << QStringList{"DNS%20address=\"203.0.113.53\\nup /bin/sh\""} << "write-leaves-out";
    QTest::newRow("DNS not in address text form")
        << QStringList{"DNS%20address=203.0.113.053"} << "write-leaves-out";
    QTest::newRow("DNS host name")
        << QStringList{"DNS%20address=dns.example.org"} << "write-leaves-out";
    // The settings store reads a key of the wrong form as its default; either way no line of
    // the key may reach the configuration.
    QTest::newRow("key with a directive")
        << QStringList{"veilmorphEnabled=true", QStringLiteral("obfuscationKey=\"") +
                                                    QString::fromLatin1(kKey).left(120) +
                                                    "\\nup /bin/sh\""}
        << "write-or-default-key";
    QTest::newRow("key too short")
        << QStringList{"veilmorphEnabled=true",
                       QStringLiteral("obfuscationKey=") + QString::fromLatin1(kKey).left(127)}
        << "write-or-default-key";
    QTest::newRow("key with a line end after 128 characters")
        << QStringList{"veilmorphEnabled=true", QStringLiteral("obfuscationKey=\"") +
                                                    QString::fromLatin1(kKey).right(128) + "\\n\""}
        << "write-or-default-key";
    // Routing, protocol and proxy values are refused or left out at the step that uses them. The
    // step column chooses which ConnectionManager call runs.
    QTest::newRow("routing entry with a directive")
        << QStringList{"routingString=\"1.2.3.4\\nup /bin/sh\""} << "routes-leave-out";
    QTest::newRow("routing entry with a quote")
        << QStringList{"routingString=\"vpn\\\"example.org\""} << "routes-leave-out";
    QTest::newRow("routing entry with a blank")
        << QStringList{"routingString=1.2.3.4 5"} << "routes-leave-out";
    QTest::newRow("proxy host with a directive")
        << QStringList{"proxyEnabled=true", "proxyType=HTTP",
                       "proxyHost=\"127.0.0.1 8080\\nup /bin/sh\\n#\"", "proxyPort=8080"}
        << "proxy";
    QTest::newRow("proxy host with a quote")
        << QStringList{"proxyEnabled=true", "proxyType=HTTP", "proxyHost=\"proxy'x\"",
                       "proxyPort=8080"}
        << "proxy";
    QTest::newRow("proxy port out of range")
        << QStringList{"proxyEnabled=true", "proxyType=HTTP", "proxyHost=127.0.0.1",
                       "proxyPort=70000"}
        << "proxy";
    QTest::newRow("proxy port zero")
        << QStringList{"proxyEnabled=true", "proxyType=HTTP", "proxyHost=127.0.0.1", "proxyPort=0"}
        << "proxy";
    QTest::newRow("proxy type with a directive")
        << QStringList{"proxyEnabled=true", "proxyType=\"HTTP\\nup /bin/sh\"",
                       "proxyHost=127.0.0.1", "proxyPort=8080"}
        << "proxy";
    QTest::newRow("proxy login with a line break")
        << QStringList{"proxyEnabled=true", "proxyType=HTTP", "proxyHost=127.0.0.1",
                       "proxyPort=8080", "proxyLogin=\"walker\\nother\""}
        << "proxy";
    // The same rule as the settings window's: a line separator is refused there and here.
    QTest::newRow("proxy login with a line separator")
        << QStringList{"proxyEnabled=true", "proxyType=HTTP", "proxyHost=127.0.0.1",
                       "proxyPort=8080", "proxyLogin=walker\\x2028other"}
        << "proxy";
}

void TestSessionConfig::injection()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, step);
    // Rows without their own protocol get udp, so only the row's bad value can cause a refusal.
    if (!settings.join('\n').contains("protocolType="))
        settings.prepend("protocolType=udp");
    const bool writeStep = step.startsWith(QLatin1String("write"));
    // For append steps, a valid base is written first from clean settings. The row's settings then
    // reach only the step under test.
    if (!writeStep) {
        env.writeSettings({"protocolType=udp"});
        QVERIFY(!writeBase().isEmpty());
    }
    env.writeSettings(settings);
    const QString config = env.certDir() + "/currentConfig.ovpn";

    ConnectionManager manager;
    const ServerInfo server = SessionConfigEnv::server(kServerName, "DE");
    bool ok = true;
    if (writeStep)
        ok = manager.writeSessionConfig(server, manager.chooseProtocol(false));
    else if (step.startsWith(QLatin1String("routes")))
        ok = manager.appendRoutes();
    else
        ok = manager.appendProxyConfig();

    if (step.endsWith(QLatin1String("-leave-out")) || step.endsWith(QLatin1String("-leaves-out"))) {
        // The session goes ahead; nothing of the value reaches the configuration.
        QVERIFY(ok);
        const QByteArray written = SessionConfigEnv::readFile(config);
        QVERIFY(!written.isEmpty());
        // None of these pieces may appear, including the plain address at the start of a rejected
        // DNS value.
        for (const QByteArray &piece :
             {QByteArray("up /bin/sh"), QByteArray("example.org"), QByteArray("1.2.3.4"),
              QByteArray("203.0.113.053"), QByteArray("203.0.113.53")})
            QVERIFY2(!written.contains(piece), written.constData());
        return;
    }
    // When the key is accepted, the file must end with the fallback key line. When refused, the
    // row falls through to the refusal checks below.
    if (step == QLatin1String("write-or-default-key") && ok) {
        const QByteArray written = SessionConfigEnv::readFile(config);
        QVERIFY(written.endsWith(QByteArray("\nobfuscate ") + kKey));
        QVERIFY(!written.contains("up /bin/sh"));
        return;
    }
    QVERIFY(!ok);
    // A refused step leaves no session configuration for OpenVPN to start on.
    QVERIFY(!QFile::exists(config));
    // A refused step must also leave no credentials file behind.
    QVERIFY(!QFile::exists(manager.proxyCredentialsPath()));
}

void TestSessionConfig::archiveDirectivesAreDropped()
{
    // Copied under the name that the "Bad Archive" server looks up.
    QVERIFY(SessionConfigEnv::copyFile(SessionConfigEnv::dataPath("archive-dangerous.ovpn"),
                                       env.certDir() + "/Bad Archive.ovpn"));
    ConnectionManager manager;
    QVERIFY(manager.writeSessionConfig(SessionConfigEnv::server("Bad Archive", "DE"), "udp"));
    const QByteArray written = SessionConfigEnv::readFile(manager.sessionConfigPath());
    QCOMPARE(written, SessionConfigEnv::readFile(
                          SessionConfigEnv::dataPath("golden/archive-dangerous.ovpn")));
    // The written file has exactly as many line ends as the archive file it came from.
    QCOMPARE(written.count('\n'),
             SessionConfigEnv::readFile(SessionConfigEnv::dataPath("archive-dangerous.ovpn"))
                 .count('\n'));
}

void TestSessionConfig::serverFileOutsideCertificateFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("layout");
    // Names with "..", a folder part, a leading dot or nothing at all must be refused before any
    // path is built from them.
    QTest::newRow("name climbs out") << "../outside"
                                     << "";
    QTest::newRow("name climbs twice") << "../../outside"
                                       << "";
    QTest::newRow("name with a folder") << "sub/inner"
                                        << "";
    QTest::newRow("hidden name") << ".hidden"
                                 << "";
    QTest::newRow("empty name") << ""
                                << "";
    // These layouts give a valid name whose file or folder is a link or a folder instead of a
    // plain file.
    QTest::newRow("server file is a link") << kServerName << "file-link";
    QTest::newRow("certificate folder is a link") << kServerName << "folder-link";
    QTest::newRow("server file is a folder") << "Folder"
                                             << "folder";
}

void TestSessionConfig::serverFileOutsideCertificateFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, layout);
    const QString outside = env.root() + "/outside";
    // The outside folder holds a valid server file that a followed link would reach.
    QDir().mkpath(outside);
    QVERIFY(
        SessionConfigEnv::copyFile(SessionConfigEnv::dataPath("server.ovpn"), outside + "/x.ovpn"));
    // Files a climbing name would reach.
    for (const QString &p : {env.archiveDir() + "/outside.ovpn", env.runDir() + "/outside.ovpn",
                             env.certDir() + "/.hidden.ovpn", env.certDir() + "/.ovpn"})
        QVERIFY(SessionConfigEnv::copyFile(SessionConfigEnv::dataPath("server.ovpn"), p));
    // The file behind "sub/inner" exists inside the certificate folder, so refusing that name
    // comes from the folder part alone.
    QDir().mkpath(env.certDir() + "/sub");
    QVERIFY(SessionConfigEnv::copyFile(SessionConfigEnv::dataPath("server.ovpn"),
                                       env.certDir() + "/sub/inner.ovpn"));

    const QString serverFile = env.certDir() + "/" + kServerName + ".ovpn";
    if (layout == QLatin1String("file-link")) {
        QFile::remove(serverFile);
        QVERIFY(QFile::link(outside + "/x.ovpn", serverFile));
    } else if (layout == QLatin1String("folder-link")) {
        // The certificate folder itself becomes a link to the outside folder, which holds a valid
        // file under the server's name.
        QVERIFY(QDir(env.certDir()).removeRecursively());
        QVERIFY(QFile::link(outside, env.certDir()));
        QVERIFY(SessionConfigEnv::copyFile(SessionConfigEnv::dataPath("server.ovpn"),
                                           outside + "/" + kServerName + ".ovpn"));
    } else if (layout == QLatin1String("folder")) {
        // Creates a folder named like the server file.
        QDir().mkpath(env.certDir() + "/Folder.ovpn");
    }

    ConnectionManager manager;
    QVERIFY(!manager.writeSessionConfig(SessionConfigEnv::server(name, "DE"), "udp"));
    QVERIFY(!QFile::exists(manager.sessionConfigPath()));
    // Through the folder link, the session file would land in the outside folder. It must not
    // appear there.
    QVERIFY(!QFile::exists(outside + "/currentConfig.ovpn"));
}

void TestSessionConfig::sessionFilesNotWritable_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("session configuration is a folder") << "write"
                                                       << "config-folder";
    QTest::newRow("routes without a session configuration") << "routes"
                                                            << "config-missing";
    QTest::newRow("routes onto a link") << "routes"
                                        << "config-link";
    QTest::newRow("proxy without a session configuration") << "proxy"
                                                           << "config-missing";
    QTest::newRow("credentials file is a folder") << "proxy"
                                                  << "credentials-folder";
}

// A session configuration that cannot be written fails the connection instead of leaving
// OpenVPN a configuration without the user's settings, or an older one.
void TestSessionConfig::sessionFilesNotWritable()
{
    QFETCH(QString, step);
    QFETCH(QString, obstacle);
    // Needed because the settings enable the proxy, even for steps that never reach the proxy
    // part.
    startProxy();
    env.writeSettings({"protocolType=udp", "routingType=1", "routingString=192.0.2.7",
                       "proxyEnabled=true", "proxyType=HTTP", "proxyHost=127.0.0.1",
                       "proxyPort=" + proxyPort, "proxyLogin=walker",
                       "proxyCheckSite=http://127.0.0.1:9/"});
    const QString config = env.certDir() + "/currentConfig.ovpn";
    const QString outside = env.root() + "/outside-target";
    QVERIFY(writeOutsideTarget(outside));
    // The append steps need a written base before their obstacle is put in place.
    if (step != QLatin1String("write"))
        QVERIFY(!writeBase("tcp").isEmpty());
    if (obstacle == QLatin1String("config-folder")) {
        // A folder with content cannot be replaced by a plain file removal.
        QVERIFY(QDir().mkpath(config + "/inner"));
    } else if (obstacle == QLatin1String("config-missing")) {
        QVERIFY(QFile::remove(config));
    } else if (obstacle == QLatin1String("config-link")) {
        QVERIFY(QFile::remove(config));
        QVERIFY(QFile::link(outside, config));
    } else if (obstacle == QLatin1String("credentials-folder")) {
        // A folder at the credentials path blocks writing the proxy credentials.
        QVERIFY(QDir().mkpath(env.certDir() + "/config.proxy/inner"));
    }

    ConnectionManager manager;
    bool ok = true;
    if (step == QLatin1String("write"))
        ok = manager.writeSessionConfig(SessionConfigEnv::server(kServerName, "DE"), "udp");
    else if (step == QLatin1String("routes"))
        ok = manager.appendRoutes();
    else
        ok = manager.appendProxyConfig();
    QVERIFY(!ok);
    // No obstacle may lead a write through a link into the outside file.
    QCOMPARE(SessionConfigEnv::readFile(outside), QByteArray("untouched\n"));
    // What is left where the session configuration goes is no file OpenVPN could read.
    if (obstacle == QLatin1String("config-folder"))
        QVERIFY(QFileInfo(config).isDir());
    else
        QVERIFY(!QFileInfo(config).exists() && !QFileInfo(config).isSymLink());
    // Where the credentials path is a folder, that folder is expected to remain, so this row skips
    // the check.
    if (obstacle != QLatin1String("credentials-folder"))
        QVERIFY(!QFile::exists(manager.proxyCredentialsPath()));
    // Removes the obstacle folders so they do not carry over into later rows.
    QDir(config).removeRecursively();
    QDir(env.certDir() + "/config.proxy").removeRecursively();
}

// Links planted where the session files go (the archive may hold them) are removed, never
// written through.
void TestSessionConfig::plantedLinksAreReplacedNotFollowed()
{
    startProxy();
    env.writeSettings({"protocolType=tcp", "proxyEnabled=true", "proxyType=HTTP",
                       "proxyHost=127.0.0.1", "proxyPort=" + proxyPort, "proxyLogin=walker",
                       "proxyCheckSite=http://127.0.0.1:9/"});
    const QString outside = env.root() + "/outside-target";
    QVERIFY(writeOutsideTarget(outside));
    const QString config = env.certDir() + "/currentConfig.ovpn";
    const QString credentials = env.certDir() + "/config.proxy";
    // Both session paths start as links to the same outside file.
    QVERIFY(QFile::link(outside, config));
    QVERIFY(QFile::link(outside, credentials));

    ConnectionManager manager;
    QVERIFY(manager.writeSessionConfig(SessionConfigEnv::server(kServerName, "DE"), "tcp"));
    QVERIFY(manager.appendProxyConfig());
    // The outside file keeps its ten bytes, so neither write went through a link.
    QCOMPARE(SessionConfigEnv::readFile(outside), QByteArray("untouched\n"));
    for (const QString &path : {config, credentials}) {
        // Each path must now be a plain file of its own, with owner-only access.
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(SessionConfigEnv::fileMode(path), 0600);
    }
    // Holds the login and an empty password line, written into the new file and not the link
    // target.
    QCOMPARE(SessionConfigEnv::readFile(credentials), QByteArray("walker\n\n"));
}

TARNWICK_TEST_MAIN(TestSessionConfig)
#include "tst_sessionconfig.moc"
