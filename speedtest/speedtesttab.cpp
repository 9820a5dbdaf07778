/*
 * Runs the speed-test view's two tests. A ping round snapshots the model's addresses, starts one
 * probe per address through the system manager in time slices, and hands the collected reports to
 * the model when the single-shot round timer fires. Per-address counts of outstanding and late
 * probes drop reports from rounds already counted. Throughput texts from the request manager are
 * held back to one per throughputUpdateMs, and the last one is shown at the end.
 */
#include "speedtest/speedtesttab.h"

#include "base/signalwiring.h"
#include "service/requestmanager.h"
#include "system/systemmanager.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSpeedTest, "tarnwick.speedtest")

namespace {

// The longest stretch of probe starts between two passes of the event loop. A start only queues
// the probe for the system manager's spawner, but a table of thousands still takes a while.
const int kProbeSliceMs = 10;

// Takes one from an address's count; the entry goes when it reaches 0. False when there was none.
bool takeOne(QHash<QString, int> &counts, const QString &address)
{
    const auto it = counts.find(address);
    if (it == counts.end())
        return false;
    // A count of 1 becomes 0 and the entry is erased, so the hashes never hold a 0 and a missing
    // entry means nothing is pending.
    if (--it.value() <= 0)
        counts.erase(it);
    return true;
}

} // namespace

SpeedTestTab::SpeedTestTab(QObject *root, SystemManager *manager, QObject *parent)
    : QObject(parent), systemManager(manager)
{
    roundTimer.setSingleShot(true);
    roundTimer.setTimerType(Qt::PreciseTimer);
    roundTimer.setInterval(roundMs);
    connect(&roundTimer, &QTimer::timeout, this, &SpeedTestTab::finishPings);
    throughputTimer.setSingleShot(true);
    throughputTimer.setTimerType(Qt::PreciseTimer);
    connect(&throughputTimer, &QTimer::timeout, this, &SpeedTestTab::showThroughput);

    RequestManager *requests = RequestManager::instance();
    SignalWiring::connectAll({
        {requests, "hostThroughtout(QString)", this, "reciveSpeedData(QString)"},
        {requests, "hostThroughtoutFinished()", this, "finishThroughout()"},
        {systemManager, "pingReceived(QString,QList<int>)", this,
         "parsePingData(QString,QList<int>)"},
        {root, "pingTest(bool)", this, "startPings(bool)"},
        {root, "stopTest()", this, "stopPings()"},
        {root, "stopSpeedTest()", requests, "getThroughoutFinished()"},
        {root, "clearTable()", this, "clearTable()"},
        {root, "speedTest(bool)", this, "startThroughout(bool)"},
    });
}

void SpeedTestTab::clearTable()
{
    SpeedTestModel::instance()->clearResults();
}

void SpeedTestTab::startPings(bool withClean)
{
    stopRequested = false;
    if (roundUnderWay) {
        qCDebug(lcSpeedTest, "a ping test was asked for during a round: it starts after it");
        restartRequested = true;
        // Only the latest request waits; another one during the same round replaces its clean
        // flag.
        restartWithClean = withClean;
        return;
    }
    roundCounter = 0;
    startRound(withClean);
}

void SpeedTestTab::startRound(bool withClean)
{
    if (withClean)
        clearTable();
    // Counted at the start of each round, so with maxRounds 10, finishPings ends the series once
    // the tenth round has been counted.
    ++roundCounter;
    roundUnderWay = true;
    // Each round counts only its own probes' reports.
    results.clear();
    roundAddresses = SpeedTestModel::instance()->addresses();
    nextProbe = 0;
    startProbes();
}

void SpeedTestTab::startProbes()
{
    QElapsedTimer slice;
    slice.start();
    while (nextProbe < roundAddresses.size()) {
        const QString &address = roundAddresses.at(nextProbe++);
        // Counted before the start, so the later report always finds a count to take.
        ++outstanding[address];
        systemManager->pingServer(address);
        // Yields only while probes remain; roundUnderWay stays true across the passes.
        if (nextProbe < roundAddresses.size() && slice.elapsed() >= kProbeSliceMs) {
            QTimer::singleShot(0, this, &SpeedTestTab::startProbes);
            return;
        }
    }
    roundAddresses.clear();
    roundTimer.start();
}

void SpeedTestTab::finishPings()
{
    SpeedTestModel *model = SpeedTestModel::instance();
    model->applyPingResults(results);
    results.clear();
    roundUnderWay = false;
    // Whatever has not reported yet belonged to the round just counted.
    late = outstanding;

    // A restart comes before the round limit and a stop, and it keeps pinging set.
    if (restartRequested) {
        restartRequested = false;
        roundCounter = 0;
        startRound(restartWithClean);
    } else if (roundCounter >= maxRounds || stopRequested) {
        roundCounter = 0;
        stopRequested = false;
        model->setPinging(false);
    } else {
        startRound(false);
    }
}

void SpeedTestTab::stopPings()
{
    // Only a round under way can be stopped; a stray stop must not swallow the next test.
    if (roundUnderWay)
        stopRequested = true;
}

void SpeedTestTab::finishThroughout()
{
    // Shows the held text whatever the interval; the invalidated clock lets the next test's first
    // text show at once.
    showThroughput();
    throughputShown.invalidate();
    SpeedTestModel::instance()->setTesting(false);
}

void SpeedTestTab::startThroughout(bool withClean)
{
    if (withClean)
        clearTable();
    throughputPending = false;
    throughputTimer.stop();
    throughputShown.invalidate();
    SpeedTestModel *model = SpeedTestModel::instance();
    const QStringList addresses = model->addresses();
    const int selected = model->selected();
    if (selected < 0 || selected >= addresses.size()) {
        model->setTesting(false);
        return;
    }
    RequestManager::instance()->getThroughout(addresses.at(selected));
}

void SpeedTestTab::parsePingData(QString host, QList<int> data)
{
    // Outstanding is always taken first, and the first report for an address is the one treated as
    // late: outstanding 2 with late 1 drops one report and counts the next.
    takeOne(outstanding, host);
    if (takeOne(late, host)) {
        qCDebug(lcSpeedTest, "a probe reported after its round was counted");
        return;
    }
    if (!roundUnderWay)
        return;
    // Index 2 is the received count; QList::value gives 0 past the end, so a short list counts as
    // a failed probe.
    results.insert(host, data.value(2) != 0 ? PingResult{true, data.value(0), data.value(1)}
                                            : PingResult{});
}

void SpeedTestTab::reciveSpeedData(QString speed)
{
    // The network layer reports progress far more often than anyone can read a figure.
    pendingThroughput = speed;
    throughputPending = true;
    // Example: a text last shown 30 ms ago arms the timer for 70 ms, and texts that arrive in
    // between only replace pendingThroughput.
    const qint64 since = throughputShown.isValid() ? throughputShown.elapsed() : throughputUpdateMs;
    if (since >= throughputUpdateMs)
        showThroughput();
    else if (!throughputTimer.isActive())
        throughputTimer.start(int(throughputUpdateMs - since));
}

void SpeedTestTab::showThroughput()
{
    throughputTimer.stop();
    if (!throughputPending)
        return;
    throughputPending = false;
    throughputShown.start();
    SpeedTestModel::instance()->setThroughput(pendingThroughput);
}
