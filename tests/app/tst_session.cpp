// The session start in the controller, from an entered code to the server list, against the
// stand-in service over real HTTPS, with real unzip and a real secret store.
#include "app/windowmanager.h"
#include "base/rundirectory.h"
#include "service/requestmanager.h"
#include "settings/appsettings.h"
#include "speedtest/speedtestmodel.h"
#include "tests/fixtures/standin.h"
#include "tests/support/loopgap.h"
#include "tests/support/recordingroot.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QSettings>
#include <QtTest>

namespace {

// A program `name` with the script `text` in a folder of its own, put first on PATH.
bool putFirstOnPath(const char *name, const QByteArray &text)
{
    const QString bin = QDir::tempPath() + QStringLiteral("/bin-") + QLatin1String(name);
    QFile program(bin + QLatin1Char('/') + QLatin1String(name));
    if (!QDir().mkpath(bin) || !program.open(QIODevice::WriteOnly) ||
        program.write(text) != text.size())
        return false;
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    return true;
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void firstRequestBesideTheLoop();
    void happyPath();
    void secondCodeIgnored();
    void codeOfOtherCharacters_data();
    void codeOfOtherCharacters();
    void failures_data();
    void failures();
    void exitAddresses();
    void gatewaySession();
    void checksBeforePassword_data();
    void checksBeforePassword();

private:
    // Submits a code and waits until the views got the server list or an error.
    bool submit(const QString &code, int timeout = 20000);

    StandIn standIn;
    GatewayStandIn gateway;
    QQmlEngine *engine = nullptr;
    WindowManager *controller = nullptr;
    RecordingRoot root;
};

void TestSession::initTestCase()
{
    QString error;
    QVERIFY2(RunDirectory::ensure(&error), qPrintable(error));
    QVERIFY2(standIn.start(&error), qPrintable(error));
    QVERIFY2(gateway.start(&error), qPrintable(error));
    QSettings().setValue("webApiHost", "127.0.0.1");
    QSettings().setValue("gatewayHost", gateway.address);
    engine = new QQmlEngine(this);
    // An openvpn that takes a second to tell its version, first on PATH: the User-Agent's
    // look-up runs while the event loop goes on.
    QVERIFY(putFirstOnPath(
        "openvpn", "#!/bin/sh\nsleep 1\necho 'OpenVPN 2.6.99 x86_64-pc-linux-gnu [SSL]'\n"));
    // An earlier start's value: every request must carry this start's.
    QSettings().setValue("UserAgent", "Corvane/1.3 (old)");
    controller = new WindowManager(nullptr);
    controller->setup(&root, engine);
}

void TestSession::init()
{
    QVERIFY(standIn.reset());
    root.clear();
}

void TestSession::cleanupTestCase()
{
    standIn.stop();
}

bool TestSession::submit(const QString &code, int timeout)
{
    emit root.codeSubmited(code);
    QElapsedTimer clock;
    clock.start();
    while (root.count("setServerList") == 0 && root.count("showErrorMessage") == 0) {
        if (clock.elapsed() > timeout)
            return false;
        QTest::qWait(20);
    }
    QTest::qWait(300);
    return true;
}

// The first code of the run waits for the User-Agent's look-ups beside the event loop, and its
// requests carry the value they built.
void TestSession::firstRequestBesideTheLoop()
{
    LoopGapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(submit("12345678"));
    QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));
    QVERIFY(clock.elapsed() >= 1000); // the look-up's second
    QCOMPARE(root.count("showErrorMessage"), 0);
    const QJsonArray log = standIn.apiLog();
    QVERIFY(!log.isEmpty());
    const QString userAgent = QSettings().value("UserAgent").toString();
    QVERIFY2(userAgent.endsWith(" OpenVPN/2.6.99"), qPrintable(userAgent));
    QCOMPARE(StandIn::header(log.first().toObject(), "User-Agent"), userAgent);
}

