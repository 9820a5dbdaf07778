// Speed-test benchmark driver (run by bench/speedtest/ping.py and throughput.py):
//
//   bench-speedtest ping N [PAIRS]         inside the bed: pairs of ping rounds over N servers
//                                          of the speedtest_hosts.py fixture (one in six does
//                                          not answer), one of the client, one of the floor
//                                          (bench-pingfloor, copied beside this program)
//   bench-speedtest throughput HOST [RUNS] [ROWS]
//                                          throughput tests from HOST (a loopback server), the
//                                          row of HOST selected in a table of ROWS (default 300)
//
// Both run the real chain behind the speed-test tab: the root view (main.qml, offscreen, with the
// settings window open on the speed-test page), SpeedTestTab, SpeedTestModel, SystemManager and
// RequestManager. The tests are started through the root's signals, as the tab's buttons do.
// A 5 ms heartbeat timer on the GUI thread measures its longest stall (with TARNWICK_BENCH_STALLS
// set, every stall over 50 ms is printed when it ends). Prints "key value" lines.
#include "app/resources.h"
#include "app/viewcontext.h"
#include "speedtest/speedtestmodel.h"
#include "speedtest/speedtesttab.h"
#include "system/processspawner.h"
#include "system/systemmanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The longest gap between two ticks of a 5 ms timer, and the number of gaps over 50 ms, since
// the last take().
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 gap = clock.restart();
            longest = std::max(longest, gap);
            overTarget += gap > 50;
            if (gap > 50 && qEnvironmentVariableIsSet("TARNWICK_BENCH_STALLS"))
                std::printf("stall %lld ms ending at %lld ms\n", gap, since.elapsed());
        });
        clock.start();
        since.start();
        timer.start();
    }
    qint64 take()
    {
        const qint64 value = std::max(longest, clock.restart());
        longest = 0;
        overTarget = 0;
        return value;
    }
    int over() const { return overTarget; }

private:
    QTimer timer;
    QElapsedTimer clock;
    QElapsedTimer since;
    qint64 longest = 0;
    int overTarget = 0;
};

struct Views
{
    QQmlApplicationEngine engine;
    QObject *root = nullptr;

    bool open()
    {
        engine.addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
        setViewContext(engine.rootContext());
        engine.load(QUrl(QStringLiteral("qrc:/mainQml/main.qml")));
        if (engine.rootObjects().isEmpty())
            return false;
        root = engine.rootObjects().constFirst();
        // The root makes the settings window when it is first needed.
        QVariant made;
        QMetaObject::invokeMethod(root, "settingsWindow", Q_RETURN_ARG(QVariant, made));
        auto *settings = qobject_cast<QQuickWindow *>(made.value<QObject *>());
        QObject *tabs = root->findChild<QObject *>(QStringLiteral("settingsTabBar"));
        if (!settings || !tabs)
            return false;
        settings->show();
        tabs->setProperty("currentIndex", 5);
        return true;
    }
};

ServerInfo server(int index, const QString &ip)
{
    ServerInfo info;
    info.setCountryCode(QStringLiteral("DE"));
    info.setNameEn(QStringLiteral("Server %1").arg(index));
    info.setNameRu(QStringLiteral("Сервер %1").arg(index));
    info.setPublicIps({QHostAddress(ip)});
    return info;
}

double threadCpuMs()
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// One round of the floor: the same pings from a small process (bench-pingfloor beside this
// program), its own figures on its standard output. It is started as the client starts its
// probes, with posix_spawn from a thread of its own: a fork of this large process would leave
// every page of the GUI thread write-protected, and the views' next updates would pay a
// copy-on-write fault for each page they touch, which the client never does. The GUI thread
// waits in its event loop, as an idle client would.
QByteArray floorRound(ProcessSpawner &spawner, const QStringList &addresses)
{
    QByteArrayList arguments;
    for (const QString &address : addresses)
        arguments << address.toLatin1();
    QByteArray figures;
    QEventLoop wait;
    spawner.start(QFile::encodeName(QCoreApplication::applicationDirPath() +
                                    QStringLiteral("/bench-pingfloor")),
                  arguments, [&](const QByteArray &output, bool started) {
                      if (started)
                          figures = output.trimmed();
                      wait.quit();
                  });
    QTimer::singleShot(30000, &wait, &QEventLoop::quit);
    wait.exec();
    return figures;
}

