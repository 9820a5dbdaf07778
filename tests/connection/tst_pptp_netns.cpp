// PPTP sessions through the connection manager for real: the real pptpsetup writing into the
// bed's private /etc/ppp, the client's hooks run by Debian's real /etc/ppp/ip-up and ip-down,
// real sudo with the test user's password, real routes and iptables in the bed's client
// namespace, the credentials in the launcher's secret store. Only pon and poff are stand-ins
// (tests/fixtures/ppp_standin.py): this kernel has no PPP, so pppd cannot run. Their link goes
// to the PPTP server stand-in of tests/fixtures/pptp_server.py. The stand-in hands the hooks the
// peer's DNS servers as pppd does with "usepeerdns" (DNS1/DNS2 in their environment); with
// tests/fixtures/dns_resolvers.py:pptp a resolver on the local subnet logs every query and one
// at the server's end of the link answers the same name differently. Run by
// tests/support/netns/bed.py as the test user inside the client namespace.

#include "app/resources.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "connection/connectionmanager.h"
#include "dnsprobes.h"
#include "sessionspies.h"
#include "settings/appsettings.h"
#include "system/systemmanager.h"
#include "system/tunneldns.h"
#include "tests/support/loopgap.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/testsupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace BedSession;

namespace {

// The link's events come from other processes: bounded waits, generous under a loaded ctest.
constexpr int kLinkWaitMs = 20000;

// The manager's signals in the order they came: "connected", "disconnected", "error KEY".
struct Events
{
    explicit Events(ConnectionManager *m)
    {
        QObject::connect(m, &ConnectionManager::connected, [this] { list << "connected"; });
        QObject::connect(m, &ConnectionManager::disconnected, [this] { list << "disconnected"; });
        QObject::connect(m, QOverload<QVariant>::of(&ConnectionManager::errorOccurred),
                         [this](const QVariant &key) { list << "error " + key.toString(); });
    }
    int count(const QString &event) const { return list.count(event); }
    QStringList list;
};

QString routes()
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("route")});
    ip.waitForFinished(10000);
    return QString::fromLocal8Bit(ip.readAllStandardOutput());
}

bool linkDown()
{
    return !QFileInfo::exists(QStringLiteral("/sys/class/net/ppp0"));
}

// One line to the PPTP server stand-in's control port; true when it answered.
bool tellServer(const QByteArray &line)
{
    QTcpSocket s;
    s.connectToHost(env("TARNWICK_PPTP_SERVER"), 1723);
    if (!s.waitForConnected(3000))
        return false;
    s.write(line + '\n');
    return s.waitForReadyRead(3000) && s.readAll().contains("done");
}

ServerInfo pptpServer(const QString &address = env("TARNWICK_PPTP_SERVER"))
{
    ServerInfo info;
    info.setId(7);
    info.setNameEn(QStringLiteral("Bed PPTP"));
    info.setNameRu(QStringLiteral("Bed PPTP"));
    info.setCountryCode(QStringLiteral("NL"));
    QHash<QString, ServiceInfo> services;
    if (!address.isEmpty())
        services.insert(QStringLiteral("pptp"), service(QStringLiteral("pptp"), address, 1723));
    info.setServices(services);
    return info;
}

} // namespace

class PptpSessionTest : public QObject
{
    Q_OBJECT

private:
    QString pwd;
    QString server;
    QString bedRoutes;
    QByteArray originalResolver;
    QTemporaryDir work;
    NetnsBed::RecordingSudo recordingSudo;

    bool peerExists() { return asRoot(QStringLiteral("test"), {"-e", "/etc/ppp/peers/tarnwick"}); }

    QByteArray chapSecrets()
    {
        QByteArray out;
        asRoot(QStringLiteral("cat"), {QStringLiteral("/etc/ppp/chap-secrets")}, &out);
        return out;
    }

    static bool waitFor(const Events &events, const QString &event, int count = 1)
    {
        QDeadlineTimer deadline(kLinkWaitMs);
        while (events.count(event) < count && !deadline.hasExpired())
            QTest::qWait(50);
        return events.count(event) >= count;
    }

