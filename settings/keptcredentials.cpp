/*
 * Puts the kept credentials' requests to the secret store on one detached worker thread and brings
 * each answer back to the object's thread as a queued call. Each load gets a number; its answer,
 * or a timer of loadWaitMs, settles it, and only the newest load's answer replaces values in
 * memory. set() and remove() change memory first and then queue the store request. Every answer
 * passes through answered(), which reports only the first failure.
 */
#include "settings/keptcredentials.h"

#include "base/signalwiring.h"
#include "settings/secretstore.h"
#include "settings/settingskeys.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

Q_DECLARE_LOGGING_CATEGORY(lcSettings)

namespace {

// How long the end of the process waits for writes still under way.
constexpr int kExitFlushMs = 3000;

// One thread that runs the store's requests in the order they were given. It lives as long as
// the process: a request the store never answers must not hold up the process's end.
class StoreThread
{
public:
    // The object is never deleted (storeThread leaks it), so the detached thread's `this` stays
    // valid until the process ends.
    StoreThread() : thread([this] { run(); }) { thread.detach(); }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
            // pending counts jobs queued or running and drops only after a job has finished, so
            // waitIdle() cannot return true while the last job is still running.
            ++pending;
        }
        wake.notify_all();
    }

    bool waitIdle(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Gives false when the time runs out first: with two writes queued and 3000 ms, true only
        // if both finish within that time.
        return idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return pending == 0; });
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The lock is released before the job runs, so post() can queue more work while a
                // slow store call blocks.
                wake.wait(lock, [this] { return !jobs.empty(); });
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
            {
                std::lock_guard<std::mutex> lock(mutex);
                --pending;
            }
            idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    int pending = 0;
    std::thread thread;
};

StoreThread &storeThread()
{
    static auto *thread = new StoreThread;
    return *thread;
}

const QStringList &credentialNames()
{
    // Load reads the names in this order, and the first one the store fails on stops the read of
    // the rest.
    static const QStringList names = {SettingsKey::code(), SettingsKey::pptpPassword(),
                                      SettingsKey::proxyPassword(), SettingsKey::pwd()};
    return names;
}

// Runs `what` on the GUI thread, in the object's thread.
void onGuiThread(KeptCredentials *object, std::function<void()> what)
{
    QMetaObject::invokeMethod(object, std::move(what), Qt::QueuedConnection);
}

} // namespace

KeptCredentials *KeptCredentials::instance()
{
    static auto *object = new KeptCredentials;
    return object;
}

// At QCoreApplication's destruction, the post routine waits up to kExitFlushMs, so a set() made
// just before quitting can still reach the store.
KeptCredentials::KeptCredentials(QObject *parent) : QObject(parent)
{
    // Nothing has been asked of the store yet: nothing to wait for.
    qAddPostRoutine([] { KeptCredentials::instance()->flush(kExitFlushMs); });
}

void KeptCredentials::load()
{
    const int generation = ++loadGeneration;
    // Edits made before this call were queued ahead of the read below, so the store's answer
    // already comes after them.
    changedSinceLoad.clear();
    storeThread().post([this, generation] {
        QHash<QString, QString> found;
        int status = int(SecretStore::Status::Done);
        for (const QString &name : credentialNames()) {
            QString value;
            const SecretStore::Status answer = SecretStore::lookupEntry(name, &value);
            // found is not used after a failure, because loadAnswered applies values only on Done.
            if (answer != SecretStore::Status::Done) {
                status = int(answer);
                break;
            }
            // An empty entry counts as absent, so loadAnswered removes that name from memory.
            if (!value.isEmpty())
                found.insert(name, value);
        }
        onGuiThread(this,
                    [this, generation, status, found] { loadAnswered(generation, status, found); });
    });
    // A store that does not answer holds up no flow for longer than this.
    QTimer::singleShot(loadWaitMs, this, [this, generation] {
        // A late answer of this same load still updates values, since its generation still
        // matches, but settle() emits nothing a second time.
        if (settledGeneration < generation) {
            qCWarning(lcSettings, "the secret store did not answer in time");
            answered(int(SecretStore::Status::Unavailable));
            settle(generation);
        }
    });
}

void KeptCredentials::loadAnswered(int generation, int status, const QHash<QString, QString> &found)
{
    answered(status);
    // If set("PWD") ran during the load, the store's older PWD is skipped, while a Code missing
    // from found is removed from memory.
    if (status == int(SecretStore::Status::Done) && generation == loadGeneration) {
        // What this run set since the load began stays; the rest is what the store holds.
        for (const QString &name : credentialNames()) {
            if (changedSinceLoad.contains(name))
                continue;
            if (found.contains(name))
                values.insert(name, found.value(name));
            else
                values.remove(name);
        }
    }
    settle(generation);
}

void KeptCredentials::settle(int generation)
{
    // Answers or timers of older loads, and a second settle of the same load, do nothing.
    if (generation != loadGeneration || settledGeneration == generation)
        return;
    settledGeneration = generation;
    emit settled();
}

void KeptCredentials::whenSettled(QObject *context, std::function<void()> then)
{
    if (isSettled()) {
        then();
        return;
    }
    SignalWiring::once(this, &KeptCredentials::settled, context, [this, context, then] {
        // A later load may have begun meanwhile: wait for that one too.
        whenSettled(context, then);
    });
}

void KeptCredentials::set(const QString &name, const QString &value,
                          std::function<void(bool)> written)
{
    // Memory changes before the write is queued, so value() gives the new text at once and a load
    // under way does not overwrite it.
    values.insert(name, value);
    changedSinceLoad.insert(name);
    storeThread().post([this, name, value, written] {
        const int status = int(SecretStore::storeEntry(name, value));
        onGuiThread(this, [this, status, written] {
            answered(status);
            // written gets true only when the store answered Done.
            if (written)
                written(status == int(SecretStore::Status::Done));
        });
    });
}

void KeptCredentials::remove(const QString &name)
{
    values.remove(name);
    changedSinceLoad.insert(name);
    storeThread().post([this, name] {
        const int status = int(SecretStore::removeEntry(name));
        onGuiThread(this, [this, status] { answered(status); });
    });
}

bool KeptCredentials::flush(int timeoutMs)
{
    return storeThread().waitIdle(timeoutMs);
}

void KeptCredentials::answered(int status)
{
    // Later failures, and any success after the first failure, leave reportedKey as it is.
    if (status == int(SecretStore::Status::Done) || !reportedKey.isEmpty())
        return;
    // Only Locked gives "keyring locked"; Unavailable, NoKeyring and Failed all give "keyring
    // unavailable".
    reportedKey = status == int(SecretStore::Status::Locked)
                      ? QStringLiteral("keyring locked")
                      : QStringLiteral("keyring unavailable");
    qCInfo(lcSettings, "the kept credentials stay in memory only: %s", qPrintable(reportedKey));
    emit unusable(reportedKey);
}
