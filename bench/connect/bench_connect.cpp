// Connect benchmark, run by bench/connect/run.py inside the network-namespace bed as the bed's
// test user: raw OpenVPN through sudo from exec to "Initialization Sequence Completed", the
// client's connect request to connected() (kill switch off, in mode "start" and in mode
// "connect"), and the client's disconnect to no OpenVPN process, over UDP and TCP, the runs
// alternating; before them the password check and each kill-switch script form through sudo.

#include "app/resources.h"
#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "connection/connectionmanager.h"
#include "system/systemmanager.h"
#include "system/tunneldns.h"
#include "tests/support/netns/bedsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>

using namespace BedSession;

namespace {

double median(QVector<double> v)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v.at(v.size() / 2) : (v.at(v.size() / 2 - 1) + v.at(v.size() / 2)) / 2;
}

double ms(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

// Raw OpenVPN: the client's own command through sudo, on the configuration the client wrote.
double rawConnect(const ConnectionManager &manager, const QString &pwd)
{
    const QString log = RunDirectory::filePath(QStringLiteral("tarnwick_openvpn.log"));
    QFile::remove(log);
    SystemManager::touchOpenVpnLog();
    // The up-command, which the client writes afresh before each start.
    if (!TunnelDns::writeScript())
        return -1;
    QProcess sudo;
    sudo.setWorkingDirectory(manager.certificateFolder());
    sudo.setProcessChannelMode(QProcess::MergedChannels);
    // As the client does: OpenVPN's log is its output.
    sudo.setStandardOutputFile(log, QIODevice::Append);
    sudo.setProcessEnvironment(PrivilegedCommand::environment());
    QElapsedTimer timer;
    timer.start();
    sudo.start(QStringLiteral("sudo"),
               PrivilegedCommand::sudoArguments(
                   manager.openVpnProgramPath(),
                   manager.openVpnArguments(QStringLiteral("currentConfig.ovpn")),
                   {manager.libraryPathAssignment()}));
    if (!sudo.waitForStarted(5000))
        return -1;
    PrivilegedCommand::sendPassword(sudo, pwd);
    double elapsed = -1;
    QFile file(log);
    while (timer.elapsed() < 30000 && sudo.state() == QProcess::Running) {
        if (file.open(QIODevice::ReadOnly)) {
            const bool done = file.readAll().contains("Initialization Sequence Completed");
            file.close();
            if (done) {
                elapsed = ms(timer);
                break;
            }
        }
        sudo.waitForFinished(2);
    }
    if (elapsed < 0 && file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "raw OpenVPN did not come up; its log ends:\n%s\nsudo: %s\n",
                     file.readAll().right(1500).constData(), "(in the log)");
        file.close();
    }
    sudo.terminate();
    if (!sudo.waitForFinished(10000)) {
        sudo.kill();
        sudo.waitForFinished(2000);
    }
    return elapsed;
}

struct ClientRun
{
    double connect = -1;
    // From the Disable request to the moment no OpenVPN process is left (watched from a thread
    // of its own while the request runs), and to the request's return (disconnected() emitted,
    // the kill switch's rule removed).
    double disconnect = -1;
    double disconnected = -1;
};