    // The direct way out, around the tunnel: a host route to a services address through the
    // bed's router. It answers unless the kill switch drops it.
    bool directPartyAnswers() { return tcpReachable(QStringLiteral("203.0.113.2"), 80); }

    // The link's addresses as the outside party sees them: through the tunnel.
    static QString seenThroughTunnel()
    {
        return seenAddress(QString::fromLatin1(NetnsBed::outsideAddress()));
    }

    // The DNS checks need the resolvers of dns_resolvers.py:pptp.
    static bool haveResolvers() { return !env("TARNWICK_DNS_NAME").isEmpty(); }

    void checkLinkUp()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!linkDown(), kLinkWaitMs);
        const QString up = routes();
        QVERIFY2(up.startsWith(QStringLiteral("default dev ppp0 scope link")), qPrintable(up));
        QVERIFY2(!up.contains(QStringLiteral("default via")), qPrintable(up));
        QVERIFY2(up.contains(server + QStringLiteral(" via 192.0.2.1 dev eth0")), qPrintable(up));
        QCOMPARE(seenThroughTunnel(), env("TARNWICK_PPTP_LOCAL"));
    }

private slots:
    void initTestCase()
    {
        NETNS_DRIVER_START(pwd);
        initTarnwickResources();
        QVERIFY(work.isValid());
        server = env("TARNWICK_PPTP_SERVER");
        QVERIFY2(!server.isEmpty(), "run with --fixture pptp_server.py");
        QString why;
        QVERIFY2(RunDirectory::ensure(&why), qPrintable(why));
        bedRoutes = routes();
        QVERIFY(bedRoutes.startsWith(QStringLiteral("default via 192.0.2.1 dev eth0")));
        originalResolver = readFile(QStringLiteral("/etc/resolv.conf"));
    }

    void init()
    {
        resetSettings(QStringLiteral("none"), QStringLiteral("pptp"));
        AppSettings::setCode(env("TARNWICK_PPTP_USER"));
        AppSettings::setPptpPassword(env("TARNWICK_PPTP_PASSWORD"));
        QVERIFY(NetnsBed::insideClientNamespace());
        QVERIFY(SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0));
        // The direct party, routed around the tunnel.
        QVERIFY(asRoot(QStringLiteral("ip"),
                       {"route", "replace", "203.0.113.2/32", "via", "192.0.2.1", "dev", "eth0"}));
        bedRoutes = routes();
    }

    // The bed's routes and tables back after each test: no link, no peer, no host route.
    void cleanup()
    {
        recordingSudo.remove();
        if (!NetnsBed::insideClientNamespace())
            return;
        if (!linkDown()) {
            asRoot(QStringLiteral("poff"), {QStringLiteral("tarnwick")});
            QTRY_VERIFY_WITH_TIMEOUT(linkDown(), kLinkWaitMs);
        }
        tellServer(R"({"silent": false})");
        tellServer("{\"dns\": [\"" + env("TARNWICK_PPTP_REMOTE").toLatin1() + "\"]}");
        // Whatever a failed row left: the next one starts from the namespace's own resolver.
        NetnsDriver::putResolverBack(pwd, originalResolver);
        asRoot(QStringLiteral("pptpsetup"), {"--delete", "tarnwick"});
        asRoot(QStringLiteral("ip"),
               {"route", "replace", "default", "via", "192.0.2.1", "dev", "eth0"});
        asRoot(QStringLiteral("ip"), {"route", "del", server + QStringLiteral("/32")});
        SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
        QCOMPARE(routes(), bedRoutes);
        asRoot(QStringLiteral("ip"), {"route", "del", "203.0.113.2/32"});
        QVERIFY2(!QFile::exists(NetnsBed::canaryPath()), "the password was run by a shell");
    }

    void cleanupTestCase()
    {
        NetnsDriver::checkNoSecretLogged({pwd, env("TARNWICK_PPTP_PASSWORD")});
    }

    // Dial, link up: one connected(), the default route through ppp0, the host route to the
    // server kept, traffic through the tunnel. The server hangs up: routes as before, the host
    // route gone, "pptp connect" then one disconnected(). The user's Disable after that
    // deletes the peer and reports nothing more.
    void linkUpAndHangUp()
    {
        ConnectionManager manager;
        Events events(&manager);
        manager.connectToServer(pptpServer(), pwd);
        QVERIFY2(waitFor(events, "connected"), qPrintable(events.list.join(", ")));
        checkLinkUp();
        QVERIFY(manager.sessionActive());

        QVERIFY(tellServer(R"({"hangup": true})"));
        QVERIFY2(waitFor(events, "disconnected"), qPrintable(events.list.join(", ")));
        QVERIFY(linkDown());
        QCOMPARE(routes(), bedRoutes);
        QTest::qWait(500);
        QCOMPARE(events.list, (QStringList{"connected", "error pptp connect", "disconnected"}));
        QVERIFY(!manager.sessionActive());

        QVERIFY(peerExists());
        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QVERIFY(!peerExists());
        QVERIFY(!chapSecrets().contains("tarnwick"));
        QCOMPARE(events.list.size(), 3);
    }

    // The PPP hooks serve one session: however it ends (the server hanging up, Disable, refused
    // credentials, a dial that cannot start, quit) no tarnwick hook is left in the hook folders
    // (the bed's private /etc/ppp). Hooks an earlier run left go at the next start, unless a
    // link that run dialled may still be up.
    void hooksGoWithTheSession_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("server hangs up") << "hangup";
        QTest::newRow("Disable while up") << "disable";
        QTest::newRow("refused credentials") << "refused";
        QTest::newRow("pon fails") << "pon fails";
        QTest::newRow("quit") << "quit";
        QTest::newRow("left by an earlier run") << "left";
        QTest::newRow("left, that run's link may be up") << "left, dial alive";
    }

    void hooksGoWithTheSession()
    {
        QFETCH(QString, end);
        const auto hooks = [] {
            return QDir(QStringLiteral("/etc/ppp/ip-up.d")).entryList({"tarnwick*"}) +
                   QDir(QStringLiteral("/etc/ppp/ip-down.d")).entryList({"tarnwick*"});
        };
        auto manager = std::make_unique<ConnectionManager>();
        Events events(manager.get());
        if (end.startsWith(QLatin1String("left"))) {
            // What a run that was killed while connected leaves.
            QVERIFY(SystemManager::setupPptp(server, pwd, env("TARNWICK_PPTP_USER"),
                                             env("TARNWICK_PPTP_PASSWORD")) ==
                    SystemManager::PptpSetupResult::Ready);
            QVERIFY(!hooks().isEmpty());
            QProcess dialler;
            if (end.endsWith(QLatin1String("alive"))) {
                dialler.start(QStringLiteral("/bin/sh"),
                              {"-c", "sleep 60; :", "pppd", "call", "tarnwick", "ipparam",
                               SystemManager::pptpDialIpparam()});
                QVERIFY(dialler.waitForStarted(5000));
            }
            // What the controller runs at start.
            QCOMPARE(restoreLeftState(*manager, pwd), QStringLiteral("back"));
            QCOMPARE(hooks().isEmpty(), !end.endsWith(QLatin1String("alive")));
            dialler.kill();
            dialler.waitForFinished(5000);
            // Once that link cannot be up any more, they go as well.
            QCOMPARE(restoreLeftState(*manager, pwd), QStringLiteral("back"));
            QCOMPARE(hooks(), QStringList());
            return;
        }
        if (end == QLatin1String("refused"))
            AppSettings::setPptpPassword(QStringLiteral("Wrong7password"));
        if (end == QLatin1String("pon fails"))
            QVERIFY(asRoot(QStringLiteral("mv"), {"/etc/ppp/.standin", "/etc/ppp/.standin.away"}));
        auto mend = qScopeGuard([&] {
            if (end == QLatin1String("pon fails"))
                asRoot(QStringLiteral("mv"), {"/etc/ppp/.standin.away", "/etc/ppp/.standin"});
        });
        manager->connectToServer(pptpServer(), pwd);
        if (end == QLatin1String("hangup") || end == QLatin1String("disable") ||
            end == QLatin1String("quit")) {
            QVERIFY2(waitFor(events, "connected"), qPrintable(events.list.join(", ")));
            QCOMPARE(hooks().size(), 2);
        }
        if (end == QLatin1String("hangup")) {
            QVERIFY(tellServer(R"({"hangup": true})"));
            QVERIFY2(waitFor(events, "disconnected"), qPrintable(events.list.join(", ")));
        } else if (end == QLatin1String("disable")) {
            manager->closeConnection();
            // The hang-up and the hooks' removal go on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager->busy(), 30000);
        } else if (end == QLatin1String("quit")) {
            // A quit waits for the session's end (disconnected()) before the manager goes.
            manager->closeConnection();
            QTRY_VERIFY_WITH_TIMEOUT(!manager->busy(), 30000);
            manager.reset();
        } else {
            QVERIFY2(waitFor(events, "disconnected"), qPrintable(events.list.join(", ")));
        }
        QCOMPARE(hooks(), QStringList());
        QVERIFY(linkDown());
        if (end != QLatin1String("refused") && end != QLatin1String("pon fails"))
            QCOMPARE(routes(), bedRoutes);
    }

    // The server refuses the credentials: "pptp auth", then one disconnected(); no link, the
    // routes as they were.
    void refusedCredentials()
    {
        AppSettings::setPptpPassword(QStringLiteral("Wrong7password"));
        ConnectionManager manager;
        Events events(&manager);
        manager.connectToServer(pptpServer(), pwd);
        QVERIFY2(waitFor(events, "disconnected"), qPrintable(events.list.join(", ")));
        QTest::qWait(500);
        QCOMPARE(events.list, (QStringList{"error pptp auth", "disconnected"}));
        QVERIFY(linkDown());
        QVERIFY(routes().startsWith(QStringLiteral("default via 192.0.2.1 dev eth0")));
    }

    // Disable while up: poff, the peer and its chap-secrets entry deleted, the routes back by
    // the time of the one disconnected(), and no late second one from the disconnect marker.
    // A new connection right after comes up and ends the same way.
    void disableWhileUp()
    {
        ConnectionManager manager;
        Events events(&manager);
        for (int round = 1; round <= 2; ++round) {
            // The set-up's and the dial's privileged steps go on beside the event loop too.
            LoopGapMeter gaps;
            gaps.start();
            manager.connectToServer(pptpServer(), pwd);
            QVERIFY2(waitFor(events, "connected", round), qPrintable(events.list.join(", ")));
            QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
            checkLinkUp();
            QVERIFY(peerExists());
            // poff, the peer's removal and the wait for pppd's end all go on beside the event
            // loop: no turn of it waits 100 ms or more.
            gaps.start();
            manager.closeConnection();
            QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
            QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
            QCOMPARE(events.count("disconnected"), round);
            QVERIFY(linkDown());
            QCOMPARE(routes(), bedRoutes);
            QVERIFY(!peerExists());
            QVERIFY(!chapSecrets().contains("tarnwick"));
            QVERIFY(readFile(RunDirectory::filePath(RunFiles::pppLog()))
                        .contains("\nTerminating on signal 15\n"));
            QTest::qWait(1000);
            QCOMPARE(events.count("disconnected"), round);
        }
        QCOMPARE(events.list,
                 (QStringList{"connected", "disconnected", "connected", "disconnected"}));
        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QCOMPARE(events.list.size(), 4);
    }

    // A server that never completes the dial: Disable while the peer is being set up, or while
    // dialling, ends it (the set-up's step first); left alone, the dial wait ends it with
    // "pptp connect". Either way one disconnected(), no link and no peer left, and nothing
    // later from the dial.
    void unansweredDial_data()
    {
        QTest::addColumn<int>("disableAfterMs");
        QTest::newRow("Disable while setting up") << 0;
        QTest::newRow("Disable while dialling") << 2000;
        QTest::newRow("dial wait runs out") << -1;
    }

    void unansweredDial()
    {
        QFETCH(int, disableAfterMs);
        const bool disable = disableAfterMs >= 0;
        QVERIFY(tellServer(R"({"silent": true})"));
        ConnectionManager manager;
        Events events(&manager);
        QElapsedTimer clock;
        clock.start();
        manager.connectToServer(pptpServer(), pwd);
        QVERIFY(manager.sessionActive());
        QTest::qWait(disable ? disableAfterMs : 2000);
        QCOMPARE(events.list, QStringList());
        if (disable) {
            manager.closeConnection();
            // The stop goes on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
            QCOMPARE(events.list, QStringList{"disconnected"});
        } else {
            QDeadlineTimer deadline(ConnectionManager::pptpDialWaitMs + kLinkWaitMs);
            while (events.list.isEmpty() && !deadline.hasExpired())
                QTest::qWait(200);
            QVERIFY2(clock.elapsed() >= ConnectionManager::pptpDialWaitMs,
                     qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(events.list, (QStringList{"disconnected", "error pptp connect"}));
        }
        QVERIFY(!manager.sessionActive());
        QTRY_VERIFY_WITH_TIMEOUT(linkDown(), kLinkWaitMs);
        QVERIFY(!peerExists());
        QTest::qWait(1000);
        QCOMPARE(events.count("disconnected"), 1);
        QCOMPARE(events.count("connected"), 0);
    }

    // What must not reach pptpsetup (an access code or PPTP password that would break the peer
    // file or chap-secrets), a server without a PPTP service: a message, one disconnected(), and
    // not one command run.
    void refusedBeforeAnythingRuns_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        const QString code = env("TARNWICK_PPTP_USER");
        const QString pass = env("TARNWICK_PPTP_PASSWORD");
        const QString address = env("TARNWICK_PPTP_SERVER");
        const QString credentials = QStringLiteral("pptp credentials");
        QTest::newRow("double quote in the password")
            << code << "Tw7\"pptp" << address << credentials;
        QTest::newRow("single quote in the password")
            << code << "Tw7'pptp" << address << credentials;
        QTest::newRow("blank in the password") << code << "Tw7 pptp" << address << credentials;
        QTest::newRow("backslash in the password") << code << "Tw7\\pptp" << address << credentials;
        QTest::newRow("line end in the access code")
            << code + "\n* tarnwick other" << pass << address << credentials;
        QTest::newRow("control character in the access code")
            << code + "\x01" << pass << address << credentials;
        QTest::newRow("no access code") << "" << pass << address << credentials;
        QTest::newRow("no PPTP password") << code << "" << address << credentials;
        QTest::newRow("no PPTP service") << code << pass << ""
                                         << "pptp connect";
    }

    void refusedBeforeAnythingRuns()
    {
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, address);
        QFETCH(QString, key);
        resetSettings(QStringLiteral("connect"), QStringLiteral("pptp"));
        AppSettings::setCode(code);
        AppSettings::setPptpPassword(password);
        const QString before = tables();
        QVERIFY(recordingSudo.install(work.path()));
        ConnectionManager manager;
        Events events(&manager);
        manager.connectToServer(pptpServer(address), pwd);
        QCOMPARE(events.list, (QStringList{"disconnected", "error " + key}));
        QCOMPARE(recordingSudo.calls(), QByteArray());
        recordingSudo.remove();
        QCOMPARE(tables(), before);
        QVERIFY(!peerExists());
    }

    // A set-up step or the dial that fails ends the attempt at once: "pptp connect", one
    // disconnected(), no peer left, and the rule of mode "connect" taken back.
    void failedSteps_data()
    {
        QTest::addColumn<QStringList>("breakIt");
        QTest::addColumn<QStringList>("mendIt");
        QTest::newRow("hook install fails")
            << QStringList{"mv", "/etc/ppp/ip-up.d", "/etc/ppp/ip-up.d.away"}
            << QStringList{"mv", "/etc/ppp/ip-up.d.away", "/etc/ppp/ip-up.d"};
        QTest::newRow("pptpsetup fails")
            << QStringList{"mv", "/etc/ppp/peers", "/etc/ppp/peers.away"}
            << QStringList{"mv", "/etc/ppp/peers.away", "/etc/ppp/peers"};
        // The stand-in refuses to run without its bed file: pon fails.
        QTest::newRow("pon fails")
            << QStringList{"mv", "/etc/ppp/.standin", "/etc/ppp/.standin.away"}
            << QStringList{"mv", "/etc/ppp/.standin.away", "/etc/ppp/.standin"};
    }

    void failedSteps()
    {
        QFETCH(QStringList, breakIt);
        QFETCH(QStringList, mendIt);
        resetSettings(QStringLiteral("connect"), QStringLiteral("pptp"));
        const QString before = tables();
        QVERIFY(asRoot(breakIt.first(), breakIt.mid(1)));
        auto mend = qScopeGuard([&] { asRoot(mendIt.first(), mendIt.mid(1)); });
        ConnectionManager manager;
        Events events(&manager);
        QElapsedTimer clock;
        clock.start();
        LoopGapMeter gaps;
        gaps.start();
        manager.connectToServer(pptpServer(), pwd);
        // The set-up, the dial and the failed start's clean-up go on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
        QCOMPARE(events.list, (QStringList{"disconnected", "error pptp connect"}));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!manager.sessionActive());
        mend.dismiss();
        QVERIFY(asRoot(mendIt.first(), mendIt.mid(1)));
        QVERIFY(!peerExists());
        QVERIFY(linkDown());
        QCOMPARE(tables(), before);
        QTest::qWait(500);
        QCOMPARE(events.count("disconnected"), 1);
    }

    // The kill switch with the link up, in both modes that install rules: the link comes up
    // through the rule for the PPTP server (TCP 1723 and GRE) and carries traffic on ppp0,
    // while the direct way out is dropped. Disable takes the session's rule back: mode "start"
    // keeps its base rules, mode "connect" opens the machine again.
    void killSwitch_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("start") << "start";
        QTest::newRow("connect") << "connect";
    }

    void killSwitch()
    {
        QFETCH(QString, mode);
        resetSettings(mode, QStringLiteral("pptp"));
        const bool start = mode == QLatin1String("start");
        QVERIFY(directPartyAnswers());
        if (start) // what the controller does after the server list
            QVERIFY(SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0));
        ConnectionManager manager;
        manager.setBaseRulesInstalled(start); // as the controller tells it
        Events events(&manager);
        manager.connectToServer(pptpServer(), pwd);
        QVERIFY2(waitFor(events, "connected"), qPrintable(events.list.join(", ")));
        checkLinkUp();
        QVERIFY(!directPartyAnswers());
        // DNS leaves only through the link: a query straight to the local resolver, over UDP
        // or TCP, goes nowhere and it hears nothing; names resolve through the tunnel.
        const QString local = env("TARNWICK_DNS_LOCAL");
        const int heardBefore = DnsProbes::localQueries().size();
        QVERIFY(!DnsProbes::answersOverUdp(local));
        QVERIFY(!DnsProbes::answersOverTcp(local));
        QCOMPARE(DnsProbes::localQueries().mid(heardBefore), QByteArrayList());
        QCOMPARE(DnsProbes::lookUp(DnsProbes::name()), env("TARNWICK_DNS_TUNNEL_ANSWER"));
        QVERIFY(DnsProbes::answersOverTcp(env("TARNWICK_DNS_TUNNEL")));
        QByteArray rules;
        QVERIFY(asRoot(QStringLiteral("iptables"), {QStringLiteral("-S")}, &rules));
        for (const QByteArray &rule :
             {"-A OUTPUT -d " + server.toLatin1() + "/32 -p tcp -m tcp --dport 1723 -j ACCEPT",
              "-A OUTPUT -d " + server.toLatin1() + "/32 -p gre -j ACCEPT",
              "-A INPUT -s " + server.toLatin1() + "/32 -p gre -j ACCEPT",
              QByteArray("-A OUTPUT -o ppp+ -j ACCEPT"), QByteArray("-A INPUT -i ppp+ -j ACCEPT"),
              QByteArray("-A OUTPUT ! -d 127.0.0.0/8 ! -o ppp+ -p udp -m udp --dport 53 -j DROP"),
              QByteArray("-A OUTPUT ! -d 127.0.0.0/8 ! -o ppp+ -p tcp -m tcp --dport 53 -j DROP"),
              QByteArray("-P OUTPUT DROP")})
            QVERIFY2(rules.contains(rule), rules.constData());

        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QCOMPARE(events.list, (QStringList{"connected", "disconnected"}));
        QCOMPARE(routes(), bedRoutes);
        QCOMPARE(directPartyAnswers(), !start);
        QVERIFY(asRoot(QStringLiteral("iptables"), {QStringLiteral("-S")}, &rules));
        QVERIFY2(!rules.contains("1723") && !rules.contains("gre") && !rules.contains("ppp+"),
                 rules.constData());
        // Lookups work as before: the base rules of mode "start" let DNS through again.
        QCOMPARE(readFile(QStringLiteral("/etc/resolv.conf")), originalResolver);
        QVERIFY(DnsProbes::answersOverUdp(local));
        QVERIFY(DnsProbes::answersOverTcp(local));
        QCOMPARE(DnsProbes::lookUp(DnsProbes::name()), env("TARNWICK_DNS_LOCAL_ANSWER"));
    }

    // While the link is up the name resolves through the tunnel, from the "DNS address"
    // setting or else the peer's servers (pppd's DNS1/DNS2), and the local resolver hears
    // nothing; the resolver is changed before connected() is reported. However the session
    // ends (Disable, the server hanging up, pppd ending, quit) the earlier resolver file is
    // back byte for byte and the local resolver answers again. A state left by a session the
    // client never saw end (it was killed) goes back before the link saves the state again.
    void resolvesThroughTunnel_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("peerDns");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QByteArray>("servers");
        QTest::addColumn<bool>("stale");
        const QByteArray tunnel = env("TARNWICK_DNS_TUNNEL").toLatin1();
        // Addresses at the server's end that answer nothing: only the setting makes the name
        // resolve.
        const QByteArray elsewhere = "[\"198.51.100.9\", \"198.51.100.10\"]";
        QTest::newRow("peer's server, disable") << ""
                                                << "[\"" + tunnel + "\"]"
                                                << "disable"
                                                << "nameserver " + tunnel + "\n"
                                                << false;
        QTest::newRow("both of the peer's servers, server hangs up")
            << ""
            << "[\"" + tunnel + "\", \"198.51.100.9\"]"
            << "hangup"
            << "nameserver " + tunnel + "\nnameserver 198.51.100.9\n"
            << false;
        QTest::newRow("setting over the peer's, server hangs up")
            << QString::fromLatin1(tunnel) << elsewhere << "hangup"
            << "nameserver " + tunnel + "\n"
            << false;
        QTest::newRow("setting over the peer's, quit")
            << QString::fromLatin1(tunnel) << elsewhere << "quit"
            << "nameserver " + tunnel + "\n"
            << false;
        QTest::newRow("setting, peer gives none, disable")
            << QString::fromLatin1(tunnel) << QByteArray("[]") << "disable"
            << "nameserver " + tunnel + "\n"
            << false;
        QTest::newRow("peer's server, pppd ends") << ""
                                                  << "[\"" + tunnel + "\"]"
                                                  << "pppd ended"
                                                  << "nameserver " + tunnel + "\n"
                                                  << false;
        QTest::newRow("a killed session's state left, setting, disable")
            << QString::fromLatin1(tunnel) << elsewhere << "disable"
            << "nameserver " + tunnel + "\n"
            << true;
    }

    void resolvesThroughTunnel()
    {
        QFETCH(QString, setting);
        QFETCH(QByteArray, peerDns);
        QFETCH(QString, end);
        QFETCH(QByteArray, servers);
        QFETCH(bool, stale);
        QVERIFY2(haveResolvers(), "run with --fixture dns_resolvers.py:pptp");
        const QString resolvConf = QStringLiteral("/etc/resolv.conf");
        QCOMPARE(DnsProbes::lookUp(DnsProbes::name()), env("TARNWICK_DNS_LOCAL_ANSWER"));
        if (stale) {
            // What the hook did for a link whose end the client never saw.
            QVERIFY(TunnelDns::writeScript());
            QVERIFY(asRoot(QStringLiteral("/usr/bin/env"),
                           {"PPP_IFACE=ppp7", "USEPEERDNS=1", "DNS1=198.51.100.9", "/bin/bash",
                            TunnelDns::scriptPath(), "ppp-up", ""}));
            QVERIFY(TunnelDns::savedStatePresent());
            QVERIFY(readFile(resolvConf).contains("nameserver 198.51.100.9\n"));
        }
        {
            QSettings settings;
            settings.setValue(QStringLiteral("DNS address"), setting);
        }
        QVERIFY(tellServer("{\"dns\": " + peerDns + "}"));

        auto manager = std::make_unique<ConnectionManager>();
        Events events(manager.get());
        QByteArray atConnected;
        connect(manager.get(), &ConnectionManager::connected, this,
                [&atConnected, resolvConf] { atConnected = readFile(resolvConf); });
        manager->connectToServer(pptpServer(), pwd);
        QVERIFY2(waitFor(events, "connected"), qPrintable(events.list.join(", ")));
        checkLinkUp();
        // In force before connected() is reported, through the resolver script on ppp0: the
        // tunnel's servers and nothing else.
        QCOMPARE(atConnected, "# Tarnwick VPN: DNS through the tunnel on ppp0. The earlier file "
                              "comes back when the session ends.\n" +
                                  servers);
        QVERIFY(TunnelDns::savedStatePresent());

        const int heardBefore = DnsProbes::localQueries().size();
        QCOMPARE(DnsProbes::lookUp(DnsProbes::name()), env("TARNWICK_DNS_TUNNEL_ANSWER"));
        QCOMPARE(DnsProbes::localQueries().mid(heardBefore), QByteArrayList());

        if (end == QLatin1String("hangup")) {
            QVERIFY(tellServer(R"({"hangup": true})"));
            QVERIFY2(waitFor(events, "disconnected"), qPrintable(events.list.join(", ")));
            QCOMPARE(events.list, (QStringList{"connected", "error pptp connect", "disconnected"}));
        } else if (end == QLatin1String("pppd ended")) {
            // pppd ended by a signal from outside the client: ip-down and the disconnect
            // command run as for poff.
            QByteArray pid;
            QVERIFY(asRoot(QStringLiteral("cat"), {"/etc/ppp/.standin/tarnwick.pid"}, &pid));
            QVERIFY(asRoot(QStringLiteral("/bin/kill"),
                           {QStringLiteral("-TERM"), QString::fromLatin1(pid.trimmed())}));
            QVERIFY2(waitFor(events, "disconnected"), qPrintable(events.list.join(", ")));
            QCOMPARE(events.list,
                     (QStringList{"connected", "disconnected", "error tunnel dropped"}));
        } else {
            // Quit, like Disable, ends the session through closeConnection; the manager goes.
            manager->closeConnection();
            // The stop goes on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager->busy(), 30000);
            QCOMPARE(events.list, (QStringList{"connected", "disconnected"}));
        }
        QVERIFY(linkDown());
        QCOMPARE(readFile(resolvConf), originalResolver);
        QVERIFY(!TunnelDns::savedStatePresent());
        if (end == QLatin1String("hangup") || end == QLatin1String("pppd ended")) {
            // The user's Disable after the link's end: the peer goes (from the event loop).
            manager->closeConnection();
            QTRY_VERIFY_WITH_TIMEOUT(!manager->busy(), 30000);
        }
        if (end == QLatin1String("quit"))
            manager.reset();
        QCOMPARE(readFile(resolvConf), originalResolver);
        QCOMPARE(DnsProbes::lookUp(DnsProbes::name()), env("TARNWICK_DNS_LOCAL_ANSWER"));
    }
};

TARNWICK_TEST_MAIN(PptpSessionTest)
#include "tst_pptp_netns.moc"
