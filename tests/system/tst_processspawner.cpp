// The spawner that starts the ping probes: what a program it starts gets (input, files, signals,
// environment), its whole output, a program that cannot start, and the end of the spawner while
// programs still run. Real programs throughout.
#include "system/processspawner.h"
#include "tests/support/testsupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

struct Result
{
    bool called = false;
    QByteArray output;
    bool started = false;
};

// Runs one program to its end (bounded) and returns what done was given.
Result runOne(ProcessSpawner &spawner, const QByteArray &program, const QByteArrayList &args)
{
    Result result;
    spawner.start(program, args, [&](const QByteArray &output, bool started) {
        result = {true, output, started};
    });
    if (!QTest::qWaitFor([&] { return result.called; }, 10000))
        qWarning("the program did not end within 10 s");
    return result;
}

} // namespace

class TestProcessSpawner : public QObject
{
    Q_OBJECT
private slots:
    void whatTheProgramGets_data();
    void whatTheProgramGets();
    void wholeOutput();
    void programThatCannotStart();
    void endWhileProgramsRun();
};

void TestProcessSpawner::whatTheProgramGets_data()
{
    QTest::addColumn<QByteArrayList>("command");
    QTest::addColumn<QByteArray>("expected");
    const auto shell = [](const char *script) {
        return QByteArrayList{"sh", "-c", script, "one two", " $(x) ", "''"};
    };

    // cat would wait for ever on an open pipe or a terminal.
    QTest::newRow("input is /dev/null")
        << shell("readlink /proc/$$/fd/0; cat") << QByteArray("/dev/null\n");
    QTest::newRow("errors go nowhere")
        << shell("readlink /proc/$$/fd/2; echo seen >&2") << QByteArray("/dev/null\n");
    // The test holds further files open (its display, the spawner's own pipes): none leaks.
    QTest::newRow("no other open file")
        << shell("i=3; while [ $i -lt 1024 ]; do [ -e /proc/$$/fd/$i ] && echo $i; "
                 "i=$((i + 1)); done; echo none")
        << QByteArray("none\n");
    // This thread blocks SIGUSR1 and ignores SIGPIPE before the spawner exists (grep itself,
    // as the shell clears its mask). The C library's own real-time signals, 32 and 33, are its
    // business.
    QTest::newRow("empty signal mask") << QByteArrayList{"grep", "^SigBlk", "/proc/self/status"}
                                       << QByteArray("SigBlk:\t0000000000000000\n");
    QTest::newRow("no ignored signal")
        << shell("m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
                 "echo $((0x$m & 0x7fffffff))")
        << QByteArray("0\n");
    QTest::newRow("environment of the call")
        << shell("echo \"$TARNWICK_SPAWNER_PROBE\"") << QByteArray("at the call\n");
    QTest::newRow("arguments as they are")
        << shell("printf '[%s]' \"$0\" \"$@\"") << QByteArray("[one two][ $(x) ]['']");
}

void TestProcessSpawner::whatTheProgramGets()
{
    QFETCH(QByteArrayList, command);
    QFETCH(QByteArray, expected);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("TARNWICK_SPAWNER_PROBE", "at the call");
    {
        ProcessSpawner spawner;
        Result result;
        spawner.start(command.first(), command.mid(1), [&](const QByteArray &output, bool started) {
            result = {true, output, started};
        });
        // Changed after the call: the program keeps the environment it was given.
        qputenv("TARNWICK_SPAWNER_PROBE", "later");
        QVERIFY(!result.called); // never from inside start()
        QVERIFY(QTest::qWaitFor([&] { return result.called; }, 10000));
        QVERIFY(result.started);
        QCOMPARE(result.output, expected);
    }
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    qunsetenv("TARNWICK_SPAWNER_PROBE");
    QCOMPARE(TestSupport::childProcesses(), QList<qint64>());
}

void TestProcessSpawner::wholeOutput()
{
    // More than a pipe holds, written in pieces and after a pause: all of it, once it has ended.
    ProcessSpawner spawner;
    const Result result =
        runOne(spawner, "sh", {"-c", "head -c 100000 /dev/zero | tr '\\0' x; sleep 0.2; echo end"});
    QVERIFY(result.called);
    QVERIFY(result.started);
    QCOMPARE(result.output, QByteArray(100000, 'x') + "end\n");
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::childProcesses(), QList<qint64>(), 2000);
}

void TestProcessSpawner::programThatCannotStart()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QFile notExecutable(empty.filePath(QStringLiteral("ping")));
    QVERIFY(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.write("#!/bin/sh\necho ran\n");
    notExecutable.close();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    ProcessSpawner spawner;
    const Result byName = runOne(spawner, "ping", {"-c", "1", "127.0.0.1"});
    qputenv("PATH", path);
    const Result byPath = runOne(spawner, "/nonexistent/ping", {});
    for (const Result &result : {byName, byPath}) {
        QVERIFY(result.called);
        QVERIFY(!result.started);
        QCOMPARE(result.output, QByteArray());
    }
    QCOMPARE(TestSupport::childProcesses(), QList<qint64>());
}

void TestProcessSpawner::endWhileProgramsRun()
{
    // Programs that would run for a minute: the spawner's end stops and waits for them at once,
    // and nothing is reported for them afterwards.
    int reports = 0;
    QElapsedTimer timer;
    {
        ProcessSpawner spawner;
        for (int i = 0; i < 20; ++i)
            spawner.start("sleep", {"60"}, [&](const QByteArray &, bool) { ++reports; });
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::childProcesses().size(), 20, 10000);
        timer.start();
    }
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(TestSupport::childProcesses(), QList<qint64>());
    QTest::qWait(100);
    QCOMPARE(reports, 0);
}

TARNWICK_TEST_MAIN(TestProcessSpawner)
#include "tst_processspawner.moc"
