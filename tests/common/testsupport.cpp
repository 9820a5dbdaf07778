/*
 * Helpers that keep tests away from the user's real network, display and files.
 * runInPrivateNetwork() re-executes the whole test binary under unshare, leaving an environment
 * variable with the outer namespace link so the inner run can check that it really moved.
 * PrivateNetwork keeps a sleeping shell alive in a fresh network namespace, and startIn() runs
 * programs inside it through nsenter, so start() must succeed first; XvfbServer uses it to run
 * Xvfb there. IsolatedHome and isolateProcessEnvironment() point HOME, TMPDIR, the config folder
 * and the runtime folder at a temporary tree, and OutputWatcher gathers a process's merged output
 * and waits for a pattern in it.
 */
#include "tests/common/testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// Its value is the outer process's namespace link, set just before the re-exec.
const char kInnerMarker[] = "TARNWICK_TEST_OUTER_NETNS";

// The link text has the form net:[inode], which differs between namespaces; it is empty if the
// link cannot be read.
QByteArray currentNetns()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net")).toLatin1();
}

// Root may make a network namespace directly; other users get -r, a new user namespace mapped to
// root, which is what lets -n succeed.
QStringList unshareArgs()
{
    if (::geteuid() == 0)
        return {QStringLiteral("--net")};
    return {QStringLiteral("-r"), QStringLiteral("-n")};
}

// Non-root callers also join the holder's user namespace while keeping their own ids; "--" stops
// nsenter from reading the program's arguments as its own options.
QStringList nsenterArgs(qint64 pid)
{
    QStringList args{QStringLiteral("-t"), QString::number(pid)};
    if (::geteuid() != 0)
        args << QStringLiteral("-U") << QStringLiteral("--preserve-credentials");
    args << QStringLiteral("-n") << QStringLiteral("--");
    return args;
}

} // namespace

// Returns -1 when the caller should go on with its tests (the inner run), 1 on failure and 77 when
// namespaces are unavailable; on success the first run never returns, because execvp replaces it.
int TestSupport::runInPrivateNetwork(int argc, char **argv)
{
    const QByteArray outer = qgetenv(kInnerMarker);
    if (!outer.isEmpty()) {
        // An unchanged link means unshare did not take effect.
        if (outer == currentNetns()) {
            std::fprintf(stderr, "refusing to run in the machine's own network namespace\n");
            return 1;
        }
        // A new network namespace starts with loopback down.
        if (std::system("ip link set lo up") != 0)
            return 1;
        return -1;
    }
    // Probe first: a failing probe means this machine or user cannot make namespaces.
    QStringList probe = unshareArgs();
    probe << QStringLiteral("true");
    if (QProcess::execute(QStringLiteral("unshare"), probe) != 0) {
        std::fprintf(stdout, "SKIP: cannot create a private network namespace here\n");
        // 77 goes with the SKIP line so callers can tell a skip from a failure.
        return 77;
    }
    qputenv(kInnerMarker, currentNetns());
    // store keeps the byte arrays alive so the char pointers in args stay valid until execvp; the
    // test's own argv follows "--" unchanged.
    std::vector<QByteArray> store;
    for (const QString &a : unshareArgs())
        store.push_back(a.toLocal8Bit());
    store.push_back("--");
    std::vector<char *> args;
    args.push_back(const_cast<char *>("unshare"));
    for (QByteArray &a : store)
        args.push_back(a.data());
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    // Reached only when execvp failed.
    std::perror("unshare");
    return 1;
}

// Returns false at the first folder it cannot make, before any variable has changed; the runtime
// folder is narrowed to owner-only.
bool TestSupport::isolateProcessEnvironment(const QString &base)
{
    const QStringList names{QStringLiteral("tmp"), QStringLiteral("home"), QStringLiteral("config"),
                            QStringLiteral("runtime")};
    for (const QString &n : names) {
        if (!QDir().mkpath(base + QLatin1Char('/') + n))
            return false;
    }
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("TMPDIR", QFile::encodeName(base + QStringLiteral("/tmp")));
    qputenv("HOME", QFile::encodeName(base + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base + QStringLiteral("/runtime")));
    return true;
}

// Empty when TARNWICK_BINARY_DIR is unset.
QString TestSupport::binaryDir()
{
    return QString::fromLocal8Bit(qgetenv("TARNWICK_BINARY_DIR"));
}

