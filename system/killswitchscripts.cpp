#include "system/killswitchscripts.h"

#include "base/inputcheck.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "settings/appsettings.h"

#include <QFile>
#include <QLoggingCategory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcScripts, "tarnwick.killswitch")

namespace {

const char kHostToken[] = "__VELQORN_HOST__";
// Group read and group execute only: the scripts are run by root through bash.
const unsigned kScriptMode = 050;

void removeCopy(const QString &name)
{
    ::unlink(QFile::encodeName(RunDirectory::filePath(name)).constData());
}

} // namespace

bool KillSwitchScripts::write()
{
    bool ok = true;
    for (const QString &name : {RunFiles::killSwitchOnScript(), RunFiles::killSwitchOffScript()}) {
        QByteArray text;
        if (!RunDirectory::scriptResource(name, &text)) {
            removeCopy(name);
            ok = false;
            continue;
        }
        if (text.contains(kHostToken)) {
            const QString host = AppSettings::storedWebApiHost();
            if (!InputCheck::isHostName(host)) {
                // Never let such a value reach the script; without a copy, the privileged
                // command that would run it fails.
                qCWarning(lcScripts,
                          "setting webApiHost is not a plain host name or IPv4 address; "
                          "%s not written",
                          qPrintable(name));
                removeCopy(name);
                ok = false;
                continue;
            }
            text.replace(kHostToken, host.toLatin1());
        }
        ok = RunDirectory::replaceFile(name, text, kScriptMode) && ok;
    }
    return ok;
}
