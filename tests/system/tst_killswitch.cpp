// The root-password check and the kill-switch scripts, for real: sudo with the test user's
// password, iptables in the bed's client namespace, traffic to the bed's stand-ins. Run by
// tests/support/netns/bed.py as the test user inside the client namespace; every call that runs a
// script or a firewall command goes through a guard that checks the namespace first.

#include "app/resources.h"
#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "system/killswitchscripts.h"
#include "system/systemmanager.h"
#include "tests/support/netns/bedtools.h"
#include "tests/support/netns/drivertools.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include "reachability.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char kWrongPassword[] = "not the password";

QString golden(const QString &name)
{
    return NetnsBed::golden(QStringLiteral(":/killswitch-goldens/"), name);
}

} // namespace

class KillSwitchTest : public QObject
{
    Q_OBJECT

private:
    QString pwd;
    QTemporaryDir work;

    // Every firewall or route command of this test passes through here.
    bool guard() { return NetnsDriver::guard(); }

    bool asRoot(const QString &program, const QStringList &args, QByteArray *out = nullptr)
    {
        const PrivilegedCommand::Result r = NetnsDriver::asRoot(pwd, program, args);
        if (out)
            *out = r.standardOutput;
        return r.succeeded();
    }

    QString tables(const char *tool) { return NetnsDriver::savedTables(pwd, tool); }

    bool rulesOn(const QString &password, bool all, QHostAddress *ip, const QString &protocol,
                 int port)
    {
        return guard() && SystemManager::iptablesRulesOn(password, all, ip, protocol, port);
    }

    bool rulesOff(const QString &password, QHostAddress *ip, const QString &protocol, int port)
    {
        return guard() && SystemManager::iptablesRulesOff(password, ip, protocol, port);
    }

