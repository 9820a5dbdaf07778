/*
 * Finds the option name on a raw configuration line and checks it against a fixed set of options
 * that run programs, load code or touch files. optionName parses only the first word, more loosely
 * than the config reader: it takes more characters as blanks, lets a backslash escape any next
 * character outside single quotes, and joins quoted pieces within one word. So u"p" and u\p both
 * come out as up, and isDangerousDirective then finds the name in the set.
 */
#include "connection/sessionconfigsafety.h"

#include <QSet>

namespace SessionConfigSafety {

namespace {

bool isBlank(char c)
{
    // Carriage return, line feed, vertical tab and form feed count as blanks too, so a name ends
    // at any of them.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

const QSet<QString> &dangerousOptions()
{
    // Options that make OpenVPN run a program, load a library or provider, read a further
    // configuration, change its directory, root, user or group, or create or write files.
    static const QSet<QString> names{
        "up",
        "down",
        "route-up",
        "route-pre-down",
        "ipchange",
        "tls-verify",
        "tls-crypt-v2-verify",
        "auth-user-pass-verify",
        "client-connect",
        "client-disconnect",
        "learn-address",
        "plugin",
        "script-security",
        "setenv",
        "setenv-safe",
        "config",
        "cd",
        "chroot",
        "writepid",
        "log",
        "log-append",
        "status",
        "management",
        "user",
        "group",
        "daemon",
        "inetd",
        "iproute",
        "dns-updown",
        "engine",
        "providers",
        "pkcs11-providers",
        "tmp-dir",
        "replay-persist",
        "ifconfig-pool-persist",
        "tls-export-cert",
        "genkey",
    };
    return names;
}

} // namespace

QString optionName(const QByteArray &line)
{
    QByteArray text = line;
    // The byte-order mark is dropped from any line passed in, not only from a file's first line.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    int i = 0;
    const int n = text.size();
    while (i < n && isBlank(text.at(i)))
        ++i;
    if (i >= n || text.at(i) == '#' || text.at(i) == ';')
        return QString();

    QByteArray word;
    enum
    {
        Plain,
        Double,
        Single
    } state = Plain;
    for (; i < n; ++i) {
        const char c = text.at(i);
        if (state == Single) {
            if (c == '\'')
                state = Plain;
            else
                word.append(c);
            continue;
        }
        // Outside single quotes a backslash takes the next character literally, whatever it is; a
        // backslash as the last character is kept as it is.
        if (c == '\\' && i + 1 < n) {
            word.append(text.at(++i));
            continue;
        }
        if (state == Double) {
            if (c == '"')
                state = Plain;
            else
                word.append(c);
            continue;
        }
        // Quotes switch state without ending the word, so "up"x reads as upx; the word ends only
        // at a blank outside quotes or at the line end.
        if (c == '"') {
            state = Double;
        } else if (c == '\'') {
            state = Single;
        } else if (isBlank(c)) {
            break;
        } else {
            word.append(c);
        }
    }
    // "--up" gives "up"; a bare "--" gives an empty name, which isDangerousDirective treats as not
    // dangerous.
    if (word.startsWith("--"))
        word.remove(0, 2);
    return QString::fromLatin1(word);
}

bool isDangerousDirective(const QByteArray &line)
{
    const QString name = optionName(line);
    return !name.isEmpty() && dangerousOptions().contains(name);
}

} // namespace SessionConfigSafety