void TestSession::happyPath()
{
    AppSettings::setFavServers({7, 99, 2});
    QVERIFY(submit("12345678"));
    QCOMPARE(root.count("showErrorMessage"), 0);

    // Status texts, server list, server window, in this order.
    QStringList order;
    for (const QString &c : root.names) {
        if (c == "setConWindowStatus" || c == "setServerList" || c == "login")
            order << c;
    }
    QCOMPARE(order,
             QStringList({"setConWindowStatus", "setConWindowStatus", "setServerList", "login"}));
    QStringList statuses;
    for (int i = 0; i < root.names.size(); ++i) {
        if (root.names[i] == "setConWindowStatus")
            statuses << root.args[i].at(0).toString();
    }
    QCOMPARE(statuses, QStringList({"Exracting files...", "Downloading servers config data..."}));

    const QVariantMap map = root.last("setServerList").at(0).toMap();
    QCOMPARE(map.value("allServers").toStringList(),
             QStringList({"France, Paris", "Germany 2", "Germany 10", "Netherlands"}));
    QCOMPARE(map.value("serversId").toList(), QVariantList({7, 2, 10, 4}));
    QCOMPARE(map.value("favServers").toStringList(), QStringList({"France, Paris", "Germany 2"}));
    QCOMPARE(map.value("favServersId").toList(), QVariantList({7, 2}));
    QVERIFY(QFile::exists(RunDirectory::filePath("tarnwee-vpn-certs/other os/Germany 2.ovpn")));

    // The speed-test table: the servers in display order, their first public address, and
    // (no language stored, the interface in English) the English names.
    SpeedTestModel *speedTest = SpeedTestModel::instance();
    QCOMPARE(speedTest->addresses(),
             QStringList({"203.0.113.70", "203.0.113.20", "203.0.113.10", QString()}));
    QCOMPARE(speedTest->data(speedTest->index(0, 0), SpeedTestModel::NameRole).toString(),
             QStringLiteral("FR : France, Paris"));

    // Remaining time, then public address and location 3.5 s after the server window opened.
    QTRY_COMPARE_WITH_TIMEOUT(root.count("changeCodeRemain"), 1, 5000);
    QCOMPARE(root.last("changeCodeRemain"), QVariantList({1, 1}));
    QTRY_COMPARE_WITH_TIMEOUT(root.count("setCurtNetworkData"), 1, 8000);
    QCOMPARE(root.last("setCurtNetworkData"), QVariantList({"203.0.113.7", "Germany 2", "DE"}));

    // The request log: paths in order, exact bodies, the User-Agent on every request.
    const QJsonArray log = standIn.apiLog();
    QStringList paths;
    for (const QJsonValue &v : log)
        paths << v.toObject().value("path").toString();
    QCOMPARE(paths.size(), 6);
    QCOMPARE(QSet<QString>({paths[0], paths[1]}),
             QSet<QString>({"/api/setpass.php", "/api/vpn_get_config.php"}));
    QCOMPARE(paths.mid(2), QStringList({"/api/serverlist.php", "/api/vpn_check_code.php",
                                        "/api/myip.php", "/api/geoip.php"}));
    const QString userAgent = QSettings().value("UserAgent").toString();
    QVERIFY(userAgent.startsWith("Corvane/1.4 ("));
    const QString password = AppSettings::pptpPassword();
    QVERIFY(QRegularExpression("\\A[A-Za-z0-9]{12}\\z").match(password).hasMatch());
    for (const QJsonValue &v : log) {
        const QJsonObject e = v.toObject();
        QCOMPARE(StandIn::header(e, "User-Agent"), userAgent);
        QVERIFY(!e.contains("refused"));
        const QString path = e.value("path").toString();
        if (path == "/api/setpass.php")
            QCOMPARE(e.value("body").toString(), "code=12345678&pass=" + password);
        else if (path == "/api/vpn_get_config.php")
            QCOMPARE(e.value("body").toString(), QStringLiteral("code=12345678"));
        else if (path == "/api/serverlist.php")
            QCOMPARE(e.value("target").toString(),
                     QStringLiteral("/api/serverlist.php?out=xml&code=12345678"));
        else if (path == "/api/vpn_check_code.php")
            QCOMPARE(e.value("body").toString(), QStringLiteral("code=12345678"));
        else if (path == "/api/geoip.php")
            QCOMPARE(e.value("target").toString(),
                     QStringLiteral("/api/geoip.php?ip=203.0.113.7&out=plain"));
    }

    // Code and PPTP password are kept in the secret store, not in the settings file.
    QCOMPARE(AppSettings::code(), QStringLiteral("12345678"));
    QFile conf(QSettings().fileName());
    QVERIFY(conf.open(QIODevice::ReadOnly));
    const QByteArray confText = conf.readAll();
    QVERIFY(!confText.contains("12345678"));
    QVERIFY(!confText.contains(password.toUtf8()));
    AppSettings::setFavServers({});
}

