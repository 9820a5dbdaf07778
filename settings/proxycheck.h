#pragma once

#include <QNetworkProxy>
#include <QObject>

class SystemAccess;

// One proxy check beside the event loop: SystemAccess::proxyAnswers, which waits for curl up to
// its time limit, runs on a thread of its own, and answered() comes on the thread that called
// start(). The object has no parent and deletes itself, with its thread, after the answer; the
// system object must outlive it.
class ProxyCheck : public QObject
{
    Q_OBJECT
public:
    ProxyCheck(const SystemAccess *system, const QNetworkProxy &proxy);

    void start();

signals:
    void answered(bool answer);

private:
    const SystemAccess *system;
    const QNetworkProxy proxy;
};
