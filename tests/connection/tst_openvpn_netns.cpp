// Connect and disconnect for real: the connection manager runs OpenVPN (the bed's stand-in for
// the obfuscating build, which is Debian's OpenVPN) through sudo with the test user's password
// against the bed's OpenVPN servers, with the kill switch's scripts on the client namespace's
// iptables. Run by tests/support/netns/bed.py as the test user inside the client namespace; every
// command of the test itself that needs root checks the namespace first.

#include "app/resources.h"
#include "base/rundirectory.h"
#include "connection/connectionmanager.h"
#include "sessionspies.h"
#include "settings/appsettings.h"
#include "system/systemmanager.h"
#include "tests/support/loopgap.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/testsupport.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace BedSession;

namespace {

QString golden(const QString &name)
{
    return NetnsBed::golden(QStringLiteral(":/connection-goldens/"), name);
}

// The kill-switch script calls in sudo's recorded argument lists, as "on WORDS" / "off WORDS".
QStringList scriptCalls(const QByteArray &calls)
{
    QStringList out;
    for (const QByteArray &line : calls.split('\n')) {
        if (!line.startsWith("argv:"))
            continue;
        QStringList words;
        for (const QByteArray &w : line.mid(5).trimmed().split(' '))
            words << QString::fromUtf8(w.mid(1, w.size() - 2));
        const int at =
            words.indexOf(QRegularExpression(QStringLiteral(".*/iptables_rules_o(n|ff)")));
        if (at < 0)
            continue;
        QStringList call{words.at(at).endsWith(QLatin1String("_on")) ? QStringLiteral("on")
                                                                     : QStringLiteral("off")};
        call += words.mid(at + 1);
        out << call.join(QLatin1Char(' '));
    }
    return out;
}

QString ruleWords(const QString &protocol)
{
    return env("TARNWICK_OVPN_SERVER") + QLatin1Char(' ') + protocol + QLatin1Char(' ') +
           env(protocol == QLatin1String("udp") ? "TARNWICK_OVPN_UDP_PORT"
                                                : "TARNWICK_OVPN_TCP_PORT");
}

// The golden of the tables while a session over `protocol` runs with the kill switch on.
QString closedGolden(const QString &protocol)
{
    return protocol == QLatin1String("udp") ? QStringLiteral("base-udp1195")
                                            : QStringLiteral("base-tcp1196");
}

// A failed comparison inside the helper ends the test function too.
#define COMPARE_TABLES(name)                                                                       \
    do {                                                                                           \
        compareTables(name);                                                                       \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

} // namespace

class ConnectionNetnsTest : public QObject
{
    Q_OBJECT

private:
    QString pwd;
    QTemporaryDir work;
    NetnsBed::RecordingSudo recordingSudo;

    void compareTables(const QString &goldenName)
    {
        const QString actual = tables();
        if (actual != golden(goldenName)) {
            // Kept for review (bed.py --artifacts).
            const QString dir = env("TARNWICK_ARTIFACTS_DIR");
            QFile f((dir.isEmpty() ? work.path() : dir) + QLatin1Char('/') + goldenName +
                    QStringLiteral(".actual"));
            if (f.open(QIODevice::WriteOnly))
                f.write(actual.toUtf8());
        }
        QCOMPARE(actual, golden(goldenName));
    }

    // Waits, bounded, until the session is up (the count-th connected()), or has ended.
    static bool waitConnected(Spies &spies, int count)
    {
        QDeadlineTimer deadline(30000);
        const int ended = spies.disconnected.count();
        while (spies.connected.count() < count && spies.disconnected.count() == ended &&
               !deadline.hasExpired())
            spies.connected.wait(200);
        if (spies.connected.count() < count)
            qWarning().noquote() << "no tunnel; OpenVPN's log:\n"
                                 << readFile(RunDirectory::filePath("tarnwick_openvpn.log"))
                                 << "\nprocesses:\n"
                                 << processTable();
        return spies.connected.count() == count;
    }

    static QString processTable()
    {
        QProcess ps;
        ps.start(QStringLiteral("ps"),
                 {QStringLiteral("-eo"), QStringLiteral("pid,ppid,stat,wchan:24,user,args")});
        ps.waitForFinished(5000);
        return QString::fromLocal8Bit(ps.readAllStandardOutput());
    }

