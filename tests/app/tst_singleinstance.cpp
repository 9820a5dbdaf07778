// Single instance with the real binary: each case has a network namespace and a home of its own
// (the lock lives in the run directory, the channel on the namespace's 127.0.0.1:54645).
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>

namespace {

// The tests wait for this line in an instance's output before they start the next instance, so
// that a later start finds a first instance that already listens.
const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:54645"));
// This matches any message the first instance logs. It is used only where the expected text is
// empty, to show that the second start delivered nothing.
const QRegularExpression anyMessage(QStringLiteral("message from another instance"));

// Every Instance runs this same binary, taken from the build's binary directory.
QString program()
{
    return TestSupport::binaryDir() + QStringLiteral("/tarnwick-vpn");
}

// The case's home environment gets the offscreen platform and the software Quick backend added, so
// the binary can run without a display or a GPU.
QProcessEnvironment clientEnvironment(const TestHome &home)
{
    QProcessEnvironment env = home.clientEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    return env;
}

// The output member is declared after process because members are built in declaration order, so
// the watcher is given a QProcess that already exists.
struct Instance
{
    QProcess process;
    OutputWatcher output{process};
};

// The environment must be set before the start, because QProcess reads it when the process starts.
// The launch itself is handed to network, which runs the program there with args.
void startInstance(Instance &instance, const PrivateNetwork &network, const TestHome &home,
                   const QStringList &args)
{
    instance.process.setProcessEnvironment(clientEnvironment(home));
    network.startIn(instance.process, program(), args);
}

// Only a process that still runs is killed, with up to 5 s to finish. A process that has already
// ended is left alone.
void stop(Instance &instance)
{
    if (instance.process.state() != QProcess::NotRunning) {
        instance.process.kill();
        instance.process.waitForFinished(5000);
    }
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT
private slots:
    void secondStart_data();
    void secondStart();
    void exitWhileNoneRuns();
    void exitNotDelivered();
    void twoStartsAtOnce();
    void staleLockAfterKill();
};

// Each row gives the second start's arguments, the text the first instance should log (empty means
// none), whether the first instance should end, and the second start's exit code. For example,
// "--exit" gives 0 and ends the first, while an unknown option, even one placed before "--exit",
// sends nothing and gives 1.
void SingleInstanceTest::secondStart_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("delivered");
    QTest::addColumn<bool>("firstEnds");
    QTest::addColumn<int>("status");

    QTest::newRow("no argument shows") << QStringList{} << "Show" << false << 1;
    QTest::newRow("--exit ends the first") << QStringList{"--exit"} << "Exit" << true << 0;
    QTest::newRow("--foo sends nothing") << QStringList{"--foo"} << "" << false << 1;
    QTest::newRow("--foo before --exit") << QStringList{"--foo", "--exit"} << "" << false << 1;
}

void SingleInstanceTest::secondStart()
{
    QFETCH(QStringList, args);
    QFETCH(QString, delivered);
    QFETCH(bool, firstEnds);
    QFETCH(int, status);

    PrivateNetwork network;
    QString why;
    // Without a private network the case is skipped with its reason instead of failing.
    if (!network.start(&why))
        QSKIP(qPrintable(why));
    TestHome home;
    QVERIFY(home.isValid());

    Instance first;
    startInstance(first, network, home, {});
    // The second instance is started only after this point, so it meets a held lock and an open
    // channel.
    QVERIFY2(first.output.waitFor(listening, 20000), qPrintable(first.output.text()));

    Instance second;
    // The clock runs from the second start. Rows that deliver nothing must be over within 10 s in
    // total.
    QElapsedTimer clock;
    clock.start();
    startInstance(second, network, home, args);
    // waitForFinished returns false on timeout, so a second instance that never ends fails here
    // instead of blocking the run.
    QVERIFY2(second.process.waitForFinished(15000), "the second instance hangs");
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), status);
    QVERIFY2(second.output.text().contains(QLatin1String("Application already running...")),
             qPrintable(second.output.text()));

    if (firstEnds) {
        QVERIFY2(first.process.waitForFinished(10000), "Exit did not end the first instance");
        QCOMPARE(first.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process.exitCode(), 0);
    } else {
        // Half a second lets a late exit of the first instance happen before its state is checked.
        QTest::qWait(500);
        QCOMPARE(first.process.state(), QProcess::Running);
    }
    if (delivered.isEmpty()) {
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY2(!anyMessage.match(first.output.text()).hasMatch(),
                 qPrintable(first.output.text()));
    } else {
        // The delivered text is escaped and must be followed by a newline, so "Show" cannot match
        // a longer message that merely starts with it.
        const QRegularExpression expected(QStringLiteral("message from another instance: %1\\n")
                                              .arg(QRegularExpression::escape(delivered)));
        QVERIFY2(first.output.waitFor(expected, 5000), qPrintable(first.output.text()));
    }
    stop(first);
}

