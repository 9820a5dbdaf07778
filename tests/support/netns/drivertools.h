#pragma once

// Pieces of the C++ drivers that tests/support/netns/bed.py runs: privileged commands of the
// driver's own behind the namespace guard, and main().

#include "base/privilegedcommand.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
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

} // namespace NetnsDriver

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
