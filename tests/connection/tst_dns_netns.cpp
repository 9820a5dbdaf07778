// Name resolution while connected, for real: the connection manager runs OpenVPN (the bed's
// stand-in for the obfuscating build) through sudo against the bed's UDP server. The client
// namespace's resolver names a resolver on the local subnet that logs every query; a second
// resolver, on the server's side of the tunnel, answers the same name with another address
// (tests/fixtures/dns_resolvers.py). Run by tests/support/netns/bed.py as the test user inside
// the client namespace; every command of the test itself that needs root checks the namespace
// first.

#include "app/resources.h"
#include "base/rundirectory.h"
#include "connection/connectionmanager.h"
#include "dnsprobes.h"
#include "sessionspies.h"
#include "settings/appsettings.h"
#include "system/systemmanager.h"
#include "system/tunneldns.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/testsupport.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

using namespace BedSession;
using namespace DnsProbes;

namespace {

const QString kResolvConf = QStringLiteral("/etc/resolv.conf");

} // namespace

class DnsNetnsTest : public QObject
{
    Q_OBJECT

private:
    QString pwd;
    QTemporaryDir work;
    QByteArray originalResolver;

    static bool waitConnected(Spies &spies)
    {
        QDeadlineTimer deadline(30000);
        while (spies.connected.isEmpty() && spies.disconnected.isEmpty() && !deadline.hasExpired())
            spies.connected.wait(200);
        if (spies.connected.isEmpty())
            qWarning().noquote() << "no tunnel; OpenVPN's log:\n"
                                 << readFile(RunDirectory::filePath("tarnwick_openvpn.log"));
        return !spies.connected.isEmpty();
    }

    static void setDnsSetting(const QString &value)
    {
        QSettings settings;
        settings.setValue(QStringLiteral("DNS address"), value);
        settings.sync();
    }

    // The resolver script as OpenVPN runs it (its route-up) for device dev with the given
    // options, through sudo (env hands OpenVPN's variables over): what a session leaves when
    // the client is killed, or what the script makes of odd values.
    bool runRouteUpScript(const QString &dev, const QStringList &options,
                          const QString &path = QString(), const QString &setting = QString())
    {
        QStringList environment{QStringLiteral("dev=") + dev};
        if (!path.isEmpty())
            environment << QStringLiteral("PATH=") + path;
        for (int i = 0; i < options.size(); ++i)
            environment << QStringLiteral("foreign_option_%1=%2").arg(i + 1).arg(options.at(i));
        QStringList arguments{QStringLiteral("route-up"), work.filePath(QStringLiteral("marker"))};
        if (!setting.isNull())
            arguments << setting;
        return runScript(environment, arguments);
    }

    // The resolver script as the client's PPP ip-up hook runs it for a link on dev: pppd's
    // environment (USEPEERDNS, and DNS1/DNS2 as the peer gave them, in peerDns as NAME=VALUE)
    // and the "DNS address" setting as the hook hands it over.
    bool runPppUpScript(const QString &dev, const QStringList &peerDns, const QString &setting)
    {
        return runScript(
            QStringList{QStringLiteral("PPP_IFACE=") + dev, QStringLiteral("USEPEERDNS=1")} +
                peerDns,
            {QStringLiteral("ppp-up"), setting});
    }

    // The resolver script, written afresh, run as root by env with the variables `environment`
    // (NAME=VALUE) and `arguments`; what it says on its error output is shown.
    bool runScript(const QStringList &environment, const QStringList &arguments)
    {
        if (!TunnelDns::writeScript())
            return false;
        const QStringList args = environment +
                                 QStringList{QStringLiteral("/bin/bash"), TunnelDns::scriptPath()} +
                                 arguments;
        const PrivilegedCommand::Result r =
            NetnsDriver::asRoot(pwd, QStringLiteral("/usr/bin/env"), args);
        if (!r.standardError.isEmpty())
            qInfo().noquote() << "the script says:" << r.standardError.trimmed();
        return r.succeeded();
    }

