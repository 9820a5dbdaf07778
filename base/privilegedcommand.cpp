#include "base/privilegedcommand.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QProcess>

Q_LOGGING_CATEGORY(lcPrivileged, "tarnwick.privileged")

namespace {

// Time sudo gets to pass SIGTERM on to its command before it is killed.
const int kTerminateGraceMs = 3000;

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(kTerminateGraceMs)) {
        process.kill();
        process.waitForFinished(kTerminateGraceMs);
    }
}

} // namespace

namespace {

// What is left of deadline for a wait: -1 (no limit) when it has none.
int remaining(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? -1 : int(qMax<qint64>(1, deadline.remainingTime()));
}

// Writes the password line and keeps the input open; for runWithInput, waits for the command's
// first line and then writes `input`. False when the command never said it runs (sudo refused
// the password, or it ended or timed out first): the input is not written.
bool feedInput(QProcess &process, const QString &password, const QByteArray *input,
               const QDeadlineTimer &deadline)
{
    if (!input) {
        PrivilegedCommand::sendPassword(process, password);
        return true;
    }
    QByteArray line = password.toUtf8();
    line.append('\n');
    process.write(line);
    line.fill('\0');
    process.waitForBytesWritten(5000);
    // sudo writes nothing to standard output itself; its complaints go to standard error.
    while (!process.canReadLine() && process.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        process.setReadChannel(QProcess::StandardError);
        if (process.bytesAvailable() > 0)
            break;
        process.setReadChannel(QProcess::StandardOutput);
        process.waitForReadyRead(deadline.isForever() ? 100 : qMin(100, remaining(deadline)));
    }
    process.setReadChannel(QProcess::StandardOutput);
    const bool ready = process.canReadLine();
    if (ready) {
        process.readLine();
        process.write(*input);
        process.waitForBytesWritten(5000);
    }
    process.closeWriteChannel();
    return ready;
}

} // namespace

PrivilegedCommand::Result PrivilegedCommand::run(const QString &password, const QString &program,
                                                 const QStringList &arguments, int timeoutMs,
                                                 const QSet<int> &secretArguments)
{
    return runCommand(password, program, arguments, nullptr, timeoutMs, secretArguments);
}

PrivilegedCommand::Result PrivilegedCommand::runWithInput(const QString &password,
                                                          const QString &program,
                                                          const QStringList &arguments,
                                                          const QByteArray &input, int timeoutMs)
{
    return runCommand(password, program, arguments, &input, timeoutMs, {});
}

PrivilegedCommand::Result PrivilegedCommand::runCommand(const QString &password,
                                                        const QString &program,
                                                        const QStringList &arguments,
                                                        const QByteArray *input, int timeoutMs,
                                                        const QSet<int> &secretArguments)
{
    Result result;
    if (!passwordUsable(password)) {
        qCWarning(lcPrivileged, "password refused before running %s: it holds a line end",
                  qPrintable(program));
        result.outcome = Outcome::Refused;
        return result;
    }

    QProcess process;
    process.setProgram(QStringLiteral("sudo"));
    process.setArguments(sudoArguments(program, arguments));
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList shown = arguments;
    for (const int index : secretArguments) {
        if (index >= 0 && index < shown.size())
            shown[index] = QStringLiteral("<hidden>");
    }
    qCDebug(lcPrivileged) << "running as root:" << program << shown;
    const QDeadlineTimer deadline(timeoutMs);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(timeoutMs)) {
        qCWarning(lcPrivileged, "sudo could not be started: %s", qPrintable(process.errorString()));
        result.outcome = Outcome::FailedToStart;
        return result;
    }

    if (!feedInput(process, password, input, deadline))
        qCDebug(lcPrivileged, "%s did not start as root: its input is not written",
                qPrintable(program));

    if (!process.waitForFinished(remaining(deadline))) {
        if (process.state() != QProcess::NotRunning) {
            qCWarning(lcPrivileged, "%s did not end within %d ms; stopping it", qPrintable(program),
                      timeoutMs);
            stop(process);
            result.outcome = Outcome::TimedOut;
            result.standardOutput = process.readAllStandardOutput();
            result.standardError = process.readAllStandardError();
            return result;
        }
    }

    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = Outcome::Crashed;
    } else {
        result.exitCode = process.exitCode();
        result.outcome = result.exitCode == 0 ? Outcome::Succeeded : Outcome::Failed;
    }
    if (result.succeeded()) {
        qCDebug(lcPrivileged, "%s succeeded", qPrintable(program));
    } else {
        qCWarning(lcPrivileged, "%s: %s (exit status %d): %s", qPrintable(program),
                  qPrintable(outcomeText(result.outcome)), result.exitCode,
                  result.standardError.trimmed().constData());
    }
    return result;
}

QStringList PrivilegedCommand::sudoArguments(const QString &program, const QStringList &arguments,
                                             const QStringList &environment)
{
    // sudo reads assignments only before "--"; after it everything is the command.
    QStringList list{QStringLiteral("-k"), QStringLiteral("-S"), QStringLiteral("--prompt=")};
    list += environment;
    list << QStringLiteral("--") << program;
    list += arguments;
    return list;
}

QProcessEnvironment PrivilegedCommand::environment()
{
    // Nothing of the user's library set-up goes towards the root side.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("LD_PRELOAD"));
    return env;
}

bool PrivilegedCommand::passwordUsable(const QString &password)
{
    // sudo reads exactly one line: a line end inside the password would hand the rest of
    // it to the command as input.
    return !password.contains(QLatin1Char('\n')) && !password.contains(QLatin1Char('\r')) &&
           !password.contains(QChar(0));
}

void PrivilegedCommand::sendPassword(QProcess &process, const QString &password)
{
    QByteArray line = password.toUtf8();
    line.append('\n');
    process.write(line);
    line.fill('\0');
    process.closeWriteChannel();
    // Written now, not left to the event loop: sudo waits for the line.
    process.waitForBytesWritten(5000);
}

QString PrivilegedCommand::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Succeeded:
        return QStringLiteral("succeeded");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::FailedToStart:
        return QStringLiteral("sudo could not be started");
    case Outcome::TimedOut:
        return QStringLiteral("timed out");
    case Outcome::Crashed:
        return QStringLiteral("ended by a signal");
    case Outcome::Refused:
        return QStringLiteral("password refused");
    }
    return QString();
}