    // A process of the test user that must survive the session's stop; its process id.
    static qint64 parentOf(qint64 pid)
    {
        const QByteArray stat = procFile(pid, "stat");
        return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
    }

    // The status lines of a process ("Uid:", "Gid:"), their four ids.
    static QList<uint> ids(qint64 pid, const QByteArray &field)
    {
        QList<uint> out;
        for (const QByteArray &line : procFile(pid, "status").split('\n')) {
            if (!line.startsWith(field))
                continue;
            for (const QByteArray &w : line.mid(field.size()).simplified().split(' ')) {
                if (!w.isEmpty())
                    out << w.toUInt();
            }
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        NETNS_DRIVER_START(pwd);
        initTarnwickResources();
        QVERIFY(work.isValid());
        QVERIFY(pwd.contains(QStringLiteral("$(touch ")));
        QString why;
        QVERIFY2(RunDirectory::ensure(&why), qPrintable(why));
        QVERIFY(writeServerConfig(QStringLiteral("Bed Server")));
    }

    // Every test function starts from open tables and the settings of mode "none".
    void init()
    {
        resetSettings(QStringLiteral("none"), QStringLiteral("udp"));
        QVERIFY(NetnsBed::insideClientNamespace());
        QVERIFY(SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0));
    }

    void cleanup()
    {
        recordingSudo.remove();
        killOpenVpnProcesses();
        QVERIFY2(!QFile::exists(NetnsBed::canaryPath()), "the password was run by a shell");
    }

    void cleanupTestCase() { NetnsDriver::checkNoSecretLogged({pwd, QStringLiteral("$(touch")}); }

    // Kill-switch mode by protocol ("auto" over two connections): the tables before, while
    // connected and after; one connected() per connection; traffic to the outside party goes
    // through the tunnel; the rule that is removed is the rule that was installed.
    void matrix_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("protocolType");
        QTest::addColumn<QStringList>("protocols");
        for (const char *mode : {"none", "start", "connect"}) {
            QTest::addRow("%s udp", mode) << mode << "udp" << QStringList{"udp"};
            QTest::addRow("%s tcp", mode) << mode << "tcp" << QStringList{"tcp"};
            QTest::addRow("%s auto", mode) << mode << "auto" << QStringList{"udp", "tcp"};
        }
    }

    void matrix()
    {
        QFETCH(QString, mode);
        QFETCH(QString, protocolType);
        QFETCH(QStringList, protocols);
        resetSettings(mode, protocolType);
        if (mode == QLatin1String("start")) // what the controller does after the server list
            QVERIFY(SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0));
        const QString idle =
            mode == QLatin1String("start") ? QStringLiteral("base") : QStringLiteral("open");
        COMPARE_TABLES(idle);
        QVERIFY(recordingSudo.install(work.path()));

