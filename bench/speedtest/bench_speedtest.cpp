// Speed-test benchmark driver (run by bench/speedtest/run.py):
//
//   bench-speedtest ping N [ROUNDS]   inside the bed: a ping test over N servers of the
//                                     speedtest_hosts.py fixture (one in six does not answer)
//   bench-speedtest throughput HOST   one throughput test from HOST (a loopback server)
//
// Both run the real chain behind the speed-test tab: the root view (main.qml, offscreen, with the
// settings window open on the speed-test page), SpeedTestTab, SpeedTestModel, SystemManager and
// RequestManager. The tests are started through the root's signals, as the tab's buttons do.
// A 5 ms heartbeat timer on the GUI thread measures its longest stall. Prints "key value" lines.
#include "app/resources.h"
#include "app/viewcontext.h"
#include "speedtest/speedtestmodel.h"
#include "speedtest/speedtesttab.h"
#include "system/systemmanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>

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

// The longest gap between two ticks of a 5 ms timer, and the number of gaps over 100 ms, since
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
            overTarget += gap > 100;
        });
        clock.start();
        timer.start();
    }
    qint64 take()
    {
        const qint64 value = std::max(longest, clock.elapsed());
        longest = 0;
        overTarget = 0;
        return value;
    }
    int over() const { return overTarget; }

private:
    QTimer timer;
    QElapsedTimer clock;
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

int ping(QObject *root, int count, int rounds)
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

    SystemManager system;
    SpeedTestTab tab(root, &system);
    Heartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    int reports = 0;
    int answered = 0;
    QObject::connect(&system, &SystemManager::pingReceived, [&](QString, QList<int> data) {
        ++reports;
        answered += data.value(2) != 0;
    });
    QEventLoop loop;
    int round = 0;
    qint64 roundStart = 0;
    std::printf("servers %d silent %d rounds %d\n", count, silent, rounds);
    QObject::connect(model, &SpeedTestModel::layoutChanged, [&] {
        ++round;
        const qint64 now = clock.elapsed();
        const int over = heartbeat.over();
        std::printf("round %d ms %lld reports-within %d of %d answered %d stall-ms %lld "
                    "stalls-over-100ms %d\n",
                    round, now - roundStart, reports - (round - 1) * count, count, answered,
                    heartbeat.take(), over);
        std::fflush(stdout);
        answered = 0;
        roundStart = now;
        // Counted before the driver decides on the next round: a stop now ends the test here.
        if (round == rounds)
            QMetaObject::invokeMethod(root, "stopTest");
    });
    QObject::connect(model, &SpeedTestModel::pingingChanged, &loop, [&] {
        if (!model->pinging())
            loop.quit();
    });
    QTimer::singleShot(60000 + rounds * 30000, &loop, &QEventLoop::quit);
    heartbeat.take();
    model->setPinging(true);
    QMetaObject::invokeMethod(root, "pingTest", Q_ARG(bool, false));
    loop.exec();
    // Late reports, if any, come within the probes' deadline.
    QElapsedTimer settle;
    settle.start();
    while (reports < count * rounds && settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("reports-total %d of %d\n", reports, count * rounds);
    return round == rounds ? 0 : 1;
}

int throughput(QObject *root, const QString &host)
{
    SpeedTestModel *model = SpeedTestModel::instance();
    model->setServers({server(0, host)}, QStringLiteral("en"));
    SystemManager system;
    SpeedTestTab tab(root, &system);
    QCoreApplication::processEvents();

    qint64 peak = 0;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKiB()); });
    QObject::connect(model, &SpeedTestModel::layoutChanged,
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
        std::fprintf(stderr, "usage: %s ping N [ROUNDS] | throughput HOST\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    initTarnwickResources();
    useQtInstallationPaths();
    QApplication app(argc, argv);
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
            status |= throughput(views.root, QString::fromLocal8Bit(argv[2]));
        return status;
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
