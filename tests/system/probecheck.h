#pragma once

#include "system/systemmanager.h"
#include "tests/support/testsupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

// One probe of `host` with a manager of its own: exactly one report, after the call returned,
// naming the host, with ttl 64 and one reply when `answered`, else [0, 0, 0]; ended within
// three seconds (ping's own deadline is one) and its process waited for.
inline void checkOneProbe(const QString &host, bool answered)
{
    SystemManager manager;
    QSignalSpy spy(&manager, &SystemManager::pingReceived);
    QElapsedTimer timer;
    timer.start();
    manager.pingServer(host);
    QCOMPARE(spy.count(), 0); // never reported from inside the call
    QVERIFY(spy.wait(5000));
    QVERIFY(timer.elapsed() < 3000);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), host);
    const auto data = spy.at(0).at(1).value<QList<int>>();
    if (answered) {
        QCOMPARE(data.size(), 3);
        QCOMPARE(data.at(0), 64);
        QVERIFY(data.at(1) >= 0 && data.at(1) < 1000);
        QCOMPARE(data.at(2), 1);
    } else {
        QCOMPARE(data, (QList<int>{0, 0, 0}));
    }
    QCOMPARE(TestSupport::childProcesses(), QList<qint64>());
}
