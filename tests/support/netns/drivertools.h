#pragma once

// Pieces of the C++ drivers that tests/support/netns/bed.py runs: privileged commands of the
// driver's own behind the namespace guard, the start and end of a driver, and main().

#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "system/tunneldns.h"
#include "tests/support/netns/bedtools.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTest>
#include <QtGlobal>

#include <cstdio>

namespace NetnsDriver {

// True inside the bed's client namespace; otherwise a critical line, and false. Every route,
// firewall or PPP command of a driver passes through here first.
inline bool guard()
{
    QString why;
    if (!NetnsBed::insideClientNamespace(&why)) {
        qCritical("refusing to run a privileged command: %s", qPrintable(why));
        return false;
    }
    return true;
}

// A command of the test itself as root through sudo with pwd, after the guard; a failure
// is shown with sudo's or the command's error output.
inline PrivilegedCommand::Result asRoot(const QString &pwd, const QString &program,
                                        const QStringList &args)
{
    if (!guard())
        return {};
    const PrivilegedCommand::Result r = PrivilegedCommand::run(pwd, program, args);
    if (!r.succeeded())
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                 r.standardError.constData());
    return r;
}

// iptables-save or ip6tables-save (`tool`) of the client namespace, normalised.
inline QString savedTables(const QString &pwd, const char *tool)
{
    const PrivilegedCommand::Result r = asRoot(pwd, QString::fromLatin1(tool), {});
    if (!r.succeeded())
        return QStringLiteral("(%1 failed)").arg(QLatin1String(tool));
    return NetnsBed::normalisedTables(r.standardOutput);
}

// Whatever a failed test left of a tunnel's resolver: the saved state put back (or removed
// when that fails), then /etc/resolv.conf as `original` holds it.
inline void putResolverBack(const QString &pwd, const QByteArray &original)
{
    if (TunnelDns::savedStatePresent() && !TunnelDns::restore(pwd))
        asRoot(pwd, QStringLiteral("/bin/rm"),
               {QStringLiteral("-f"), RunDirectory::filePath(RunFiles::dnsState()),
                RunDirectory::filePath(QStringLiteral("tarnwick_dns.resolv"))});
    QFile file(QStringLiteral("/etc/resolv.conf"));
    const QByteArray current = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (current != original)
        asRoot(pwd, QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" >/etc/resolv.conf"),
                QStringLiteral("sh"), QString::fromLatin1(original)});
}

// For a driver's cleanupTestCase: the client logged something, and no line of it holds one of
// `secrets`.
inline void checkNoSecretLogged(const QStringList &secrets)
{
    if (NetnsBed::clientNamespace().isEmpty())
        return;
    QVERIFY(!MessageLog::lines().isEmpty());
    for (const QString &secret : secrets)
        QCOMPARE(MessageLog::linesHolding(secret), QStringList());
}

} // namespace NetnsDriver

// The start of a driver's initTestCase: the namespace guard, the client's log categories on
// and collected (for checkNoSecretLogged), and the test user's password in `pwd`.
#define NETNS_DRIVER_START(pwd)                                                                    \
    do {                                                                                           \
        NETNS_REQUIRE_CLIENT_NAMESPACE();                                                          \
        QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.*=true"));                       \
        MessageLog::start();                                                                       \
        (pwd) = NetnsBed::password();                                                              \
    } while (false)

// main() for a Qt Test class that only the bed runs: skipped (77) when started elsewhere.
#define NETNS_DRIVER_MAIN(TestClass)                                                               \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        if (NetnsBed::clientNamespace().isEmpty()) {                                               \
            std::printf("SKIP: run this driver through tests/support/netns/bed.py\n");             \
            return 77;                                                                             \
        }                                                                                          \
        TestSupport::requireLauncher();                                                            \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
