#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Helpers for tests that run real processes: private network namespaces (the loop-back port
// 54645 is machine-wide), a private TMPDIR/HOME/XDG_CONFIG_HOME/XDG_RUNTIME_DIR, Xvfb.
namespace TestSupport {

// Runs the calling test program again inside a private network namespace that has only a
// loop-back interface (root: unshare --net; others: unshare -rn). Returns -1 in that run (go on),
// otherwise the status to return: the inner run's, or 77 (skipped) when no namespace can be made.
int runInPrivateNetwork(int argc, char **argv);

// Points TMPDIR, HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR of this process at fresh folders
// below `base` (created here); returns false when they cannot be made.
bool isolateProcessEnvironment(const QString &base);

// The folder of the build's programs (TARNWICK_BINARY_DIR), e.g. for build/tarnwick-vpn.
QString binaryDir();

} // namespace TestSupport

// A folder tree and environment of its own for one process-level test case.
class IsolatedHome
{
public:
    IsolatedHome();
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString runtimeDir() const { return dir.path() + QStringLiteral("/runtime"); }
    QString configDir() const { return dir.path() + QStringLiteral("/config"); }
    // The machine's environment with TMPDIR, HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR pointed here,
    // DISPLAY removed, and the client's diagnostics switched on.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir dir;
};

// A network namespace of its own (only loop-back, up), held open by a sleeping process, into
// which programs are started through nsenter.
class PrivateNetwork
{
public:
    ~PrivateNetwork();
    // Returns false with a reason in *why when no namespace can be made here.
    bool start(QString *why);
    // Starts `program` with `args` inside the namespace.
    void startIn(QProcess &process, const QString &program, const QStringList &args) const;

private:
    QProcess holder;
};

// Xvfb on a free display number, inside a private network.
class XvfbServer
{
public:
    ~XvfbServer();
    bool start(const PrivateNetwork &network, const QProcessEnvironment &env, QString *why);
    QString display() const { return displayName; }

private:
    QProcess server;
    QString displayName;
};

// Collects a process's merged output and waits, bounded, for lines in it.
class OutputWatcher
{
public:
    explicit OutputWatcher(QProcess &process);
    QString text();
    bool waitFor(const QRegularExpression &pattern, int timeoutMs);

private:
    QProcess &process;
    QByteArray collected;
};