void SingleInstanceTest::exitWhileNoneRuns()
{
    PrivateNetwork network;
    QString why;
    if (!network.start(&why))
        QSKIP(qPrintable(why));
    TestHome home;

    // With nobody holding the lock, "--exit" has nothing to end: it ends at once with 0 and
    // starts nothing.
    Instance lone;
    QElapsedTimer clock;
    clock.start();
    startInstance(lone, network, home, {QStringLiteral("--exit")});
    QVERIFY2(lone.process.waitForFinished(10000), "--exit alone does not end");
    QCOMPARE(lone.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(lone.process.exitCode(), 0);
    QVERIFY(!listening.match(lone.output.text()).hasMatch());
    QVERIFY(!lone.output.text().contains(QLatin1String("Application already running...")));
    // No lock file means the lone "--exit" never took the lock.
    QVERIFY(!QFile::exists(home.runtimeDir() + QStringLiteral("/tarnwick-vpn/tarnwick.lock")));

    // The next plain start is the first instance, and a delivered "--exit" ends it with 0.
    Instance first;
    startInstance(first, network, home, {});
    QVERIFY2(first.output.waitFor(listening, 20000), qPrintable(first.output.text()));
    Instance stopper;
    startInstance(stopper, network, home, {QStringLiteral("--exit")});
    QVERIFY(stopper.process.waitForFinished(15000));
    QCOMPARE(stopper.process.exitCode(), 0);
    QVERIFY(first.process.waitForFinished(10000));
    QCOMPARE(first.process.exitCode(), 0);
}

// An "--exit" that does not reach the running instance (its port file names a port where
// nothing listens) ends with a non-zero status and says so; the instance keeps running.
void SingleInstanceTest::exitNotDelivered()
{
    PrivateNetwork network;
    QString why;
    if (!network.start(&why))
        QSKIP(qPrintable(why));
    TestHome home;

    Instance first;
    startInstance(first, network, home, {});
    QVERIFY2(first.output.waitFor(listening, 20000), qPrintable(first.output.text()));
    // The port file is rewritten while the first instance keeps running, so only the stopper reads
    // the false port.
    QFile portFile(home.runtimeDir() + QStringLiteral("/tarnwick-vpn/tarnwick.port"));
    QVERIFY(portFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    portFile.write("1\n");
    portFile.close();

    Instance stopper;
    startInstance(stopper, network, home, {QStringLiteral("--exit")});
    QVERIFY(stopper.process.waitForFinished(15000));
    QCOMPARE(stopper.process.exitStatus(), QProcess::NormalExit);
    QVERIFY(stopper.process.exitCode() != 0);
    QVERIFY2(stopper.output.text().contains(
                 QLatin1String("the running instance could not be told to exit")),
             qPrintable(stopper.output.text()));
    // As in secondStart, the half second gives a wrongly delivered exit time to end the first
    // instance before its state is checked.
    QTest::qWait(500);
    QCOMPARE(first.process.state(), QProcess::Running);
    stop(first);
}

void SingleInstanceTest::twoStartsAtOnce()
{
    PrivateNetwork network;
    QString why;
    if (!network.start(&why))
        QSKIP(qPrintable(why));
    TestHome home;

    // Exactly one takes the lock; the other tries to send "Show" (refused while the first is
    // still loading) and ends with 1.
    Instance a, b;
    startInstance(a, network, home, {});
    startInstance(b, network, home, {});
    QElapsedTimer clock;
    clock.start();
    // The loop stops as soon as either process has ended, or after 15 s. It does not wait for
    // both.
    while (a.process.state() != QProcess::NotRunning && b.process.state() != QProcess::NotRunning &&
           clock.elapsed() < 15000)
        QTest::qWait(20);
    // If neither process ended, ended falls to b and running to a, and the check on the next line
    // fails with its message.
    Instance &ended = a.process.state() == QProcess::NotRunning ? a : b;
    Instance &running = &ended == &a ? b : a;
    QVERIFY2(ended.process.state() == QProcess::NotRunning, "neither start gave way");
    QCOMPARE(ended.process.exitCode(), 1);
    QVERIFY(ended.output.text().contains(QLatin1String("Application already running...")));
    QVERIFY2(running.output.waitFor(listening, 20000), qPrintable(running.output.text()));
    QCOMPARE(running.process.state(), QProcess::Running);
    stop(running);
}

void SingleInstanceTest::staleLockAfterKill()
{
    PrivateNetwork network;
    QString why;
    if (!network.start(&why))
        QSKIP(qPrintable(why));
    TestHome home;
    const QString lockPath = home.runtimeDir() + QStringLiteral("/tarnwick-vpn/tarnwick.lock");

    Instance killed;
    startInstance(killed, network, home, {});
    QVERIFY2(killed.output.waitFor(listening, 20000), qPrintable(killed.output.text()));
    QVERIFY(QFile::exists(lockPath));
    ::kill(pid_t(killed.process.processId()), SIGKILL);
    QVERIFY(killed.process.waitForFinished(5000));
    QVERIFY2(QFile::exists(lockPath), "the killed instance's lock file is expected to stay");

    // The new start must get past the leftover lock file: it reaches "listening" and does not
    // report an instance already running.
    Instance next;
    startInstance(next, network, home, {});
    QVERIFY2(next.output.waitFor(listening, 20000), qPrintable(next.output.text()));
    QVERIFY(!next.output.text().contains(QLatin1String("Application already running...")));

    // This instance is ended through "--exit" rather than stop(), so that it ends normally, which
    // is what the lock-file check below depends on.
    Instance stopper;
    startInstance(stopper, network, home, {QStringLiteral("--exit")});
    QVERIFY(stopper.process.waitForFinished(15000));
    QVERIFY(next.process.waitForFinished(10000));
    QCOMPARE(next.process.exitCode(), 0);
    QVERIFY2(!QFile::exists(lockPath), "the lock file is removed at a normal end");
}

TARNWICK_TEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
