// PPTP set-up, dial and hang-up for real: the real pptpsetup writing into the bed's private
// /etc/ppp, the client's hooks run by Debian's real /etc/ppp/ip-up and ip-down, real sudo with
// the test user's password, real routes and iptables in the bed's client namespace. Only pon
// and poff are stand-ins (tests/fixtures/ppp_standin.py): this kernel has no PPP, so pppd
// cannot run. Their link goes to the PPTP server stand-in of tests/fixtures/pptp_server.py. Run
// by tests/support/netns/bed.py as the test user inside the client namespace; every command
// that changes a route or a firewall rule goes through the namespace guard first.

#include "app/resources.h"
#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "settings/settingskeys.h"
#include "system/systemmanager.h"
#include "system/tunneldns.h"
#include "tests/support/netns/drivertools.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include "reachability.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using Setup = SystemManager::PptpSetupResult;
Q_DECLARE_METATYPE(SystemManager::PptpSetupResult)

namespace {

// The link's events come from another process: bounded waits, generous under a loaded ctest.
constexpr int kLinkWaitMs = 20000;

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// The names of the hook copies in the run directory.
QStringList hookCopyNames()
{
    return {RunFiles::pptpUpHook(), RunFiles::pptpDownHook()};
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// The two marker files, created by the user as the connection manager does, and watched.
struct Markers
{
    QString connectingPath = RunDirectory::filePath(RunFiles::connectingMarker());
    QString disconnectedPath = RunDirectory::filePath(RunFiles::pptpDisconnectedMarker());
    QFileSystemWatcher watcher;
    std::unique_ptr<QSignalSpy> changes;

    Markers()
    {
        for (const QString &path : {connectingPath, disconnectedPath}) {
            QFile f(path);
            f.open(QIODevice::WriteOnly | QIODevice::Append);
        }
        watcher.addPaths({connectingPath, disconnectedPath});
        changes = std::make_unique<QSignalSpy>(&watcher, &QFileSystemWatcher::fileChanged);
    }
    int count(const QString &path) const
    {
        int n = 0;
        for (const QList<QVariant> &args : *changes)
            n += args.at(0).toString() == path ? 1 : 0;
        return n;
    }
    int connecting() const { return count(connectingPath); }
    int disconnected() const { return count(disconnectedPath); }
};

// The connecting marker as the connection manager leaves it before a dial: there, an hour old.
// The hooks only touch it, never create it.
struct OldMarker
{
    QString path = RunDirectory::filePath(RunFiles::connectingMarker());
    OldMarker()
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Append);
        f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                      QFileDevice::FileModificationTime);
    }
    bool touched() const
    {
        return QFileInfo(path).lastModified() > QDateTime::currentDateTime().addSecs(-600);
    }
};

bool hooksInstalled()
{
    return QFileInfo::exists(QStringLiteral("/etc/ppp/ip-up.d/tarnwick")) ||
           QFileInfo::exists(QStringLiteral("/etc/ppp/ip-down.d/tarnwick"));
}

} // namespace

class PptpTest : public QObject
{
    Q_OBJECT

private:
    QString pwd;
    QString server;
    QString user;
    QString password;
    QHostAddress serverAddress;
    QString bedRoutes; // "ip route" of the bed's client namespace as it was at start

    QString logPath() const { return RunDirectory::filePath(RunFiles::pppLog()); }

    // Every route, firewall or PPP command of this test passes through here.
    bool guard() { return NetnsDriver::guard(); }

    PrivilegedCommand::Result asRoot(const QString &program, const QStringList &args)
    {
        return NetnsDriver::asRoot(pwd, program, args);
    }

    bool root(const QString &program, const QStringList &args)
    {
        return asRoot(program, args).succeeded();
    }

    // A link ppp7 up (a veth pair; the caller deletes it) and the host route to the server
    // through the router, as pppd hands a link to its hooks.
    bool addPppLink()
    {
        const QString ip = QStringLiteral("ip");
        return root(ip, {"link", "add", "ppp7", "type", "veth", "peer", "name", "ppp7p"}) &&
               root(ip, {"link", "set", "ppp7p", "up"}) &&
               root(ip, {"link", "set", "ppp7", "up"}) &&
               root(ip, {"route", "add", server, "via",
                         QString::fromLatin1(NetnsBed::routerAddress())});
    }

    Setup setup(const QString &userName, const QString &pass)
    {
        if (!guard())
            return Setup::Failed;
        return SystemManager::setupPptp(server, pwd, userName, pass);
    }

    bool dial(const Markers &markers)
    {
        return guard() && SystemManager::dialPptp(pwd, logPath(), markers.disconnectedPath);
    }

    static QString routes()
    {
        QProcess ip;
        ip.start(QStringLiteral("ip"), {QStringLiteral("route")});
        ip.waitForFinished(10000);
        return QString::fromLocal8Bit(ip.readAllStandardOutput());
    }

    // The hooks' quoting of a run-directory path, as the shell reads it back.
    static QString quotedRunFile(const QString &name)
    {
        QString path = RunDirectory::filePath(name);
        return QLatin1Char('\'') + path.replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
               QLatin1Char('\'');
    }

    // No "DNS address" is stored here: the up hook carries an empty one.
    static QString golden(const QString &name)
    {
        QString text = QString::fromUtf8(readFile(QStringLiteral(":/pptp-hooks/") + name));
        return text.replace(QStringLiteral("@MARKER@"), quotedRunFile(RunFiles::connectingMarker()))
            .replace(QStringLiteral("@DNSSCRIPT@"), quotedRunFile(RunFiles::dnsScript()))
            .replace(QStringLiteral("@DNS@"), QStringLiteral("''"))
            .replace(QStringLiteral("@RUNOWNER@"), QString::number(::getuid()))
            .replace(QStringLiteral("@IPPARAM@"),
                     QLatin1Char('\'') + SystemManager::pptpDialIpparam() + QLatin1Char('\''));
    }

