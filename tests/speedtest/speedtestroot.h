#pragma once

#include <QObject>

// The root view's speed-test signals, sent the way the speed-test tab's buttons send them (the
// tab itself is tested under Xvfb in tst_speedtesttab).
class SpeedTestRoot : public QObject
{
    Q_OBJECT
signals:
    void pingTest(bool clean);
    void speedTest(bool clean);
    void stopTest();
    void stopSpeedTest();
    void clearTable();
};
