#include "base/privilegedcommand.h"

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

PrivilegedCommand::Result PrivilegedCommand::run(const QString &password, const QString &program,
                                                 const QStringList &arguments, int timeoutMs,
                                                 const QSet<int> &secretArguments)
{
    Result result;
    // sudo reads exactly one line: a line end inside the password would hand the rest of
    // it to the command as input.
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r')) ||
        password.contains(QChar(0))) {
        qCWarning(lcPrivileged, "password refused before running %s: it holds a line end",
                  qPrintable(program));
        result.outcome = Outcome::Refused;
        return result;
    }

    QStringList sudoArguments{QStringLiteral("-k"), QStringLiteral("-S"),
                              QStringLiteral("--prompt="), QStringLiteral("--"), program};
    sudoArguments += arguments;

    QProcess process;
    process.setProgram(QStringLiteral("sudo"));
    process.setArguments(sudoArguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList shown = arguments;
    for (const int index : secretArguments) {
        if (index >= 0 && index < shown.size())
            shown[index] = QStringLiteral("<hidden>");
    }
    qCDebug(lcPrivileged) << "running as root:" << program << shown;
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(timeoutMs)) {
        qCWarning(lcPrivileged, "sudo could not be started: %s", qPrintable(process.errorString()));
        result.outcome = Outcome::FailedToStart;
        return result;
    }

    QByteArray line = password.toUtf8();
    line.append('\n');
    process.write(line);
    line.fill('\0');
    process.closeWriteChannel();

    if (!process.waitForFinished(timeoutMs)) {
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
