#pragma once

// The client's OpenVPN command line, argument by argument, as the connection manager starts it
// after "sudo -k -S --prompt=": the environment assignment that sudo hands on, the program and
// its arguments, from the connection manager's own builder.

#include "connection/connectionmanager.h"

#include <QString>
#include <QStringList>

struct OpenVpnCommandLine
{
    QStringList assignments; // VAR=value, set by sudo for the program
    QString program;
    QStringList arguments;
};

// program: the obfuscating OpenVPN build; config: the configuration's name, relative to the
// working directory (the certificate folder); marker: the file the tunnel's "route-up"
// touches; dnsScript: the client's resolver script that "up" and "route-up" run.
inline OpenVpnCommandLine clientOpenVpnCommand(const QString &program, const QString &config,
                                               const QString &marker, const QString &dnsScript,
                                               const QString &user, const QString &group)
{
    ConnectionManager::OpenVpnCommand command;
    command.configFile = config;
    command.marker = marker;
    command.dnsScript = dnsScript;
    command.user = user;
    command.group = group;
    return {{ConnectionManager::libraryPathAssignment()},
            program,
            ConnectionManager::openVpnArguments(command)};
}