    // An echo through whatever route the namespace has; the local address it went out from,
    // empty when no echo came back.
    static QString echoFrom(const QString &address, quint16 port)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress(address), port);
        if (!s.waitForConnected(3000))
            return QString();
        s.write("tarnwick probe\n");
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.endsWith('\n') && t.elapsed() < 3000 && s.waitForReadyRead(500))
            got += s.readAll();
        return got == "tarnwick probe\n" ? s.localAddress().toString() : QString();
    }

    // The PPTP server stand-in hangs up the call in progress.
    void serverHangsUp()
    {
        QTcpSocket s;
        s.connectToHost(serverAddress, 1723);
        QVERIFY(s.waitForConnected(3000));
        s.write("{\"hangup\": true}\n");
        QVERIFY(s.waitForReadyRead(3000));
    }

    // The link up through the stand-ins, checked as far as the connecting marker.
    void bringUp(Markers &markers)
    {
        QCOMPARE(setup(user, password), Setup::Ready);
        QVERIFY(dial(markers));
        QTRY_VERIFY_WITH_TIMEOUT(markers.connecting() >= 1, kLinkWaitMs);
    }

    bool linkDown() const { return !QFileInfo::exists(QStringLiteral("/sys/class/net/ppp0")); }

    // The bed's routes back after each test: no link, the bed's default route, no host route.
    void restoreNetwork()
    {
        if (!guard())
            return;
        if (!linkDown()) {
            asRoot(QStringLiteral("poff"), {QStringLiteral("tarnwick")});
            QTRY_VERIFY_WITH_TIMEOUT(linkDown(), kLinkWaitMs);
        }
        asRoot(QStringLiteral("ip"), {"route", "replace", "default", "via",
                                      QString::fromLatin1(NetnsBed::routerAddress()), "dev",
                                      QString::fromLatin1(NetnsBed::clientInterface())});
        asRoot(QStringLiteral("ip"), {"route", "del", server + QStringLiteral("/32")});
        SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
        QCOMPARE(routes(), bedRoutes);
    }

    QByteArray chapSecrets()
    {
        return asRoot(QStringLiteral("cat"), {QStringLiteral("/etc/ppp/chap-secrets")})
            .standardOutput;
    }

    bool peerExists()
    {
        return asRoot(QStringLiteral("test"), {"-e", "/etc/ppp/peers/tarnwick"}).succeeded();
    }

    // The peer file and chap-secrets as root reads them: their bytes, then mode, owner and group
    // of each ("absent" for a missing file).
    QByteArray peerFiles()
    {
        QByteArray out;
        for (const char *path : {"/etc/ppp/peers/tarnwick", "/etc/ppp/chap-secrets"}) {
            const PrivilegedCommand::Result stat =
                asRoot(QStringLiteral("stat"), {"-c", "%a %U %G", QLatin1String(path)});
            out += QByteArray(path) + ": " +
                   (stat.succeeded() ? stat.standardOutput : QByteArray("absent\n"));
            out += asRoot(QStringLiteral("cat"), {QLatin1String(path)}).standardOutput;
        }
        return out;
    }

    // chap-secrets as a row wants it before a set-up: "" none, else that text (mode 0600).
    bool setChapSecrets(const QByteArray &text, bool present)
    {
        if (!present)
            return root(QStringLiteral("rm"), {"-f", "/etc/ppp/chap-secrets"});
        return root(QStringLiteral("sh"), {"-c",
                                           "umask 077 && printf '%s' \"$1\" >/etc/ppp/chap-secrets "
                                           "&& chmod 0600 /etc/ppp/chap-secrets",
                                           "sh", QString::fromUtf8(text)});
    }

    // The real pptpsetup, as earlier versions of the client ran it (the credentials on its
    // command line: this is the test's own data).
    bool realPptpsetup(const QString &userName, const QString &pass)
    {
        return guard() &&
               PrivilegedCommand::run(pwd, QStringLiteral("pptpsetup"),
                                      {"--create", "tarnwick", "--server", server, "--username",
                                       userName, "--password", pass, "--encrypt"},
                                      PrivilegedCommand::DefaultTimeoutMs, {5, 7})
                   .succeeded();
    }