void TestSession::secondCodeIgnored()
{
    QVERIFY(standIn.scenario({{"config", QJsonObject{{"delay", 2}}}}));
    emit root.codeSubmited("12345678");
    QTest::qWait(300);
    emit root.codeSubmited("11111111");
    QVERIFY(submit("22222222"));
    QCOMPARE(root.count("showErrorMessage"), 0);
    QCOMPARE(root.count("setServerList"), 1);
    QCOMPARE(standIn.count("/api/vpn_get_config.php"), 1);
    QCOMPARE(standIn.count("/api/setpass.php"), 1);
    QCOMPARE(AppSettings::code(), QStringLiteral("12345678"));

    // Once the server list is in, a new code is taken again; its list replaces the speed-test
    // rows rather than adding them again.
    root.clear();
    QSignalSpy speedTestReset(SpeedTestModel::instance(), &SpeedTestModel::modelReset);
    QVERIFY(submit("11111111"));
    QCOMPARE(root.count("setServerList"), 1);
    QCOMPARE(speedTestReset.count(), 1);
    QCOMPARE(SpeedTestModel::instance()->rowCount(), 4);
    QCOMPARE(AppSettings::code(), QStringLiteral("11111111"));
}

void TestSession::codeOfOtherCharacters_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("empty") << "";
    QTest::newRow("form field") << "123&pass=x";
    QTest::newRow("blank") << "1234 5678";
    QTest::newRow("arabic digits") << "١٢٣";
    QTest::newRow("new line") << "1234\n";
}

void TestSession::codeOfOtherCharacters()
{
    QFETCH(QString, code);
    AppSettings::setCode("55555555");
    QVERIFY(submit(code, 3000));
    QCOMPARE(root.last("showErrorMessage"), QVariantList({"code"}));
    QTest::qWait(300);
    // (The public-address requests of an earlier session may still come in.)
    QCOMPARE(standIn.count("/api/setpass.php"), 0);
    QCOMPARE(standIn.count("/api/vpn_get_config.php"), 0);
    QCOMPARE(AppSettings::code(), QStringLiteral("55555555"));
}

void TestSession::failures_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("status");
    QTest::newRow("wrong code") << "00000000" << QJsonObject() << "code"
                                << "";
    QTest::newRow("corrupt archive")
        << "12345678" << QJsonObject{{"config", QJsonObject{{"zip", "corrupt"}}}} << "unzip"
        << "Error! While exctracting certificates.";
    QTest::newRow("symlink in archive")
        << "12345678" << QJsonObject{{"config", QJsonObject{{"zip", "symlink"}}}} << "unzip"
        << "Error! While exctracting certificates.";
    QTest::newRow("duplicate entry")
        << "12345678" << QJsonObject{{"config", QJsonObject{{"zip", "duplicate"}}}} << "unzip"
        << "Error! While exctracting certificates.";
    QTest::newRow("server list refused")
        << "12345678" << QJsonObject{{"serverlist", QJsonObject{{"status", 500}}}} << "download"
        << "Downloading servers config data...";
    QTest::newRow("server list of other type")
        << "12345678"
        << QJsonObject{{"serverlist", QJsonObject{{"ctype", "text/xml; charset=utf-8"}}}}
        << "download"
        << "Downloading servers config data...";
}

void TestSession::failures()
{
    QFETCH(QString, code);
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, error);
    QFETCH(QString, status);
    QVERIFY(standIn.scenario(scenario));
    QVERIFY(submit(code));
    QCOMPARE(root.count("setServerList"), 0);
    QCOMPARE(root.count("login"), 0);
    QCOMPARE(root.last("showErrorMessage"), QVariantList({error}));
    if (!status.isEmpty())
        QCOMPARE(root.last("setConWindowStatus"), QVariantList({status}));
    if (error == "unzip")
        QCOMPARE(standIn.count("/api/serverlist.php"), 0);
    // The views are back at the code window: the next code is taken.
    QVERIFY(standIn.reset());
    root.clear();
    QVERIFY(submit("12345678"));
    QCOMPARE(root.count("setServerList"), 1);
}

// What needs no password is checked before the password is asked for: no dialog, no sudo.
void TestSession::checksBeforePassword_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("key");
    // The obfuscating OpenVPN build is not installed on this machine (the bed has a stand-in).
    QTest::newRow("OpenVPN program missing") << 7 << "openvpn missing";
    QTest::newRow("server not in the list") << 4242 << "server unknown";
}

