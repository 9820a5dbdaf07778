// Connect benchmark, run by bench/connect/run.py inside the network-namespace bed as the bed's
// test user: raw OpenVPN through sudo from exec to "Initialization Sequence Completed" and from
// its stop (SIGTERM to sudo, again after 250 ms as the client does) to its exit, the client's
// connect request to connected() (kill switch off, in mode "start" and in mode "connect"), and
// the client's disconnect to the window's state (disconnected(), on which the root view shows
// "disconnected") and to no OpenVPN process, over UDP and TCP, the runs alternating; before them
// the password check and each kill-switch script form through sudo.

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

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

double ms(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

struct RawRun
{
    double connect = -1;
    double exit = -1;
};

// Raw OpenVPN: the client's own command through sudo, on the configuration the client wrote,
// started and stopped the way the client does it.
RawRun rawConnect(const ConnectionManager &manager, const QString &pwd)
{
    RawRun result;
    const QString log = RunDirectory::filePath(QStringLiteral("tarnwick_openvpn.log"));
    QFile::remove(log);
    SystemManager::touchOpenVpnLog();
    // The up-command, which the client writes afresh before each start.
    if (!TunnelDns::writeScript())
        return result;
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
        return result;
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
    result.connect = elapsed;
    // As the client stops it: SIGTERM through sudo, and again after 250 ms (over UDP OpenVPN
    // would otherwise wait a second for its exit notification's retries).
    timer.restart();
    sudo.terminate();
    if (!sudo.waitForFinished(250))
        sudo.terminate();
    while (!openVpnProcesses().isEmpty() && timer.elapsed() < 10000)
        QThread::usleep(500);
    if (elapsed >= 0 && openVpnProcesses().isEmpty())
        result.exit = ms(timer);
    if (!sudo.waitForFinished(10000)) {
        sudo.kill();
        sudo.waitForFinished(2000);
    }
    return result;
}

struct ClientRun
{
    double connect = -1;
    // From the Disable request to the moment no OpenVPN process is left (watched from a thread
    // of its own while the request runs), and to disconnected(), on which the root view sets
    // the window's state (the kill switch's rule removed, the resolver put back).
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
    QObject::connect(&manager, &ConnectionManager::disconnected,
                     [&] { result.disconnected = ms(timer); });
    timer.restart();
    stopping = true;
    manager.closeConnection();
    // The stop may go on from the event loop.
    QElapsedTimer bound;
    bound.start();
    while (result.disconnected < 0 && bound.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
        QVector<RawRun> raw;
        QVector<ClientRun> plain, started, closed;
        QVector<double> loads;
        for (int i = 0; i < runs; ++i) {
            loads << loadAverage();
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
            plain << clientConnect(pwd);
            resetSettings(QStringLiteral("start"), QString::fromLatin1(protocol));
            started << clientConnect(pwd, true);
            resetSettings(QStringLiteral("connect"), QString::fromLatin1(protocol));
            closed << clientConnect(pwd);
        }
        const auto column = [](const auto &rows, double ClientRun::*field) {
            QVector<double> values;
            for (const ClientRun &row : rows)
                values << row.*field;
            return values;
        };
        QVector<double> rawUp, rawExit;
        for (const RawRun &row : raw) {
            rawUp << row.connect;
            rawExit << row.exit;
        }
        for (const auto &row :
             {std::make_pair("raw connect", &rawUp), std::make_pair("raw exit", &rawExit)}) {
            if (row.second->count(-1) > 0) {
                std::fprintf(stderr, "%s: %s did not complete in %d of %d runs\n", protocol,
                             row.first, int(row.second->count(-1)), runs);
                status = 1;
            }
        }
        // The median over the pairs of figure / (raw + allowance), each pair from one round.
        const auto pairedRatio = [](const QVector<double> &figure, const QVector<double> &rawSide,
                                    double allowance) {
            QVector<double> ratios;
            for (int k = 0; k < figure.size(); ++k) {
                if (figure.at(k) >= 0 && rawSide.at(k) >= 0)
                    ratios << figure.at(k) / (rawSide.at(k) + allowance);
            }
            return median(ratios);
        };
        std::sort(loads.begin(), loads.end());
        std::printf("\n%s, %d rounds (medians; ratios are medians of the rounds' pairs); "
                    "1-minute load %.1f to %.1f\n",
                    protocol, runs, loads.first(), loads.last());
        std::printf("  raw OpenVPN exec -> \"Initialization Sequence Completed\": %6.0f ms\n",
                    median(rawUp));
        std::printf("  raw OpenVPN stop -> exit:                                %6.0f ms\n",
                    median(rawExit));
        const struct
        {
            const char *mode;
            const QVector<ClientRun> *rows;
        } modes[] = {{"off", &plain}, {"\"start\"", &started}, {"\"connect\"", &closed}};
        for (const auto &m : modes) {
            const QVector<double> up = column(*m.rows, &ClientRun::connect);
            const double ratio = pairedRatio(up, rawUp, 500);
            std::printf("  connect, kill switch %-10s %6.0f ms (paired ratio to raw + 500 ms: "
                        "%.2f): %s\n",
                        (std::string(m.mode) + ":").c_str(), median(up), ratio,
                        ratio >= 0 && ratio <= 1 ? "met" : "NOT met");
        }
        for (const auto &m : modes) {
            const QVector<double> window = column(*m.rows, &ClientRun::disconnected);
            const QVector<double> gone = column(*m.rows, &ClientRun::disconnect);
            if (window.count(-1) > 0) {
                std::fprintf(stderr,
                             "%s: disconnect, kill switch %s, did not complete in %d of "
                             "%d runs\n",
                             protocol, m.mode, int(window.count(-1)), runs);
                status = 1;
            }
            const bool off = std::string(m.mode) == "off";
            const double ratio = off ? pairedRatio(window, rawExit, 100) : median(window) / 1000;
            std::printf("  disconnect, kill switch %-10s window state %6.0f ms, no OpenVPN "
                        "%4.0f ms (%s: %.2f): %s\n",
                        (std::string(m.mode) + ":").c_str(), median(window), median(gone),
                        off ? "paired ratio to raw exit + 100 ms" : "ratio to 1000 ms", ratio,
                        ratio >= 0 && ratio <= 1 ? "met" : "NOT met");
        }
    }
    SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
    return status;
}