// With baseRules, the kill switch's base rules are in force before the connect, as after
// program start in mode "start" (not timed).
ClientRun clientConnect(const QString &pwd, bool baseRules = false)
{
    ClientRun result;
    ConnectionManager manager;
    if (baseRules) {
        if (!SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0))
            return result;
        manager.setBaseRulesInstalled(true);
    }
    QEventLoop loop;
    QObject::connect(&manager, &ConnectionManager::connected, &loop, &QEventLoop::quit);
    QObject::connect(&manager, &ConnectionManager::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    bool up = false;
    QObject::connect(&manager, &ConnectionManager::connected, [&] {
        result.connect = ms(timer);
        up = true;
    });
    manager.connectToServer(server(), pwd);
    if (manager.sessionActive())
        loop.exec();
    if (!up)
        return result;
    std::atomic<bool> stopping{false};
    std::atomic<qint64> goneNs{-1};
    std::thread watcher([&] {
        while (!stopping.load())
            QThread::usleep(100);
        while (!openVpnProcesses().isEmpty() && timer.elapsed() < 10000)
            QThread::usleep(500);
        if (openVpnProcesses().isEmpty())
            goneNs = timer.nsecsElapsed();
    });
    timer.restart();
    stopping = true;
    manager.closeConnection();
    result.disconnected = ms(timer);
    watcher.join();
    result.disconnect = goneNs >= 0 ? goneNs / 1e6 : -1;
    if (baseRules)
        SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.*.debug=false"));
    QCoreApplication::setOrganizationName(QStringLiteral("Mistreel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4"));
    QString why;
    if (!NetnsBed::insideClientNamespace(&why)) {
        std::fprintf(stderr, "refusing to run outside the bed: %s\n", qPrintable(why));
        return 77;
    }
    initTarnwickResources();
    const int at = app.arguments().indexOf(QStringLiteral("--runs"));
    const int runs = at > 0 ? app.arguments().value(at + 1).toInt() : 7;
    const QString pwd = NetnsBed::password();
    if (!RunDirectory::ensure(&why) || !writeServerConfig(QStringLiteral("Bed Server"))) {
        std::fprintf(stderr, "cannot prepare the run directory\n");
        return 1;
    }

    QVector<double> check;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        SystemManager::checkRootPassword(pwd);
        check << ms(t);
    }
    std::printf("password check (sudo whoami): median %.0f ms over %d runs\n", median(check), runs);

    // Where the kill-switch modes spend their time: the scripts through sudo, beside bash
    // doing nothing through sudo (what every script costs before its first rule).
    QVector<double> bare, on, off, onServer, offServer;
    resetSettings(QStringLiteral("connect"), QStringLiteral("udp"));
    QHostAddress address(env("TARNWICK_OVPN_SERVER"));
    const int port = env("TARNWICK_OVPN_UDP_PORT").toInt();
    const QString udp = QStringLiteral("udp");
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const bool ran = PrivilegedCommand::run(pwd, QStringLiteral("bash"),
                                                {QStringLiteral("-c"), QStringLiteral(":")})
                             .succeeded();
        bare << (ran ? ms(t) : -1);
        t.restart();
        on << (SystemManager::iptablesRulesOn(pwd, true, &address, udp, port) ? ms(t) : -1);
        t.restart();
        off << (SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0) ? ms(t) : -1);
        SystemManager::iptablesRulesOn(pwd, false, nullptr, QString(), 0);
        t.restart();
        onServer << (SystemManager::iptablesRulesOn(pwd, false, &address, udp, port) ? ms(t) : -1);
        t.restart();
        offServer << (SystemManager::iptablesRulesOff(pwd, &address, udp, port) ? ms(t) : -1);
        SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
    }
    std::printf("bash doing nothing through sudo:                                median %.0f ms\n"
                "kill-switch on-script (reset, base rules, server) through sudo: median %.0f ms\n"
                "kill-switch off-script (everything open) through sudo:           median %.0f ms\n"
                "kill-switch on-script (one server, mode \"start\") through sudo:  median %.0f ms\n"
                "kill-switch off-script (one server) through sudo:                median %.0f ms\n",
                median(bare), median(on), median(off), median(onServer), median(offServer));

    int status = 0;
    for (const char *protocol : {"udp", "tcp"}) {
        QVector<double> raw, plain, started, closed, gonePlain, goneStarted, goneClosed, donePlain,
            doneStarted, doneClosed;
        for (int i = 0; i < runs; ++i) {
            resetSettings(QStringLiteral("none"), QString::fromLatin1(protocol));
            {
                // The configuration raw OpenVPN reads: the one the client writes.
                ConnectionManager writer;
                const QString p = writer.fixSessionProtocol(server(), true);
                if (!writer.writeSessionConfig(server(), p) || !writer.appendRoutes() ||
                    !writer.appendProxyConfig()) {
                    std::fprintf(stderr, "cannot write the session configuration\n");
                    return 1;
                }
                raw << rawConnect(writer, pwd);
            }
            const ClientRun none = clientConnect(pwd);
            plain << none.connect;
            gonePlain << none.disconnect;
            donePlain << none.disconnected;
            resetSettings(QStringLiteral("start"), QString::fromLatin1(protocol));
            const ClientRun atStart = clientConnect(pwd, true);
            started << atStart.connect;
            goneStarted << atStart.disconnect;
            doneStarted << atStart.disconnected;
            resetSettings(QStringLiteral("connect"), QString::fromLatin1(protocol));
            const ClientRun killSwitch = clientConnect(pwd);
            closed << killSwitch.connect;
            goneClosed << killSwitch.disconnect;
            doneClosed << killSwitch.disconnected;
        }
        for (const auto &row :
             {std::make_pair("raw connect", &raw),
              std::make_pair("connect, kill switch off", &plain),
              std::make_pair("connect, kill switch \"start\"", &started),
              std::make_pair("connect, kill switch \"connect\"", &closed),
              std::make_pair("disconnect, kill switch off", &gonePlain),
              std::make_pair("disconnect, kill switch \"start\"", &goneStarted),
              std::make_pair("disconnect, kill switch \"connect\"", &goneClosed)}) {
            const int failed = row.second->count(-1);
            if (failed > 0) {
                std::fprintf(stderr, "%s: %s did not complete in %d of %d runs\n", protocol,
                             row.first, failed, runs);
                status = 1;
            }
        }
        const double r = median(raw), n = median(plain), st = median(started), c = median(closed);
        std::printf("\n%s, %d runs each (medians):\n", protocol, runs);
        std::printf("  raw OpenVPN exec -> \"Initialization Sequence Completed\": %6.0f ms\n", r);
        std::printf("  client connect -> connected(), kill switch off:          %6.0f ms"
                    "  (raw %+.0f ms, ratio %.2f; target raw + 500 ms: %s)\n",
                    n, n - r, n / r, n - r <= 500 ? "met" : "NOT met");
        std::printf("  client connect -> connected(), kill switch \"start\":      %6.0f ms"
                    "  (raw %+.0f ms, ratio %.2f; target raw + 500 ms: %s)\n",
                    st, st - r, st / r, st - r <= 500 ? "met" : "NOT met");
        std::printf("  client connect -> connected(), kill switch \"connect\":    %6.0f ms"
                    "  (raw %+.0f ms, ratio %.2f; target raw + 500 ms: %s)\n",
                    c, c - r, c / r, c - r <= 500 ? "met" : "NOT met");
        for (const auto &row : {std::make_tuple("off", &gonePlain, &donePlain),
                                std::make_tuple("\"start\"", &goneStarted, &doneStarted),
                                std::make_tuple("\"connect\"", &goneClosed, &doneClosed)}) {
            const double gone = median(*std::get<1>(row));
            std::printf("  client Disable -> no OpenVPN process, kill switch %-9s %6.0f ms"
                        "  (ratio to the 1000 ms target %.2f: %s); request returned, rule "
                        "removed: %.0f ms\n",
                        (std::string(std::get<0>(row)) + ":").c_str(), gone, gone / 1000,
                        gone <= 1000 ? "met" : "NOT met", median(*std::get<2>(row)));
        }
    }
    SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
    return status;
}
