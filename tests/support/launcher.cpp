// The launcher every test runs through (tarnwick_add_test's LAUNCHER):
//
//   tarnwick-test-launcher [--private-net] [--keyring[=STATE]] [--display] -- PROGRAM [ARGS...]
//
// Always a private home: HOME, TMPDIR and the XDG folders in a fresh folder removed at the end,
// no desktop display or session bus. --private-net: a network namespace of its own with only
// loop-back (root: unshare --net; others: unshare -rn), so that machine-wide ports are the
// test's own; TARNWICK_PRIVATE_NET=1 there. --keyring: a private D-Bus session
// (dbus-run-session) with an unlocked gnome-keyring secret store whose files live in the home;
// --keyring=locked: its default keyring exists but is locked; --keyring=refusing: the store runs
// without any keyring it could write into; --keyring=absent: a session bus with no secret store
// at all (none is started, none can be activated). TARNWICK_KEYRING names the state
// ("unlocked" for plain --keyring).
// --display: a private Xvfb (DISPLAY, QT_QPA_PLATFORM=xcb). Each is set up in that order, the
// outer ones by running the launcher again inside; the program's status is the launcher's.
// A missing tool or a namespace that cannot be made gives 77 (skipped).
#include "tests/support/testsupport.h"
#include "tests/support/xvfbdisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

constexpr int kSkipped = 77;
const char kInsideNet[] = "TARNWICK_LAUNCHER_NET";
const char kInsideBus[] = "TARNWICK_LAUNCHER_BUS";

struct Options
{
    bool privateNet = false;
    bool keyring = false;
    // "unlocked", "locked", "refusing" or "absent".
    QString keyringState;
    bool display = false;
    QStringList command;
};

int fail(const char *text, int status = 1)
{
    std::fprintf(stderr, "tarnwick-test-launcher: %s\n", text);
    return status;
}

QByteArray currentNetns()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net")).toLatin1();
}

// Runs a program with this process's environment and standard channels; its status.
int runForwarded(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, args);
    if (!process.waitForStarted(30000)) {
        std::fprintf(stderr, "tarnwick-test-launcher: %s cannot start: %s\n", qPrintable(program),
                     qPrintable(process.errorString()));
        return 1;
    }
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "tarnwick-test-launcher: %s crashed\n", qPrintable(program));
        return 1;
    }
    return process.exitCode();
}

// The launcher again, with the same options, through `wrapper`.
int runAgainThrough(const QStringList &wrapper, const QStringList &arguments)
{
    QStringList args = wrapper.mid(1);
    args << QCoreApplication::applicationFilePath() << arguments;
    return runForwarded(wrapper.first(), args);
}

bool haveTools(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "tarnwick-test-launcher: %s is missing: skipped\n", tool);
            return false;
        }
    }
    return true;
}

// A gnome-keyring secret store on the session bus of this process, in the state asked for.
class Keyring
{
public:
    bool start(const QString &state)
    {
        // The daemon's own files stay apart from the test's home folder.
        const QString base = QDir::tempPath() + QStringLiteral("/keyring");
        for (const char *n : {"", "/share", "/config"})
            QDir().mkpath(base + QLatin1String(n));
        // Its runtime folder: the user's own, or the daemon refuses it.
        QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), base);
        env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base);
        daemon.setProcessEnvironment(env);
        daemon.setStandardOutputFile(QProcess::nullDevice());
        daemon.setStandardErrorFile(QProcess::nullDevice());
        if (state == QLatin1String("refusing"))
            return run(false); // no keyring is ever made: nothing it could write into
        if (!run(true))
            return false;
        if (state != QLatin1String("locked"))
            return true;
        // The default keyring exists now; a daemon started again without its password holds
        // it locked.
        stop();
        return run(false);
    }

    void stop()
    {
        if (daemon.state() == QProcess::NotRunning)
            return;
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished(2000);
    }

    ~Keyring() { stop(); }

