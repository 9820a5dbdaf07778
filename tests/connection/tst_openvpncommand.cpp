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

    // The DNS setting reaches OpenVPN as a DNS option of its own, and the server's DNS options
    // are then ignored; a stored value that is no IPv4 address adds nothing.
    void dnsSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("added");
        const QStringList none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("address") << "198.18.0.1"
                                 << QStringList{"--dhcp-option", "DNS",    "198.18.0.1",
                                                "--pull-filter", "ignore", "dhcp-option DNS"};
        QTest::newRow("address and an option") << "198.18.0.1 --up /bin/sh" << none;
        QTest::newRow("IPv6 address") << "2001:db8::1" << none;
        QTest::newRow("leading zero") << "010.8.0.1" << none;
    }

    void dnsSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, added);
        QSettings().setValue(QStringLiteral("DNS address"), setting);
        ConnectionManager manager;
        const QStringList arguments =
            manager.openVpnArguments(QStringLiteral("currentConfig.ovpn"));
        QSettings().remove(QStringLiteral("DNS address"));
        const int config = arguments.indexOf(QStringLiteral("--config"));
        const int next = arguments.indexOf(QStringLiteral("--allow-pull-fqdn"));
        QVERIFY(config > 0 && next > config);
        QCOMPARE(arguments.mid(config + 2, next - config - 2), added);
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
            QStringLiteral("-k"),
            QStringLiteral("-S"),
            QStringLiteral("--prompt="),
            QStringLiteral("LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/qt5.9/lib"),
            QStringLiteral("--"),
            QStringLiteral("/usr/bin/openvpn-obfuscate"),
            QStringLiteral("--script-security"),
            QStringLiteral("2"),
            QStringLiteral("--up"),
            QStringLiteral("/bin/bash ") + quotedScript + QStringLiteral(" up ") + quotedMarker,
            QStringLiteral("--config"),
            QStringLiteral("currentConfig.ovpn"),
            QStringLiteral("--allow-pull-fqdn"),
            QStringLiteral("--user"),
            user,
            QStringLiteral("--group"),
            QString::fromLocal8Bit(own->gr_name)};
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
