#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Support for tests that run real processes. Every test runs through the launcher
// (tests/support/launcher.cpp, chosen by tarnwick_add_test), which gives it a private home and,
// as asked, a private network, a private session bus with a secret store, and a display.
namespace TestSupport {

// Ends the process with a message when it was not started by the launcher (or the bed): a test
// run by hand would otherwise work in the user's own home.
void requireLauncher();

// The client's organisation, application names and version, under which the settings store
// finds its file.
void setClientNames();

// lstat of path (the link itself where it is one); st_mode 0 when there is nothing.
struct stat linkStat(const QString &path);

// The folder of the build's programs (TARNWICK_BINARY_DIR), e.g. for build/tarnwick-vpn.
QString binaryDir();

// The processes whose parent is this process, ended ones not yet waited for included.
QList<qint64> childProcesses();

} // namespace TestSupport

// A private home: a fresh folder for HOME, with the XDG configuration, data and cache folders
// in it, tmp/ (TMPDIR) and run/ (XDG_RUNTIME_DIR, 0700), removed with the object. The launcher
// gives each test process one; a test gives one to each program it starts where cases must not
// share one.
class TestHome
{
public:
    TestHome();
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString homeDir() const { return dir.path(); }
    QString runtimeDir() const { return dir.path() + QStringLiteral("/run"); }
    QString configDir() const { return homeDir() + QStringLiteral("/.config"); }
    // The machine's environment pointed here, without a display or a session bus of the
    // desktop.
    QProcessEnvironment environment() const;
    // environment() with the client's diagnostics switched on, for a program a test starts.
    QProcessEnvironment clientEnvironment() const;
    // Puts environment() into this process (before anything reads those variables: QSettings
    // keeps the paths it saw first).
    void apply() const;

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

// Every message of the process (every level, every category that is switched on), collected
// from start() to stop() and passed on to the handler that was installed before: for the checks
// that no secret reached the log.
class MessageLog
{
public:
    static void start();
    static void stop();
    static QStringList lines();
    // The collected lines that hold `text`.
    static QStringList linesHolding(const QString &text);
};

// main() for a Qt Test class: started by the launcher, with the client's names set.
#define TARNWICK_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestSupport::requireLauncher();                                                            \
        QCoreApplication app(argc, argv);                                                          \
        TestSupport::setClientNames();                                                             \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
