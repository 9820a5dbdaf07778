#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>

#include <functional>
#include <memory>

// Starts short programs whose only output is their standard output (the ping probes), from a
// thread of its own and with posix_spawn, so that the caller's thread only queues a request.
// A fork of the client, a large process with many threads, costs the forking thread tens of
// milliseconds (the copy of its page tables, then copy-on-write faults); posix_spawn shares the
// memory until the program is loaded, and on the spawner's thread even that short wait is
// not the caller's.
//
// Each program gets /dev/null as its standard input and error, a pipe as its standard output,
// no other open file, an empty signal mask and default signal handling, and the environment
// this process had when start() was called. The program is looked up on that environment's
// PATH unless it names a path.
class ProcessSpawner : public QObject
{
    Q_OBJECT
public:
    // The program's whole standard output once it has ended and been waited for; started is
    // false (and the output empty) when it could not be started.
    using Done = std::function<void(const QByteArray &output, bool started)>;

    explicit ProcessSpawner(QObject *parent = nullptr);
    // Ends the programs still running (SIGKILL), waits for them and for the thread; done is
    // not called for them.
    ~ProcessSpawner() override;

    // Queues a start of program with arguments and returns at once; done is called later on
    // this object's thread, from its event loop, never from inside start().
    void start(const QByteArray &program, const QByteArrayList &arguments, Done done);

private:
    class Worker;
    std::unique_ptr<Worker> worker;
};
