// The web API client against the stand-in over real HTTPS (and plain HTTP for the public
// address), in a network namespace of this test's own.
#include "base/rundirectory.h"
#include "service/requestmanager.h"
#include "tests/fixtures/standin.h"

#include <QSettings>
#include <QtTest>

namespace {

// Written to the UserAgent setting before every test and expected verbatim as the User-Agent
// header of each logged API request, so any change here is checked across all requests.
const QString kUserAgent =
    QStringLiteral("Corvane/1.4 (Linux 6.1; debian 12; +0000) OpenVPN/2.6.14");

// Builds a one-entry scenario object keyed by the endpoint kind, e.g. rule("config", {{"status",
// 500}}) gives {"config": {"status": 500}}; tests pass it to standIn.scenario() to shape that
// endpoint's answer.
QJsonObject rule(const QString &kind, const QJsonObject &what)
{
    return QJsonObject{{kind, what}};
}

// Returns an empty array both when the archive is missing and when it cannot be opened, so "not
// saved" and "unreadable" look the same to the checks below.
QByteArray archiveBytes()
{
    QFile file(RunDirectory::filePath("tarnwee-vpn-certs.zip"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each slot drives the shared RequestManager singleton against the StandIn server and then checks
// both the emitted signals and the requests standIn logged.
class TestRequestManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void codeRequests();
    void archive_data();
    void archive();
    void archiveTimeout_data();
    void archiveTimeout();
    void lateAnswerToEarlierRequest();
    void archiveNotWritable();
    void untrustedCertificateRefused();
    void serverList_data();
    void serverList();
    void serverListWithoutCode();
    void codeTime_data();
    void codeTime();
    void publicAddress_data();
    void publicAddress();
    void oneRetrySequence();
    void noUserAgentSetting();

private:
    // Started once in initTestCase and reset before every test, so each test reads only its own
    // apiLog() entries.
    StandIn standIn;
    // Points at the singleton returned by RequestManager::instance(); every test shares this one
    // object, so lambdas connected to it must be disconnected before their captured locals go out
    // of scope.
    RequestManager *manager = nullptr;
};

void TestRequestManager::initTestCase()
{
    QString error;
    QVERIFY2(RunDirectory::ensure(&error), qPrintable(error));
    QVERIFY2(standIn.start(&error), qPrintable(error));
    // Written before the first instance() call, so the setting is already in place when the
    // singleton is created.
    QSettings().setValue("webApiHost", "localhost");
    manager = RequestManager::instance();
    // A second instance() call with a parent must hand back the same pointer rather than build a
    // second manager.
    QCOMPARE(RequestManager::instance(this), manager);
}

void TestRequestManager::init()
{
    // Wrapped in QVERIFY so a failed reset aborts the test instead of letting scenarios or log
    // entries leak from the previous test.
    QVERIFY(standIn.reset());
    // Restored each time because noUserAgentSetting removes it.
    QSettings().setValue("UserAgent", kUserAgent);
    // Deleting any archive left by an earlier test means archiveBytes() reflects only this test's
    // download.
    QFile::remove(RunDirectory::filePath("tarnwee-vpn-certs.zip"));
}

void TestRequestManager::cleanupTestCase()
{
    standIn.stop();
}

void TestRequestManager::codeRequests()
{
    QSignalSpy result(manager, &RequestManager::GetSertResult);
    QSignalSpy errors(manager, &RequestManager::errorOccured);
    manager->sendPptpPassword("abcdefABCDEF", "12345678");
    manager->setCode("12345678");
    QVERIFY(result.wait(10000));
    QCOMPARE(result.takeFirst().at(0).toString(), QStringLiteral("OK"));
    // The result signal can arrive before both requests are in standIn's log, so the count is
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(standIn.apiLog().size(), 2, 5000);
    QVERIFY(errors.isEmpty());

    const QJsonArray log = standIn.apiLog();
    QJsonObject pass = log.at(0).toObject();
    QJsonObject config = log.at(1).toObject();
    // The two requests can be logged in either order, so they are sorted by path before their
    // fields are compared.
    if (pass.value("path").toString() != "/api/setpass.php")
        std::swap(pass, config);
    QCOMPARE(pass.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(pass.value("target").toString(), QStringLiteral("/api/setpass.php"));
    QCOMPARE(pass.value("body").toString(), QStringLiteral("code=12345678&pass=abcdefABCDEF"));
    QCOMPARE(StandIn::header(pass, "Content-Type"),
             QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(config.value("target").toString(), QStringLiteral("/api/vpn_get_config.php"));
    QCOMPARE(config.value("body").toString(), QStringLiteral("code=12345678"));
    QCOMPARE(config.value("status").toInt(), 200);
    for (const QJsonValue &v : log) {
        QCOMPARE(v.toObject().value("scheme").toString(), QStringLiteral("https"));
        QCOMPARE(StandIn::header(v.toObject(), "User-Agent"), kUserAgent);
    }
    // Every zip file begins with the local file header signature "PK\x03\x04", so this checks that
    // a real archive was saved.
    QVERIFY(archiveBytes().startsWith("PK\x03\x04"));
}

void TestRequestManager::archive_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("result");
    // Lists the first argument of every errorOccured emission in order; "code" marks an answer
    // that was received but refused, and "download" marks a transfer that failed.
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("good zip") << "12345678" << QJsonObject() << "OK" << QStringList();
    QTest::newRow("wrong code") << "00000000" << QJsonObject() << "" << QStringList{"code"};
    QTest::newRow("status 500") << "12345678" << rule("config", {{"status", 500}}) << ""
                                << QStringList{"code"};
    QTest::newRow("status 404") << "12345678" << rule("config", {{"status", 404}}) << ""
                                << QStringList{"code"};
    QTest::newRow("redirect not followed")
        << "12345678" << rule("config", {{"status", 302}, {"location", "https://localhost/x.zip"}})
        << "" << QStringList{"code"};
    // An added parameter is enough to refuse the answer, so the content type must match exactly.
    QTest::newRow("content type with parameter")
        << "12345678" << rule("config", {{"ctype", "application/x-zip-compressed; charset=binary"}})
        << "" << QStringList{"code"};
    QTest::newRow("other content type")
        << "12345678" << rule("config", {{"ctype", "application/zip"}}) << ""
        << QStringList{"code"};
    QTest::newRow("connection closed, no answer")
        << "12345678" << rule("config", {{"close", true}}) << "" << QStringList{"download"};
    // The code is sent percent-encoded, so "1&x=2" arrives as one unknown code rather than as an
    // extra field, and the server refuses it.
    QTest::newRow("code with letters encoded")
        << "1&x=2" << QJsonObject() << "" << QStringList{"code"};
}

void TestRequestManager::archive()
{
    QFETCH(QString, code);
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, result);
    QFETCH(QStringList, errors);
    QVERIFY(standIn.scenario(scenario));
    QSignalSpy results(manager, &RequestManager::GetSertResult);
    QSignalSpy errorSpy(manager, &RequestManager::errorOccured);
    manager->setCode(code);
    // Waits only for the first signal; the qWait after it leaves 300 ms for any second, unexpected
    // signal to show up in the spies.
    QTRY_VERIFY_WITH_TIMEOUT(results.size() + errorSpy.size() > 0, 10000);
    QTest::qWait(300);
    QStringList gotErrors;
    for (const QList<QVariant> &args : errorSpy)
        gotErrors.append(args.at(0).toString());
    QCOMPARE(gotErrors, errors);
    QCOMPARE(results.size(), result.isEmpty() ? 0 : 1);
    if (!result.isEmpty()) {
        QCOMPARE(results.at(0).at(0).toString(), result);
        QVERIFY(archiveBytes().startsWith("PK\x03\x04"));
    } else {
        QVERIFY(archiveBytes().isEmpty());
    }
    // A connection closed without an answer is tried again by Qt's HTTP layer a few times.
    const QJsonArray log = standIn.apiLog();
    QVERIFY(!log.isEmpty());
    // Because of those retries, the exact count of one request is checked only when the scenario
    // does not close the connection.
    if (!scenario.contains("config") || !scenario.value("config").toObject().contains("close"))
        QCOMPARE(log.size(), 1);
    for (const QJsonValue &v : log) {
        QCOMPARE(v.toObject().value("body").toString(),
                 "code=" + QString::fromLatin1(QUrl::toPercentEncoding(code)));
        QVERIFY(!v.toObject().contains("refused"));
    }
}

void TestRequestManager::archiveTimeout_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QStringList>("events");
    // The time-out at 30 s does not cancel the request: its later outcome is still handled.
    QTest::newRow("answer31") << rule("config", {{"delay", 31}})
                              << QStringList{"error download", "result OK"};
    // Silent for 33 s and then closed: the time-out gives one "download" error, and the closed
    // connection gives a second.
    QTest::newRow("silent33") << rule("config", {{"silent", true},
                                                 {"silent_for", 33},
                                                 {"then", QJsonObject{{"close", true}}}})
                              << QStringList{"error download", "error download"};
    // An answer at 28 s arrives inside the 30 s limit, so only the result is reported.
    QTest::newRow("answer28") << rule("config", {{"delay", 28}}) << QStringList{"result OK"};
}

void TestRequestManager::archiveTimeout()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QStringList, events);
    QVERIFY(standIn.scenario(scenario));
    QStringList got;
    QList<qint64> times;
    QElapsedTimer clock;
    // Records each event with its offset from the clock start, so the order and the time of the
    // first error can be checked together.
    auto c1 = connect(manager, &RequestManager::GetSertResult, this, [&](const QString &m) {
        got.append("result " + m);
        times.append(clock.elapsed());
    });
    auto c2 = connect(manager, &RequestManager::errorOccured, this, [&](const QString &m) {
        got.append("error " + m);
        times.append(clock.elapsed());
    });
    clock.start();
    manager->setCode("12345678");
    // Allows 40 s, longer than the slowest scenario's 33 s.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), events.size(), 40000);
    QTest::qWait(500);
    // The lambdas capture stack locals by reference; they are disconnected before returning so
    // that later emissions from the singleton cannot write to dead variables.
    disconnect(c1);
    disconnect(c2);
    QCOMPARE(got, events);
    if (events.first() == "error download") {
        // The time-out must fire within a 1 s window starting at 29.9 s after setCode, e.g. 30 012
        // ms passes while 29 800 ms fails.
        QVERIFY2(times.first() >= 29900 && times.first() < 30900,
                 qPrintable(QString::number(times.first())));
    }
}

