#pragma once

#include "speedtest/speedtestmodel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class SystemManager;

// Drives the two tests of the speed-test view. The ping test runs up to ten rounds: each round
// starts a probe of every row's address, none waited for, and 1100 ms after the last has started
// counts what that round's probes reported into the table; a row whose probe has not reported
// counts a failed round, and a report that comes later counts nowhere. The throughput test
// downloads from the selected row's address and writes the speed texts into that row, at most
// once every throughputUpdateMs (the latest text then; the last one always, at the end). The
// view's state (pinging, testing, selected) lives in the model.
class SpeedTestTab : public QObject
{
    Q_OBJECT
public:
    static const int roundMs = 1100;
    static const int maxRounds = 10;
    static const int throughputUpdateMs = 100;

    // Connects itself to the root view's speed-test signals, the system manager's ping reports
    // and the request manager's throughput signals.
    SpeedTestTab(QObject *root, SystemManager *systemManager, QObject *parent = nullptr);

private slots:
    void clearTable();
    // From the view: a new ping test. While a round is under way the new test starts once that
    // round is counted, and a pending stop is withdrawn: there is only ever one series.
    void startPings(bool withClean = false);
    void finishPings();
    // A pending stop: the round under way is still counted, no further round starts.
    void stopPings();
    void finishThroughout();
    void startThroughout(bool withClean);
    void parsePingData(QString host, QList<int> data);
    void reciveSpeedData(QString speed);

private:
    void startRound(bool withClean);
    // Starts the round's probes, a slice at a time so that the views stay responsive while
    // hundreds of processes start; arms the round timer once the last one is started.
    void startProbes();
    // The speed text that waits, if any, goes into the table now.
    void showThroughput();

    // What this round's probes reported so far, by address.
    PingResults results;
    int roundCounter = 0;
    SystemManager *systemManager = nullptr;
    bool stopRequested = false;
    // From the start of a round's probes until the round is counted.
    bool roundUnderWay = false;
    QStringList roundAddresses;
    int nextProbe = 0;
    // A new test asked for while a round was under way, and its clean flag.
    bool restartRequested = false;
    bool restartWithClean = false;
    QTimer roundTimer;
    // Probes started and not yet reported, and how many of those belong to rounds already
    // counted (their reports are late and count nowhere), by address.
    QHash<QString, int> outstanding;
    QHash<QString, int> late;
    // The latest speed text not yet in the table, and since when the table shows the last one.
    QString pendingThroughput;
    bool throughputPending = false;
    QElapsedTimer throughputShown;
    QTimer throughputTimer;
};
