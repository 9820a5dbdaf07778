#pragma once

// Helpers for test drivers that tests/support/netns/bed.py runs as the test user inside the client
// namespace. See README.md beside this file.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace NetnsBed {

// Addresses of the bed's topology (documentation ranges, inside the bed's namespaces only).
inline const char *clientInterface()
{
    return "eth0";
}
inline const char *clientAddress()
{
    return "192.0.2.2";
}
inline const char *routerAddress()
{
    return "192.0.2.1";
}
inline const char *webApiAddress()
{
    return "203.0.113.10";
}
inline const char *webApiName()
{
    return "api.tarnwick.test";
}
inline const char *serverAddress()
{
    return "203.0.113.20";
}
inline const char *outsideAddress()
{
    return "203.0.113.30";
}
inline const char *dnsAddress()
{
    return "203.0.113.53";
}
inline const char *servicesAddress6()
{
    return "2001:db8:3::2";
}
inline int routerEchoPort()
{
    return 7007;
}

// The client namespace's name, empty when the driver was not started by the bed.
inline QString clientNamespace()
{
    return QString::fromLocal8Bit(qgetenv("TARNWICK_NETNS_CLIENT"));
}

// True only when this process runs in network namespace `name` that the bed created:
// the inode of /proc/self/ns/net equals that of /run/netns/NAME. Every path that runs a
// firewall, route or VPN command checks this first and refuses otherwise.
inline bool insideNamespace(const QString &name, QString *why = nullptr)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return fail(QStringLiteral("no bed namespace named"));
    struct stat self
    {
    }, bed{};
    if (::stat("/proc/self/ns/net", &self) != 0)
        return fail(QStringLiteral("cannot stat /proc/self/ns/net"));
    const QByteArray path = QFile::encodeName(QStringLiteral("/run/netns/") + name);
    if (::stat(path.constData(), &bed) != 0)
        return fail(QStringLiteral("cannot stat ") + QString::fromLocal8Bit(path));
    if (self.st_ino != bed.st_ino || self.st_dev != bed.st_dev)
        return fail(QStringLiteral("this process is not inside namespace ") + name);
    return true;
}

inline bool insideClientNamespace(QString *why = nullptr)
{
    return insideNamespace(clientNamespace(), why);
}

// The test user's password (it holds blanks, quotes, "$(touch CANARY)", a backslash and
// non-ASCII letters). Read from a file: an environment variable would reach every child.
inline QString password()
{
    QFile f(QString::fromLocal8Bit(qgetenv("TARNWICK_NETNS_PASSWORD_FILE")));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// The file that the password's command substitution would create if a shell ever ran it.
inline QString canaryPath()
{
    return QString::fromLocal8Bit(qgetenv("TARNWICK_NETNS_CANARY"));
}

inline bool withoutIptables()
{
    return qgetenv("TARNWICK_NETNS_WITHOUT_IPTABLES") == "1";
}

} // namespace NetnsBed

// Guard for Qt Test functions: skip (77 at the process level) outside the bed, refuse inside
// a namespace that is not the bed's client namespace.
#define NETNS_REQUIRE_CLIENT_NAMESPACE()                                                           \
    do {                                                                                           \
        if (NetnsBed::clientNamespace().isEmpty())                                                 \
            QSKIP("not started by tests/support/netns/bed.py");                                    \
        QString netnsWhy_;                                                                         \
        if (!NetnsBed::insideClientNamespace(&netnsWhy_))                                          \
            QFAIL(qPrintable(QStringLiteral("refusing to run: ") + netnsWhy_));                    \
    } while (false)