void TestRequestManager::lateAnswerToEarlierRequest()
{
    // The first request's answer (a refusal) comes after the second request went out; it must be
    // read as itself and not against the second, still unfinished reply.
    QVERIFY(standIn.scenario(
        {{"config:11111111", QJsonObject{{"delay", 1}, {"ctype", "text/html"}, {"body", "no"}}},
         {"config:12345678", QJsonObject{{"delay", 3}}}}));
    QSignalSpy results(manager, &RequestManager::GetSertResult);
    QSignalSpy errors(manager, &RequestManager::errorOccured);
    manager->setCode("11111111");
    // Ensures the first request is already out before the second starts, so the 1 s refusal
    // arrives while the 3 s request is still pending.
    QTest::qWait(200);
    manager->setCode("12345678");
    QVERIFY(results.wait(10000));
    QTest::qWait(300);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.at(0).at(0).toString(), QStringLiteral("OK"));
    // Exactly one OK and no error at all: the refusal for the superseded code produces no signal
    // in this sequence.
    QVERIFY(errors.isEmpty());
    // Both codes must still have reached the server, so the first request was not dropped before
    // it was sent.
    QCOMPARE(standIn.count("/api/vpn_get_config.php"), 2);
}

void TestRequestManager::archiveNotWritable()
{
    // Something that cannot be replaced stands where the archive goes: the download is not
    // reported as saved, so no older archive is unpacked in its place.
    const QString path = RunDirectory::filePath("tarnwee-vpn-certs.zip");
    // A non-empty directory cannot be replaced by a file, so saving the archive fails.
    QVERIFY(QDir().mkpath(path + "/inside"));
    QSignalSpy results(manager, &RequestManager::GetSertResult);
    manager->setCode("12345678");
    QVERIFY(results.wait(10000));
    QVERIFY(results.at(0).at(0).toString() != QLatin1String("OK"));
    // Removed here because the QFile::remove in init() cannot delete a directory and would leave
    // later tests blocked.
    QVERIFY(QDir(path).removeRecursively());
}