private slots:
    void initTestCase()
    {
        NETNS_DRIVER_START(pwd);
        initTarnwickResources();
        QVERIFY(!pwd.isEmpty());
        server = env("TARNWICK_PPTP_SERVER");
        user = env("TARNWICK_PPTP_USER");
        password = env("TARNWICK_PPTP_PASSWORD");
        QVERIFY2(!server.isEmpty(), "run with --fixture pptp_server.py");
        serverAddress = QHostAddress(server);
        // A run directory whose path the shell must be given quoted: the hooks and pppd's
        // disconnect command carry it.
        const QString runtime = QDir::temp().filePath(QStringLiteral("run dir 'quoted' $(x)"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        QString error;
        QVERIFY2(RunDirectory::ensure(&error), qPrintable(error));
        QSettings(SettingsKey::organisation(), SettingsKey::application())
            .setValue(SettingsKey::webApiHost(), QString::fromLatin1(NetnsBed::webApiAddress()));
        bedRoutes = routes();
        QVERIFY(bedRoutes.startsWith(QStringLiteral("default via 192.0.2.1 dev eth0")));
    }

    void cleanup() { restoreNetwork(); }

    void cleanupTestCase()
    {
        if (NetnsBed::clientNamespace().isEmpty())
            return;
        MessageLog::stop();
        const QStringList log = MessageLog::lines();
        QVERIFY(!log.isEmpty());
        for (const QString &line : log) {
            QVERIFY2(!line.contains(pwd), "the root password appeared in the log output");
            QVERIFY2(!line.contains(password), "the PPTP password appeared in the log output");
            QVERIFY2(!line.contains(user), "the access code appeared in the log output");
        }
    }

    // The look-ups read the words after "via" and "dev" of the first default route.
    void defaultRoute_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("gateway");
        QTest::newRow("gateway") << QStringList() << "eth0"
                                 << "192.0.2.1";
        QTest::newRow("gateway, protocol and metric")
            << QStringList{"ip route replace default via 192.0.2.1 dev eth0 proto dhcp metric 100"}
            << "eth0"
            << "192.0.2.1";
        QTest::newRow("no gateway")
            << QStringList{"ip route replace default dev eth0 scope link"} << "eth0"
            << "";
        QTest::newRow("two default routes: the first listed")
            << QStringList{"ip link add lan1 type veth peer name lan1p",
                           "ip link set lan1p up",
                           "ip link set lan1 up",
                           "ip addr add 198.18.5.2/24 dev lan1",
                           "ip route del default",
                           "ip route add default via 192.0.2.1 dev eth0 metric 100",
                           "ip route add default via 198.18.5.1 dev lan1 metric 50"}
            << "lan1"
            << "198.18.5.1";
        QTest::newRow("multipath: the first next hop")
            << QStringList{"ip route replace default nexthop via 192.0.2.1 dev eth0 weight 1 "
                           "nexthop via 192.0.2.254 dev eth0 weight 1"}
            << "eth0"
            << "192.0.2.1";
        QTest::newRow("none") << QStringList{"ip route del default"} << ""
                              << "";
    }

    void defaultRoute()
    {
        QFETCH(QStringList, commands);
        QFETCH(QString, interface);
        QFETCH(QString, gateway);
        auto undo = qScopeGuard([this] {
            asRoot(QStringLiteral("ip"), {"link", "del", "lan1"});
            asRoot(QStringLiteral("ip"), {"route", "flush", "exact", "0.0.0.0/0"});
        });
        for (const QString &c : commands) {
            const QStringList w = c.split(QLatin1Char(' '));
            QVERIFY(root(w.first(), w.mid(1)));
        }
        const QString table = routes();
        QVERIFY2(SystemManager::defaultInterface() == interface, qPrintable(table));
        QVERIFY2(SystemManager::defaultGateway() == gateway, qPrintable(table));
    }

    // The copies hold the templates' lines with the default route and the server filled in;
    // the installed hooks are root's, mode 0755, and the same text.
    void hookCopies_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("up");
        QTest::addColumn<QString>("down");
        QTest::newRow("default route with a gateway") << ""
                                                      << "up-eth0"
                                                      << "down-eth0-gateway";
        QTest::newRow("default route without a gateway")
            << "ip route replace default dev eth0 scope link"
            << "up-eth0"
            << "down-eth0";
        QTest::newRow("no default route") << "ip route del default"
                                          << "up-none"
                                          << "down-none";
    }

    void hookCopies()
    {
        QFETCH(QString, command);
        QFETCH(QString, up);
        QFETCH(QString, down);
        if (!command.isEmpty()) {
            const QStringList w = command.split(QLatin1Char(' '));
            QVERIFY(root(w.first(), w.mid(1)));
        }
        QCOMPARE(setup(user, password), Setup::Ready);
        const struct
        {
            QString copy, installed, golden;
        } hooks[] = {
            {RunFiles::pptpUpHook(), QStringLiteral("/etc/ppp/ip-up.d/tarnwick"), up},
            {RunFiles::pptpDownHook(), QStringLiteral("/etc/ppp/ip-down.d/tarnwick"), down},
        };
        for (const auto &hook : hooks) {
            const QString copy = RunDirectory::filePath(hook.copy);
            QCOMPARE(QString::fromUtf8(readFile(copy)), golden(hook.golden));
            QCOMPARE(readFile(hook.installed), readFile(copy));
            struct stat st
            {
            };
            QCOMPARE(::lstat(QFile::encodeName(copy).constData(), &st), 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(0755));
            QCOMPARE(::lstat(QFile::encodeName(hook.installed).constData(), &st), 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_uid, uid_t(0));
            QCOMPARE(st.st_gid, gid_t(0));
            QCOMPARE(st.st_mode & 07777, mode_t(0755));
        }
        QVERIFY(QFileInfo::exists(QStringLiteral("/var/log/ppp-ipupdown.log")));
    }

    // A symlink planted at a copy's name is replaced, never written through.
    void hookCopiesReplacePlantedLinks()
    {
        const QString victim = QDir::temp().filePath(QStringLiteral("victim"));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly | QIODevice::Truncate));
        v.write("keep\n");
        v.close();
        for (const QString &name : hookCopyNames()) {
            QFile::remove(RunDirectory::filePath(name));
            QVERIFY(QFile::link(victim, RunDirectory::filePath(name)));
        }
        QCOMPARE(setup(user, password), Setup::Ready);
        QCOMPARE(readFile(victim), QByteArray("keep\n"));
        for (const QString &name : hookCopyNames())
            QVERIFY(!QFileInfo(RunDirectory::filePath(name)).isSymLink());
    }

    // The installed hooks act only for the ipparam of the set-up's dials ("@dial" below), from
    // $6 or else from PPP_IPPARAM; not for the peer's own "tarnwick", which a link dialled
    // otherwise (a plain "pon tarnwick") hands over. Having acted, the down hook removes both
    // hooks. Run by hand as ip-up's run-parts runs them, on a veth end standing in for the
    // PPP interface.
    void hooksActOnlyForTarnwick_data()
    {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("ipparam");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("acts");
        QTest::newRow("the dial's ipparam") << "ppp7"
                                            << "@dial" << QStringList() << true;
        QTest::newRow("the peer's own ipparam") << "ppp7"
                                                << "tarnwick" << QStringList() << false;
        QTest::newRow("an earlier set-up's ipparam")
            << "ppp7"
            << "tarnwick-0123456789abcdef" << QStringList() << false;
        QTest::newRow("another ipparam") << "ppp7"
                                         << "office" << QStringList() << false;
        QTest::newRow("ipparam in capitals") << "ppp7"
                                             << "Tarnwick" << QStringList() << false;
        QTest::newRow("ipparam with a blank") << "ppp7"
                                              << "tarnwick " << QStringList() << false;
        QTest::newRow("no ipparam") << "ppp7"
                                    << "" << QStringList() << false;
        QTest::newRow("PPP_IPPARAM the dial's") << "ppp7"
                                                << "" << QStringList{"PPP_IPPARAM=@dial"} << true;
        QTest::newRow("PPP_IPPARAM another") << "ppp7"
                                             << "" << QStringList{"PPP_IPPARAM=office"} << false;
        QTest::newRow("ipparam wins over PPP_IPPARAM")
            << "ppp7"
            << "office" << QStringList{"PPP_IPPARAM=@dial"} << false;
        QTest::newRow("interface from PPP_IFACE")
            << ""
            << "" << QStringList{"PPP_IFACE=ppp7", "PPP_IPPARAM=@dial"} << true;
    }

    void hooksActOnlyForTarnwick()
    {
        QFETCH(QString, interface);
        QFETCH(QString, ipparam);
        QFETCH(QStringList, environment);
        QFETCH(bool, acts);
        QCOMPARE(setup(user, password), Setup::Ready);
        const QString dial = SystemManager::pptpDialIpparam();
        ipparam.replace(QStringLiteral("@dial"), dial);
        environment.replaceInStrings(QStringLiteral("@dial"), dial);
        auto undo = qScopeGuard([this] { asRoot(QStringLiteral("ip"), {"link", "del", "ppp7"}); });
        QVERIFY(addPppLink());
        const QString before = routes();
        OldMarker marker;

        const QStringList args =
            QStringList{interface, "/dev/pts/9", "38400", "198.51.100.2", "198.51.100.1", ipparam};
        const QStringList command = QStringList{"-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"} +
                                    environment + QStringList{"/etc/ppp/ip-up.d/tarnwick"} + args;
        QVERIFY(root(QStringLiteral("env"), command));
        const QString during = routes();
        QCOMPARE(marker.touched(), acts);
        if (acts) {
            QVERIFY2(during.startsWith(QStringLiteral("default dev ppp7 scope link")),
                     qPrintable(during));
            QVERIFY2(!during.contains(QStringLiteral("default via")), qPrintable(during));
        } else {
            QCOMPARE(during, before);
        }

        QStringList downCommand = command;
        downCommand.replace(downCommand.indexOf(QStringLiteral("/etc/ppp/ip-up.d/tarnwick")),
                            QStringLiteral("/etc/ppp/ip-down.d/tarnwick"));
        QVERIFY(root(QStringLiteral("env"), downCommand));
        const QString after = routes();
        if (acts) {
            // The bed's default route is back, the host route to the server gone, and so are
            // the hooks.
            QCOMPARE(after, bedRoutes);
        } else {
            QCOMPARE(after, before);
        }
        QCOMPARE(hooksInstalled(), !acts);
    }

    // The up hook points the resolver at the tunnel's DNS server through the client's resolver
    // script in the run directory: the "DNS address" setting that set-up filled in, else the
    // peer's DNS1. Root runs that script only while it is a file of the client's user, and the
    // script keeps its state only in regular files of that user: a script of another owner or
    // a link in its place never runs, a link at the state fails the step; then the hook fails,
    // no route changes and the marker stays untouched. A link where the state is written anew
    // is removed, never written through. Run by hand as ip-up's run-parts runs the hook, on a
    // veth end standing in for the PPP interface.
    void upHookResolverScript_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QByteArray>("nameserver");
        QTest::newRow("the peer's server") << ""
                                           << "" << QByteArray("198.51.100.53");
        QTest::newRow("the setting over the peer's") << "198.51.100.54"
                                                     << "" << QByteArray("198.51.100.54");
        QTest::newRow("a setting that is no address") << "198.51.100.54;touch /tmp/x"
                                                      << "" << QByteArray("198.51.100.53");
        QTest::newRow("the script root's") << ""
                                           << "root script" << QByteArray();
        QTest::newRow("a link in the script's place") << ""
                                                      << "script link" << QByteArray();
        QTest::newRow("a link at the state") << ""
                                             << "state link" << QByteArray();
        QTest::newRow("a link at the state's new copy")
            << ""
            << "new state link" << QByteArray("198.51.100.53");
        QTest::newRow("a link at the saved resolver file")
            << ""
            << "saved link" << QByteArray("198.51.100.53");
    }

    void upHookResolverScript()
    {
        QFETCH(QString, setting);
        QFETCH(QString, plant);
        QFETCH(QByteArray, nameserver);
        const bool linkUp = !nameserver.isEmpty();
        const QString resolvConf = QStringLiteral("/etc/resolv.conf");
        const QByteArray resolverBefore = readFile(resolvConf);
        QSettings().setValue(SettingsKey::dnsAddress(), setting);
        const QString victim = QDir::temp().filePath(QStringLiteral("victim"));
        auto forget = qScopeGuard([this, resolverBefore, victim] {
            QSettings().remove(SettingsKey::dnsAddress());
            for (const char *name : {"tarnwick_dns.state", "tarnwick_dns.state.new"}) {
                if (QFileInfo(RunDirectory::filePath(QLatin1String(name))).isSymLink())
                    QFile::remove(RunDirectory::filePath(QLatin1String(name)));
            }
            // Whatever a failed row left: the next one starts from the namespace's own resolver.
            NetnsDriver::putResolverBack(pwd, resolverBefore);
            QFile::remove(victim);
        });
        QCOMPARE(setup(user, password), Setup::Ready);
        auto undo = qScopeGuard([this] { asRoot(QStringLiteral("ip"), {"link", "del", "ppp7"}); });
        QVERIFY(addPppLink());
        const QString dnsScript = TunnelDns::scriptPath();
        const QByteArray scriptText = readFile(dnsScript);
        const QString canary = QDir::temp().filePath(QStringLiteral("foreign-script-ran"));
        QFile::remove(canary);
        const QByteArray victimText = "method=file\ndev=ppp7\nbefore=saved\n";
        QVERIFY(writeFile(victim, victimText));
        const struct stat victimBefore = TestSupport::linkStat(victim);
        if (plant == QLatin1String("root script")) {
            QVERIFY(root(QStringLiteral("chown"), {"root:root", dnsScript}));
        } else if (plant == QLatin1String("script link")) {
            const QString elsewhere = QDir::temp().filePath(QStringLiteral("elsewhere_dns"));
            QFile::remove(elsewhere);
            QVERIFY(writeFile(elsewhere, "touch '" + QFile::encodeName(canary) + "'\n"));
            QVERIFY(QFile::remove(dnsScript));
            QVERIFY(QFile::link(elsewhere, dnsScript));
        } else if (!plant.isEmpty()) {
            const QString name = plant == QLatin1String("state link") ? RunFiles::dnsState()
                                 : plant == QLatin1String("new state link")
                                     ? RunFiles::dnsState() + QStringLiteral(".new")
                                     : QStringLiteral("tarnwick_dns.resolv");
            QVERIFY(QFile::link(victim, RunDirectory::filePath(name)));
        }
        OldMarker marker;

        const QStringList args{"ppp7",         "/dev/pts/9",   "38400",
                               "198.51.100.2", "198.51.100.1", SystemManager::pptpDialIpparam()};
        const QStringList command = QStringList{"-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                "USEPEERDNS=1", "DNS1=198.51.100.53"} +
                                    QStringList{"/etc/ppp/ip-up.d/tarnwick"} + args;
        QCOMPARE(asRoot(QStringLiteral("env"), command).succeeded(), linkUp);
        QCOMPARE(marker.touched(), linkUp);
        const QByteArray during = readFile(resolvConf);
        if (linkUp) {
            QVERIFY2(routes().startsWith(QStringLiteral("default dev ppp7 scope link")),
                     qPrintable(routes()));
            QVERIFY2(during.endsWith("on ppp7. The earlier file comes back when the session "
                                     "ends.\nnameserver " +
                                     nameserver + "\n"),
                     during.constData());
        } else {
            // Routes the hook changed before the failed step come back with ip-down below.
            QCOMPARE(during, resolverBefore);
        }
        QVERIFY(!QFile::exists(canary));
        // Nothing was written through a link, nor its owner or mode changed.
        QCOMPARE(readFile(victim), victimText);
        QCOMPARE(TestSupport::linkStat(victim).st_uid, victimBefore.st_uid);
        QCOMPARE(TestSupport::linkStat(victim).st_mode, victimBefore.st_mode);

        QStringList downCommand = command;
        downCommand.replace(downCommand.indexOf(QStringLiteral("/etc/ppp/ip-up.d/tarnwick")),
                            QStringLiteral("/etc/ppp/ip-down.d/tarnwick"));
        asRoot(QStringLiteral("env"), downCommand);
        QCOMPARE(routes(), bedRoutes);
        if (plant == QLatin1String("state link"))
            return; // the state names nothing the client's restore would take
        // The client's own restore, as at the session's end; it writes the script afresh.
        QFile::remove(dnsScript);
        QVERIFY(TunnelDns::restore(pwd));
        QCOMPARE(readFile(resolvConf), resolverBefore);
        QCOMPARE(readFile(dnsScript), scriptText);
    }

    // The access code and the PPTP password reach pptpsetup only as words its files carry
    // unchanged; the server only as an IPv4 address. Otherwise nothing runs: not even the
    // hook copies are written.
    void refusedBeforeAnythingRuns_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<Setup>("result");
        const QString s = QStringLiteral("203.0.113.20");
        const QString u = QStringLiteral("271828");
        const QString p = QStringLiteral("Tw7pptpSecret");
        QTest::newRow("empty password") << s << u << "" << Setup::CredentialsUnusable;
        QTest::newRow("empty access code") << s << "" << p << Setup::CredentialsUnusable;
        QTest::newRow("double quote") << s << u << "ab\"cd" << Setup::CredentialsUnusable;
        QTest::newRow("single quote") << s << u << "ab'cd" << Setup::CredentialsUnusable;
        QTest::newRow("blank") << s << u << "ab cd" << Setup::CredentialsUnusable;
        QTest::newRow("tab") << s << u << "ab\tcd" << Setup::CredentialsUnusable;
        QTest::newRow("backslash") << s << u << "ab\\cd" << Setup::CredentialsUnusable;
        QTest::newRow("line end") << s << u << "ab\ncd" << Setup::CredentialsUnusable;
        QTest::newRow("carriage return") << s << u << "ab\rcd" << Setup::CredentialsUnusable;
        QTest::newRow("NUL") << s << u << QString::fromLatin1("ab\0cd", 5)
                             << Setup::CredentialsUnusable;
        QTest::newRow("DEL") << s << u
                             << "ab\x7f"
                                "cd"
                             << Setup::CredentialsUnusable;
        QTest::newRow("comment sign in the access code")
            << s << "#271828" << p << Setup::CredentialsUnusable;
        QTest::newRow("line end in the access code")
            << s << "271828\nmallory * secret" << p << Setup::CredentialsUnusable;
        QTest::newRow("no-break space")
            << s << u << QStringLiteral("ab\u00a0cd") << Setup::CredentialsUnusable;
        QTest::newRow("server with a blank") << "203.0.113.20 --x" << u << p << Setup::Failed;
        QTest::newRow("server as a name") << "pptp.example.org" << u << p << Setup::Failed;
        QTest::newRow("IPv6 server") << "2001:db8:3::2" << u << p << Setup::Failed;
    }

    void refusedBeforeAnythingRuns()
    {
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(Setup, result);
        for (const QString &name : hookCopyNames())
            QFile::remove(RunDirectory::filePath(name));
        QVERIFY(guard());
        QCOMPARE(SystemManager::setupPptp(server, pwd, user, pass), result);
        for (const QString &name : hookCopyNames())
            QVERIFY(!QFileInfo::exists(RunDirectory::filePath(name)));
    }

    // The set-up writes the peer file and the chap-secrets entry byte for byte as the real
    // pptpsetup does for the same values, with the same modes, owners and groups, whatever
    // chap-secrets held before.
    void peerFilesAsPptpsetupWrites_data()
    {
        QTest::addColumn<QByteArray>("secrets");
        QTest::addColumn<bool>("present");
        QTest::newRow("chap-secrets empty") << QByteArray() << true;
        QTest::newRow("another entry, no final line end")
            << QByteArray("# Secrets for CHAP\nalice office \"x\" *") << true;
        QTest::newRow("no chap-secrets") << QByteArray() << false;
    }

    void peerFilesAsPptpsetupWrites()
    {
        QFETCH(QByteArray, secrets);
        QFETCH(bool, present);
        auto emptySecrets = qScopeGuard([this] { setChapSecrets(QByteArray(), true); });
        QVERIFY(SystemManager::hangUpPptp(pwd));
        QVERIFY(setChapSecrets(secrets, present));
        QVERIFY(realPptpsetup(user, password));
        const QByteArray expected = peerFiles();
        QVERIFY(root(QStringLiteral("pptpsetup"), {"--delete", "tarnwick"}));
        QVERIFY(setChapSecrets(secrets, present));

        QCOMPARE(setup(user, password), Setup::Ready);
        QCOMPARE(peerFiles(), expected);
        QVERIFY(SystemManager::hangUpPptp(pwd));
    }

    // A peer that an earlier version made with the real pptpsetup is deleted at hang-up, and
    // replaced (one entry, the new password) by the next set-up.
    void earlierPeerReplacedAndDeleted()
    {
        QVERIFY(SystemManager::hangUpPptp(pwd));
        QVERIFY(realPptpsetup(user, QStringLiteral("Earlier7pass")));
        QVERIFY(SystemManager::hangUpPptp(pwd));
        QVERIFY(!peerExists());
        QVERIFY(!chapSecrets().contains("tarnwick"));

        QVERIFY(realPptpsetup(user, QStringLiteral("Earlier7pass")));
        QCOMPARE(setup(user, password), Setup::Ready);
        const QByteArray secrets = chapSecrets();
        QCOMPARE(secrets.count("tarnwick"), 2); // the comment line and the one entry
        QVERIFY(!secrets.contains("Earlier7pass"));
        Markers markers;
        QVERIFY(dial(markers));
        QTRY_VERIFY_WITH_TIMEOUT(markers.connecting() >= 1, kLinkWaitMs);
        QVERIFY(SystemManager::hangUpPptp(pwd));
        QTRY_VERIFY_WITH_TIMEOUT(markers.disconnected() >= 1, kLinkWaitMs);
        QVERIFY(!peerExists());
    }

    // The access code and the PPTP password reach root only on the helper's standard input:
    // a sampler running as another user (and one running as root) reads every new process's
    // argument list and environment during the set-up and finds neither; sudo, which logs its
    // command line, is never handed either.
    void credentialsOnlyOnStandardInput_data()
    {
        QTest::addColumn<QStringList>("sampler");
        QTest::newRow("sampled as another user")
            << QStringList{"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
        QTest::newRow("sampled as root") << QStringList();
    }

    void credentialsOnlyOnStandardInput()
    {
        QFETCH(QStringList, sampler);
        const QString code = QStringLiteral("Tw7sampledCode");
        const QString secret = QStringLiteral("Tw7sampledSecret");
        QTemporaryDir work;
        QVERIFY(work.isValid());
        NetnsBed::RecordingSudo recording;
        QVERIFY(recording.install(work.path()));
        auto unrecord = qScopeGuard([&recording] { recording.remove(); });

        // Every process that starts after the sampler, read again and again until SIGTERM: its
        // arguments and, where this uid may read it, its environment.
        static const char sweep[] = R"PY(
import os, signal, sys
before = set(os.listdir('/proc'))
seen = set()
stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
print('sampling', flush=True)
while not stop:
    for p in os.listdir('/proc'):
        if not p.isdigit() or p in before:
            continue
        for name in ('cmdline', 'environ'):
            try:
                with open('/proc/%s/%s' % (p, name), 'rb') as f:
                    seen.add(f.read().replace(b'\0', b' '))
            except OSError:
                pass
for record in sorted(seen):
    sys.stdout.buffer.write(record + b'\n')
)PY";
        QVERIFY(guard());
        QProcess watcher;
        watcher.setProcessEnvironment(PrivilegedCommand::environment());
        watcher.start(QStringLiteral("/usr/bin/sudo"),
                      PrivilegedCommand::sudoArguments(
                          sampler.isEmpty() ? QStringLiteral("python3") : sampler.first(),
                          sampler.mid(1) +
                              (sampler.isEmpty() ? QStringList() : QStringList{"python3"}) +
                              QStringList{"-c", QString::fromLatin1(sweep)}));
        QVERIFY(watcher.waitForStarted(5000));
        watcher.write(pwd.toUtf8() + '\n');
        QDeadlineTimer ready(15000);
        while (!watcher.canReadLine() && !ready.hasExpired())
            watcher.waitForReadyRead(100);
        QVERIFY2(watcher.readLine() == "sampling\n", watcher.readAllStandardError().constData());

        QCOMPARE(setup(code, secret), Setup::Ready);
        // sudo passes the signal on; the sampler then prints what it saw.
        watcher.terminate();
        QVERIFY(watcher.waitForFinished(30000));
        const QByteArray seen = watcher.readAllStandardOutput();
        // The sampler ran during the set-up: it saw the helper that wrote the peer.
        QVERIFY2(seen.contains("tarnwick_pptp peer " + server.toLatin1()),
                 (seen.right(2000) + watcher.readAllStandardError()).constData());
        QVERIFY(!seen.contains(code.toUtf8()));
        QVERIFY(!seen.contains(secret.toUtf8()));
        const QByteArray calls = recording.calls();
        QVERIFY(calls.contains("[peer]"));
        QVERIFY(!calls.contains(code.toUtf8()));
        QVERIFY(!calls.contains(secret.toUtf8()));
        // And the peer holds them.
        QVERIFY(chapSecrets().contains(code.toUtf8() + " tarnwick \"" + secret.toUtf8() + "\" *"));
        QVERIFY(SystemManager::hangUpPptp(pwd));
    }

    // Root reads and writes the run directory's files only as regular files of the client's
    // user: a link (to a file of the user's, "victim") or a file of another owner at a name
    // root uses either makes the step fail or is replaced by a new file of the user's; nothing
    // is written through it, and the hooks installed before stay as they were.
    void rootNeverFollowsLinks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("step");
        QTest::newRow("up hook copy a link") << "tarnwick_pptp_up"
                                             << "link"
                                             << "hooks";
        QTest::newRow("down hook copy root's") << "tarnwick_pptp_down"
                                               << "root"
                                               << "hooks";
        QTest::newRow("PPP log a link, replaced before the dial") << "ppp-log"
                                                                  << "link"
                                                                  << "dial";
        QTest::newRow("resolver state a link: no restore") << "tarnwick_dns.state"
                                                           << "link"
                                                           << "restore";
        QTest::newRow("resolver state root's: no restore") << "tarnwick_dns.state"
                                                           << "root"
                                                           << "restore";
    }

    void rootNeverFollowsLinks()
    {
        QFETCH(QString, name);
        QFETCH(QString, plant);
        QFETCH(QString, step);
        const QString path = RunDirectory::filePath(name);
        const QString victim = QDir::temp().filePath(QStringLiteral("victim"));
        const QByteArray victimText = "method=file\ndev=ppp7\nbefore=absent\n";
        auto tidy = qScopeGuard([this, path, victim] {
            asRoot(QStringLiteral("rm"), {"-f", path});
            QFile::remove(victim);
        });
        QCOMPARE(setup(user, password), Setup::Ready);
        const QByteArray installed = readFile(QStringLiteral("/etc/ppp/ip-up.d/tarnwick")) +
                                     readFile(QStringLiteral("/etc/ppp/ip-down.d/tarnwick"));
        QVERIFY(writeFile(victim, victimText));
        QFile::remove(path);
        if (plant == QLatin1String("link")) {
            QVERIFY(QFile::link(victim, path));
        } else {
            QVERIFY(writeFile(path, victimText));
            QVERIFY(root(QStringLiteral("chown"), {"root:root", path}));
        }
        const QString helper = RunDirectory::filePath(QStringLiteral("tarnwick_pptp"));
        if (step == QLatin1String("hooks")) {
            QVERIFY(!asRoot(QStringLiteral("bash"), {helper, "hooks"}).succeeded());
            QCOMPARE(readFile(QStringLiteral("/etc/ppp/ip-up.d/tarnwick")) +
                         readFile(QStringLiteral("/etc/ppp/ip-down.d/tarnwick")),
                     installed);
        } else if (step == QLatin1String("dial")) {
            Markers markers;
            QVERIFY(dial(markers));
            QTRY_VERIFY_WITH_TIMEOUT(markers.connecting() >= 1, kLinkWaitMs);
            QVERIFY(!QFileInfo(path).isSymLink());
            QCOMPARE(TestSupport::linkStat(path).st_uid, ::getuid());
            QVERIFY(readFile(path).contains("Using interface"));
            QVERIFY(SystemManager::hangUpPptp(pwd));
            QTRY_VERIFY_WITH_TIMEOUT(markers.disconnected() >= 1, kLinkWaitMs);
        } else {
            const QByteArray resolverBefore = readFile(QStringLiteral("/etc/resolv.conf"));
            QVERIFY(TunnelDns::savedStatePresent());
            QVERIFY(!TunnelDns::restore(pwd));
            QCOMPARE(readFile(QStringLiteral("/etc/resolv.conf")), resolverBefore);
        }
        QCOMPARE(readFile(victim), victimText);
        QCOMPARE(TestSupport::linkStat(victim).st_uid, ::getuid());
        QVERIFY(SystemManager::hangUpPptp(pwd));
    }

    // Every failing step ends the set-up with Failed; what would follow does not run.
    void setupFailures_data()
    {
        QTest::addColumn<QStringList>("breakIt");
        QTest::addColumn<QStringList>("mendIt");
        QTest::addColumn<bool>("wrongPassword");
        QTest::newRow("root password refused") << QStringList() << QStringList() << true;
        QTest::newRow("ip-up.d missing: cp fails")
            << QStringList{"mv", "/etc/ppp/ip-up.d", "/etc/ppp/ip-up.d.away"}
            << QStringList{"mv", "/etc/ppp/ip-up.d.away", "/etc/ppp/ip-up.d"} << false;
        QTest::newRow("ip-down.d missing: cp fails")
            << QStringList{"mv", "/etc/ppp/ip-down.d", "/etc/ppp/ip-down.d.away"}
            << QStringList{"mv", "/etc/ppp/ip-down.d.away", "/etc/ppp/ip-down.d"} << false;
        QTest::newRow("peers missing: pptpsetup fails")
            << QStringList{"mv", "/etc/ppp/peers", "/etc/ppp/peers.away"}
            << QStringList{"mv", "/etc/ppp/peers.away", "/etc/ppp/peers"} << false;
    }

    void setupFailures()
    {
        QFETCH(QStringList, breakIt);
        QFETCH(QStringList, mendIt);
        QFETCH(bool, wrongPassword);
        QVERIFY(SystemManager::hangUpPptp(pwd));
        if (!breakIt.isEmpty())
            QVERIFY(root(breakIt.first(), breakIt.mid(1)));
        auto mend = qScopeGuard([&] {
            if (!mendIt.isEmpty())
                root(mendIt.first(), mendIt.mid(1));
        });
        QVERIFY(guard());
        const QString rootPassword = wrongPassword ? QStringLiteral("not the password") : pwd;
        QCOMPARE(SystemManager::setupPptp(server, rootPassword, user, password), Setup::Failed);
        mend.dismiss();
        if (!mendIt.isEmpty())
            QVERIFY(root(mendIt.first(), mendIt.mid(1)));
        QVERIFY(!peerExists());
    }

    // A failed dial is reported: a refused root password, and pon without a peer.
    void dialFailures()
    {
        Markers markers;
        QVERIFY(guard());
        QVERIFY(!SystemManager::dialPptp(QStringLiteral("not the password"), logPath(),
                                         markers.disconnectedPath));
        QVERIFY(SystemManager::hangUpPptp(pwd));
        QVERIFY(!peerExists());
        QVERIFY(!dial(markers));
        QTest::qWait(500);
        QCOMPARE(markers.changes->count(), 0);
    }

    // Link up: the default route goes into ppp0 and the host route to the server stays; the
    // traffic goes through the tunnel. The server hangs up: the routes are as before, the host
    // route is gone, the log says "Modem hangup", and the disconnect command ran once.
    void linkUpAndHangUp()
    {
        Markers markers;
        bringUp(markers);
        QCOMPARE(markers.connecting(), 1);
        QCOMPARE(markers.disconnected(), 0);
        const QString up = routes();
        QVERIFY2(up.startsWith(QStringLiteral("default dev ppp0 scope link")), qPrintable(up));
        QVERIFY2(!up.contains(QStringLiteral("default via")), qPrintable(up));
        QVERIFY2(up.contains(server + QStringLiteral(" via 192.0.2.1 dev eth0")), qPrintable(up));
        QCOMPARE(echoFrom(QString::fromLatin1(NetnsBed::outsideAddress()), 80),
                 env("TARNWICK_PPTP_LOCAL"));
        const QByteArray log = readFile(logPath());
        QVERIFY2(log.contains("local  IP address " + env("TARNWICK_PPTP_LOCAL").toUtf8()),
                 log.constData());
        // Debian's ip-up ran (its log) with pppd's arguments, and so the hook.
        const QByteArray hookLog = readFile(QStringLiteral("/var/log/ppp-ipupdown.log"));
        QVERIFY2(hookLog.contains("/etc/ppp/ip-up ppp0 /dev/pts/"), hookLog.constData());
        QVERIFY2(hookLog.contains(" 38400 198.51.100.2 198.51.100.1 " +
                                  SystemManager::pptpDialIpparam().toLatin1() + "\n"),
                 hookLog.constData());

        serverHangsUp();
        QTRY_VERIFY_WITH_TIMEOUT(markers.disconnected() >= 1, kLinkWaitMs);
        QVERIFY(linkDown());
        QCOMPARE(routes(), bedRoutes);
        QVERIFY2(readFile(logPath()).contains("\nModem hangup\n"), readFile(logPath()).constData());
        QTest::qWait(500);
        QCOMPARE(markers.disconnected(), 1);
        QCOMPARE(markers.connecting(), 1);
    }

    // The server refuses the credentials: pppd's MS-CHAP line in the log, no link, no route
    // changed, the disconnect command ran.
    void refusedCredentials()
    {
        Markers markers;
        QCOMPARE(setup(user, QStringLiteral("Wrong7password")), Setup::Ready);
        QVERIFY(dial(markers));
        QTRY_VERIFY_WITH_TIMEOUT(markers.disconnected() >= 1, kLinkWaitMs);
        const QByteArray log = readFile(logPath());
        QVERIFY2(log.contains("\nMS-CHAP authentication failed: Authentication failure\n"),
                 log.constData());
        QVERIFY(!log.contains("Modem hangup"));
        QCOMPARE(markers.connecting(), 0);
        QVERIFY(routes().startsWith(QStringLiteral("default via 192.0.2.1 dev eth0")));
    }

    // Hanging up from the client: poff ends the link (routes restored, host route gone) and
    // the peer is deleted with its chap-secrets entry.
    void hangUpWithPoff()
    {
        Markers markers;
        bringUp(markers);
        QVERIFY(peerExists());
        QVERIFY(guard());
        QVERIFY(SystemManager::hangUpPptp(pwd));
        QTRY_VERIFY_WITH_TIMEOUT(markers.disconnected() >= 1, kLinkWaitMs);
        QVERIFY(linkDown());
        QCOMPARE(routes(), bedRoutes);
        QVERIFY(readFile(logPath()).contains("\nTerminating on signal 15\n"));
        QVERIFY(!peerExists());
        QVERIFY(!chapSecrets().contains("tarnwick"));
        // Nothing left to hang up: still a success, the peer is gone.
        QVERIFY(SystemManager::hangUpPptp(pwd));
    }

    // A second set-up replaces the peer: one chap-secrets entry, the new password in it, and
    // the PPP log is emptied before the next dial.
    void secondSetupReplacesThePeer()
    {
        QCOMPARE(setup(user, QStringLiteral("First7password")), Setup::Ready);
        QCOMPARE(setup(user, password), Setup::Ready);
        const QByteArray secrets = chapSecrets();
        QCOMPARE(secrets.count("tarnwick"), 2); // the comment line and the one entry
        QVERIFY(secrets.contains(user.toUtf8() + " tarnwick \"" + password.toUtf8() + "\" *"));
        QVERIFY(!secrets.contains("First7password"));

        Markers markers;
        QVERIFY(dial(markers));
        QTRY_VERIFY_WITH_TIMEOUT(markers.connecting() >= 1, kLinkWaitMs);
        QVERIFY(SystemManager::hangUpPptp(pwd));
        QTRY_VERIFY_WITH_TIMEOUT(markers.disconnected() >= 1, kLinkWaitMs);
        QCOMPARE(setup(user, password), Setup::Ready);
        QVERIFY(dial(markers));
        QTRY_VERIFY_WITH_TIMEOUT(markers.connecting() >= 2, kLinkWaitMs);
        QCOMPARE(readFile(logPath()).count("Using interface"), 1);
    }

    // The kill switch with the link up, in both modes that install rules: the PPTP server's
    // port 1723 and GRE pass, traffic through ppp0 passes, anything else outside is dropped.
    void killSwitchWithLinkUp_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("mode start: base rules, then the server") << false;
        QTest::newRow("mode connect: reset with the server") << true;
    }

    void killSwitchWithLinkUp()
    {
        QFETCH(bool, all);
        QVERIFY(guard());
        if (!all)
            QVERIFY(SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0));
        QVERIFY(
            SystemManager::iptablesRulesOn(pwd, all, &serverAddress, QStringLiteral("tcp"), 1723));
        Markers markers;
        bringUp(markers);

        const QList<Reachability::Target> pptp{
            {QStringLiteral("PPTP server tcp 1723"), server, 1723, false}};
        const QStringList reachable{
            QStringLiteral("loopback"), QStringLiteral("IPv6 loopback"),
            QStringLiteral("web API host"), QStringLiteral("local subnet"),
            QStringLiteral("PPTP server tcp 1723"),
            // 203.0.113.30 is routed through ppp0 now: GRE both ways and the PPP interface.
            QStringLiteral("outside")};
        QMap<QString, bool> seen = Reachability::probeAll(2000, pptp);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            if (it.value() != reachable.contains(it.key()))
                QFAIL(qPrintable(
                    QStringLiteral("%1 is %2reachable").arg(it.key(), it.value() ? "" : "not ")));
        }
        QCOMPARE(echoFrom(QString::fromLatin1(NetnsBed::outsideAddress()), 80),
                 env("TARNWICK_PPTP_LOCAL"));

        // Without the GRE rule the tunnel is closed while port 1723 still passes.
        QVERIFY(root(QStringLiteral("iptables"),
                     {"-D", "INPUT", "-s", server, "-p", "gre", "-j", "ACCEPT"}));
        seen = Reachability::probeAll(2000, pptp);
        QVERIFY(!seen.value(QStringLiteral("outside")));
        QVERIFY(seen.value(QStringLiteral("PPTP server tcp 1723")));

        QVERIFY(SystemManager::hangUpPptp(pwd));
        QTRY_VERIFY_WITH_TIMEOUT(markers.disconnected() >= 1, kLinkWaitMs);
        QCOMPARE(routes(), bedRoutes);
    }

    // The control: the base rules alone keep the PPTP server out, so the link cannot come up;
    // pppd reports the hang-up.
    void killSwitchWithoutPptpRule()
    {
        QVERIFY(guard());
        QVERIFY(SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0));
        Markers markers;
        QCOMPARE(setup(user, password), Setup::Ready);
        QVERIFY(dial(markers));
        QTRY_VERIFY_WITH_TIMEOUT(markers.disconnected() >= 1, kLinkWaitMs);
        QCOMPARE(markers.connecting(), 0);
        QVERIFY(readFile(logPath()).contains("\nModem hangup\n"));
    }
};

NETNS_DRIVER_MAIN(PptpTest)

#include "tst_pptp.moc"