    // One step: "on" / "off", optionally followed by ADDRESS PROTOCOL PORT [all]; ADDRESS
    // "null" passes a null pointer, PROTOCOL "-" an empty protocol. "root COMMAND..." runs a
    // command of the test itself as root.
    bool step(const QString &text)
    {
        const QStringList w = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w[0] == QLatin1String("root"))
            return asRoot(w[1], w.mid(2));
        QHostAddress address;
        QHostAddress *ip = nullptr;
        QString protocol;
        int port = 0;
        if (w.size() >= 4) {
            if (w[1] != QLatin1String("null")) {
                address = QHostAddress(w[1]);
                ip = &address;
            }
            protocol = w[2] == QLatin1String("-") ? QString() : w[2];
            port = w[3].toInt();
        }
        const bool all = w.size() >= 5 && w[4] == QLatin1String("all");
        if (w[0] == QLatin1String("on"))
            return rulesOn(pwd, all, ip, protocol, port);
        return rulesOff(pwd, ip, protocol, port);
    }

    bool steps(const QStringList &list)
    {
        for (const QString &s : list) {
            if (!step(s)) {
                qWarning("step failed: %s", qPrintable(s));
                return false;
            }
        }
        return true;
    }

    void compareTables(const QString &goldenName)
    {
        const QString v4 = tables("iptables-save");
        const QString v6 = tables("ip6tables-save");
        const QString want4 = golden(goldenName + QStringLiteral(".v4"));
        const QString want6 = golden(goldenName + QStringLiteral(".v6"));
        if (v4 != want4 || v6 != want6) {
            qWarning().noquote() << "iptables-save:\n" << v4 << "ip6tables-save:\n" << v6;
            // Kept for review (TARNWICK_BED_KEEP=1 keeps the bed's folders).
            const QString dir = QDir::temp().filePath(QStringLiteral("actual-goldens"));
            QDir().mkpath(dir);
            for (const auto &pair :
                 {qMakePair(QStringLiteral(".v4"), v4), qMakePair(QStringLiteral(".v6"), v6)}) {
                QFile f(dir + QLatin1Char('/') + goldenName + pair.first);
                if (f.open(QIODevice::WriteOnly))
                    f.write(pair.second.toUtf8());
            }
        }
        QCOMPARE(v4, want4);
        QCOMPARE(v6, want6);
    }

    // The on-script through sudo as the client runs it, with its error output: a batch of
    // rules that iptables-restore refused is reported there before the rules go one by one.
    bool onScript(const QStringList &words, QByteArray *errors)
    {
        if (!guard() || !KillSwitchScripts::write())
            return false;
        const PrivilegedCommand::Result r = PrivilegedCommand::run(
            pwd, QStringLiteral("bash"),
            QStringList{RunDirectory::filePath(RunFiles::killSwitchOnScript())} + words);
        *errors = r.standardError;
        return r.succeeded();
    }

    void setWebApiHost(const QString &host)
    {
        QSettings settings(QStringLiteral("Mistreel"), QStringLiteral("Tarnwick"));
        settings.setValue(QStringLiteral("webApiHost"), host);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }

    NetnsBed::RecordingSudo recordingSudo;

    // A sudo first on PATH that records its arguments and environment; returns its log.
    QString installRecordingSudo()
    {
        return recordingSudo.install(work.path()) ? recordingSudo.logPath() : QString();
    }

    void removeRecordingSudo() { recordingSudo.remove(); }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        NETNS_DRIVER_START(pwd);
        initTarnwickResources();
        QVERIFY(work.isValid());
        QVERIFY(!pwd.isEmpty());
        QVERIFY(pwd.contains(QStringLiteral("$(touch ")));
        QVERIFY(!QFile::exists(NetnsBed::canaryPath()));
        setWebApiHost(QString::fromLatin1(NetnsBed::webApiAddress()));
    }

    void cleanup()
    {
        removeRecordingSudo();
        QVERIFY2(!QFile::exists(NetnsBed::canaryPath()), "the password was run by a shell");
    }

    void cleanupTestCase()
    {
        if (NetnsBed::clientNamespace().isEmpty())
            return;
        if (!NetnsBed::withoutIptables())
            QVERIFY(rulesOff(pwd, nullptr, QString(), 0));
        MessageLog::stop();
        const QStringList log = MessageLog::lines();
        QVERIFY(!log.isEmpty());
        for (const QString &line : log) {
            QVERIFY2(!line.contains(pwd), "the password appeared in the log output");
            QVERIFY2(!line.contains(QStringLiteral("$(touch")), "the password appeared in the log");
        }
    }

    // The guard itself: it accepts only the bed's client namespace.
    void guardRefusesOtherNamespaces()
    {
        QVERIFY(NetnsBed::insideClientNamespace());
        const QString router = QString::fromLocal8Bit(qgetenv("TARNWICK_NETNS_ROUTER"));
        QVERIFY(!router.isEmpty());
        QString why;
        QVERIFY(!NetnsBed::insideNamespace(router, &why));
        QVERIFY(why.contains(router));
        QVERIFY(!NetnsBed::insideNamespace(QStringLiteral("../../proc/self/ns/net")));
        QVERIFY(!NetnsBed::insideNamespace(QString()));
    }

    // In one process, in this order: sudo's cached credentials must not let a wrong or an
    // empty password through after the right one was accepted.
    void checkRootPassword()
    {
        QVERIFY(SystemManager::checkRootPassword(pwd));
        QVERIFY(!SystemManager::checkRootPassword(QString::fromLatin1(kWrongPassword)));
        QVERIFY(!SystemManager::checkRootPassword(QString()));
        // Near misses of the awkward password: its trailing and leading parts matter.
        QVERIFY(!SystemManager::checkRootPassword(pwd + QLatin1Char(' ')));
        QVERIFY(!SystemManager::checkRootPassword(pwd.mid(1)));
        QVERIFY(!SystemManager::checkRootPassword(pwd + QStringLiteral("\nsecond line")));
        QVERIFY(SystemManager::checkRootPassword(pwd));
        QVERIFY(!QFile::exists(NetnsBed::canaryPath()));
    }

    void passwordReachesOnlySudosInput()
    {
        const QString logPath = installRecordingSudo();
        QVERIFY(!logPath.isEmpty());
        QVERIFY(SystemManager::checkRootPassword(pwd));
        QVERIFY(!SystemManager::checkRootPassword(QString::fromLatin1(kWrongPassword)));
        QVERIFY(rulesOn(pwd, false, nullptr, QString(), 0));
        QVERIFY(rulesOff(pwd, nullptr, QString(), 0));
        const QByteArray calls = readFile(logPath);
        // Positive control: the wrapper saw every call, in the form that makes sudo check the
        // password each time.
        QCOMPARE(calls.count("argv: [-k] [-S] [--prompt=] [--] [whoami]\n"), 2);
        QCOMPARE(calls.count("argv: [-k] [-S] [--prompt=] [--] [bash] ["), 2);
        QVERIFY(calls.contains("/iptables_rules_on]\n"));
        QVERIFY(!calls.contains(pwd.toUtf8()));
        QVERIFY(!calls.contains("$(touch"));
        QVERIFY(!calls.contains(kWrongPassword));
    }

    // Refused arguments never reach sudo, and a refused password changes nothing.
    void refusedArguments_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("port");
        QTest::newRow("IPv6 address") << "2001:db8:3::2"
                                      << "udp" << 1194;
        QTest::newRow("IPv4-mapped address") << "::ffff:203.0.113.20"
                                             << "udp" << 1194;
        QTest::newRow("null address") << ""
                                      << "udp" << 1194;
        QTest::newRow("protocol icmp") << "203.0.113.20"
                                       << "icmp" << 1194;
        QTest::newRow("protocol in capitals") << "203.0.113.20"
                                              << "UDP" << 1194;
        QTest::newRow("protocol with a command") << "203.0.113.20"
                                                 << "udp;touch x" << 1194;
        QTest::newRow("port 0") << "203.0.113.20"
                                << "tcp" << 0;
        QTest::newRow("port 65536") << "203.0.113.20"
                                    << "tcp" << 65536;
        QTest::newRow("negative port") << "203.0.113.20"
                                       << "tcp" << -1;
    }

    void refusedArguments()
    {
        QFETCH(QString, address);
        QFETCH(QString, protocol);
        QFETCH(int, port);
        QHostAddress ip(address);
        const QString logPath = installRecordingSudo();
        QVERIFY(!rulesOn(pwd, false, &ip, protocol, port));
        QVERIFY(!rulesOn(pwd, true, &ip, protocol, port));
        QVERIFY(!rulesOff(pwd, &ip, protocol, port));
        QVERIFY2(readFile(logPath).isEmpty(), "sudo ran for refused arguments");
    }

    void wrongPasswordChangesNothing()
    {
        QHostAddress server(QString::fromLatin1(NetnsBed::serverAddress()));
        QVERIFY(steps({QStringLiteral("on"), QStringLiteral("on 203.0.113.20 udp 1194")}));
        const QString v4 = tables("iptables-save");
        const QString v6 = tables("ip6tables-save");
        const QString wrong = QString::fromLatin1(kWrongPassword);
        QVERIFY(!rulesOn(wrong, false, nullptr, QString(), 0));
        QVERIFY(!rulesOn(wrong, false, &server, QStringLiteral("tcp"), 443));
        QVERIFY(!rulesOn(wrong, true, &server, QStringLiteral("tcp"), 443));
        QVERIFY(!rulesOff(wrong, &server, QStringLiteral("udp"), 1194));
        QVERIFY(!rulesOff(wrong, nullptr, QString(), 0));
        QVERIFY(!rulesOn(QString(), false, nullptr, QString(), 0));
        QVERIFY(!rulesOff(QString(), nullptr, QString(), 0));
        QCOMPARE(tables("iptables-save"), v4);
        QCOMPARE(tables("ip6tables-save"), v6);
        QVERIFY(rulesOff(pwd, nullptr, QString(), 0));
    }

    // What the client namespace can reach in each state. The first row runs before any rule
    // was ever installed: the positive control for every probe.
    void reachability_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("reachable");
        const QStringList everything = Reachability::probeNames();
        // Loop-back, IPv4 and IPv6, stays open in every state.
        const QStringList base{QStringLiteral("loopback"), QStringLiteral("IPv6 loopback"),
                               QStringLiteral("web API host"), QStringLiteral("local subnet")};
        QTest::newRow("no rules yet (control)") << QStringList() << everything;
        QTest::newRow("base rules") << QStringList{"on"} << base;
        QTest::newRow("base rules, server udp 1194")
            << QStringList{"on", "on 203.0.113.20 udp 1194"}
            << base + QStringList{QStringLiteral("server udp 1194")};
        QTest::newRow("server rule removed")
            << QStringList{"on", "on 203.0.113.20 udp 1194", "off 203.0.113.20 udp 1194"} << base;
        QTest::newRow("reset with server tcp 443")
            << QStringList{"on 203.0.113.20 udp 1194", "on 203.0.113.20 tcp 443 all"}
            << base + QStringList{QStringLiteral("server tcp 443")};
        QTest::newRow("tcp server rule removed")
            << QStringList{"on 203.0.113.20 tcp 443 all", "off 203.0.113.20 tcp 443"} << base;
        QTest::newRow("all off") << QStringList{"on", "on 203.0.113.20 udp 1194", "off"}
                                 << everything;
    }

    void reachability()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, reachable);
        QVERIFY(this->steps(steps));
        QMap<QString, bool> seen = Reachability::probeAll();
        // The control row is the first traffic through the fresh namespaces: under load the
        // neighbour look-ups and the stand-ins can take longer than one probe round, so it
        // probes again, for a bounded time, until everything answers.
        QDeadlineTimer settle(15000);
        while (steps.isEmpty() && seen.values().contains(false) && !settle.hasExpired())
            seen = Reachability::probeAll();
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            const bool want = reachable.contains(it.key());
            if (it.value() != want)
                QFAIL(qPrintable(
                    QStringLiteral("%1 is %2reachable").arg(it.key(), it.value() ? "" : "not ")));
        }
        QCOMPARE(seen.size(), Reachability::probeNames().size());
    }

    // The rule sets of every argument form, as normalised iptables-save / ip6tables-save.
    void ruleSets_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("golden");
        QTest::newRow("base rules") << QStringList{"on"} << "base";
        QTest::newRow("base rules twice") << QStringList{"on", "on"} << "base";
        QTest::newRow("base rules drop an earlier server rule")
            << QStringList{"on", "on 203.0.113.20 udp 1194", "on"} << "base";
        QTest::newRow("server rule on base rules")
            << QStringList{"on", "on 203.0.113.20 udp 1194"} << "base-udp1194";
        QTest::newRow("server rule alone")
            << QStringList{"on 203.0.113.20 udp 1194"} << "server-udp1194";
        QTest::newRow("reset with server")
            << QStringList{"on", "on 203.0.113.20 udp 1194", "on 203.0.113.20 tcp 443 all"}
            << "base-tcp443";
        QTest::newRow("server rule twice")
            << QStringList{"on", "on 203.0.113.20 udp 1194", "on 203.0.113.20 udp 1194"}
            << "base-udp1194-twice";
        QTest::newRow("server rule twice, removed once")
            << QStringList{"on", "on 203.0.113.20 udp 1194", "on 203.0.113.20 udp 1194",
                           "off 203.0.113.20 udp 1194"}
            << "base-udp1194";
        QTest::newRow("server rule removed")
            << QStringList{"on", "on 203.0.113.20 udp 1194", "off 203.0.113.20 udp 1194"} << "base";
        QTest::newRow("removing a rule that is not there")
            << QStringList{"on", "off 203.0.113.20 tcp 443"} << "base";
        // One of the server's rules deleted by hand: the others still go.
        QTest::newRow("removing a server whose rules are partly there")
            << QStringList{"on", "on 203.0.113.20 udp 1194",
                           "root iptables -D INPUT -s 203.0.113.20 -p udp -m udp --sport 1194 -j "
                           "ACCEPT",
                           "off 203.0.113.20 udp 1194"}
            << "base";
        QTest::newRow("null address: base rules whatever all says")
            << QStringList{"on 203.0.113.20 udp 1194", "on null udp 1194 all"} << "base";
        QTest::newRow("empty protocol: base rules whatever all says")
            << QStringList{"on 203.0.113.20 udp 1194", "on 203.0.113.20 - 1194 all"} << "base";
        QTest::newRow("all off") << QStringList{"on", "on 203.0.113.20 udp 1194", "off"} << "open";
        // A server on TCP port 1723 is a PPTP server: GRE with it and the PPP interfaces too.
        QTest::newRow("PPTP server on base rules")
            << QStringList{"on", "on 203.0.113.20 tcp 1723"} << "base-pptp";
        QTest::newRow("PPTP server alone")
            << QStringList{"on 203.0.113.20 tcp 1723"} << "server-pptp";
        QTest::newRow("reset with a PPTP server")
            << QStringList{"on", "on 203.0.113.20 udp 1194", "on 203.0.113.20 tcp 1723 all"}
            << "base-pptp";
        QTest::newRow("PPTP server removed")
            << QStringList{"on", "on 203.0.113.20 tcp 1723", "off 203.0.113.20 tcp 1723"} << "base";
        QTest::newRow("PPTP rules only for TCP port 1723")
            << QStringList{"on", "on 203.0.113.20 udp 1723"} << "base-udp1723";
        // Rules of the machine's own: the base rules flush filter and nat (mangle and the
        // IPv6 input and forward policies stay); all off flushes filter, nat and mangle.
        const QStringList own{"root iptables -N mine",
                              "root iptables -A mine -j RETURN",
                              "root iptables -A INPUT -j mine",
                              "root iptables -t nat -A POSTROUTING -o eth0 -j MASQUERADE",
                              "root iptables -t mangle -A OUTPUT -j ACCEPT",
                              "root ip6tables -N mine6",
                              "root ip6tables -A INPUT -s 2001:db8:2::1 -j mine6",
                              "root ip6tables -t mangle -A OUTPUT -j ACCEPT",
                              "root ip6tables -P FORWARD DROP"};
        QTest::newRow("base rules over the machine's own")
            << own + QStringList{"on"} << "base-over-own";
        QTest::newRow("all off over the machine's own") << own + QStringList{"on", "off"} << "open";
        QTest::newRow("all off with a null address")
            << QStringList{"on", "off null udp 1194"} << "open";
        QTest::newRow("all off with an empty protocol")
            << QStringList{"on", "off 203.0.113.20 - 1194"} << "open";
    }

    void ruleSets()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, golden);
        QVERIFY(step(QStringLiteral("off")));
        QVERIFY(this->steps(steps));
        compareTables(golden);
    }

    // The local-subnet rules follow the client's global-scope IPv4 addresses.
    void localSubnet_data()
    {
        QTest::addColumn<QStringList>("add");
        QTest::addColumn<QStringList>("remove");
        QTest::addColumn<QString>("golden");
        QTest::newRow("one address") << QStringList() << QStringList() << "base";
        QTest::newRow("two addresses")
            << QStringList{"198.51.100.7/24"} << QStringList() << "base-two-subnets";
        QTest::newRow("no global address")
            << QStringList() << QStringList{"192.0.2.2/24"} << "base-no-subnet";
    }

    void localSubnet()
    {
        QFETCH(QStringList, add);
        QFETCH(QStringList, remove);
        QFETCH(QString, golden);
        const QString dev = QString::fromLatin1(NetnsBed::clientInterface());
        auto restore = qScopeGuard([&] {
            for (const QString &a : add)
                asRoot(QStringLiteral("ip"), {"addr", "del", a, "dev", dev});
            for (const QString &a : remove) {
                asRoot(QStringLiteral("ip"), {"addr", "add", a, "dev", dev});
                asRoot(QStringLiteral("ip"), {"route", "replace", "default", "via",
                                              QString::fromLatin1(NetnsBed::routerAddress())});
            }
        });
        for (const QString &a : add)
            QVERIFY(asRoot(QStringLiteral("ip"), {"addr", "add", a, "dev", dev}));
        for (const QString &a : remove)
            QVERIFY(asRoot(QStringLiteral("ip"), {"addr", "del", a, "dev", dev}));
        QVERIFY(step(QStringLiteral("off")));
        QVERIFY(step(QStringLiteral("on")));
        compareTables(golden);
    }

    // The web API host given as a name that the bed's DNS server answers: also let through
    // when the base rules, with their DROP policies, are already in force.
    void webApiHostByName()
    {
        auto restore =
            qScopeGuard([this] { setWebApiHost(QString::fromLatin1(NetnsBed::webApiAddress())); });
        setWebApiHost(QString::fromLatin1(NetnsBed::webApiName()));
        QVERIFY(step(QStringLiteral("off")));
        QVERIFY(step(QStringLiteral("on")));
        compareTables(QStringLiteral("base"));
        // Again, now with every policy at DROP while the name is resolved.
        QVERIFY(step(QStringLiteral("on")));
        compareTables(QStringLiteral("base"));
        QVERIFY(step(QStringLiteral("on 203.0.113.20 tcp 443 all")));
        compareTables(QStringLiteral("base-tcp443"));
        const QMap<QString, bool> seen = Reachability::probeAll();
        QVERIFY(seen.value(QStringLiteral("web API host")));
        QVERIFY(seen.value(QStringLiteral("server tcp 443")));
        QVERIFY(!seen.value(QStringLiteral("outside")));
        // A server's rules in force drop DNS queries outside the tunnel as well. The batch is
        // read under those rules and must still resolve the name itself, not only the rules
        // applied one by one after it was refused.
        for (const auto &form : {qMakePair(QStringList{"203.0.113.20", "udp", "1194", "all"},
                                           QStringLiteral("base-udp1194")),
                                 qMakePair(QStringList(), QStringLiteral("base"))}) {
            QByteArray errors;
            QVERIFY2(onScript(form.first, &errors), errors.constData());
            QVERIFY2(!errors.contains("one by one"), errors.constData());
            compareTables(form.second);
        }
    }

    // A name that does not resolve: the web API host's rules cannot be installed, and that is
    // a failure; every other rule is installed all the same.
    void webApiHostUnresolvable_data()
    {
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("golden");
        QTest::newRow("base rules") << "on"
                                    << "base-no-webapi";
        QTest::newRow("base rules and a server") << "on 203.0.113.20 udp 1194 all"
                                                 << "base-udp1194-no-webapi";
    }

    void webApiHostUnresolvable()
    {
        QFETCH(QString, on);
        QFETCH(QString, golden);
        auto restore =
            qScopeGuard([this] { setWebApiHost(QString::fromLatin1(NetnsBed::webApiAddress())); });
        setWebApiHost(QStringLiteral("nowhere.tarnwick.test"));
        QVERIFY(step(QStringLiteral("off")));
        QVERIFY(!step(on));
        compareTables(golden);
        QVERIFY(step(QStringLiteral("off")));
    }

    // Run by the bed with --without-iptables (a second ctest entry).
    void withoutIptables()
    {
        if (!NetnsBed::withoutIptables())
            QSKIP("runs in the bed's machine without iptables");
        QVERIFY(SystemManager::checkRootPassword(pwd));
        QHostAddress server(QString::fromLatin1(NetnsBed::serverAddress()));
        QVERIFY(!rulesOn(pwd, false, nullptr, QString(), 0));
        QVERIFY(!rulesOn(pwd, false, &server, QStringLiteral("udp"), 1194));
        QVERIFY(!rulesOn(pwd, true, &server, QStringLiteral("udp"), 1194));
        QVERIFY(!rulesOff(pwd, &server, QStringLiteral("udp"), 1194));
        QVERIFY(!rulesOff(pwd, nullptr, QString(), 0));
    }
};

NETNS_DRIVER_MAIN(KillSwitchTest)

#include "tst_killswitch.moc"
