// Two users' clients in one network namespace, the real binary for each: both run, each one's
// second start ("Show", "--exit") reaches only its own client, and a connection of the other
// user to a client's channel is refused. Run by tests/support/netns/bed.py as root
// (--as-root --second-user), which starts each client as its user; the loop-back port 54645
// is the bed's client namespace's own.
#include "tests/support/netns/drivertools.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

const QRegularExpression usualPort(QStringLiteral("listening on 127\\.0\\.0\\.1:54645\\n"));
const QRegularExpression anyPort(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\\n"));
const QRegularExpression anyMessage(QStringLiteral("message from another instance"));

// One test user: its ids, its folders and the client binary it may run.
struct User
{
    QString name;
    QString base; // folder with home, tmp, config, data, cache, run, bin
    uid_t uid = 0;
    gid_t gid = 0;

    bool load(const QString &userName, const QString &folder)
    {
        name = userName;
        base = folder;
        const passwd *entry = ::getpwnam(QFile::encodeName(userName).constData());
        if (!entry)
            return false;
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        return QFileInfo::exists(program());
    }
    QString program() const { return base + QStringLiteral("/bin/tarnwick-vpn"); }
    QString runDirectory() const { return base + QStringLiteral("/run/tarnwick-vpn"); }

    // setpriv's and env's words in front of a program run as this user with its own folders.
    QStringList as() const
    {
        QStringList words{QStringLiteral("--reuid"),       QString::number(uid),
                          QStringLiteral("--regid"),       QString::number(gid),
                          QStringLiteral("--init-groups"), QStringLiteral("--"),
                          QStringLiteral("env"),           QStringLiteral("-i")};
        const QString b = base + QLatin1Char('/');
        words << QStringLiteral("HOME=") + b + QStringLiteral("home")
              << QStringLiteral("TMPDIR=") + b + QStringLiteral("tmp")
              << QStringLiteral("XDG_CONFIG_HOME=") + b + QStringLiteral("config")
              << QStringLiteral("XDG_DATA_HOME=") + b + QStringLiteral("data")
              << QStringLiteral("XDG_CACHE_HOME=") + b + QStringLiteral("cache")
              << QStringLiteral("XDG_RUNTIME_DIR=") + b + QStringLiteral("run")
              << QStringLiteral("USER=") + name << QStringLiteral("LANG=C.UTF-8")
              << QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")
              << QStringLiteral("QT_QPA_PLATFORM=offscreen")
              << QStringLiteral("QT_QUICK_BACKEND=software")
              << QStringLiteral("QT_LOGGING_RULES=tarnwick.*.debug=true");
        return words;
    }
};

struct Run
{
    QProcess process;
    OutputWatcher output{process};
    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

void start(Run &run, const User &user, const QStringList &command)
{
    run.process.start(QStringLiteral("setpriv"), user.as() + command);
}

// A second start of the client by user, to its end; its exit status, -1 when it hangs.
int secondStart(const User &user, const QStringList &args)
{
    Run run;
    start(run, user, QStringList{user.program()} + args);
    if (!run.process.waitForFinished(20000) || run.process.exitStatus() != QProcess::NormalExit)
        return -1;
    return run.process.exitCode();
}

} // namespace

class TwoUsersTest : public QObject
{
    Q_OBJECT

private:
    User a;
    User b;

private slots:
    void initTestCase()
    {
        NETNS_REQUIRE_CLIENT_NAMESPACE();
        QVERIFY2(::geteuid() == 0, "run with the bed's --as-root");
        QVERIFY(a.load(qEnvironmentVariable("TARNWICK_NETNS_USER"),
                       QFileInfo(qEnvironmentVariable("HOME")).path()));
        QVERIFY2(b.load(qEnvironmentVariable("TARNWICK_NETNS_USER2"),
                        qEnvironmentVariable("TARNWICK_NETNS_USER2_DIR")),
                 "run with the bed's --second-user and --copy of the client");
    }

    void eachReachesOnlyItsOwnClient()
    {
        Run clientA;
        start(clientA, a, {a.program()});
        QVERIFY2(clientA.output.waitFor(usualPort, 30000), qPrintable(clientA.output.text()));

        // The usual port is taken: B's client listens on one of its own and names it in its run
        // directory, where B's second starts find it.
        Run clientB;
        start(clientB, b, {b.program()});
        QVERIFY2(clientB.output.waitFor(anyPort, 30000), qPrintable(clientB.output.text()));
        const QString portB = anyPort.match(clientB.output.text()).captured(1);
        QVERIFY(portB != QLatin1String("54645"));
        QFile portFile(b.runDirectory() + QStringLiteral("/tarnwick.port"));
        QVERIFY(portFile.open(QIODevice::ReadOnly));
        QCOMPARE(portFile.readAll().trimmed(), portB.toLatin1());

        QCOMPARE(secondStart(b, {}), 1);
        QVERIFY2(
            clientB.output.waitFor(
                QRegularExpression(QStringLiteral("message from another instance: Show\\n")), 5000),
            qPrintable(clientB.output.text()));

        // B at A's channel: refused, nothing delivered.
        Run raw;
        start(raw, b,
              {QStringLiteral("python3"), QStringLiteral("-c"),
               QStringLiteral("import socket\n"
                              "s = socket.create_connection(('127.0.0.1', 54645))\n"
                              "s.sendall(b'Exit')\n"
                              "s.shutdown(socket.SHUT_WR)\n"
                              "try:\n    s.recv(1)\nexcept OSError:\n    pass\n")});
        QVERIFY(raw.process.waitForFinished(15000));
        QVERIFY2(
            clientA.output.waitFor(
                QRegularExpression(QStringLiteral("refused a connection of another user")), 5000),
            qPrintable(clientA.output.text()));

        QCOMPARE(secondStart(b, {QStringLiteral("--exit")}), 0);
        QVERIFY2(clientB.process.waitForFinished(10000), "B's --exit did not end B's client");
        QCOMPARE(clientB.process.exitCode(), 0);

        QTest::qWait(500);
        QCOMPARE(clientA.process.state(), QProcess::Running);
        QVERIFY2(!anyMessage.match(clientA.output.text()).hasMatch(),
                 qPrintable(clientA.output.text()));

        QCOMPARE(secondStart(a, {QStringLiteral("--exit")}), 0);
        QVERIFY2(clientA.process.waitForFinished(10000), "A's --exit did not end A's client");
        QCOMPARE(clientA.process.exitCode(), 0);
    }
};

NETNS_DRIVER_MAIN(TwoUsersTest)

#include "tst_twousers_netns.moc"
