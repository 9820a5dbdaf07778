#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Measures how long the event loop of the calling thread goes without a turn: a 2 ms timer
// notes the time between its ticks. Time the thread spent waiting for a processor (the
// scheduler's run-queue delay, /proc/thread-self/schedstat) is taken out of each gap, so that
// a busy machine does not count as a stall of the thread itself; time it spent running or
// blocked in a wait counts.
class LoopGapMeter : public QObject
{
public:
    LoopGapMeter()
    {
        timer.setInterval(2);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start()
    {
        longest = 0;
        clock.start();
        since.start();
        lastQueueNs = startQueueNs = queueDelayNs();
        timer.start();
    }
    // Milliseconds since start() less the time the thread waited for a processor: how long
    // the thread itself took (ran or waited) to get here.
    qint64 ownElapsedMs() const
    {
        return (since.nsecsElapsed() - (queueDelayNs() - startQueueNs)) / 1000000;
    }
    // The longest gap in milliseconds since start().
    qint64 stop()
    {
        tick();
        timer.stop();
        return longest;
    }
    qint64 longestMs() const { return longest; }

private:
    static qint64 queueDelayNs()
    {
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = stat.readAll().split(' ');
        return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
    }

    void tick()
    {
        const qint64 wallNs = clock.nsecsElapsed();
        clock.restart();
        const qint64 queueNs = queueDelayNs();
        const qint64 ownNs = wallNs - (queueNs - lastQueueNs);
        lastQueueNs = queueNs;
        longest = std::max(longest, ownNs / 1000000);
    }

    QTimer timer;
    QElapsedTimer clock;
    QElapsedTimer since;
    qint64 lastQueueNs = 0;
    qint64 startQueueNs = 0;
    qint64 longest = 0;
};