void TestSession::checksBeforePassword()
{
    QFETCH(int, server);
    QFETCH(QString, key);
    if (QFileInfo::exists(QStringLiteral("/usr/bin/openvpn-obfuscate")))
        QSKIP("an OpenVPN program is installed at /usr/bin/openvpn-obfuscate here");
    QVERIFY(submit("12345678"));
    // A sudo that notes every call, first on PATH.
    const QByteArray path = qgetenv("PATH");
    QVERIFY(putFirstOnPath("sudo", "#!/bin/sh\necho \"$@\" >> \"$0.calls\"\nexit 1\n"));
    root.clear();
    AppSettings::setPwd(QStringLiteral("saved root password"));
    controller->AfterServerSelected(server, QString(), 2);
    controller->AfterServerSelected(server, QStringLiteral("typed"), 0);
    qputenv("PATH", path);
    AppSettings::removePwd();
    QCOMPARE(root.names,
             (QStringList{"disconnected", "showErrorMessage", "disconnected", "showErrorMessage"}));
    QCOMPARE(root.last("showErrorMessage").value(0).toString(), key);
    QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/bin-sudo/sudo.calls")));
}

void TestSession::exitAddresses()
{
    QVERIFY(submit("12345678"));
    QCOMPARE(root.count("setServerList"), 1);
    // No server chosen yet (id 0): the first server in display order, then the gateway's.
    auto *gateway = new QList<QHostAddress>{QHostAddress("198.51.100.77")};
    QVERIFY(QMetaObject::invokeMethod(controller, "getIpsCurrentServer",
                                      Q_ARG(QList<QHostAddress> *, gateway)));
    QCOMPARE(root.last("setPublicIps").at(0).toStringList(),
             QStringList({"203.0.113.70", "198.51.100.77"}));
    QCOMPARE(root.last("setPublicIps").at(1).toInt(), 0);
}

void TestSession::gatewaySession()
{
    QVERIFY(gateway.reset());
    QVERIFY(submit("12345678"));
    QTRY_COMPARE_WITH_TIMEOUT(root.count("setCurtNetworkData"), 1, 8000);
    QCOMPARE(root.last("setCurtNetworkData").at(0).toString(), QStringLiteral("203.0.113.7"));
    root.clear();

    // The connection is confirmed (what the connection manager's connected() runs; no tunnel can
    // be made in this test): the views switch to connected, the sign-in follows and the exit
    // addresses reach the views, the server's own first.
    QVERIFY(QMetaObject::invokeMethod(controller, "connectionConfirm"));
    QCOMPARE(root.count("connectionEstablished"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(root.count("setPublicIps"), 1, 5000);
    QCOMPARE(root.last("setPublicIps").at(0).toStringList(),
             QStringList({"203.0.113.70", "198.51.100.201", "198.51.100.202"}));
    QCOMPARE(root.last("setPublicIps").at(1).toInt(), 0);
    QCOMPARE(gateway.requests("").size(), 1);
    QCOMPARE(gateway.requests("").first().toObject().value("body").toString(),
             QStringLiteral("c=12345678"));

    // The view's choice goes to the gateway; once taken, the public address is asked for again
    // and the views show the new one, now selected in the list (position 2).
    QTRY_COMPARE_WITH_TIMEOUT(root.count("setCurtNetworkData"), 1, 8000);
    emit root.ipSelected(QStringLiteral("198.51.100.202"));
    QTRY_COMPARE_WITH_TIMEOUT(root.count("setCurtNetworkData"), 2, 8000);
    QCOMPARE(root.last("setCurtNetworkData").at(0).toString(), QStringLiteral("198.51.100.202"));
    QCOMPARE(gateway.state().value("exit").toString(), QStringLiteral("198.51.100.202"));
    const QJsonArray sets = gateway.requests("action=set");
    QCOMPARE(sets.size(), 1);
    QCOMPARE(sets.first().toObject().value("body").toString(),
             QStringLiteral("chain=snat&dst=0.0.0.0/0&to=198.51.100.202"));
    QCOMPARE(root.count("showErrorMessage"), 0);

    // An address the list did not offer is refused with the views' message; nothing is sent.
    emit root.ipSelected(QStringLiteral("198.51.100.203"));
    QCOMPARE(root.last("showErrorMessage"), QVariantList({"setIp"}));
    QTest::qWait(300);
    QCOMPARE(gateway.requests("action=set").size(), 1);
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return runStandInTest<QGuiApplication, TestSession>(argc, argv);
}

#include "tst_session.moc"