        ConnectionManager manager;
        if (mode == QLatin1String("start"))
            manager.setBaseRulesInstalled(true); // as the controller tells it
        Spies spies(&manager);
        QStringList expectedCalls;
        for (int i = 0; i < protocols.size(); ++i) {
            const QString protocol = protocols.at(i);
            manager.connectToServer(server(), pwd);
            QVERIFY(waitConnected(spies, i + 1));
            QCOMPARE(manager.sessionProtocol(), protocol);
            COMPARE_TABLES(mode == QLatin1String("none") ? QStringLiteral("open")
                                                         : closedGolden(protocol));
            const QString tunnel = tapAddress();
            QVERIFY2(
                tunnel.startsWith(protocol == QLatin1String("udp") ? "198.18.0." : "198.18.1."),
                qPrintable(tunnel));
            QCOMPARE(seenAddress(QString::fromLatin1(NetnsBed::outsideAddress())), tunnel);

            manager.closeConnection();
            // The stop goes on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
            QCOMPARE(spies.disconnected.count(), i + 1);
            QCOMPARE(openVpnProcesses(), QList<qint64>());
            QCOMPARE(tapDevices(), QStringList());
            COMPARE_TABLES(idle);

            // Without the kill switch no script runs at all.
            const QString rule = ruleWords(protocol);
            if (mode == QLatin1String("start"))
                expectedCalls << QStringLiteral("on ") + rule << QStringLiteral("off ") + rule;
            else if (mode == QLatin1String("connect"))
                expectedCalls << QStringLiteral("on ") + rule + QStringLiteral(" all")
                              << QStringLiteral("off");
        }
        QTest::qWait(300);
        QCOMPARE(spies.connected.count(), protocols.size());
        QCOMPARE(spies.disconnected.count(), protocols.size());
        QCOMPARE(spies.errorKeys(), QStringList());
        QCOMPARE(scriptCalls(recordingSudo.calls()), expectedCalls);
    }

    // The user's disconnect, while connected, while OpenVPN is still connecting as root, and
    // at once, while the kill switch's rule goes in: no OpenVPN is left, no tunnel device, one
    // disconnected() and the tables as before (a rule is removed only once it is in).
    void stopWhile_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("connected, mode none") << "none" << true << false;
        QTest::newRow("connected, mode start") << "start" << true << false;
        QTest::newRow("connecting, mode connect") << "connect" << false << false;
        QTest::newRow("connecting, mode none") << "none" << false << false;
        QTest::newRow("rule going in, mode start") << "start" << false << true;
        QTest::newRow("rule going in, mode connect") << "connect" << false << true;
    }

    void stopWhile()
    {
        QFETCH(QString, mode);
        QFETCH(bool, tunnelUp);
        QFETCH(bool, atOnce);
        resetSettings(mode, QStringLiteral("udp"));
        if (mode == QLatin1String("start"))
            QVERIFY(SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0));
        const QString before = tables();

        ConnectionManager manager;
        if (mode == QLatin1String("start"))
            manager.setBaseRulesInstalled(true);
        Spies spies(&manager);
        // The connect's own steps count too when the stop follows at once: the rule goes in
        // beside the event loop.
        LoopGapMeter gaps;
        if (atOnce)
            gaps.start();
        // A party that never answers keeps OpenVPN trying to connect, as root.
        manager.connectToServer(tunnelUp
                                    ? server()
                                    : server(QStringLiteral("Bed Server"),
                                             QString::fromLatin1(NetnsBed::outsideAddress()), 1199),
                                pwd);
        if (atOnce) {
            QVERIFY(manager.busy());
        } else if (tunnelUp) {
            QVERIFY(waitConnected(spies, 1));
        } else {
            QDeadlineTimer deadline(30000);
            qint64 pid = 0;
            while ((pid = onlyOpenVpn()) == 0 && !deadline.hasExpired())
                QTest::qWait(100);
            QVERIFY2(pid > 0, qPrintable(processTable()));
            QCOMPARE(ids(pid, "Uid:").value(0), 0u); // still root
            QTest::qWait(1000);
            QCOMPARE(spies.connected.count(), 0);
        }
        QVERIFY(manager.sessionActive());
        // The stop goes on from the event loop: no turn of it waits 100 ms or more.
        if (!atOnce)
            gaps.start();
        manager.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
        QCOMPARE(spies.disconnected.count(), 1);
        QVERIFY(!manager.sessionActive());
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(tapDevices(), QStringList());
        QCOMPARE(tables(), before);
        // A second request finds nothing to stop.
        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        emit manager.stopVPNConection();
        QTest::qWait(300);
        QCOMPARE(spies.disconnected.count(), 1);
        QCOMPARE(spies.errorKeys(), QStringList());
    }

    // OpenVPN that does not end on SIGTERM is ended by the privileged kill of its checked
    // process id: OpenVPN stopped from outside (sudo then stops itself too), or sudo stopped
    // so that it passes nothing on.
    // With a look-alike beside it (OpenVPN's very command line, but no command of this
    // session's sudo) only this session's OpenVPN is ended: the look-alike lives on.
    void stopsOpenVpnThatDoesNotEnd_data()
    {
        QTest::addColumn<bool>("stopSudo");
        QTest::addColumn<bool>("lookAlike");
        QTest::newRow("OpenVPN stopped") << false << false;
        QTest::newRow("sudo stopped") << true << false;
        QTest::newRow("OpenVPN stopped, a look-alike beside it") << false << true;
    }

    void stopsOpenVpnThatDoesNotEnd()
    {
        QFETCH(bool, stopSudo);
        QFETCH(bool, lookAlike);
        ConnectionManager manager;
        Spies spies(&manager);
        QProcess bystander;
        if (lookAlike) {
            bystander.start(QStringLiteral("/bin/sh"),
                            QStringList{"-c", "exec sleep 300", manager.openVpnProgramPath()} +
                                manager.openVpnArguments(QStringLiteral("currentConfig.ovpn")));
            QVERIFY(bystander.waitForStarted(5000));
        }
        manager.connectToServer(server(), pwd);
        QVERIFY(waitConnected(spies, 1));
        const qint64 pid = onlyOpenVpn();
        QVERIFY(pid > 0);
        const qint64 stopped = stopSudo ? parentOf(pid) : pid;
        QVERIFY(stopped > 1);
        QVERIFY(asRoot(QStringLiteral("/bin/kill"),
                       {QStringLiteral("-STOP"), QString::number(stopped)}));
        // Seconds of waiting and a privileged kill, all beside the event loop.
        LoopGapMeter gaps;
        gaps.start();
        manager.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
        QCOMPARE(spies.disconnected.count(), 1);
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(tapDevices(), QStringList());
        // Gone, not only ended: nothing is left for the system to reap.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(QStringLiteral("/proc/%1").arg(pid)).exists(), 5000);
        QCOMPARE(spies.errorKeys(), QStringList());
        if (lookAlike) {
            QCOMPARE(bystander.state(), QProcess::Running);
            bystander.kill();
            bystander.waitForFinished(5000);
        }
    }

    // OpenVPN killed from outside: one disconnected() and a message. In mode "connect" the
    // machine stays closed (only the web API host, the server and the local subnet answer)
    // until the user connects again or disconnects; a later disconnect emits no second
    // disconnected(). The disconnect opens the firewall beside the event loop (no turn of it
    // waits 100 ms or more), once however often it is asked for; a connect asked for while it
    // runs follows it, so that the new session's rules are in place, not opened after them.
    void endedFromOutside_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("afterDrop");
        QTest::newRow("none") << "none"
                              << "disconnect"
                              << "tunnel dropped"
                              << "open";
        QTest::newRow("start") << "start"
                               << "disconnect"
                               << "killswitch closed"
                               << "base";
        QTest::newRow("connect, then disconnect") << "connect"
                                                  << "disconnect"
                                                  << "killswitch closed"
                                                  << "base-tcp1196";
        QTest::newRow("connect, then disconnect twice") << "connect"
                                                        << "disconnect twice"
                                                        << "killswitch closed"
                                                        << "base-tcp1196";
        QTest::newRow("connect, then reconnect") << "connect"
                                                 << "reconnect"
                                                 << "killswitch closed"
                                                 << "base-tcp1196";
        QTest::newRow("connect, then disconnect and reconnect at once") << "connect"
                                                                        << "disconnect, reconnect"
                                                                        << "killswitch closed"
                                                                        << "base-tcp1196";
        QTest::newRow("connect, then disconnect, reconnect and disconnect at once")
            << "connect"
            << "disconnect, reconnect, disconnect"
            << "killswitch closed"
            << "base-tcp1196";
    }

    void endedFromOutside()
    {
        QFETCH(QString, mode);
        QFETCH(QString, then);
        QFETCH(QString, message);
        QFETCH(QString, afterDrop);
        resetSettings(mode, QStringLiteral("tcp"));
        if (mode == QLatin1String("start"))
            QVERIFY(SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0));
        const QString idle =
            mode == QLatin1String("start") ? QStringLiteral("base") : QStringLiteral("open");
        ConnectionManager manager;
        if (mode == QLatin1String("start"))
            manager.setBaseRulesInstalled(true);
        Spies spies(&manager);
        manager.connectToServer(server(), pwd);
        QVERIFY(waitConnected(spies, 1));
        const qint64 pid = onlyOpenVpn();
        QVERIFY(pid > 0);
        QVERIFY(
            asRoot(QStringLiteral("/bin/kill"), {QStringLiteral("-KILL"), QString::number(pid)}));
        QTRY_COMPARE_WITH_TIMEOUT(spies.disconnected.count(), 1, 15000);
        QCOMPARE(spies.errorKeys(), QStringList{message});
        COMPARE_TABLES(afterDrop);
        QCOMPARE(manager.rulesHeld(), mode == QLatin1String("connect"));
        if (mode == QLatin1String("connect")) {
            const QMap<QString, bool> probes{
                {QStringLiteral("outside"),
                 tcpReachable(QString::fromLatin1(NetnsBed::outsideAddress()), 80)},
                {QStringLiteral("web API host"),
                 tcpReachable(QString::fromLatin1(NetnsBed::webApiAddress()), 443)},
                {QStringLiteral("server"),
                 tcpReachable(env("TARNWICK_OVPN_SERVER"), env("TARNWICK_OVPN_TCP_PORT").toInt())},
                {QStringLiteral("local subnet"),
                 tcpReachable(QString::fromLatin1(NetnsBed::routerAddress()),
                              NetnsBed::routerEchoPort())}};
            const QMap<QString, bool> expected{{QStringLiteral("outside"), false},
                                               {QStringLiteral("web API host"), true},
                                               {QStringLiteral("server"), true},
                                               {QStringLiteral("local subnet"), true}};
            QCOMPARE(probes, expected);
        }

        QSignalSpy settled(&manager, &ConnectionManager::heldRulesSettled);
        if (then == QLatin1String("disconnect, reconnect, disconnect")) {
            // The connect that waits for the opening is called off: its attempt ends at once,
            // and no session starts.
            manager.closeConnection();
            manager.connectToServer(server(), pwd);
            manager.closeConnection();
            QCOMPARE(spies.disconnected.count(), 2);
            QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
            QTest::qWait(500);
            QCOMPARE(spies.connected.count(), 1);
            QCOMPARE(spies.disconnected.count(), 2);
            QCOMPARE(openVpnProcesses(), QList<qint64>());
            QCOMPARE(settled.count(), 1);
        } else if (then.contains(QLatin1String("reconnect"))) {
            if (then.startsWith(QLatin1String("disconnect"))) {
                manager.closeConnection();
                QVERIFY(manager.busy());
            }
            manager.connectToServer(server(), pwd);
            QVERIFY(waitConnected(spies, 2));
            QCOMPARE(settled.count(), then.startsWith(QLatin1String("disconnect")) ? 1 : 0);
            COMPARE_TABLES(QStringLiteral("base-tcp1196"));
            QCOMPARE(seenAddress(QString::fromLatin1(NetnsBed::outsideAddress())), tapAddress());
            manager.closeConnection();
            // The stop goes on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
            QCOMPARE(spies.disconnected.count(), 2);
        } else {
            // The user's own disconnect: no second disconnected(), and what the kill switch
            // kept closed opens.
            LoopGapMeter gaps;
            gaps.start();
            manager.closeConnection();
            if (then == QLatin1String("disconnect twice"))
                manager.closeConnection();
            // The stop goes on from the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
            QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
            QCOMPARE(spies.disconnected.count(), 1);
            QCOMPARE(settled.count(), mode == QLatin1String("connect") ? 1 : 0);
        }
        COMPARE_TABLES(idle);
        QVERIFY(!manager.rulesHeld());
        QCOMPARE(spies.errorKeys(), QStringList{message});
    }

    // A second connect while the first is still connecting: the first ends (its one
    // disconnected()), and one OpenVPN runs.
    void oneSessionAtATime()
    {
        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(), pwd);
        manager.connectToServer(server(), pwd);
        // The first ends from the event loop; the second starts after its disconnected().
        QTRY_COMPARE_WITH_TIMEOUT(spies.disconnected.count(), 1, 30000);
        QVERIFY(waitConnected(spies, 1));
        QTest::qWait(500);
        QCOMPARE(openVpnProcesses().size(), 1);
        QCOMPARE(spies.connected.count(), 1);
        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QCOMPARE(spies.disconnected.count(), 2);
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(spies.errorKeys(), QStringList());
    }

    // A proxy that takes the connection and never answers: curl tries it (for up to its time
    // limit) beside the event loop, and OpenVPN starts once it has given up, without the proxy.
    // A stop meanwhile ends the session at once, and the trial's late answer starts nothing.
    void proxyTriedBesideTheLoop()
    {
        QTcpServer silentProxy;
        QVERIFY(silentProxy.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        connect(&silentProxy, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silentProxy.nextPendingConnection())
                held.append(socket);
        });
        const auto release = [&held] {
            for (QTcpSocket *socket : qAsConst(held))
                socket->abort();
            qDeleteAll(held);
            held.clear();
        };
        QSettings settings;
        settings.setValue(QStringLiteral("proxyEnabled"), true);
        settings.setValue(QStringLiteral("proxyType"), QStringLiteral("HTTP"));
        settings.setValue(QStringLiteral("proxyHost"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("proxyPort"), QString::number(silentProxy.serverPort()));
        settings.setValue(QStringLiteral("proxyCheckSite"), QStringLiteral("http://127.0.0.1:9/"));
        settings.sync();
        auto noProxy = qScopeGuard([] {
            QSettings().setValue(QStringLiteral("proxyEnabled"), false);
            QSettings().sync();
        });

        ConnectionManager manager;
        Spies spies(&manager);
        LoopGapMeter gaps;
        gaps.start();
        manager.connectToServer(server(), pwd);
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 10000);
        QTest::qWait(1500);
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        release();
        QVERIFY(waitConnected(spies, 1));
        QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
        QVERIFY(!readFile(manager.sessionConfigPath()).contains("http-proxy"));
        manager.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);

        manager.connectToServer(server(), pwd);
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 10000);
        gaps.start();
        manager.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 5000);
        QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
        QCOMPARE(spies.disconnected.count(), 2);
        release();
        QTest::qWait(2000);
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(spies.connected.count(), 1);
        QCOMPARE(spies.disconnected.count(), 2);
        QCOMPARE(spies.errorKeys(), QStringList());
    }

    // Once the tunnel is up OpenVPN runs as the user and the user's group; nothing in the run
    // directory belongs to root; OpenVPN gets the fixed library folder only, not the user's;
    // the password shows in no argument list, environment or log.
    void runsAsUserWithoutLeaks()
    {
        resetSettings(QStringLiteral("connect"), QStringLiteral("udp"));
        const QByteArray planted = QFile::encodeName(work.filePath(QStringLiteral("planted-lib")));
        qputenv("LD_LIBRARY_PATH", planted);
        QVERIFY(recordingSudo.install(work.path()));
        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(), pwd);
        QVERIFY(waitConnected(spies, 1));
        qunsetenv("LD_LIBRARY_PATH");

        const qint64 pid = onlyOpenVpn();
        QVERIFY(pid > 0);
        const uint uid = ::getuid();
        const uint gid = ::getgid();
        // OpenVPN drops root right after the route-up command has run.
        QTRY_COMPARE_WITH_TIMEOUT(ids(pid, "Uid:"), (QList<uint>{uid, uid, uid, uid}), 5000);
        QCOMPARE(ids(pid, "Gid:"), (QList<uint>{gid, gid, gid, gid}));
        QVERIFY2(!ids(pid, "Groups:").contains(0), procFile(pid, "status").constData());
        QVERIFY(!procFile(pid, "cmdline").contains(pwd.toUtf8()));
        // OpenVPN's own environment: the fixed library folder only, no password.
        QByteArray environ;
        QVERIFY(asRoot(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/%1/environ").arg(pid)},
                       &environ));
        QStringList libraryPaths;
        for (const QByteArray &entry : environ.split('\0')) {
            if (entry.startsWith("LD_"))
                libraryPaths << QString::fromLocal8Bit(entry);
        }
        QCOMPARE(libraryPaths, QStringList{QStringLiteral(
                                   "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/qt5.9/lib")});
        QVERIFY(!environ.contains(pwd.toUtf8()));
        QCOMPARE(rootOwnedFiles(), QStringList());
        // The up-command's own words made no files.
        QCOMPARE(QDir(certFolder()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"Bed Server.ovpn", "currentConfig.ovpn"}));
        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QCOMPARE(rootOwnedFiles(), QStringList());

        const QByteArray calls = recordingSudo.calls();
        QVERIFY(calls.contains("argv: [-k] [-S] [--prompt=] "
                               "[LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/qt5.9/lib] [--] "
                               "[/usr/bin/openvpn-obfuscate] [--script-security] [2] [--up]"));
        QVERIFY(!calls.contains(planted));
        for (const QByteArray &line : calls.split('\n')) {
            if (line.startsWith("argv:"))
                QVERIFY2(line.startsWith("argv: [-k] [-S] [--prompt=] "), line.constData());
        }
        QVERIFY(!calls.contains(pwd.toUtf8()));
        QVERIFY(!calls.contains("$(touch"));
        QVERIFY(!readFile(RunDirectory::filePath("tarnwick_openvpn.log")).contains(pwd.toUtf8()));
        QCOMPARE(MessageLog::linesHolding(pwd), QStringList());
        QCOMPARE(spies.errorKeys(), QStringList());
    }

    // A downloaded configuration that carries commands connects, and none of them runs.
    void downloadedCommandsNeverRun()
    {
        const QString canary = work.filePath(QStringLiteral("downloaded-command-ran"));
        QVERIFY(!canary.contains(QLatin1Char(' ')));
        const QByteArray touch = "/bin/touch " + QFile::encodeName(canary);
        QVERIFY(writeServerConfig(
            QStringLiteral("Canary Server"),
            "script-security 3\r\nup " + touch + "\r\nroute-up " + touch + "\r\ndown " + touch +
                "\r\nplugin "
                "/usr/lib/x86_64-linux-gnu/openvpn/plugins/openvpn-plugin-down-root.so " +
                touch + "\r\n"));
        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(QStringLiteral("Canary Server")), pwd);
        QVERIFY(waitConnected(spies, 1));
        QVERIFY(!QFile::exists(canary));
        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QCOMPARE(spies.disconnected.count(), 1);
        QVERIFY(!QFile::exists(canary));
        QCOMPARE(spies.errorKeys(), QStringList());
    }

    // The log view names each line of the server's file that was left out (its option and line
    // number, nothing else of it) before OpenVPN's own log; a file refused as a whole gets its
    // line and reason there besides the message.
    void logViewNamesWhatWasLeftOut()
    {
        SystemManager system;
        system.clearLogs();
        const QByteArray secret = "an-argument-never-shown";
        // The bed's file holds eight lines before these.
        QVERIFY(writeServerConfig(QStringLiteral("Noted Server"),
                                  "setenv PASSWORD " + secret + "\r\nauth-user-pass " + secret +
                                      "\r\nup \"/bin/touch " + secret + "\"\r\n"));
        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(QStringLiteral("Noted Server")), pwd);
        QVERIFY(waitConnected(spies, 1));
        QTRY_VERIFY_WITH_TIMEOUT(
            system.readLogs().contains(QStringLiteral("Initialization Sequence Completed")), 10000);
        const QString log = system.readLogs();
        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        const QStringList notes = {
            "Tarnwick VPN: left out the option setenv on line 9 of the server configuration: "
            "not on the allow-list\n",
            "Tarnwick VPN: left out the option auth-user-pass on line 10 of the server "
            "configuration: not on the allow-list\n",
            "Tarnwick VPN: left out the option up on line 11 of the server configuration: not "
            "on the allow-list\n"};
        int at = 0;
        for (const QString &note : notes) {
            QCOMPARE(log.count(note), 1);
            QVERIFY2(log.indexOf(note) >= at, qPrintable(log));
            at = log.indexOf(note);
        }
        QCOMPARE(log.count(QStringLiteral("Tarnwick VPN:")), notes.size());
        QVERIFY(log.indexOf(QStringLiteral("Initialization Sequence Completed")) > at);
        QVERIFY(!log.contains(QString::fromLatin1(secret)));
        QCOMPARE(spies.errorKeys(), QStringList());

        system.clearLogs();
        QVERIFY(writeServerConfig(QStringLiteral("Refused Server"),
                                  "verify-x509-name \"vpn\"server name\r\n"));
        manager.connectToServer(server(QStringLiteral("Refused Server")), pwd);
        // The rule of the refused attempt goes beside the event loop, before disconnected().
        QTRY_COMPARE_WITH_TIMEOUT(spies.disconnected.count(), 2, 30000);
        QCOMPARE(spies.errorKeys(), QStringList{QStringLiteral("openvpn config")});
        QVERIFY2(system.readLogs().endsWith(
                     " Tarnwick VPN: refused the server configuration: more of a word after its "
                     "closing quote on line 9\n"),
                 qPrintable(system.readLogs()));
        QCOMPARE(openVpnProcesses(), QList<qint64>());
    }

    // An OpenVPN that cannot start ends the attempt once, with a message, and nothing stays
    // "connecting": sudo missing (no finished() follows a failed start) or refusing the
    // password.
    void openVpnCannotStart_data()
    {
        QTest::addColumn<bool>("sudoMissing");
        QTest::newRow("sudo missing") << true;
        QTest::newRow("password refused") << false;
    }

    void openVpnCannotStart()
    {
        QFETCH(bool, sudoMissing);
        const QByteArray path = qgetenv("PATH");
        const QString empty = work.filePath(QStringLiteral("no-programs"));
        QVERIFY(QDir().mkpath(empty));
        if (sudoMissing)
            qputenv("PATH", QFile::encodeName(empty));
        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(), sudoMissing ? pwd : QStringLiteral("not the password"));
        qputenv("PATH", path);
        QTRY_COMPARE_WITH_TIMEOUT(spies.disconnected.count(), 1, 15000);
        QCOMPARE(spies.errorKeys(), QStringList{QStringLiteral("openvpn")});
        QVERIFY(!manager.sessionActive());
        QTest::qWait(500);
        QCOMPARE(spies.connected.count(), 0);
        manager.closeConnection();
        // The stop goes on from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.busy(), 30000);
        QCOMPARE(spies.disconnected.count(), 1);
        QCOMPARE(openVpnProcesses(), QList<qint64>());
    }

    // Files of the run directory that root would write through: a link planted at the log
    // OpenVPN's output goes to, or at the resolver state its up-command keeps, ends the attempt
    // with the flow's error; the file the link names stays as it was.
    void plantedLinks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("OpenVPN's log") << "tarnwick_openvpn.log";
        QTest::newRow("the resolver state") << "tarnwick_dns.state";
    }

    void plantedLinks()
    {
        QFETCH(QString, name);
        const QString path = RunDirectory::filePath(name);
        const QString victim = work.filePath(QStringLiteral("victim"));
        const QByteArray victimText = "method=file\ndev=tap0\nbefore=absent\n";
        QVERIFY(writeFile(victim, victimText));
        QFile::remove(path);
        QVERIFY(QFile::link(victim, path));
        auto tidy = qScopeGuard([path] {
            QFile::remove(path);
            QSettings().remove(QStringLiteral("DNS address"));
        });
        // A DNS server to set: the up-command then keeps its state.
        QSettings().setValue(QStringLiteral("DNS address"), QStringLiteral("198.18.0.1"));
        const QByteArray resolver = readFile(QStringLiteral("/etc/resolv.conf"));
        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(), pwd);
        QTRY_COMPARE_WITH_TIMEOUT(spies.disconnected.count(), 1, 30000);
        QVERIFY2(spies.errorKeys().contains(QStringLiteral("openvpn")),
                 qPrintable(spies.errorKeys().join(QLatin1Char(','))));
        QCOMPARE(spies.connected.count(), 0);
        QCOMPARE(readFile(victim), victimText);
        QCOMPARE(readFile(QStringLiteral("/etc/resolv.conf")), resolver);
        QCOMPARE(openVpnProcesses(), QList<qint64>());
    }

    // A session configuration that cannot be written safely starts nothing: no OpenVPN, no
    // session file, the rule of mode "connect" taken back, one disconnected() with its key.
    void configRefused()
    {
        resetSettings(QStringLiteral("connect"), QStringLiteral("udp"));
        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(QStringLiteral("../Bed Server")), pwd);
        // The rule is taken back beside the event loop before disconnected().
        QTRY_COMPARE_WITH_TIMEOUT(spies.disconnected.count(), 1, 30000);
        QCOMPARE(spies.errorKeys(), QStringList{QStringLiteral("openvpn config")});
        QVERIFY(!QFile::exists(manager.sessionConfigPath()));
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        COMPARE_TABLES(QStringLiteral("open"));
    }

    // Without /usr/bin/openvpn-obfuscate the client says so, and changes nothing.
    void programMissing()
    {
        QVERIFY(!QFile::exists(QStringLiteral("/usr/bin/openvpn-obfuscate")));
        resetSettings(QStringLiteral("connect"), QStringLiteral("udp"));
        QVERIFY(recordingSudo.install(work.path()));
        ConnectionManager manager;
        Spies spies(&manager);
        manager.connectToServer(server(), pwd);
        QCOMPARE(spies.disconnected.count(), 1);
        QCOMPARE(spies.errorKeys(), QStringList{QStringLiteral("openvpn missing")});
        QCOMPARE(recordingSudo.calls(), QByteArray());
        COMPARE_TABLES(QStringLiteral("open"));
    }
};

TARNWICK_TEST_MAIN(ConnectionNetnsTest)
#include "tst_openvpn_netns.moc"
