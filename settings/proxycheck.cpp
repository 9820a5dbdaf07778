/*
 * Runs one blocking proxy check on a worker thread and brings its result back through a shared
 * atomic flag.
 */
#include "settings/proxycheck.h"

#include "settings/systemaccess.h"

#include <QThread>

#include <atomic>
#include <memory>

ProxyCheck::ProxyCheck(const SystemAccess *systemAccess, const QNetworkProxy &checkedProxy)
    : system(systemAccess), proxy(checkedProxy)
{
}

void ProxyCheck::start()
{
    auto answer = std::make_shared<std::atomic_bool>(false);
    const SystemAccess *checker = system;
    const QNetworkProxy target = proxy;
    // Only copies are captured, so the thread touches no member of this object.
    QThread *thread =
        QThread::create([checker, target, answer] { *answer = checker->proxyAnswers(target); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // finished is queued to this object's thread, where the answer is emitted.
    connect(thread, &QThread::finished, this, [this, answer] {
        emit answered(bool(*answer));
        deleteLater();
    });
    thread->start();
}
