/*
 * Helpers for tests that run real processes. TestHome builds an environment rooted in a temporary
 * home, and PrivateNetwork holds a network namespace through a sleeping unshare child that other
 * programs join with nsenter. OutputWatcher gives a bounded wait on merged output, and MessageLog
 * collects log messages process-wide. apply() changes this process's own environment, while
 * environment() and clientEnvironment() feed child processes. start() must succeed before
 * startIn() is used, because startIn() targets the holder's process id.
 */
#include "tests/support/testsupport.h"

#include "settings/settingskeys.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// The link target identifies the namespace, so equal targets mean the same namespace.
QByteArray currentNetns()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net")).toLatin1();
}

QStringList unshareArgs()
{
    // As root, unshare can make the namespace directly. Otherwise -r maps the caller to root in a
    // new user namespace, which -n needs in order to make a network namespace.
    if (::geteuid() == 0)
        return {QStringLiteral("--net")};
    return {QStringLiteral("-r"), QStringLiteral("-n")};
}

QStringList nsenterArgs(qint64 pid)
{
    QStringList args{QStringLiteral("-t"), QString::number(pid)};
    // Without root, nsenter must also join the holder's user namespace (-U) and keep the caller's
    // own ids instead of switching to root inside it.
    if (::geteuid() != 0)
        args << QStringLiteral("-U") << QStringLiteral("--preserve-credentials");
    args << QStringLiteral("-n") << QStringLiteral("--");
    return args;
}

// The handler runs on whichever thread logs, so the list is guarded by the mutex.
QMutex messageMutex;
QStringList collectedMessages;
QtMessageHandler previousMessageHandler = nullptr;

void collectMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&messageMutex);
        collectedMessages << message;
    }
    // Passing the message on keeps the earlier handler's output, such as Qt Test's, while
    // collecting.
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
}

} // namespace

void MessageLog::start()
{
    previousMessageHandler = qInstallMessageHandler(collectMessage);
}

void MessageLog::stop()
{
    qInstallMessageHandler(previousMessageHandler);
}

QStringList MessageLog::lines()
{
    QMutexLocker lock(&messageMutex);
    return collectedMessages;
}

QStringList MessageLog::linesHolding(const QString &text)
{
    QStringList found;
    for (const QString &line : lines()) {
        if (line.contains(text))
            found << line;
    }
    return found;
}

void TestSupport::requireLauncher()
{
    const QByteArray home = qgetenv("TARNWICK_TEST_HOME");
    // environment() sets both variables to the same private home, so a mismatch shows the test was
    // started some other way. Exit code 2 ends it before anything writes under the real home.
    if (home.isEmpty() || home != qgetenv("HOME")) {
        std::fprintf(stderr, "This test runs only through its launcher, with a private home: "
                             "use ctest (ctest -R NAME) in the build folder.\n");
        std::exit(2);
    }
}

void TestSupport::setClientNames()
{
    QCoreApplication::setOrganizationName(SettingsKey::organisation());
    QCoreApplication::setApplicationName(SettingsKey::application());
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4"));
}

struct stat TestSupport::linkStat(const QString &path)
{
    struct stat st
    {
    };
    // On failure, st_mode 0 matches no file type, which callers read as nothing there; the other
    // fields stay zero from the initialiser.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

QString TestSupport::binaryDir()
{
    return QString::fromLocal8Bit(qgetenv("TARNWICK_BINARY_DIR"));
}

QList<qint64> TestSupport::childProcesses()
{
    QList<qint64> children;
    // Each numeric folder under /proc is a process. One that ends between listing and opening is
    // skipped by the failed open.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        // Skipping past the last ')' and the space after it leaves "STATE PPID ...", so field 1 is
        // the parent pid. For example, "42 (a) b) S 7 ..." gives the fields S and 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toLongLong() == ::getpid())
            children << pid;
    }
    return children;
}

TestHome::TestHome()
    : dir(QDir::tempPath() + QStringLiteral("/tarnwick-test-%1-XXXXXX").arg(::getpid()))
{
    for (const char *n : {"tmp", "run"})
        QDir().mkpath(dir.path() + QLatin1Char('/') + QLatin1String(n));
    // run/ gets owner-only access (0700), as XDG_RUNTIME_DIR requires.
    QFile::setPermissions(runtimeDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QProcessEnvironment TestHome::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), homeDir());
    env.insert(QStringLiteral("TARNWICK_TEST_HOME"), homeDir());
    env.insert(QStringLiteral("TMPDIR"), dir.path() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("XDG_DATA_HOME"), homeDir() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), homeDir() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    // Removing these keeps children away from the desktop's display, session manager and session
    // bus.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "SESSION_MANAGER",
                             "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    return env;
}

QProcessEnvironment TestHome::clientEnvironment() const
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarnwick.*.debug=true"));
    return env;
}

void TestHome::apply() const
{
    const QProcessEnvironment env = environment();
    const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
    // Because environment() starts from the system environment, this loop unsets only the
    // variables it strips, such as DISPLAY.
    for (const QString &name : now.keys()) {
        if (!env.contains(name))
            qunsetenv(name.toLocal8Bit().constData());
    }
    for (const QString &name : env.keys())
        qputenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit());
}

PrivateNetwork::~PrivateNetwork()
{
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished(5000);
    }
}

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
    // Waits up to 10 s, in 100 ms steps, for "ready", which the shell prints only after lo is up.
    // The loop stops early if the holder exits.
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
    const QString theirs =
        QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(holder.processId()));
    // An empty target, or the test's own namespace, means the holder is not isolated, so programs
    // entered into it would share this network.
    if (theirs.isEmpty() || theirs.toLatin1() == currentNetns()) {
        *why = QStringLiteral("the namespace holder is not in a namespace of its own");
        return false;
    }
    return true;
}

void PrivateNetwork::startIn(QProcess &process, const QString &program,
                             const QStringList &args) const
{
    // nsenter joins the holder's namespaces by its pid, then runs program with args after the
    // "--".
    process.start(QStringLiteral("nsenter"), nsenterArgs(holder.processId()) << program << args);
}

OutputWatcher::OutputWatcher(QProcess &p) : process(p)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
}

QString OutputWatcher::text()
{
    collected += process.readAll();
    return QString::fromLocal8Bit(collected);
}

bool OutputWatcher::waitFor(const QRegularExpression &pattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The whole output so far is matched each time, so a pattern may span several reads.
        collected += process.readAll();
        if (pattern.match(QString::fromLocal8Bit(collected)).hasMatch())
            return true;
        if (deadline.hasExpired())
            return false;
        // Once the process has ended, one more read takes output that arrived with the exit before
        // the final match.
        if (process.state() == QProcess::NotRunning) {
            collected += process.readAll();
            return pattern.match(QString::fromLocal8Bit(collected)).hasMatch();
        }
        process.waitForReadyRead(50);
    }
}