private:
    // Starts the daemon (unlocking, and so making, the default keyring when asked) and waits
    // until it serves the secret store on the bus.
    bool run(bool unlock)
    {
        QStringList args{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (unlock)
            args.prepend(QStringLiteral("--unlock"));
        daemon.start(QStringLiteral("gnome-keyring-daemon"), args);
        if (!daemon.waitForStarted(10000))
            return false;
        if (unlock) {
            daemon.write("keyring password of the test");
            daemon.waitForBytesWritten(5000);
        }
        daemon.closeWriteChannel();
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && daemon.state() == QProcess::Running) {
            QProcess ask;
            ask.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.DBus"),
                       QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                       QStringLiteral("string:org.freedesktop.secrets")});
            ask.waitForFinished(5000);
            if (ask.readAllStandardOutput().contains("boolean true"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    QProcess daemon;
};

// A session bus configuration that knows no services: nothing is started for a name.
bool writeBareBusConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n  <type>session</type>\n"
        "  <listen>unix:tmpdir=/tmp</listen>\n  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
        "  </policy>\n</busconfig>\n");
    return file.error() == QFileDevice::NoError;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    Options options;
    const int dashes = arguments.indexOf(QStringLiteral("--"));
    if (dashes < 0 || dashes == arguments.size() - 1)
        return fail(
            "usage: tarnwick-test-launcher [--private-net] [--keyring[=STATE]] [--display] -- "
            "PROGRAM [ARGS...]",
            2);
    for (const QString &option : arguments.mid(0, dashes)) {
        if (option == QLatin1String("--private-net"))
            options.privateNet = true;
        else if (option == QLatin1String("--keyring") ||
                 option.startsWith(QLatin1String("--keyring="))) {
            options.keyring = true;
            options.keyringState = option.size() > 9 ? option.mid(10) : QStringLiteral("unlocked");
            if (!QStringList{"unlocked", "locked", "refusing", "absent"}.contains(
                    options.keyringState))
                return fail("unknown keyring state", 2);
        } else if (option == QLatin1String("--display"))
            options.display = true;
        else
            return fail("unknown option", 2);
    }
    options.command = arguments.mid(dashes + 1);

    // The private home, made by the outermost launcher only.
    std::unique_ptr<TestHome> home;
    if (qEnvironmentVariableIsEmpty("TARNWICK_TEST_HOME")) {
        home = std::make_unique<TestHome>();
        if (!home->isValid())
            return fail("no private home can be made");
        home->apply();
    }

    if (options.privateNet && qEnvironmentVariableIsEmpty(kInsideNet)) {
        const QStringList unshare =
            ::geteuid() == 0 ? QStringList{QStringLiteral("unshare"), QStringLiteral("--net"),
                                           QStringLiteral("--")}
                             : QStringList{QStringLiteral("unshare"), QStringLiteral("-r"),
                                           QStringLiteral("-n"), QStringLiteral("--")};
        if (QProcess::execute(unshare.first(), unshare.mid(1) << QStringLiteral("true")) != 0) {
            std::fprintf(stdout, "SKIP: no private network namespace can be made here\n");
            return kSkipped;
        }
        qputenv(kInsideNet, currentNetns());
        return runAgainThrough(unshare, arguments);
    }
    if (options.privateNet) {
        if (qgetenv(kInsideNet) == currentNetns())
            return fail("refusing to run in the machine's own network namespace");
        if (QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                     QStringLiteral("lo"), QStringLiteral("up")}) !=
            0)
            return fail("loop-back cannot be brought up", kSkipped);
        qputenv("TARNWICK_PRIVATE_NET", "1");
    }

    if (options.keyring && qEnvironmentVariableIsEmpty(kInsideBus)) {
        if (!haveTools({"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}))
            return kSkipped;
        qputenv(kInsideBus, "1");
        qputenv("TARNWICK_KEYRING", options.keyringState.toLatin1());
        QStringList bus{QStringLiteral("dbus-run-session")};
        if (options.keyringState == QLatin1String("absent")) {
            const QString config = QDir::tempPath() + QStringLiteral("/bare-session-bus.conf");
            if (!writeBareBusConfig(config))
                return fail("no bus configuration can be written");
            bus << QStringLiteral("--config-file=") + config;
        }
        bus << QStringLiteral("--");
        return runAgainThrough(bus, arguments);
    }
    Keyring keyring;
    if (options.keyring && options.keyringState != QLatin1String("absent") &&
        !keyring.start(options.keyringState))
        return fail("the secret store did not start");

    XvfbDisplay display;
    if (options.display) {
        if (!haveTools({"Xvfb"}))
            return kSkipped;
        if (!display.start())
            return fail("Xvfb did not start");
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    return runForwarded(options.command.first(), options.command.mid(1));
}
