#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

// The kept credentials ("Code", "pptpPassword", "proxyPassword", "PWD") as this run knows them,
// in front of the secret store. Reads and writes of the store run in order on a thread of their
// own; the GUI thread only reads and changes the values in memory, which hold what this run set
// and, for the rest, what the store gave when it was read. A store that is locked, missing or
// refuses is reported once per process (unusable()), and the values this run has go on being
// used from memory until the process ends. One object per process, on the GUI thread.
class KeptCredentials : public QObject
{
    Q_OBJECT
public:
    static KeptCredentials *instance();

    // Reads every kept credential from the store in the background. Values set or removed in
    // this run keep what this run gave them. A later call reads them again.
    void load();
    // True once the last load has answered, or its wait (loadWaitMs) has run out.
    bool isSettled() const { return settledGeneration == loadGeneration; }
    // Runs `then` on the GUI thread once settled (at once when settled), unless `context` is
    // gone by then.
    void whenSettled(QObject *context, std::function<void()> then);
    // How long flows wait for the store's first answer before they go on without it.
    static constexpr int loadWaitMs = 5000;

    // The value in memory; empty text when this run knows none.
    QString value(const QString &name) const { return values.value(name); }
    // Takes the value now and writes it into the store in the background. `written`, when
    // given, runs on the GUI thread with the store's answer.
    void set(const QString &name, const QString &value,
             std::function<void(bool)> written = nullptr);
    // Forgets the value now and removes the store's entry in the background.
    void remove(const QString &name);

    // Waits at most timeoutMs for the store to finish what it was given (the end of the
    // process). True when nothing is left.
    bool flush(int timeoutMs);

    // The error key of the report, empty while the store has not failed: "keyring locked" or
    // "keyring unavailable".
    QString failureKey() const { return reportedKey; }

signals:
    // The last load has answered (or its wait ran out).
    void settled();
    // The store cannot keep the credentials: emitted once per process with the error key.
    void unusable(QString errorKey);

private:
    explicit KeptCredentials(QObject *parent = nullptr);

    // On the GUI thread: the answer of one request of the store.
    void answered(int status);
    void loadAnswered(int generation, int status, const QHash<QString, QString> &found);
    void settle(int generation);

    QHash<QString, QString> values;
    // Names that this run set or removed since the last load began.
    QSet<QString> changedSinceLoad;
    int loadGeneration = 0;
    int settledGeneration = 0;
    QString reportedKey;
};
