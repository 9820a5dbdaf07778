// The User-Agent: stand-in openvpn and date programs first on PATH give a table of outputs; the
// value built on this machine is checked against its form.
#include "system/systemmanager.h"
#include "tests/support/testsupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

class TestUserAgent : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void openVpnVersion_data();
    void openVpnVersion();
    void value_data();
    void value();
    void onThisMachine();
    void storedWhenLookupsEnd();
    void storedAtConstruction();

private:
    // A program `name` in the stand-in folder that prints `output` (bytes, as given).
    void standIn(const QString &name, const QByteArray &output);
    QString bin;
    QByteArray originalPath;
};

void TestUserAgent::initTestCase()
{
    bin = QDir::tempPath() + QStringLiteral("/bin");
    originalPath = qgetenv("PATH");
}

void TestUserAgent::cleanup()
{
    QDir(bin).removeRecursively();
    qputenv("PATH", originalPath);
}

// Writes name.out and a shell script that saves its arguments, one per line, to name.args and
// copies name.out to its output with cat, so NUL bytes and a missing line end pass unchanged.
void TestUserAgent::standIn(const QString &name, const QByteArray &output)
{
    QDir().mkpath(bin);
    QFile data(bin + QLatin1Char('/') + name + QStringLiteral(".out"));
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write(output);
    data.close();
    QFile script(bin + QLatin1Char('/') + name);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The arguments are recorded so that the call can be checked.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexec /bin/cat \"$0.out\"\n");
    script.close();
    // Without the execute bit a PATH lookup would not run the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The second blank-separated word is the version: "2.6.14" in "debian"; the "cut" row keeps 22
// characters after the 8 of "OpenVPN "; an empty or missing second word gives an empty string.
void TestUserAgent::openVpnVersion_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("version");

    QTest::newRow("debian") << QByteArray("OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] "
                                          "[LZO] [LZ4] [EPOLL] [PKCS11]\nlibrary versions: "
                                          "OpenSSL 3.0.19\n")
                            << QStringLiteral("2.6.14");
    QTest::newRow("two words keep the line end")
        << QByteArray("OpenVPN 2.4.4\nmore\n") << QStringLiteral("2.4.4\n");
    QTest::newRow("cut at the 30th character")
        << QByteArray("OpenVPN 2.4.4-abcdefghijklmnopqrstuvwxyz x86_64\n")
        << QStringLiteral("2.4.4-abcdefghijklmnop\n"); // 8 + 22 characters
    QTest::newRow("two blanks give an empty word") << QByteArray("OpenVPN  2.4.4 x\n") << QString();
    QTest::newRow("one word") << QByteArray("OpenVPN\n") << QString();
    QTest::newRow("nothing") << QByteArray() << QString();
}

void TestUserAgent::openVpnVersion()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, version);
    standIn(QStringLiteral("openvpn"), output);
    qputenv("PATH", QFile::encodeName(bin) + ':' + originalPath);
    QCOMPARE(SystemManager::openVpnVersion(), version);
    QFile args(bin + QStringLiteral("/openvpn.args"));
    QVERIFY(args.open(QIODevice::ReadOnly));
    // One line per argument, so this means exactly one argument, --version.
    QCOMPARE(args.readAll(), QByteArray("--version\n"));
}

// Quotes or apostrophes around the offset are dropped, as is everything from a NUL on; "2.4" with
// two numbers falls back to 0.0.0, while "10a2b3" passes.
void TestUserAgent::value_data()
{
    QTest::addColumn<QByteArray>("openvpn"); // empty: no openvpn on PATH
    QTest::addColumn<QByteArray>("date");    // empty: no date on PATH
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("token");

    const QByteArray ovpn("OpenVPN 2.4.4 x86_64-pc-linux-gnu [SSL]\n");
    QTest::newRow("quoted offset") << ovpn << QByteArray("\"+0300\"\n") << QStringLiteral("+0300")
                                   << QStringLiteral("OpenVPN/2.4.4");
    QTest::newRow("negative offset") << ovpn << QByteArray("\"-0430\"\n") << QStringLiteral("-0430")
                                     << QStringLiteral("OpenVPN/2.4.4");
    QTest::newRow("apostrophes and NUL")
        << ovpn << QByteArray("'+0100'\n\0junk", 14) << QStringLiteral("+0100")
        << QStringLiteral("OpenVPN/2.4.4");
    QTest::newRow("two words") << QByteArray("OpenVPN 2.4.4\n") << QByteArray("\"+0000\"\n")
                               << QStringLiteral("+0000") << QStringLiteral("OpenVPN/2.4.4");
    QTest::newRow("git suffix") << QByteArray("OpenVPN 2.4.4_git x\n") << QByteArray("\"+0000\"\n")
                                << QStringLiteral("+0000") << QStringLiteral("OpenVPN/2.4.4_git");
    QTest::newRow("two numbers") << QByteArray("OpenVPN 2.4 x\n") << QByteArray("\"+0000\"\n")
                                 << QStringLiteral("+0000") << QStringLiteral("OpenVPN/0.0.0");
    QTest::newRow("dots are any character")
        << QByteArray("OpenVPN 10a2b3 x\n") << QByteArray("\"+0000\"\n") << QStringLiteral("+0000")
        << QStringLiteral("OpenVPN/10a2b3");
    QTest::newRow("silent date") << ovpn << QByteArray("") << QString()
                                 << QStringLiteral("OpenVPN/2.4.4");
    QTest::newRow("neither program")
        << QByteArray() << QByteArray() << QString() << QStringLiteral("OpenVPN/0.0.0");
}

