#pragma once

#include <QByteArray>
#include <QString>

// Checks that keep outside data (the downloaded configuration archive, the settings file and
// the server list) from changing what OpenVPN, run as root, does with the session
// configuration.
namespace SessionConfigSafety {

// The option name of a configuration line as OpenVPN reads it: leading blanks skipped,
// quotes and backslash escapes resolved, a leading "--" removed; empty for comments and
// blank lines.
QString optionName(const QByteArray &line);

// True for a line whose option runs a command, loads code, reads another configuration,
// changes directory, user or group, or writes a file.
bool isDangerousDirective(const QByteArray &line);

// True for an IPv4 address in exactly the text form QHostAddress gives it.
bool isIPv4Text(const QString &text);

// True for a host name or dotted IPv4 address (with allowIPv6 also an IPv6 literal) that
// holds nothing else: no control character, no blank, no line end.
bool isHostName(const QString &text, bool allowIPv6 = false);

// True when text holds a control character or a quote (" or ').
bool hasControlOrQuote(const QString &text);

// True when text holds a control character.
bool hasControl(const QString &text);

// True for an obfuscation key: exactly 128 ASCII letters and digits.
bool isObfuscationKey(const QString &text);

// True for a file name that stays in its folder: not empty, no "/", not starting with ".",
// no control character.
bool isPlainFileName(const QString &name);

} // namespace SessionConfigSafety