void TestRequestManager::untrustedCertificateRefused()
{
    QVERIFY(standIn.setTls("untrusted"));
    QSignalSpy results(manager, &RequestManager::GetSertResult);
    QSignalSpy errors(manager, &RequestManager::errorOccured);
    manager->setCode("12345678");
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("download"));
    QVERIFY(results.isEmpty());
    // The handshake fails before any HTTP request is read, so the API log stays empty and only the
    // connection log records the TLS error.
    QVERIFY(standIn.apiLog().isEmpty());
    bool handshakeRefused = false;
    for (const QJsonValue &v : standIn.log())
        handshakeRefused |= v.toObject().contains("tls_error");
    QVERIFY(handshakeRefused);
    QVERIFY(archiveBytes().isEmpty());
}

void TestRequestManager::serverList_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("good") << QJsonObject() << true;
    QTest::newRow("charset parameter")
        << rule("serverlist", {{"ctype", "text/xml; charset=utf-8"}}) << false;
    QTest::newRow("status 503") << rule("serverlist", {{"status", 503}}) << false;
    QTest::newRow("closed") << rule("serverlist", {{"close", true}}) << false;
}

void TestRequestManager::serverList()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(bool, delivered);
    QVERIFY(standIn.scenario(scenario));
    // Sets the code first; the later server-list query carries it, and the config request it
    // starts is allowed to finish so that it does not mix with the list request.
    manager->setCode("12345678");
    QTRY_COMPARE_WITH_TIMEOUT(standIn.count("/api/vpn_get_config.php"), 1, 10000);
    QTest::qWait(300);

    QByteArray got;
    int lists = 0;
    // The signal passes a pointer, so the bytes are copied at once rather than the pointer being
    // kept past the handler.
    auto c = connect(manager, &RequestManager::GetServerListResult, this, [&](QByteArray *xml) {
        got = *xml;
        ++lists;
    });
    QSignalSpy errors(manager, &RequestManager::errorOccured);
    manager->getServerList();
    QTRY_VERIFY_WITH_TIMEOUT(lists + errors.size() > 0, 10000);
    disconnect(c);
    // The list request is the last one logged because the config request has already finished.
    const QJsonObject entry = standIn.apiLog().last().toObject();
    QCOMPARE(entry.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(entry.value("target").toString(),
             QStringLiteral("/api/serverlist.php?out=xml&code=12345678"));
    QCOMPARE(StandIn::header(entry, "User-Agent"), kUserAgent);
    if (delivered) {
        QCOMPARE(lists, 1);
        QVERIFY(got.contains("<servers>"));
        QVERIFY(errors.isEmpty());
    } else {
        QCOMPARE(lists, 0);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("download"));
    }
}