    static QByteArrayList nameservers()
    {
        QByteArrayList servers;
        for (const QByteArray &line : readFile(kResolvConf).split('\n')) {
            if (line.startsWith("nameserver"))
                servers << line;
        }
        return servers;
    }

private slots:
    void initTestCase()
    {
        NETNS_DRIVER_START(pwd);
        initTarnwickResources();
        QVERIFY(work.isValid());
        QString why;
        QVERIFY2(RunDirectory::ensure(&why), qPrintable(why));
        originalResolver = readFile(kResolvConf);
        QVERIFY(originalResolver.contains("nameserver " + env("TARNWICK_DNS_LOCAL").toLatin1()));
        // Without a session the local resolver answers.
        QCOMPARE(lookUp(name()), env("TARNWICK_DNS_LOCAL_ANSWER"));
    }

    void init()
    {
        resetSettings(QStringLiteral("none"), QStringLiteral("udp"));
        QVERIFY(NetnsBed::insideClientNamespace());
        QVERIFY(SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0));
        QCOMPARE(readFile(kResolvConf), originalResolver);
    }

    void cleanup()
    {
        killOpenVpnProcesses();
        // Whatever a failed row left: the next row starts from the namespace's own resolver.
        NetnsDriver::putResolverBack(pwd, originalResolver);
        QVERIFY2(!QFile::exists(NetnsBed::canaryPath()), "the password was run by a shell");
    }

    void cleanupTestCase() { NetnsDriver::checkNoSecretLogged({pwd}); }

    // While connected the name resolves through the tunnel, from the DNS setting or else the
    // configuration's server, and the local resolver hears nothing; however the session ends,
    // the earlier resolver file is back byte for byte and the local resolver answers again.
    // A script of the archive's own beside the configuration never runs.
    void resolvesThroughTunnel_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("configDns");
        QTest::addColumn<QString>("end");
        const QByteArray tunnel = "dhcp-option DNS " + env("TARNWICK_DNS_TUNNEL").toLatin1();
        // An address that answers nothing: only the setting makes the name resolve.
        const QByteArray elsewhere = "dhcp-option DNS 203.0.113.99";
        QTest::newRow("configuration's server, disable") << "" << tunnel << "disable";
        QTest::newRow("configuration's server, OpenVPN killed") << "" << tunnel << "killed";
        QTest::newRow("setting over the configuration's, disable")
            << env("TARNWICK_DNS_TUNNEL") << elsewhere << "disable";
        QTest::newRow("setting over the configuration's, quit")
            << env("TARNWICK_DNS_TUNNEL") << elsewhere << "quit";
        QTest::newRow("setting, configuration without DNS, OpenVPN killed")
            << env("TARNWICK_DNS_TUNNEL") << QByteArray() << "killed";
    }

    void resolvesThroughTunnel()
    {
        QFETCH(QString, setting);
        QFETCH(QByteArray, configDns);
        QFETCH(QString, end);
        setDnsSetting(setting);
        const QString canary = work.filePath(QStringLiteral("archive-script-ran"));
        QVERIFY(writeServerConfig(QStringLiteral("Bed Server"),
                                  configDns.isEmpty() ? QByteArray() : configDns + "\r\n"));
        // The archive's own script by the client's name, in OpenVPN's working directory.
        QVERIFY(writeFile(certFolder() + QStringLiteral("/tarnwick_dns"),
                          "#!/bin/sh\ntouch '" + QFile::encodeName(canary) + "'\n"));

        auto manager = std::make_unique<ConnectionManager>();
        Spies spies(manager.get());
        QByteArray atConnected;
        connect(manager.get(), &ConnectionManager::connected, this,
                [&atConnected] { atConnected = readFile(kResolvConf); });
        manager->connectToServer(server(), pwd);
        QVERIFY(waitConnected(spies));
        // In force before connected() is reported.
        QVERIFY2(
            atConnected.contains("\nnameserver " + env("TARNWICK_DNS_TUNNEL").toLatin1() + '\n'),
            atConnected.constData());
        QVERIFY2(!atConnected.contains(env("TARNWICK_DNS_LOCAL").toLatin1()),
                 atConnected.constData());
        QVERIFY(TunnelDns::savedStatePresent());
        QCOMPARE(rootOwnedFiles(), QStringList());

        const int heardBefore = localQueries().size();
        QCOMPARE(lookUp(name()), env("TARNWICK_DNS_TUNNEL_ANSWER"));
        QCOMPARE(localQueries().mid(heardBefore), QByteArrayList());

        if (end == QLatin1String("killed")) {
            const qint64 pid = onlyOpenVpn();
            QVERIFY(pid > 0);
            QVERIFY(asRoot(QStringLiteral("/bin/kill"),
                           {QStringLiteral("-KILL"), QString::number(pid)}));
            QTRY_COMPARE_WITH_TIMEOUT(spies.disconnected.count(), 1, 15000);
        } else {
            // Quit, like Disable, ends the session through closeConnection; the manager then goes.
            manager->closeConnection();
            // The stop goes on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager->busy(), 30000);
            QCOMPARE(spies.disconnected.count(), 1);
            if (end == QLatin1String("quit"))
                manager.reset();
        }
        QCOMPARE(readFile(kResolvConf), originalResolver);
        QVERIFY(!TunnelDns::savedStatePresent());
        QCOMPARE(lookUp(name()), env("TARNWICK_DNS_LOCAL_ANSWER"));
        QVERIFY(!QFile::exists(canary));
    }

    // Kill switch on: while connected a query sent straight to the local resolver, over UDP or
    // TCP, goes nowhere; names resolve through the tunnel. After Disable lookups work as before.
    void killSwitchKeepsDnsInTunnel_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("start") << "start";
        QTest::newRow("connect") << "connect";
    }

    void killSwitchKeepsDnsInTunnel()
    {
        QFETCH(QString, mode);
        resetSettings(mode, QStringLiteral("udp"));
        QVERIFY(
            writeServerConfig(QStringLiteral("Bed Server"),
                              "dhcp-option DNS " + env("TARNWICK_DNS_TUNNEL").toLatin1() + "\r\n"));
        if (mode == QLatin1String("start")) // what the controller does after the server list
            QVERIFY(SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0));
        const QString local = env("TARNWICK_DNS_LOCAL");
        // The base rules let DNS through without a session.
        if (mode == QLatin1String("start")) {
            QVERIFY(answersOverUdp(local));
            QCOMPARE(lookUp(name()), env("TARNWICK_DNS_LOCAL_ANSWER"));
        }

        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(), pwd);
        QVERIFY(waitConnected(spies));
        const int heardBefore = localQueries().size();
        QVERIFY(!answersOverUdp(local));
        QVERIFY(!answersOverTcp(local));
        QCOMPARE(localQueries().mid(heardBefore), QByteArrayList());
        QCOMPARE(lookUp(name()), env("TARNWICK_DNS_TUNNEL_ANSWER"));
        // The resolver inside the tunnel is reached over TCP too.
        QVERIFY(answersOverTcp(env("TARNWICK_DNS_TUNNEL")));

        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QCOMPARE(spies.disconnected.count(), 1);
        QCOMPARE(readFile(kResolvConf), originalResolver);
        QVERIFY(answersOverUdp(local));
        QVERIFY(answersOverTcp(local));
        QCOMPARE(lookUp(name()), env("TARNWICK_DNS_LOCAL_ANSWER"));
        QVERIFY(localQueries().size() > heardBefore);
    }

    // The client was killed while connected: the resolver state stays changed and saved. The
    // next start (with the password) or the next connection puts the earlier state back, and a
    // new session saves that state, not the one the dead session left.
    void staleStateRestored_data()
    {
        QTest::addColumn<bool>("byConnect");
        QTest::newRow("at start") << false;
        QTest::newRow("by the next connection") << true;
    }

    void staleStateRestored()
    {
        QFETCH(bool, byConnect);
        QVERIFY(
            writeServerConfig(QStringLiteral("Bed Server"),
                              "dhcp-option DNS " + env("TARNWICK_DNS_TUNNEL").toLatin1() + "\r\n"));
        QVERIFY(runRouteUpScript(QStringLiteral("tap0"), {QStringLiteral("dhcp-option DNS ") +
                                                          env("TARNWICK_DNS_TUNNEL")}));
        QVERIFY(readFile(kResolvConf) != originalResolver);
        QVERIFY(TunnelDns::savedStatePresent());

        ConnectionManager manager;
        Spies spies(&manager);
        if (byConnect) {
            manager.connectToServer(server(), pwd);
            QVERIFY(waitConnected(spies));
            QCOMPARE(lookUp(name()), env("TARNWICK_DNS_TUNNEL_ANSWER"));
            manager.closeConnection();
            // The stop goes on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        } else {
            QCOMPARE(restoreLeftState(manager, pwd), QStringLiteral("back"));
        }
        QCOMPARE(readFile(kResolvConf), originalResolver);
        QVERIFY(!TunnelDns::savedStatePresent());
        QCOMPARE(lookUp(name()), env("TARNWICK_DNS_LOCAL_ANSWER"));
    }

    // A restore that fails (the saved copy replaced by a link, which the script refuses to
    // follow, or sudo refusing the password) is told to the user with "dns restore", after the
    // session's own signals; the saved state stays, and the next try puts it back byte for byte.
    void failedRestoreReported_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("how");
        QTest::newRow("at start, the saved copy a link") << "start"
                                                         << "link";
        QTest::newRow("at start, the password refused") << "start"
                                                        << "password";
        QTest::newRow("at the session's end, the saved copy a link") << "end"
                                                                     << "link";
    }

    void failedRestoreReported()
    {
        QFETCH(QString, when);
        QFETCH(QString, how);
        const QByteArray tunnelDns = "dhcp-option DNS " + env("TARNWICK_DNS_TUNNEL").toLatin1();
        QVERIFY(writeServerConfig(QStringLiteral("Bed Server"), tunnelDns + "\r\n"));
        ConnectionManager manager;
        Spies spies(&manager);
        QStringList events;
        connect(&manager, &ConnectionManager::disconnected, this,
                [&events] { events << QStringLiteral("disconnected"); });
        connect(&manager, QOverload<QVariant>::of(&ConnectionManager::errorOccurred), this,
                [&events](const QVariant &key) { events << "error " + key.toString(); });
        if (when == QLatin1String("end")) {
            manager.connectToServer(server(), pwd);
            QVERIFY(waitConnected(spies));
        } else {
            QVERIFY(runRouteUpScript(QStringLiteral("tap0"), {QString::fromLatin1(tunnelDns)}));
        }
        QVERIFY(TunnelDns::savedStatePresent());
        const QByteArray changed = readFile(kResolvConf);
        QVERIFY(changed != originalResolver);

        // The saved copy belongs to the user, like everything in the run directory.
        const QString saved = RunDirectory::filePath(QStringLiteral("tarnwick_dns.resolv"));
        const QByteArray savedBytes = readFile(saved);
        QCOMPARE(savedBytes, originalResolver);
        if (how == QLatin1String("link")) {
            const QString decoy = work.filePath(QStringLiteral("decoy"));
            QVERIFY(writeFile(decoy, "nameserver 203.0.113.66\n"));
            QVERIFY(QFile::remove(saved));
            QVERIFY(QFile::link(decoy, saved));
        }

        if (when == QLatin1String("end")) {
            manager.closeConnection();
            // The stop goes on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
            QCOMPARE(events, (QStringList{"disconnected", "error dns restore"}));
        } else {
            QCOMPARE(restoreLeftState(manager, how == QLatin1String("password")
                                                   ? QStringLiteral("not the password")
                                                   : pwd),
                     QStringLiteral("kept"));
            QCOMPARE(events, QStringList{"error dns restore"});
        }
        QVERIFY(TunnelDns::savedStatePresent());
        QCOMPARE(readFile(kResolvConf), changed);

        // Kept for the next try, which puts the earlier state back.
        if (how == QLatin1String("link")) {
            QVERIFY(QFile::remove(saved));
            QVERIFY(writeFile(saved, savedBytes));
        }
        events.clear();
        QCOMPARE(restoreLeftState(manager, pwd), QStringLiteral("back"));
        QCOMPARE(events, QStringList());
        QCOMPARE(readFile(kResolvConf), originalResolver);
        QVERIFY(!TunnelDns::savedStatePresent());
    }

    // The script takes only plain unicast IPv4 addresses from OpenVPN's "dhcp-option DNS"
    // options, from pppd's DNS1/DNS2 and from the setting the PPP hook hands over, and a plain
    // device name: with anything else the resolver stays as it is and nothing is saved; for
    // OpenVPN the marker is touched all the same (the session goes on).
    void scriptRefusesOddValues_data()
    {
        QTest::addColumn<QString>("dev");
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("ppp");
        QTest::addColumn<QString>("setting");
        const QString ok = QStringLiteral("dhcp-option DNS 198.18.0.1");
        QTest::newRow("a word after the address") << "tap0" << ok + " extra" << false << QString();
        QTest::newRow("a command after the address")
            << "tap0" << ok + ";touch @C@" << false << QString();
        QTest::newRow("a line end and a second server")
            << "tap0" << ok + "\nnameserver 203.0.113.66" << false << QString();
        QTest::newRow("command substitution")
            << "tap0"
            << "dhcp-option DNS $(touch @C@)" << false << QString();
        QTest::newRow("leading zero") << "tap0"
                                      << "dhcp-option DNS 010.8.0.1" << false << QString();
        QTest::newRow("octet above 255") << "tap0"
                                         << "dhcp-option DNS 256.1.1.1" << false << QString();
        QTest::newRow("three octets") << "tap0"
                                      << "dhcp-option DNS 10.8.1" << false << QString();
        QTest::newRow("IPv6 address") << "tap0"
                                      << "dhcp-option DNS 2001:db8::1" << false << QString();
        QTest::newRow("DNS6 option") << "tap0"
                                     << "dhcp-option DNS6 2001:db8::1" << false << QString();
        QTest::newRow("loop-back") << "tap0"
                                   << "dhcp-option DNS 127.0.0.1" << false << QString();
        QTest::newRow("unspecified") << "tap0"
                                     << "dhcp-option DNS 0.0.0.0" << false << QString();
        QTest::newRow("multicast") << "tap0"
                                   << "dhcp-option DNS 224.0.0.251" << false << QString();
        QTest::newRow("two blanks") << "tap0"
                                    << "dhcp-option  DNS 198.18.0.1" << false << QString();
        QTest::newRow("empty address") << "tap0"
                                       << "dhcp-option DNS " << false << QString();
        QTest::newRow("domain option") << "tap0"
                                       << "dhcp-option DOMAIN example.org" << false << QString();
        QTest::newRow("device with a path") << "../tap0" << ok << false << QString();
        QTest::newRow("device with a blank") << "tap0 x" << ok << false << QString();
        QTest::newRow("no device") << "" << ok << false << QString();
        // The PPP hook's entry: pppd's DNS1 (DNS2 unset), or the setting with no peer DNS.
        const struct
        {
            const char *row, *dev, *dns1, *setting;
        } pppRows[] = {
            {"ppp: a command after the peer's address", "ppp0", "198.51.100.1;touch @C@", ""},
            {"ppp: command substitution", "ppp0", "$(touch @C@)", ""},
            {"ppp: a line end and a second server", "ppp0", "198.51.100.1\nnameserver 203.0.113.66",
             ""},
            {"ppp: a word after the address", "ppp0", "198.51.100.1 extra", ""},
            {"ppp: leading zero", "ppp0", "010.8.0.1", ""},
            {"ppp: IPv6 address", "ppp0", "2001:db8::1", ""},
            {"ppp: loop-back", "ppp0", "127.0.0.1", ""},
            {"ppp: multicast", "ppp0", "239.1.2.3", ""},
            {"ppp: empty", "ppp0", "", ""},
            {"ppp: setting with a command, no peer DNS", "ppp0", nullptr, "198.51.100.1;touch @C@"},
            {"ppp: setting with a line end, no peer DNS", "ppp0", nullptr,
             "198.51.100.1\nnameserver 203.0.113.66"},
            {"ppp: setting, three octets, no peer DNS", "ppp0", nullptr, "198.51.100"},
            {"ppp: device with a path", "../ppp0", "198.51.100.1", ""},
            {"ppp: device with a command", "ppp0;touch @C@", "198.51.100.1", ""},
            {"ppp: no device", "", "198.51.100.1", ""},
        };
        for (const auto &r : pppRows)
            QTest::newRow(r.row) << r.dev << (r.dns1 ? QString::fromUtf8(r.dns1) : QString())
                                 << true << r.setting;
    }

    void scriptRefusesOddValues()
    {
        QFETCH(QString, dev);
        QFETCH(QString, option);
        QFETCH(bool, ppp);
        QFETCH(QString, setting);
        const QString canary = work.filePath(QStringLiteral("odd-value-ran"));
        option.replace(QStringLiteral("@C@"), canary);
        dev.replace(QStringLiteral("@C@"), canary);
        setting.replace(QStringLiteral("@C@"), canary);
        if (ppp) {
            QVERIFY(runPppUpScript(dev,
                                   option.isNull() ? QStringList()
                                                   : QStringList{QStringLiteral("DNS1=") + option},
                                   setting));
            QCOMPARE(readFile(kResolvConf), originalResolver);
            QVERIFY(!TunnelDns::savedStatePresent());
            QVERIFY(!QFile::exists(canary));
            return;
        }
        const QString marker = work.filePath(QStringLiteral("marker"));
        QFile markerFile(marker);
        QVERIFY(markerFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(markerFile.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                       QFileDevice::FileModificationTime));
        markerFile.close();
        QVERIFY(runRouteUpScript(dev, {option}));
        QCOMPARE(readFile(kResolvConf), originalResolver);
        QVERIFY(!TunnelDns::savedStatePresent());
        QVERIFY(!QFile::exists(canary));
        QVERIFY(QFileInfo(marker).lastModified() > QDateTime::currentDateTime().addSecs(-600));
    }

    // The control: a good value among odd ones is taken, alone; the setting, when usable (a
    // loop-back address too: a resolver on this machine), wins over the tunnel's or the peer's
    // servers, and an odd setting leaves those in force.
    void scriptTakesGoodValueAmongOdd_data()
    {
        QTest::addColumn<bool>("ppp");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArrayList>("servers");
        QTest::newRow("OpenVPN options")
            << false
            << QStringList{"dhcp-option DNS 010.8.0.1", "dhcp-option DNS 198.18.0.1",
                           "dhcp-option DNS 198.18.0.1", "dhcp-option DNS6 ::1"}
            << QString() << QByteArrayList{"nameserver 198.18.0.1"};
        QTest::newRow("OpenVPN: the setting over the tunnel's")
            << false << QStringList{"dhcp-option DNS 198.18.0.1"} << "198.51.100.53"
            << QByteArrayList{"nameserver 198.51.100.53"};
        QTest::newRow("OpenVPN: a loop-back setting")
            << false << QStringList{"dhcp-option DNS 198.18.0.1"} << "127.0.0.1"
            << QByteArrayList{"nameserver 127.0.0.1"};
        QTest::newRow("OpenVPN: an odd setting leaves the tunnel's")
            << false << QStringList{"dhcp-option DNS 198.18.0.1"} << "198.51.100.53;x"
            << QByteArrayList{"nameserver 198.18.0.1"};
        QTest::newRow("ppp: a loop-back setting over the peer's")
            << true << QStringList{"DNS1=198.51.100.1"} << "127.0.0.53"
            << QByteArrayList{"nameserver 127.0.0.53"};
        QTest::newRow("ppp: the peer's second after an odd first")
            << true << QStringList{"DNS1=010.8.0.1", "DNS2=198.51.100.1"} << QString()
            << QByteArrayList{"nameserver 198.51.100.1"};
        QTest::newRow("ppp: both of the peer's")
            << true << QStringList{"DNS1=198.51.100.1", "DNS2=198.51.100.2"} << QString()
            << QByteArrayList{"nameserver 198.51.100.1", "nameserver 198.51.100.2"};
        QTest::newRow("ppp: the setting over the peer's")
            << true << QStringList{"DNS1=198.51.100.1", "DNS2=198.51.100.2"} << "198.51.100.53"
            << QByteArrayList{"nameserver 198.51.100.53"};
        QTest::newRow("ppp: an odd setting leaves the peer's")
            << true << QStringList{"DNS1=198.51.100.1"} << "198.51.100.53 x"
            << QByteArrayList{"nameserver 198.51.100.1"};
    }

    void scriptTakesGoodValueAmongOdd()
    {
        QFETCH(bool, ppp);
        QFETCH(QStringList, values);
        QFETCH(QString, setting);
        QFETCH(QByteArrayList, servers);
        QVERIFY(ppp ? runPppUpScript(QStringLiteral("ppp0"), values, setting)
                    : runRouteUpScript(QStringLiteral("tap0"), values, QString(), setting));
        QCOMPARE(nameservers(), servers);
        QVERIFY(TunnelDns::restore(pwd));
        QCOMPARE(readFile(kResolvConf), originalResolver);
    }

    // systemd-resolved and resolvconf cannot run here (no systemd; installing resolvconf would
    // take over the machine's own /etc/resolv.conf): stand-ins by their names, first on root's
    // PATH, record their arguments and input. Each is used only when the resolver file shows
    // that it manages it; the file itself then stays as it is.
    void otherResolvers_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("managed");
        QTest::addColumn<QByteArray>("upCalls");
        QTest::addColumn<QByteArray>("restoreCalls");
        QTest::newRow("systemd-resolved")
            << "resolvectl" << QByteArray("nameserver 127.0.0.53\noptions edns0 trust-ad\n")
            << QByteArray("status\ndns lo 198.18.0.1 198.18.1.1\ndomain lo ~.\n"
                          "default-route lo yes\n")
            << QByteArray("revert lo\n");
        QTest::newRow("resolvconf")
            << "resolvconf" << QByteArray("# Generated by resolvconf\nnameserver 192.0.2.1\n")
            << QByteArray("-a lo.tarnwick <nameserver 198.18.0.1\nnameserver 198.18.1.1\n>\n")
            << QByteArray("-d lo.tarnwick <\n>\n");
        // Not managing the file: it is rewritten, and the program is never called.
        QTest::newRow("resolvconf installed, file its own")
            << "resolvconf" << QByteArray("nameserver 192.0.2.1\n") << QByteArray() << QByteArray();
    }

    void otherResolvers()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, managed);
        QFETCH(QByteArray, upCalls);
        QFETCH(QByteArray, restoreCalls);
        const QString bin = work.filePath(QStringLiteral("stand-in-bin"));
        // The stand-in runs under the script's umask: it opens its record for the test.
        const QString calls = bin + QLatin1Char('/') + program + QStringLiteral(".calls");
        QVERIFY(QDir().mkpath(bin));
        QFile::remove(calls);
        QFile::remove(bin + QLatin1Char('/') + program);
        QVERIFY(writeFile(bin + QLatin1Char('/') + program,
                          "#!/bin/sh\ninput=\n[ \"$1\" = -a ] || [ \"$1\" = -d ] && "
                          "input=\"<$(cat)\n>\"\necho \"$*${input:+ $input}\" >>\"$0.calls\"\n"
                          "chmod 644 \"$0.calls\"\n"));
        QVERIFY(QFile::setPermissions(bin + QLatin1Char('/') + program,
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther));
        const QString path = bin + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin");
        QVERIFY(
            asRoot(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" >/etc/resolv.conf"),
                    QStringLiteral("sh"), QString::fromLatin1(managed)}));

        QVERIFY(runRouteUpScript(QStringLiteral("lo"),
                                 {QStringLiteral("dhcp-option DNS 198.18.0.1"),
                                  QStringLiteral("dhcp-option DNS 198.18.1.1")},
                                 path));
        QVERIFY(TunnelDns::savedStatePresent());
        if (upCalls.isEmpty())
            QVERIFY(readFile(kResolvConf).contains("nameserver 198.18.0.1\n"));
        else
            QCOMPARE(readFile(kResolvConf), managed);
        QCOMPARE(readFile(calls), upCalls);

        QFile::remove(calls);
        QVERIFY(asRoot(QStringLiteral("/usr/bin/env"),
                       {QStringLiteral("PATH=") + path, QStringLiteral("/bin/bash"),
                        TunnelDns::scriptPath(), QStringLiteral("restore")}));
        QCOMPARE(readFile(calls), restoreCalls);
        QCOMPARE(readFile(kResolvConf), managed);
        QVERIFY(!TunnelDns::savedStatePresent());
        QVERIFY(
            asRoot(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" >/etc/resolv.conf"),
                    QStringLiteral("sh"), QString::fromLatin1(originalResolver)}));
    }
};

TARNWICK_TEST_MAIN(DnsNetnsTest)
#include "tst_dns_netns.moc"
