#pragma once

#include <QString>

// The checks of outside input (what the user typed, the settings file, the service's replies)
// before it reaches a command, a file that root reads, a request or the settings. Each rule
// exists here once; every caller uses these.
namespace InputCheck {

// A plain host name (dot-separated labels of letters, digits and inner hyphens, at most 253
// characters) or a dotted IPv4 address in its canonical text; with allowIPv6 also a literal
// IPv6 address without a zone. Nothing else: no blank, no line end, no port, nothing a program
// could read as an option or as several hosts.
bool isHostName(const QString &text, bool allowIPv6 = false);

// An IPv4 address in exactly the text QHostAddress gives it ("192.0.2.1": no short forms, no
// leading zeros, nothing around it).
bool isIPv4Text(const QString &text);

// A "DNS address" setting the session can use: an IPv4 address in its canonical text (as
// isIPv4Text) that is unicast or loop-back: not in 0.0.0.0/8 and below 224.0.0.0. (A local
// resolver on 127.0.0.0/8 is a choice the user may make; servers a VPN server or a PPP peer
// hands over are checked by their own, stricter rule.)
bool isDnsSetting(const QString &text);

// The canonical text of an IPv4 address written in a short form with one plain reading:
// one to four dot-separated decimal numbers without leading zeros, read as QHostAddress (and
// the C library) read them ("8.8" is 8.0.0.8, "10.65536" is 10.1.0.0). Empty text for any
// other text: leading zeros (read as octal there) or hexadecimal parts have no plain reading.
QString normalisedIPv4(const QString &text);

// What one routing entry (a comma-separated piece of the routing setting) can be carried as.
enum class RoutingEntry
{
    Unusable,
    IPv4Host,   // "192.0.2.1" (canonical text)
    IPv4Subnet, // "192.0.2.0/24", prefix 0 to 32
    IPv6Host,   // "2001:db8::1" (no zone)
    IPv6Subnet, // "2001:db8::/32", prefix 0 to 128
    Name,       // a DNS name: dot-separated labels of letters, digits, "-" and "_", not all
                // numbers, at most 253 characters
};
RoutingEntry routingEntry(const QString &entry);

// A port number, 1 to 65535.
bool isPort(int port);
// The decimal text of a port number: one to five digits, 1 to 65535.
bool isPortText(const QString &text);

// True when the text holds a character of the Unicode categories Cc (control characters),
// Cf (format characters: zero-width, direction marks), Zl or Zp (line and paragraph
// separators): characters that end a line, hide text or cannot be seen.
bool hasControl(const QString &text);
// hasControl, or a quote (" or ').
bool hasControlOrQuote(const QString &text);

// An obfuscation key: exactly 128 ASCII letters and digits.
bool isObfuscationKey(const QString &text);

// An access code: one or more ASCII digits.
bool isAccessCode(const QString &text);

// A file name that stays in its folder: not empty, no "/", not starting with ".", no control
// character.
bool isPlainFileName(const QString &name);

// A URL of the scheme given ("http", "https") with a host that isHostName accepts and no user
// part.
bool isWebUrl(const QString &text, const QString &scheme);

// A PPTP user name or password that pptpsetup writes into the peer file and chap-secrets as
// one word that pppd reads back unchanged: not empty, and no blank, quote, backslash, "#" (a
// comment there) or control character.
bool isPppWord(const QString &text);

// A network interface name as "ip route" prints it and route takes it: 1 to 15 letters,
// digits, ".", "_", ":" or "-", not starting with "-".
bool isInterfaceName(const QString &text);

} // namespace InputCheck