void TestRequestManager::serverListWithoutCode()
{
    // No code kept: the query ends with an empty value.
    manager->setCode(QString());
    // Even an empty code starts a config request, and waiting for it keeps that request apart from
    // the list request.
    QTRY_COMPARE_WITH_TIMEOUT(standIn.count("/api/vpn_get_config.php"), 1, 10000);
    QSignalSpy errors(manager, &RequestManager::errorOccured);
    int lists = 0;
    auto c = connect(manager, &RequestManager::GetServerListResult, this,
                     [&](QByteArray *) { ++lists; });
    manager->getServerList();
    QTRY_COMPARE_WITH_TIMEOUT(lists, 1, 10000);
    disconnect(c);
    QCOMPARE(standIn.apiLog().last().toObject().value("target").toString(),
             QStringLiteral("/api/serverlist.php?out=xml&code="));
}

void TestRequestManager::codeTime_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("hours");
    const auto body = [](const char *text) { return rule("codetime", {{"body", text}}); };
    // Seconds are split into days and hours so that an exact multiple of a day counts one day
    // fewer with 24 hours: 86400 gives 0 and 24, 172800 gives 1 and 24, 90000 gives 1 and 1, and
    // 86401 gives 1 and 0, since the extra second is under an hour.
    QTest::newRow("86400") << body("86400") << "" << 0 << 24;
    QTest::newRow("86401") << body("86401") << "" << 1 << 0;
    QTest::newRow("90000") << body("90000") << "" << 1 << 1;
    QTest::newRow("172800") << body("172800") << "" << 1 << 24;
    QTest::newRow("3599") << body("3599") << "" << 0 << 0;
    QTest::newRow("0") << body("0") << "" << 0 << 0;
    // A body that is not a number gives zeros with no error, and so does "notfound" in lower case;
    // only the exact upper-case "NOTFOUND" counts as a wrong code.
    QTest::newRow("not a number") << body("soon") << "" << 0 << 0;
    QTest::newRow("notfound in small letters") << body("notfound") << "" << 0 << 0;
    QTest::newRow("NOTFOUND") << body("NOTFOUND") << "Wrong code while get code remain time." << 0
                              << 0;
    // An HTTP error status and a closed connection both produce the same general error text.
    QTest::newRow("status 500") << rule("codetime", {{"status", 500}})
                                << "Get code remain time error." << 0 << 0;
    QTest::newRow("no answer") << rule("codetime", {{"close", true}})
                               << "Get code remain time error." << 0 << 0;
}

