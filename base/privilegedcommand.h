#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

class QProcess;

// Runs one command as root through sudo, with the root password on sudo's standard input:
//     sudo -k -S --prompt= -- PROGRAM ARGUMENTS...
// "-k" makes sudo check the password on every call instead of trusting credentials cached
// by an earlier call. The password goes nowhere but sudo's standard input (no argument, no
// environment variable, no log line). The call blocks until the command ends or the time
// limit passes.
class PrivilegedCommand
{
public:
    enum class Outcome
    {
        Succeeded,     // the command ran and exited with status 0
        Failed,        // sudo or the command exited with another status (a refused password too)
        FailedToStart, // sudo could not be started (not installed, not executable)
        TimedOut,      // the time limit passed; sudo was stopped
        Crashed,       // sudo ended by a signal
        Refused,       // the password holds a line end or a NUL; sudo was not started
    };

    struct Result
    {
        Outcome outcome = Outcome::FailedToStart;
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;
        bool succeeded() const { return outcome == Outcome::Succeeded; }
    };

    static constexpr int DefaultTimeoutMs = 30000;

    // The arguments at the indexes in secretArguments are credentials that the command takes
    // on its command line: the log shows them as "<hidden>".
    static Result run(const QString &password, const QString &program, const QStringList &arguments,
                      int timeoutMs = DefaultTimeoutMs, const QSet<int> &secretArguments = {});
    // run() for a command that reads secrets on its standard input: `input` follows the
    // password line there, written only once the command runs as root and has said so with a
    // first line on its standard output (left out of the result's output). A password that
    // sudo refuses therefore never makes sudo read the input as further password attempts; the
    // input is then not written at all.
    static Result runWithInput(const QString &password, const QString &program,
                               const QStringList &arguments, const QByteArray &input,
                               int timeoutMs = DefaultTimeoutMs);

    static QString outcomeText(Outcome outcome);

    // The same form for a command that is started and not waited for (OpenVPN): sudo's
    // arguments, with VARIABLE=value assignments that sudo sets in the command's environment.
    static QStringList sudoArguments(const QString &program, const QStringList &arguments,
                                     const QStringList &environment = QStringList());
    // sudo's own environment: this process's, without the dynamic loader's variables.
    static QProcessEnvironment environment();
    // False for a password sudo cannot be given: one that holds a line end or a NUL.
    static bool passwordUsable(const QString &password);
    // Writes the password and one line end to the started sudo process, waits until they are
    // written, and closes its input.
    static void sendPassword(QProcess &process, const QString &password);

private:
    static Result runCommand(const QString &password, const QString &program,
                             const QStringList &arguments, const QByteArray *input, int timeoutMs,
                             const QSet<int> &secretArguments);
};
