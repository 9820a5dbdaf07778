// OpenVPN's command line as sudo gets it, for run directories whose paths need quoting in
// OpenVPN's command syntax. The command runs for real in the netns tests; here no root is needed.

#include "base/privilegedcommand.h"
#include "connection/connectionmanager.h"
#include "system/systemmanager.h"
#include "tests/support/testsupport.h"

#include <QSettings>
#include <QtTest>

#include <grp.h>
#include <unistd.h>

class OpenVpnCommandTest : public QObject
{
    Q_OBJECT

private slots:
    // Run directories below the test's own temporary folder, by the name that follows it, and
    // that name as the marker's quoted path shows it.
    void commandLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("quotedName");
        QTest::addColumn<QChar>("quote");
        QTest::newRow("plain") << "plain"
                               << "plain" << QChar('\'');
        QTest::newRow("blanks and a dollar") << "a b/$(x)"
                                             << "a b/$(x)" << QChar('\'');
        // A single quote cannot stand inside single quotes: double quotes, in which backslash
        // and double quote are escaped.
        QTest::newRow("single quote, double quote, backslash")
            << "o'n \"q\" \\"
            << "o'n \\\"q\\\" \\\\" << QChar('"');
    }

    // The DNS setting reaches the resolver script as an argument of its own after the marker
    // (the server's DNS options then count for nothing there); a stored value that is no IPv4
    // address in its plain form adds nothing. A loop-back address (a resolver on this machine)
    // is a setting like any other.
    void dnsSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("added");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("address") << "198.18.0.1"
                                 << " '198.18.0.1'";
        QTest::newRow("loop-back") << "127.0.0.1"
                                   << " '127.0.0.1'";
        QTest::newRow("address and an option") << "198.18.0.1 --up /bin/sh"
                                               << "";
        QTest::newRow("address and a quote") << "198.18.0.1' x"
                                             << "";
        QTest::newRow("IPv6 address") << "2001:db8::1"
                                      << "";
        QTest::newRow("leading zero") << "010.8.0.1"
                                      << "";
    }

    void dnsSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QString, added);
        QSettings().setValue(QStringLiteral("DNS address"), setting);
        ConnectionManager manager;
        const QStringList arguments =
            manager.openVpnArguments(QStringLiteral("currentConfig.ovpn"));
        QSettings().remove(QStringLiteral("DNS address"));
        const int at = arguments.indexOf(QStringLiteral("--route-up"));
        QVERIFY(at > 0 && at + 1 < arguments.size());
        const QString marker =
            QLatin1Char('\'') + manager.connectingMarkerPath() + QLatin1Char('\'');
        QCOMPARE(arguments.at(at + 1).section(marker, 1), added);
        QCOMPARE(arguments.count(QStringLiteral("--dhcp-option")), 0);
    }

    // The gateway API's address, when it is an IPv4 address, is routed into the tunnel.
    void gateway_data()
    {
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("gateway address")
            << "10.8.0.1" << QStringList{"--route", "10.8.0.1", "255.255.255.255", "vpn_gateway"};
        QTest::newRow("none") << "" << QStringList();
    }

    void gateway()
    {
        QFETCH(QString, gateway);
        QFETCH(QStringList, added);
        ConnectionManager::OpenVpnCommand command;
        command.configFile = QStringLiteral("c.ovpn");
        command.gateway = gateway;
        const QStringList arguments = ConnectionManager::openVpnArguments(command);
        const int last = arguments.lastIndexOf(QStringLiteral("--pull-filter")) + 3;
        const int next = arguments.indexOf(QStringLiteral("--allow-pull-fqdn"));
        QVERIFY(last > 3 && next >= last);
        QCOMPARE(arguments.mid(last, next - last), added);
    }

    void commandLine()
    {
        QFETCH(QString, name);
        QFETCH(QString, quotedName);
        QFETCH(QChar, quote);
        const QString runtime = QDir::tempPath() + QLatin1Char('/') + name;
        QVERIFY(!QDir::tempPath().contains(QRegularExpression(QStringLiteral("['\"\\\\]"))));
        const QString quotedRun =
            QDir::tempPath() + QLatin1Char('/') + quotedName + QStringLiteral("/tarnwick-vpn/");
        const QString quotedMarker =
            quote + quotedRun + QStringLiteral("TarnwickVPN_connecting") + quote;
        const QString quotedScript = quote + quotedRun + QStringLiteral("tarnwick_dns") + quote;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // The user's own library path never reaches OpenVPN.
        qputenv("LD_LIBRARY_PATH", "/home/someone/lib");
        ConnectionManager manager;
        const QString user = SystemManager::userName();
        const group *own = ::getgrgid(::getgid());
        QVERIFY(own);
        const QStringList expected{
            QStringLiteral("-k"), QStringLiteral("-S"), QStringLiteral("--prompt="),
            QStringLiteral("LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/qt5.9/lib"),
            QStringLiteral("--"), QStringLiteral("/usr/bin/openvpn-obfuscate"),
            QStringLiteral("--script-security"), QStringLiteral("2"), QStringLiteral("--up"),
            QStringLiteral("/bin/bash ") + quotedScript + QStringLiteral(" up"),
            QStringLiteral("--route-up"),
            QStringLiteral("/bin/bash ") + quotedScript + QStringLiteral(" route-up ") +
                quotedMarker,
            QStringLiteral("--config"), QStringLiteral("currentConfig.ovpn"),
            // No route of the server's, however it writes the option.
            QStringLiteral("--pull-filter"), QStringLiteral("accept"),
            QStringLiteral("route-gateway"), QStringLiteral("--pull-filter"),
            QStringLiteral("ignore"), QStringLiteral("route"), QStringLiteral("--pull-filter"),
            QStringLiteral("ignore"), QStringLiteral("redirect"), QStringLiteral("--pull-filter"),
            QStringLiteral("ignore"), QStringLiteral("\""), QStringLiteral("--pull-filter"),
            QStringLiteral("ignore"), QStringLiteral("'"), QStringLiteral("--pull-filter"),
            QStringLiteral("ignore"), QStringLiteral("\\"),
            // The gateway's default address.
            QStringLiteral("--route"), QStringLiteral("10.8.0.1"),
            QStringLiteral("255.255.255.255"), QStringLiteral("vpn_gateway"),
            QStringLiteral("--allow-pull-fqdn"), QStringLiteral("--user"), user,
            QStringLiteral("--group"), QString::fromLocal8Bit(own->gr_name)};
        const QStringList actual = PrivilegedCommand::sudoArguments(
            manager.openVpnProgramPath(),
            manager.openVpnArguments(QStringLiteral("currentConfig.ovpn")),
            {manager.libraryPathAssignment()});
        const bool inherited = PrivilegedCommand::environment().contains("LD_LIBRARY_PATH");
        qputenv("XDG_RUNTIME_DIR", saved);
        qunsetenv("LD_LIBRARY_PATH");
        QCOMPARE(actual, expected);
        QVERIFY(!inherited);
    }
};

TARNWICK_TEST_MAIN(OpenVpnCommandTest)
#include "tst_openvpncommand.moc"