void TestUserAgent::value()
{
    QFETCH(QByteArray, openvpn);
    QFETCH(QByteArray, date);
    QFETCH(QString, offset);
    QFETCH(QString, token);

    QDir().mkpath(bin);
    if (!openvpn.isEmpty())
        standIn(QStringLiteral("openvpn"), openvpn);
    // An empty date means a silent date in this row but no date at all in "neither program"; the
    // data tag tells the two apart.
    const bool silentDate = QByteArray(QTest::currentDataTag()) == "silent date";
    if (!date.isEmpty() || silentDate)
        standIn(QStringLiteral("date"), date);
    // Only the stand-ins are on PATH.
    qputenv("PATH", QFile::encodeName(bin));

    const QString agent = SystemManager::userAgent();
    QString productType = QSysInfo::productType();
    QString productVersion = QSysInfo::productVersion();
    // For example, offset +0300 and token OpenVPN/2.4.4 end the string in "; +0300)
    // OpenVPN/2.4.4".
    const QString expected =
        QStringLiteral("Corvane/1.4 (%1; %2 %3; %4) %5")
            .arg(QSysInfo::kernelVersion(), productType, productVersion, offset, token);
    QCOMPARE(agent, expected);

    if (!date.isEmpty()) {
        QFile args(bin + QStringLiteral("/date.args"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The quotes are part of the argument, so date got +"%z" with no shell to strip them.
        QCOMPARE(args.readAll(), QByteArray("+\"%z\"\n"));
    }
}

void TestUserAgent::onThisMachine()
{
    QProcess uname;
    uname.start(QStringLiteral("uname"), {QStringLiteral("-r")});
    QVERIFY(uname.waitForFinished(10000));
    const QString kernel = QString::fromLocal8Bit(uname.readAllStandardOutput()).trimmed();

    QFile osRelease(QStringLiteral("/etc/os-release"));
    QVERIFY(osRelease.open(QIODevice::ReadOnly));
    QString id, versionId;
    // "ID=" matches neither VERSION_ID= nor ID_LIKE=; mid(3) and mid(11) drop the keys, so
    // ID="abc" gives abc.
    for (const QByteArray &line : osRelease.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QLatin1String("ID=")))
            id = text.mid(3).remove(QLatin1Char('"'));
        if (text.startsWith(QLatin1String("VERSION_ID=")))
            versionId = text.mid(11).remove(QLatin1Char('"'));
    }

    const QString agent = SystemManager::userAgent();
    const QRegularExpression form(
        QStringLiteral("^Corvane/1\\.4 \\((.*); (\\S+) (\\S+); ([+-]\\d{4})\\) "
                       "OpenVPN/(\\d+\\.\\d+\\.\\d+)$"));
    const auto match = form.match(agent);
    QVERIFY2(match.hasMatch(), qPrintable(agent));
    QCOMPARE(match.captured(1), kernel);
    QCOMPARE(match.captured(2), id);
    QCOMPARE(match.captured(3), versionId);
    // Skipped only after the kernel and system checks have run.
    if (QStandardPaths::findExecutable(QStringLiteral("openvpn")).isEmpty())
        QSKIP("openvpn is not installed here");
    QProcess openvpn;
    openvpn.start(QStringLiteral("openvpn"), {QStringLiteral("--version")});
    QVERIFY(openvpn.waitForFinished(10000));
    // The second space-separated field of the output: "OpenVPN 2.6.14 x86_64 ..." gives 2.6.14.
    QCOMPARE(
        match.captured(5),
        QString::fromLocal8Bit(openvpn.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1));
}

void TestUserAgent::storedWhenLookupsEnd()
{
    // The constructor starts nothing; startUserAgentLookups only starts date and openvpn
    // (once, however often it is called), and the event loop stores the value.
    QSettings().setValue(QStringLiteral("UserAgent"), QStringLiteral("Corvane/1.3 (old)"));
    SystemManager manager;
    // QProcess children count the lookups started: none after construction.
    QVERIFY(manager.findChildren<QProcess *>().isEmpty());
    QSignalSpy ready(&manager, &SystemManager::userAgentReady);
    manager.startUserAgentLookups();
    manager.startUserAgentLookups();
    QCOMPARE(manager.findChildren<QProcess *>().size(), 2);
    QVERIFY(!manager.userAgentStored());
    // The spy's wait runs the event loop, which the lookups need to finish, for up to 30 seconds.
    QVERIFY(ready.wait(30000));
    QVERIFY(manager.userAgentStored());
    QCOMPARE(QSettings().value(QStringLiteral("UserAgent")).toString(), SystemManager::userAgent());
    // Asking again changes nothing and reports nothing.
    manager.finishUserAgent();
    QCOMPARE(ready.count(), 1);
}

// Building and destroying a manager, with no lookups started, still leaves a value of the current
// form stored; the inner braces end the manager before the read.
void TestUserAgent::storedAtConstruction()
{
    QSettings().setValue(QStringLiteral("UserAgent"), QStringLiteral("Corvane/1.3 (old)"));
    {
        SystemManager manager;
    }
    const QString stored = QSettings().value(QStringLiteral("UserAgent")).toString();
    // The stored value now carries the current prefix in place of the older one set above.
    QVERIFY(stored.startsWith(QLatin1String("Corvane/1.4 (")));
    QCOMPARE(stored, SystemManager::userAgent());
}

TARNWICK_TEST_MAIN(TestUserAgent)
#include "tst_useragent.moc"