void TestRequestManager::codeTime()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, error);
    QFETCH(int, days);
    QFETCH(int, hours);
    QVERIFY(standIn.scenario(scenario));
    manager->setCode("12345678");
    QTRY_COMPARE_WITH_TIMEOUT(standIn.count("/api/vpn_get_config.php"), 1, 10000);
    QTest::qWait(300);
    QSignalSpy results(manager, &RequestManager::codeRemainResult);
    QSignalSpy errors(manager, &RequestManager::errorOccured);
    // Called through the meta-object by name, which returns false if no invokable method of that
    // name exists.
    QVERIFY(QMetaObject::invokeMethod(manager, "getCodeRemain"));
    QTRY_VERIFY_WITH_TIMEOUT(results.size() + errors.size() > 0, 10000);
    if (error.isEmpty()) {
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(0), QVariant(days));
        QCOMPARE(results.at(0).at(1), QVariant(hours));
    } else {
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), error);
    }
    const QJsonObject entry = standIn.apiLog().last().toObject();
    QCOMPARE(entry.value("target").toString(),
             QStringLiteral("/api/vpn_check_code.php?time_remaining"));
    QCOMPARE(entry.value("body").toString(), QStringLiteral("code=12345678"));
    QCOMPARE(StandIn::header(entry, "Content-Type"),
             QStringLiteral("application/x-www-form-urlencoded"));
    // "code=12345678" is 5 + 8 = 13 bytes, so the length header must match the body exactly.
    QCOMPARE(StandIn::header(entry, "Content-Length"), QStringLiteral("13"));
    QCOMPARE(StandIn::header(entry, "User-Agent"), kUserAgent);
}

void TestRequestManager::publicAddress_data()
{
    QTest::addColumn<QString>("myip");
    QTest::addColumn<QJsonObject>("geo");
    QTest::addColumn<QString>("geoTarget");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("country");
    const QJsonObject none;
    // Only the body of the geoip answer is set; its fields are split on ';' and the second field
    // is reported as the country.
    const auto geo = [](const char *body) { return QJsonObject{{"body", body}}; };
    QTest::newRow("address and location")
        << "203.0.113.7;x" << geo("203.0.113.7;DE;Germany")
        << "/api/geoip.php?ip=203.0.113.7&out=plain" << true << "203.0.113.7"
        << "DE";
    // The address is the first ';'-separated field of the myip body, and a body without ';' still
    // yields it.
    QTest::newRow("one field") << "203.0.113.8" << geo("a;NL")
                               << "/api/geoip.php?ip=203.0.113.8&out=plain" << true << "203.0.113.8"
                               << "NL";
    // A location answer with a single field gives an empty country, yet the address is still
    // reported; an empty geoTarget skips the target check.
    QTest::newRow("location of one field")
        << "203.0.113.9;" << geo("203.0.113.9") << "" << true << "203.0.113.9"
        << "";
    QTest::newRow("location of three fields")
        << "203.0.113.9;" << geo("a;FR;c") << "" << true << "203.0.113.9"
        << "FR";
    // Colons in the address are percent-encoded as %3A in the geoip query.
    QTest::newRow("ipv6 encoded") << "2001:db8::5;" << geo("x;SE")
                                  << "/api/geoip.php?ip=2001%3Adb8%3A%3A5&out=plain" << true
                                  << "2001:db8::5"
                                  << "SE";
    // When the first field is not a valid address, nothing is reported and no location request is
    // sent; the next two rows likewise refuse an embedded query and an empty first field.
    QTest::newRow("no address") << "not-an-address;" << none << "" << false << ""
                                << "";
    QTest::newRow("address with a query in it")
        << "203.0.113.7&out=evil;" << none << "" << false << ""
        << "";
    QTest::newRow("empty first field") << ";203.0.113.7" << none << "" << false << ""
                                       << "";
    QTest::newRow("public address status 500") << "status 500" << none << "" << false << ""
                                               << "";
}

