#pragma once

// The client's OpenVPN command line, argument by argument, as the connection manager starts it
// after "sudo -k -S --prompt=": the environment assignment that sudo hands on, the program and
// its arguments. The one place the tests build it, so that it can give way to the connection
// manager's own builder.

#include <QString>
#include <QStringList>

struct OpenVpnCommandLine
{
    QStringList assignments; // VAR=value, set by sudo for the program
    QString program;
    QStringList arguments;
};

// The library folder of the obfuscating build, and nothing else.
inline QString openVpnLibraryPath()
{
    return QStringLiteral("/usr/lib/x86_64-linux-gnu/qt5.9/lib");
}

// program: the obfuscating OpenVPN build; config: the configuration's name, relative to the
// working directory (the certificate folder); marker: the file the tunnel's "up" touches.
// Empty (no program) when marker cannot be quoted for OpenVPN's command syntax.
inline OpenVpnCommandLine clientOpenVpnCommand(const QString &program, const QString &config,
                                               const QString &marker, const QString &pidFile,
                                               const QString &user, const QString &group,
                                               const QString &log)
{
    if (marker.contains(QLatin1Char('\'')))
        return {};
    // OpenVPN appends the device, MTU and addresses to an "up" command; the shell takes the
    // marker as $0 and ignores them, so nothing but the marker is created.
    const QString up =
        QStringLiteral("/bin/sh -c 'exec /bin/touch -- \"$0\"' '") + marker + QLatin1Char('\'');
    return {{QStringLiteral("LD_LIBRARY_PATH=") + openVpnLibraryPath()},
            program,
            {QStringLiteral("--script-security"), QStringLiteral("2"), QStringLiteral("--up"), up,
             QStringLiteral("--config"), config, QStringLiteral("--allow-pull-fqdn"),
             QStringLiteral("--writepid"), pidFile, QStringLiteral("--user"), user,
             QStringLiteral("--group"), group, QStringLiteral("--log-append"), log}};
}
