#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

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

    static QString outcomeText(Outcome outcome);
};