void TestRequestManager::publicAddress()
{
    QFETCH(QString, myip);
    QFETCH(QJsonObject, geo);
    QFETCH(QString, geoTarget);
    QFETCH(bool, reported);
    QFETCH(QString, ip);
    QFETCH(QString, country);
    QJsonObject rules;
    rules["myip"] =
        myip == "status 500" ? QJsonObject{{"status", 500}} : QJsonObject{{"body", myip}};
    rules["geoip"] = geo;
    QVERIFY(standIn.scenario(rules));
    QSignalSpy spy(manager, &RequestManager::userNetworkDataRecived);
    QElapsedTimer clock;
    clock.start();
    manager->getUserNetworkData();
    if (reported) {
        QVERIFY(spy.wait(10000));
        // The signal must come at least 3450 ms after the call, so the report is never immediate.
        QVERIFY2(clock.elapsed() >= 3450, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(spy.at(0).at(0).toString(), ip);
        QCOMPARE(spy.at(0).at(1).toString(), country);
        QCOMPARE(manager->currentIp(), ip);
    } else {
        // Without a signal to wait on, the test waits for the myip request and then allows 1 s for
        // any late emission.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.count("/api/myip.php"), 1, 10000);
        QTest::qWait(1000);
        QVERIFY(spy.isEmpty());
        // After an HTTP failure currentIp() is not checked, since only an answer that was received
        // but refused is required to clear it.
        if (myip != "status 500")
            QCOMPARE(manager->currentIp(), QString());
    }
    const QJsonArray log = standIn.apiLog();
    QCOMPARE(standIn.count("/api/myip.php"), 1);
    QCOMPARE(standIn.count("/api/geoip.php"), reported ? 1 : 0);
    for (const QJsonValue &v : log) {
        const QJsonObject e = v.toObject();
        QVERIFY(!e.contains("refused"));
        QCOMPARE(StandIn::header(e, "User-Agent"), kUserAgent);
        // The public address is fetched over plain HTTP with no query, while every other request
        // uses HTTPS.
        if (e.value("path") == "/api/myip.php") {
            QCOMPARE(e.value("scheme").toString(), QStringLiteral("http"));
            QCOMPARE(e.value("target").toString(), QStringLiteral("/api/myip.php"));
        } else {
            QCOMPARE(e.value("scheme").toString(), QStringLiteral("https"));
            if (!geoTarget.isEmpty())
                QCOMPARE(e.value("target").toString(), geoTarget);
        }
    }
}

void TestRequestManager::oneRetrySequence()
{
    // Two sequences start together; the location keeps failing. The failures lead to one retry
    // loop (one public-address request about every 3.5 s), not one loop per sequence.
    QVERIFY(standIn.scenario(rule("geoip", {{"status", 500}})));
    QSignalSpy spy(manager, &RequestManager::userNetworkDataRecived);
    manager->getUserNetworkData();
    manager->getUserNetworkData();
    // The count reaches 4 within 12.3 s: two requests at about 3.5 s, then one at 7 s and one at
    // 10.5 s, so the two calls share one loop.
    QTest::qWait(12300); // requests at about 3.5 s (two), 7 s and 10.5 s
    QCOMPARE(standIn.count("/api/myip.php"), 4);
    QVERIFY(spy.isEmpty());

    // Once the location answers, the loop ends.
    QVERIFY(standIn.scenario(rule("geoip", {})));
    QVERIFY(spy.wait(6000));
    const int requests = standIn.count("/api/myip.php");
    // 4.5 s is longer than one 3.5 s cycle, so any further request would show in the count.
    QTest::qWait(4500);
    QCOMPARE(standIn.count("/api/myip.php"), requests);
    QCOMPARE(spy.size(), 1);
}

void TestRequestManager::noUserAgentSetting()
{
    QSettings().remove("UserAgent");
    manager->sendPptpPassword("abcdefABCDEF", "12345678");
    QTRY_COMPARE_WITH_TIMEOUT(standIn.apiLog().size(), 1, 10000);
    // Once the setting is removed, the header no longer begins with kUserAgent's prefix, so the
    // stored value is not used from anywhere else.
    QVERIFY(
        !StandIn::header(standIn.apiLog().first().toObject(), "User-Agent").startsWith("Corvane"));
}

int main(int argc, char *argv[])
{
    return runStandInTest<QCoreApplication, TestRequestManager>(argc, argv);
}

#include "tst_requestmanager.moc"
