#pragma once

#include <QByteArray>
#include <QString>

// The reading of the downloaded server configuration that keeps it from changing what OpenVPN,
// run as root, does with the session configuration. The checks of single values are in
// base/inputcheck.h.
namespace SessionConfigSafety {

// The option name of a configuration line as OpenVPN reads it: leading blanks skipped,
// quotes and backslash escapes resolved, a leading "--" removed; empty for comments and
// blank lines.
QString optionName(const QByteArray &line);

// True for a line whose option runs a command, loads code, reads another configuration,
// changes directory, user or group, or writes a file.
bool isDangerousDirective(const QByteArray &line);

} // namespace SessionConfigSafety