// Pairs of rounds, the order reversed every other pair: one round of the speed test's ping
// test through the real views, driver and system manager (a test stopped after its first
// round), and one round of the floor.
int ping(QObject *root, int count, int pairs)
{
    SpeedTestModel *model = SpeedTestModel::instance();
    ServerList servers;
    int silent = 0;
    for (int i = 0; i < count; ++i) {
        // 198.51.100.0/24 answers, 203.0.113.200-254 does not.
        if (i % 6 == 5 && silent < 55)
            servers << server(i, QStringLiteral("203.0.113.%1").arg(200 + silent++));
        else
            servers << server(i, QStringLiteral("198.51.100.%1").arg(1 + (i - silent) % 254));
    }
    model->setServers(servers, QStringLiteral("en"));
    const QStringList addresses = model->addresses();

    SystemManager system;
    ProcessSpawner spawner;
    // The processor time the GUI thread spends on a report, from before the driver's slot to
    // after the last receiver.
    double reportCpu = 0;
    double reportStarted = 0;
    QObject::connect(&system, &SystemManager::pingReceived,
                     [&](QString, QList<int>) { reportStarted = threadCpuMs(); });
    SpeedTestTab tab(root, &system);
    Heartbeat heartbeat;
    QElapsedTimer clock;
    int reports = 0;
    int answered = 0;
    double lastReport = 0;
    double lastAnswered = 0;
    double cpuAtLastReport = 0;
    QObject::connect(&system, &SystemManager::pingReceived, [&](QString, QList<int> data) {
        ++reports;
        lastReport = clock.nsecsElapsed() / 1e6;
        cpuAtLastReport = threadCpuMs();
        if (data.value(2) != 0) {
            ++answered;
            lastAnswered = lastReport;
        }
        reportCpu += threadCpuMs() - reportStarted;
    });
    std::printf("servers %d silent %d pairs %d\n", count, silent, pairs);
    int status = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        std::printf("load %.2f\n", loadAverage());
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (pair % 2 == 0)) {
                heartbeat.take();
                const QByteArray figures = floorRound(spawner, addresses);
                std::printf("floor-side stall-ms %lld\n", heartbeat.take());
                std::printf("%s\n", figures.isEmpty() ? "floor failed" : figures.constData());
                status |= figures.isEmpty();
                continue;
            }
            reports = answered = 0;
            lastReport = lastAnswered = 0;
            QEventLoop loop;
            const auto done = QObject::connect(model, &SpeedTestModel::pingingChanged, &loop, [&] {
                if (!model->pinging())
                    loop.quit();
            });
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            heartbeat.take();
            clock.start();
            reportCpu = 0;
            const double cpuBefore = threadCpuMs();
            model->setPinging(true);
            QMetaObject::invokeMethod(root, "pingTest", Q_ARG(bool, false));
            // The probes' starts: all of them when they fit in the driver's first slice.
            const double startCpu = threadCpuMs() - cpuBefore;
            QMetaObject::invokeMethod(root, "stopTest"); // this round is the test's only one
            loop.exec();
            QObject::disconnect(done);
            const double counted = clock.nsecsElapsed() / 1e6;
            // Reports that come after the count still belong to the round.
            QElapsedTimer settle;
            settle.start();
            while (reports < count && settle.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const int over = heartbeat.over();
            const qint64 stall = heartbeat.take();
            std::printf("client round-ms %.1f answered-ms %.1f answered %d reports %d of %d "
                        "counted-ms %.0f stall-ms %lld stalls-over-50ms %d gui-cpu-us-per-probe "
                        "%.1f gui-cpu-round-ms %.1f\n",
                        lastReport, lastAnswered, answered, reports, count, counted, stall, over,
                        (startCpu + reportCpu) * 1000 / count, cpuAtLastReport - cpuBefore);
            std::fflush(stdout);
            status |= reports != count;
        }
    }
    return status;
}

int throughput(QObject *root, const QString &host, int rows)
{
    SpeedTestModel *model = SpeedTestModel::instance();
    ServerList servers{server(0, host)};
    for (int i = 1; i < rows; ++i)
        servers << server(i, QStringLiteral("192.0.2.%1").arg(1 + i % 250));
    model->setServers(servers, QStringLiteral("en"));
    SystemManager system;
    SpeedTestTab tab(root, &system);
    QCoreApplication::processEvents();

    qint64 peak = 0;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKiB()); });
    QObject::connect(model, &SpeedTestModel::dataChanged,
                     [&] { peak = std::max(peak, residentKiB()); });
    QEventLoop loop;
    QObject::connect(model, &SpeedTestModel::testingChanged, &loop, [&] {
        if (!model->testing())
            loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    Heartbeat heartbeat;
    const qint64 before = residentKiB();
    peak = before;
    sampler.start();
    QElapsedTimer clock;
    clock.start();
    // As the Test button does.
    model->setSelected(0);
    model->setTesting(true);
    QMetaObject::invokeMethod(root, "speedTest", Q_ARG(bool, false));
    loop.exec();
    const qint64 elapsed = clock.elapsed();
    sampler.stop();
    const QString shown =
        model->data(model->index(0, 0), SpeedTestModel::ThroughputRole).toString();
    std::printf("shown %s\n", qPrintable(shown));
    std::printf("wall-ms %lld\n", elapsed);
    std::printf("rss-before-kib %lld rss-peak-kib %lld rss-growth-kib %lld\n", before, peak,
                peak - before);
    std::printf("stall-ms %lld\n", heartbeat.take());
    return shown.isEmpty() ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ping N [PAIRS] | throughput HOST [RUNS] [ROWS]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    initTarnwickResources();
    useQtInstallationPaths();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.*.debug=false"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setOrganizationName(QStringLiteral("Mistreel"));
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    Views views;
    if (!views.open()) {
        std::fprintf(stderr, "the views did not load\n");
        return 1;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("ping"))
        return ping(views.root, std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 10);
    if (mode == QLatin1String("throughput")) {
        int status = 0;
        for (int i = 0; i < (argc > 3 ? std::atoi(argv[3]) : 1); ++i)
            status |= throughput(views.root, QString::fromLocal8Bit(argv[2]),
                                 argc > 4 ? std::atoi(argv[4]) : 300);
        return status;
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