IsolatedHome::IsolatedHome()
    : dir(QDir::tempPath() + QStringLiteral("/tarnwick-test-%1-XXXXXX").arg(::getpid()))
{
    for (const char *n : {"tmp", "home", "config", "runtime"})
        QDir().mkpath(dir.path() + QLatin1Char('/') + QLatin1String(n));
    QFile::setPermissions(runtimeDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Gives a copy of this process's environment pointed at the tree, with the display and session
// variables removed so a child cannot reach the desktop's display, and debug logging turned on for
// the client's categories.
QProcessEnvironment IsolatedHome::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("HOME"), dir.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarnwick.*.debug=true"));
    return env;
}

// Killed outright, then waited on for up to 5 s.
PrivateNetwork::~PrivateNetwork()
{
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished(5000);
    }
}

// The shell brings loopback up, prints "ready" and then sleeps for an hour to keep the namespace
// alive. The loop waits up to 10 s and stops early if the holder exits.
bool PrivateNetwork::start(QString *why)
{
    QStringList args = unshareArgs();
    args << QStringLiteral("--") << QStringLiteral("sh") << QStringLiteral("-c")
         << QStringLiteral("ip link set lo up && echo ready && exec sleep 3600");
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QStringLiteral("unshare"), args);
    if (!holder.waitForStarted(5000)) {
        *why = QStringLiteral("unshare cannot start");
        return false;
    }
    QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!out.contains("ready") && !deadline.hasExpired() &&
           holder.state() == QProcess::Running) {
        holder.waitForReadyRead(100);
        out += holder.readAll();
    }
    if (!out.contains("ready")) {
        *why = QStringLiteral("no private network namespace: ") + QString::fromLocal8Bit(out);
        return false;
    }
    // The holder's own namespace link must be readable and differ from this process's.
    const QString theirs =
        QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(holder.processId()));
    if (theirs.isEmpty() || theirs.toLatin1() == currentNetns()) {
        *why = QStringLiteral("the namespace holder is not in a namespace of its own");
        return false;
    }
    return true;
}

// The program joins the holder's namespace; any environment already set on process carries through
// nsenter.
void PrivateNetwork::startIn(QProcess &process, const QString &program,
                             const QStringList &args) const
{
    process.start(QStringLiteral("nsenter"), nsenterArgs(holder.processId()) << program << args);
}

// Asks politely first, then kills if it has not exited within 5 s.
XvfbServer::~XvfbServer()
{
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
}

// With -displayfd 1, Xvfb writes its display number and a newline to standard output. It is read
// until a newline, 15 s or the server's exit, so "99\n" gives ":99".
bool XvfbServer::start(const PrivateNetwork &network, const QProcessEnvironment &env, QString *why)
{
    server.setProcessEnvironment(env);
    server.setReadChannel(QProcess::StandardOutput);
    network.startIn(server, QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x1024x24")});
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() &&
           server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(100);
        out += server.readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        *why = QStringLiteral("Xvfb gave no display: ") +
               QString::fromLocal8Bit(server.readAllStandardError());
        return false;
    }
    displayName = QStringLiteral(":%1").arg(number);
    return true;
}

// Merged channels let text() and waitFor() see standard error too; Qt applies the mode at the next
// start, so the watcher must exist before the process starts.
OutputWatcher::OutputWatcher(QProcess &p) : process(p)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
}

// Returns everything read since the watcher was made, not only new output.
QString OutputWatcher::text()
{
    collected += process.readAll();
    return QString::fromLocal8Bit(collected);
}

// The pattern is matched against all output gathered so far, so earlier lines count. After the
// process exits, one last read catches any bytes still buffered; the loop polls every 50 ms until
// the deadline.
bool OutputWatcher::waitFor(const QRegularExpression &pattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        collected += process.readAll();
        if (pattern.match(QString::fromLocal8Bit(collected)).hasMatch())
            return true;
        if (deadline.hasExpired())
            return false;
        if (process.state() == QProcess::NotRunning) {
            collected += process.readAll();
            return pattern.match(QString::fromLocal8Bit(collected)).hasMatch();
        }
        process.waitForReadyRead(50);
    }
}
