/*
 * Writes the resolver script from its resource into the run directory, reports whether a saved
 * resolver state is waiting there, and puts that state back by running the script's restore action
 * as root through bash. restore checks for the saved state first, so it does nothing and returns
 * true when none waits; otherwise it rewrites the script before running it, so the command runs
 * the resource's copy.
 */
#include "system/tunneldns.h"

#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"

#include <QFile>
#include <QLoggingCategory>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcTunnelDns, "tarnwick.dns")

namespace {

// Group read and group execute only, like the kill-switch scripts: root runs it through bash.
const unsigned kScriptMode = 050;

} // namespace

bool TunnelDns::writeScript()
{
    QString error;
    if (!RunDirectory::ensure(&error)) {
        qCWarning(lcTunnelDns, "run directory unusable: %s", qPrintable(error));
        return false;
    }
    QByteArray text;
    return RunDirectory::scriptResource(RunFiles::dnsScript(), &text) &&
           RunDirectory::replaceFile(RunFiles::dnsScript(), text, kScriptMode);
}

QString TunnelDns::scriptPath()
{
    return RunDirectory::filePath(RunFiles::dnsScript());
}

bool TunnelDns::savedStatePresent()
{
    // lstat tests the path itself without following a symbolic link, so a link whose target is
    // gone still counts as saved state.
    struct stat st;
    return ::lstat(QFile::encodeName(RunDirectory::filePath(RunFiles::dnsState())).constData(),
                   &st) == 0;
}

bool TunnelDns::restore(const QString &pwd)
{
    if (!savedStatePresent())
        return true;
    if (!writeScript())
        return false;
    const PrivilegedCommand::Result result = PrivilegedCommand::run(
        pwd, QStringLiteral("bash"), {scriptPath(), QStringLiteral("restore")});
    if (!result.succeeded()) {
        qCWarning(lcTunnelDns, "the earlier resolver state could not be restored: %s",
                  qPrintable(PrivilegedCommand::outcomeText(result.outcome)));
        return false;
    }
    qCInfo(lcTunnelDns, "the earlier resolver state is back");
    return true;
}
