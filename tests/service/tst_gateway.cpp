// The gateway API client against the gateway stand-in (plain HTTP on 127.0.0.2:80) and the web
// API stand-in (127.0.0.1), in a network namespace of this test's own. The timers run at their
// real values; the ctest entries split the long waits so that they run side by side.
#include "base/rundirectory.h"
#include "service/requestmanager.h"
#include "tests/fixtures/standin.h"

#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

// Stored in settings and expected unchanged in the User-Agent of every gateway request.
const QString kUserAgent =
    QStringLiteral("Corvane/1.4 (Linux 6.1; debian 12; +0000) OpenVPN/2.6.14");
// Compared character for character with the errorOccured text for a list answer of the wrong
// content type.
const QString kNotListed = QStringLiteral("Error: while reciving privet ips reply.");

QJsonObject rule(const QString &kind, const QJsonObject &what)
{
    return QJsonObject{{kind, what}};
}

// Answers that never come, so the client's own retry timing is what the test sees.
QJsonObject silence()
{
    return QJsonObject{{"silent", true}, {"silent_for", 60}};
}

// The Cookie header the client must send for a sign-in answer's Set-Cookie text: its name and
// value from the sixth byte, 32 bytes at most, between quotes.
QString cookieHeaderFor(const QString &setCookie)
{
    // section keeps the text before the first ';', mid(5, 32) skips "auth=" and keeps at most 32
    // characters; for a 40-character value the header is 6 + 32 + 10 = 48 characters.
    return "auth=\"" + setCookie.section(QLatin1Char(';'), 0, 0).mid(5, 32) + "\"; path=\\;";
}

qint64 msBetween(const QJsonObject &a, const char *aKey, const QJsonObject &b, const char *bKey)
{
    return qRound64((b.value(bKey).toDouble() - a.value(aKey).toDouble()) * 1000);
}

// Addresses as text; an entry that did not parse becomes an empty string, which the rows expecting
// "" rely on.
QStringList texts(const QList<QHostAddress> &list)
{
    QStringList out;
    for (const QHostAddress &a : list)
        out << a.toString();
    return out;
}

} // namespace

class TestGateway : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void signInAnswers_data();
    void signInAnswers();
    void exitAddressList_data();
    void exitAddressList();
    void choice_data();
    void choice();
    void lateAnswers();
    void chainStopped();
    void ownConnections();

    // These four cases wait through retry intervals of several seconds at their real values.
    void retryTiming();
    void chainCountShared();
    void notRegisteredTiming();
    void stoppedWhileNotRegistered();

private:
    // Runs the sign-in chain until the exit-address list request is answered.
    bool signIn(QStringList *list = nullptr);
    // Called through the meta-object by name, so the test fails if no invokable of that name
    // exists.
    void startChain() { QVERIFY(QMetaObject::invokeMethod(manager, "authorization")); }
    void choose(const QString &ip)
    {
        QVERIFY(QMetaObject::invokeMethod(manager, "setSelectedIpRequest", Q_ARG(QString, ip)));
    }

    // manager is the RequestManager singleton, so its state carries over between cases and init
    // must end any session.
    StandIn webApi;
    GatewayStandIn gateway;
    RequestManager *manager = nullptr;
    // Every list received, as text, and every error text, in arrival order; init clears both.
    QList<QStringList> lists;
    QStringList errors;
};

void TestGateway::initTestCase()
{
    QString error;
    QVERIFY2(RunDirectory::ensure(&error), qPrintable(error));
    QVERIFY2(webApi.start(&error), qPrintable(error));
    QVERIFY2(gateway.start(&error), qPrintable(error));
    QSettings().setValue("webApiHost", "localhost");
    QSettings().setValue("gatewayHost", gateway.address);
    QSettings().setValue("UserAgent", kUserAgent);
    manager = RequestManager::instance();
    // The exit-address list goes to its receiver, which takes it over.
    connect(manager, &RequestManager::privateIpsResponse, this, [this](QList<QHostAddress> *l) {
        std::unique_ptr<QList<QHostAddress>> list(l);
        lists << texts(*list);
    });
    connect(manager, &RequestManager::errorOccured, this,
            [this](const QString &e) { errors << e; });
    // setCode makes the client fetch the configuration archive; the sign-in body later carries
    // this code as c=12345678.
    QSignalSpy archive(manager, &RequestManager::GetSertResult);
    manager->setCode("12345678");
    QVERIFY(archive.wait(10000));
}

void TestGateway::init()
{
    // Every case starts with no gateway session, as after a disconnection.
    QVERIFY(QMetaObject::invokeMethod(manager, "stopAuthorization"));
    QVERIFY(webApi.reset());
    QVERIFY(gateway.reset());
    lists.clear();
    errors.clear();
}

void TestGateway::cleanupTestCase()
{
    gateway.stop();
    webApi.stop();
}

bool TestGateway::signIn(QStringList *list)
{
    // Success is one new list since the call, so signIn can be used several times in one case.
    const int before = lists.size();
    QSignalSpy granted(manager, &RequestManager::authorizeSuccess);
    startChain();
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms with the event loop running, until a list or an error arrives or 10000 ms
    // pass.
    while (lists.size() == before && errors.isEmpty() && clock.elapsed() < 10000)
        QTest::qWait(20);
    if (list && lists.size() > before)
        *list = lists.last();
    // True only for one authorizeSuccess during this call, exactly one new list and no error.
    return granted.size() == 1 && lists.size() == before + 1 && errors.isEmpty();
}

void TestGateway::signInAnswers_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("outcome"); // "granted", "" (nothing) or the error

    QTest::newRow("granted, 40-character cookie value") << QJsonObject() << "granted";
    // The body is split at single blanks, only the second word is compared with ACCESS_GRANTED,
    // further words are ignored and nothing after a NUL is read.
    QTest::newRow("granted, first word not read")
        << QJsonObject{{"body", "WHATEVER ACCESS_GRANTED"}} << "granted";
    QTest::newRow("granted, a third word")
        << QJsonObject{{"body", "OK ACCESS_GRANTED now"}} << "granted";
    QTest::newRow("granted, body cut at NUL")
        << QJsonObject{{"body", QStringLiteral("OK ACCESS_GRANTED") + QChar(0) + "junk"}}
        << "granted";
    // A trailing newline, a double blank, another second word or a missing cookie all give the
    // "authorize" error.
    QTest::newRow("granted followed by a line break")
        << QJsonObject{{"body", "OK ACCESS_GRANTED\n"}} << "authorize";
    QTest::newRow("two blanks") << QJsonObject{{"body", "OK  ACCESS_GRANTED"}} << "authorize";
    QTest::newRow("unknown second word")
        << QJsonObject{{"body", "ERR ACCESS_DENIED"}} << "authorize";
    QTest::newRow("granted without a cookie") << QJsonObject{{"cookie", false}} << "authorize";
    // One word, a failing status or a closed connection report neither success nor an error.
    QTest::newRow("one word") << QJsonObject{{"body", "ACCESS_GRANTED"}} << "";
    QTest::newRow("status 500") << QJsonObject{{"status", 500}} << "";
    QTest::newRow("status 403 with the right words")
        << QJsonObject{{"status", 403}, {"body", "OK ACCESS_GRANTED"}} << "";
    QTest::newRow("closed without an answer") << QJsonObject{{"close", true}} << "";
}

void TestGateway::signInAnswers()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, outcome);
    QVERIFY(gateway.scenario(rule("auth", answer)));
    QSignalSpy granted(manager, &RequestManager::authorizeSuccess);
    startChain();
    if (outcome == "granted")
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, 5000);
    else if (!outcome.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 5000);
    // The chain ends with the answer: no retry follows within the retry time.
    QTest::qWait(RequestManager::authorizationRetryMs + 500);

    const QJsonArray signIns = gateway.requests("");
    if (!answer.contains("close"))
        QCOMPARE(signIns.size(), 1);
    // Every row checks the first sign-in's form: a POST of c= and the code, whose 10 bytes the
    // Content-Length must match.
    const QJsonObject first = signIns.first().toObject();
    QCOMPARE(first.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(first.value("target").toString(), QStringLiteral("/api.php"));
    QCOMPARE(first.value("body").toString(), QStringLiteral("c=12345678"));
    QCOMPARE(StandIn::header(first, "Content-Type"),
             QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(StandIn::header(first, "Content-Length"), QStringLiteral("10"));
    QCOMPARE(StandIn::header(first, "User-Agent"), kUserAgent);
    QVERIFY(!first.contains("refused"));

    const QJsonArray listRequests = gateway.requests("action=stat&out=xml");
    // Failing rows end here: no success, the expected error if any, and no list request sent.
    if (outcome != "granted") {
        QCOMPARE(granted.size(), 0);
        QCOMPARE(errors, outcome.isEmpty() ? QStringList() : QStringList{outcome});
        QVERIFY(listRequests.isEmpty());
        return;
    }
    QCOMPARE(granted.size(), 1);
    QVERIFY(errors.isEmpty());
    QCOMPARE(lists, (QList<QStringList>{{"198.51.100.201", "198.51.100.202"}}));
    // The list request follows at once and carries the token cut from the cookie.
    QCOMPARE(listRequests.size(), 1);
    const QJsonObject stat = listRequests.first().toObject();
    const QString setCookie = first.value("set_cookie").toString();
    // The cookie before its attributes is 5 characters of auth= and 40 of value, so
    // cookieHeaderFor keeps the value's first 32.
    QCOMPARE(setCookie.section(';', 0, 0).size(), 45); // "auth=" and 40 characters
    const QString cookie = StandIn::header(stat, "Cookie");
    QCOMPARE(cookie, cookieHeaderFor(setCookie));
    QCOMPARE(cookie.size(), 48);
    QVERIFY(!stat.contains("refused"));
    QCOMPARE(stat.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(stat.value("target").toString(), QStringLiteral("/api.php?action=stat&out=xml"));
    QCOMPARE(StandIn::header(stat, "Content-Type"),
             QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(StandIn::header(stat, "User-Agent"), kUserAgent);
    // The list request must arrive within 500 ms of the sign-in answer; the message gives the
    // measured gap.
    QVERIFY2(msBetween(first, "answered", stat, "arrived") < 500,
             qPrintable(QString::number(msBetween(first, "answered", stat, "arrived"))));
}

void TestGateway::exitAddressList_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("error"); // "Error: *" for any network error text

    // Prefixes an XML declaration to the given document and makes it the list answer's body.
    const auto xml = [](const char *inner) {
        return QJsonObject{{"body", QStringLiteral("<?xml version=\"1.0\"?>") + inner}};
    };
    // Entries from every private_ips element are gathered in document order, whatever their
    // elements are named.
    QTest::newRow("two private_ips of two each")
        << xml("<gw><private_ips><ip>10.0.0.1</ip><ip>10.0.0.2</ip></private_ips>"
               "<private_ips><a>10.0.0.3</a><b>10.0.0.4</b></private_ips></gw>")
        << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"} << "";
    // The comment node takes its own place in the list, as an empty string.
    QTest::newRow("a comment between two addresses")
        << xml("<gw><private_ips><ip>10.0.0.1</ip><!-- spare --><ip>10.0.0.2</ip></private_ips>"
               "</gw>")
        << QStringList{"10.0.0.1", "", "10.0.0.2"} << "";
    // Only private_ips under the root are read, and the whitespace around its ip element adds no
    // entry.
    QTest::newRow("other children of the root ignored")
        << xml("<r><public><ip>10.9.9.9</ip></public>\n  <private_ips>\n    <ip>10.0.0.7</ip>\n"
               "  </private_ips></r>")
        << QStringList{"10.0.0.7"} << "";
    QTest::newRow("no private_ips") << xml("<gw><node>1</node></gw>") << QStringList() << "";
    // A host name becomes "", while the IPv6 address is kept.
    QTest::newRow("an entry that is no address")
        << xml("<gw><private_ips><ip>gw.example</ip><ip>2001:db8::9</ip></private_ips></gw>")
        << QStringList{"", "2001:db8::9"} << "";
    // Only the bare content type is accepted; a charset parameter or another type gives
    // kNotListed.
    QTest::newRow("content type with a character set")
        << QJsonObject{{"ctype", "text/xml; charset=utf-8"}} << QStringList() << kNotListed;
    QTest::newRow("other content type")
        << QJsonObject{{"ctype", "text/html"}} << QStringList() << kNotListed;
    // Network failures give some other text beginning "Error: ", so only that prefix is checked.
    QTest::newRow("status 500") << QJsonObject{{"status", 500}} << QStringList() << "Error: *";
    QTest::newRow("closed without an answer")
        << QJsonObject{{"close", true}} << QStringList() << "Error: *";
}

void TestGateway::exitAddressList()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QStringList, addresses);
    QFETCH(QString, error);
    QVERIFY(gateway.scenario(rule("stat", answer)));
    QStringList got;
    // The stat rule varies only the list answer; the sign-in itself gets the default success.
    const bool listed = signIn(&got);
    if (error.isEmpty()) {
        QVERIFY(listed);
        QCOMPARE(got, addresses);
        return;
    }
    QCOMPARE(lists.size(), 0);
    QCOMPARE(errors.size(), 1);
    if (error == "Error: *") {
        QVERIFY2(errors.first().startsWith("Error: ") && errors.first() != kNotListed,
                 qPrintable(errors.first()));
    } else {
        QCOMPARE(errors.first(), error);
    }
}

void TestGateway::choice_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("outcome"); // "taken", "sent" (nothing follows), "setIp", "refused"

    QTest::newRow("10.0.0.5 taken") << "10.0.0.5" << QJsonObject() << "taken";
    QTest::newRow("server's own address taken") << "203.0.113.70" << QJsonObject() << "taken";
    // A failing status, a one-word body or a closed connection sends the request and then reports
    // "setIp".
    QTest::newRow("status 500") << "10.0.0.5" << QJsonObject{{"status", 500}} << "setIp";
    QTest::newRow("one word") << "10.0.0.5" << QJsonObject{{"body", "RET_OK"}} << "setIp";
    QTest::newRow("closed without an answer")
        << "10.0.0.5" << QJsonObject{{"close", true}} << "setIp";
    // Another second word or two blanks sends the request and then reports nothing at all.
    QTest::newRow("other second word")
        << "10.0.0.5" << QJsonObject{{"body", "OK RET_FAIL"}} << "sent";
    QTest::newRow("two blanks") << "10.0.0.5" << QJsonObject{{"body", "OK  RET_OK"}} << "sent";
    // Refused rows include offered entries that are not plain dotted IPv4 text: IPv6, an extra
    // form field, leading zeros, a trailing blank and the empty entry.
    QTest::newRow("not offered") << "10.0.0.9" << QJsonObject() << "refused";
    QTest::newRow("offered, IPv6") << "2001:db8::5" << QJsonObject() << "refused";
    QTest::newRow("offered, more fields") << "10.0.0.5&to=10.0.0.6" << QJsonObject() << "refused";
    QTest::newRow("offered, leading zeros") << "010.0.0.5" << QJsonObject() << "refused";
    QTest::newRow("offered, blank after") << "10.0.0.5 " << QJsonObject() << "refused";
    QTest::newRow("offered, empty (an entry that was no address)")
        << "" << QJsonObject() << "refused";
    QTest::newRow("the waiting text") << "Synchronizing..." << QJsonObject() << "refused";
}

void TestGateway::choice()
{
    QFETCH(QString, ip);
    QFETCH(QJsonObject, answer);
    QFETCH(QString, outcome);
    QVERIFY(gateway.scenario(rule("set", answer)));
    QVERIFY(signIn());
    // The controller's list: the server's public address, then the gateway's and the odd ones.
    manager->setOfferedExitAddresses({"203.0.113.70", "10.0.0.5", "2001:db8::5",
                                      "10.0.0.5&to=10.0.0.6", "010.0.0.5", "10.0.0.5 ", ""});
    QSignalSpy taken(manager, &RequestManager::setIpSuccess);
    QSignalSpy located(manager, &RequestManager::userNetworkDataRecived);
    choose(ip);

    if (outcome == "refused") {
        // A refusal is reported within the call itself, before any event is processed, and no
        // action=set request ever goes out.
        QCOMPARE(errors, QStringList{"setIp"});
        QTest::qWait(300);
        QVERIFY(gateway.requests("action=set").isEmpty());
        QCOMPARE(taken.size(), 0);
        return;
    }
    if (outcome == "setIp")
        QTRY_COMPARE_WITH_TIMEOUT(errors, QStringList{"setIp"}, 5000);
    else if (outcome == "taken")
        QVERIFY(taken.wait(5000));
    else
        QTRY_COMPARE_WITH_TIMEOUT(gateway.requests("action=set").size(), 1, 5000);
    // 300 ms more lets any further request or signal show before the log is read.
    QTest::qWait(300);

    const QJsonArray sets = gateway.requests("action=set");
    QVERIFY(!sets.isEmpty());
    const QJsonObject set = sets.first().toObject();
    QVERIFY(!set.contains("refused"));
    QCOMPARE(set.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(set.value("target").toString(), QStringLiteral("/api.php?action=set"));
    const QString body = "chain=snat&dst=0.0.0.0/0&to=" + ip;
    QCOMPARE(set.value("body").toString(), body);
    QCOMPARE(StandIn::header(set, "Content-Length"), QString::number(body.toUtf8().size()));
    if (ip == "10.0.0.5")
        QCOMPARE(StandIn::header(set, "Content-Length"), QStringLiteral("36"));
    QCOMPARE(StandIn::header(set, "Content-Type"),
             QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(StandIn::header(set, "Cookie"), gateway.state().value("cookie_header").toString());
    QCOMPARE(StandIn::header(set, "User-Agent"), kUserAgent);

    if (outcome != "taken") {
        QCOMPARE(taken.size(), 0);
        QCOMPARE(errors, outcome == "setIp" ? QStringList{"setIp"} : QStringList());
        return;
    }
    // The public address and location are asked for again 3500 ms later, and the web API now
    // answers the exit address taken.
    QCOMPARE(taken.size(), 1);
    QVERIFY(errors.isEmpty());
    // located fires when the repeated public-address lookup answers, and it must report the
    // address just taken.
    QVERIFY(located.wait(8000));
    QCOMPARE(located.first().at(0).toString(), ip);
    QCOMPARE(manager->currentIp(), ip);
    const QJsonArray myIp = webApi.apiLog();
    QVERIFY(!myIp.isEmpty());
    const QJsonObject addressRequest = myIp.first().toObject();
    QCOMPARE(addressRequest.value("path").toString(), QStringLiteral("/api/myip.php"));
    // The myip request must come 3500 ms after the choice was answered, allowing 50 ms early and
    // 1000 ms late.
    const qint64 delay = msBetween(set, "answered", addressRequest, "time");
    QVERIFY2(delay >= 3450 && delay < 4500, qPrintable(QString::number(delay)));
}

void TestGateway::lateAnswers()
{
    // Sign-in: the first request's answer comes after the retry went out and was answered;
    // the retry's answer is the one that counts, the late one is released unread.
    QVERIFY(
        gateway.scenario(rule("auth", {{"delay", 4.5}, {"then", QJsonObject{{"delay", 0.5}}}})));
    QSignalSpy granted(manager, &RequestManager::authorizeSuccess);
    startChain();
    QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, 6000);
    QTest::qWait(2000); // the first answer arrives meanwhile
    QCOMPARE(granted.size(), 1);
    QCOMPARE(lists.size(), 1);
    QVERIFY(errors.isEmpty());
    QJsonArray signIns = gateway.requests("");
    // Two sign-ins but one list request: the late answer starts nothing.
    QCOMPARE(signIns.size(), 2);
    QCOMPARE(gateway.requests("action=stat&out=xml").size(), 1);
    // The token is the retry's: the late answer's cookie did not replace it.
    const QString retryCookie =
        cookieHeaderFor(signIns.at(1).toObject().value("set_cookie").toString());
    QVERIFY(retryCookie !=
            cookieHeaderFor(signIns.at(0).toObject().value("set_cookie").toString()));
    // A choice then shows which cookie the client holds.
    manager->setOfferedExitAddresses({"10.0.0.1", "10.0.0.2"});
    QVERIFY(gateway.scenario(rule("set", {{"body", "OK RET_FAIL"}})));
    choose("10.0.0.1");
    QTRY_COMPARE_WITH_TIMEOUT(gateway.requests("action=set").size(), 1, 5000);
    QCOMPARE(StandIn::header(gateway.requests("action=set").first().toObject(), "Cookie"),
             retryCookie);

    // Exit-address list: a second sign-in's list is answered first; the earlier one, late,
    // changes nothing.
    QVERIFY(gateway.reset());
    lists.clear();
    QVERIFY(gateway.scenario(
        rule("stat", {{"delay", 2},
                      {"addresses", QJsonArray{"10.0.0.1"}},
                      {"then", QJsonObject{{"addresses", QJsonArray{"10.0.0.2"}}}}})));
    startChain();
    QTest::qWait(500); // signed in, the first list request waits for its answer
    QVERIFY(lists.isEmpty());
    // The second chain's list arrives first; the first chain's reply near 2 s adds nothing,
    // leaving only 10.0.0.2.
    QVERIFY(signIn());
    QTest::qWait(2500);
    QCOMPARE(lists, (QList<QStringList>{{"10.0.0.2"}}));
    QVERIFY(errors.isEmpty());

    // Choice: the earlier choice's late "RET_OK" is not taken for the later one's answer.
    QVERIFY(gateway.scenario(
        rule("set", {{"delay", 2}, {"then", QJsonObject{{"body", "OK RET_FAIL"}}}})));
    manager->setOfferedExitAddresses({"10.0.0.1", "10.0.0.2"});
    QSignalSpy taken(manager, &RequestManager::setIpSuccess);
    choose("10.0.0.1");
    QTest::qWait(200);
    choose("10.0.0.2");
    QTest::qWait(3000);
    QCOMPARE(gateway.requests("action=set").size(), 2);
    QCOMPARE(taken.size(), 0);
    QVERIFY(errors.isEmpty());
}

void TestGateway::chainStopped()
{
    // Stopped while retrying: no further request goes out.
    QVERIFY(gateway.scenario(rule("auth", silence())));
    startChain();
    QTest::qWait(RequestManager::authorizationRetryMs + 300);
    // The first request and its one retry have arrived by now.
    QCOMPARE(gateway.requests("").size(), 2);
    QVERIFY(QMetaObject::invokeMethod(manager, "stopAuthorization"));
    // Two more retry intervals pass after the stop with no new request.
    QTest::qWait(2 * RequestManager::authorizationRetryMs + 500);
    QCOMPARE(gateway.requests("").size(), 2);

    // An answer that arrives after the stop is released unread.
    QVERIFY(gateway.reset());
    QVERIFY(gateway.scenario(rule("auth", {{"delay", 1}})));
    QSignalSpy granted(manager, &RequestManager::authorizeSuccess);
    startChain();
    QTest::qWait(300);
    // Stopped at 300 ms while the answer is due at 1 s.
    QVERIFY(QMetaObject::invokeMethod(manager, "stopAuthorization"));
    QTest::qWait(1500);
    QCOMPARE(granted.size(), 0);
    QVERIFY(gateway.requests("action=stat&out=xml").isEmpty());

    // After a session ends nothing more goes to the gateway: the offered addresses are gone,
    // and the old session's cookie does not stand in for a new sign-in without one.
    QVERIFY(gateway.reset());
    QVERIFY(signIn());
    manager->setOfferedExitAddresses({"10.0.0.5"});
    QVERIFY(QMetaObject::invokeMethod(manager, "stopAuthorization"));
    choose("10.0.0.5");
    QCOMPARE(errors, QStringList{"setIp"});
    // A new sign-in answered without a cookie fails with "authorize" rather than using the old
    // cookie, and only the first session's list request is logged.
    QVERIFY(gateway.scenario(rule("auth", {{"cookie", false}})));
    startChain();
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, 5000);
    QCOMPARE(errors.last(), QStringLiteral("authorize"));
    QTest::qWait(300);
    QVERIFY(gateway.requests("action=set").isEmpty());
    QCOMPARE(gateway.requests("action=stat&out=xml").size(), 1);
}

// Every gateway request opens a connection of its own and keeps none: a connection made before
// the tunnel's routes were in, or through an earlier tunnel, never carries a later request.
void TestGateway::ownConnections()
{
    // Each /api.php entry in the log carries its client port; four distinct ports mean four
    // separate connections.
    QVERIFY(signIn());
    QVERIFY(signIn());
    QSet<int> ports;
    int requests = 0;
    for (const QJsonValue &value : gateway.log()) {
        const QJsonObject entry = value.toObject();
        if (entry.value("path").toString() != QLatin1String("/api.php"))
            continue;
        ++requests;
        ports.insert(entry.value("peer_port").toInt());
    }
    QCOMPARE(requests, 4); // two sign-ins, each with its exit-address list
    QCOMPARE(ports.size(), requests);
}

void TestGateway::retryTiming()
{
    // No answer at all: requests at 0, 3000, 6000 and 9000 ms, then none.
    QVERIFY(gateway.scenario(rule("auth", silence())));
    startChain();
    // Waits past the fourth request at 9000 ms plus another retry interval, so a fifth would be
    // seen.
    QTest::qWait(9000 + RequestManager::authorizationRetryMs + 1500);
    const QJsonArray signIns = gateway.requests("");
    QCOMPARE(signIns.size(), RequestManager::maxAuthorizationRequests);
    for (int i = 1; i < signIns.size(); ++i) {
        const qint64 at =
            msBetween(signIns.at(0).toObject(), "arrived", signIns.at(i).toObject(), "arrived");
        // Request i must arrive 3000·i ms after the first, at most 60 ms early or 250 ms late.
        QVERIFY2(at >= 3000 * i - 60 && at <= 3000 * i + 250, qPrintable(QString::number(at)));
    }
    // An unanswered chain ends with neither an error nor a list.
    QVERIFY(errors.isEmpty());
    QVERIFY(lists.isEmpty());
}

void TestGateway::chainCountShared()
{
    // A second confirmation while the chain waits continues its count: requests at 0, 1000,
    // 4000 and 7000 ms, then none.
    QVERIFY(gateway.scenario(rule("auth", silence())));
    startChain();
    QTest::qWait(1000);
    // The second start at 1000 ms sends a request at once and restarts the 3000 ms interval, not
    // the count.
    startChain();
    QTest::qWait(6000 + RequestManager::authorizationRetryMs + 1500);
    const QJsonArray signIns = gateway.requests("");
    // maxAuthorizationRequests caps the total across both starts.
    QCOMPARE(signIns.size(), RequestManager::maxAuthorizationRequests);
    const qint64 expected[] = {0, 1000, 4000, 7000};
    for (int i = 1; i < signIns.size(); ++i) {
        const qint64 at =
            msBetween(signIns.at(0).toObject(), "arrived", signIns.at(i).toObject(), "arrived");
        QVERIFY2(at >= expected[i] - 60 && at <= expected[i] + 250,
                 qPrintable(QString::number(at)));
    }
}

void TestGateway::notRegisteredTiming()
{
    // "Not registered yet": the next request 31000 ms after that answer, then a new chain of up
    // to four requests 3000 ms apart.
    QVERIFY(gateway.scenario(
        rule("auth", {{"body", "OK SESSION_NOT_REGISTERED"}, {"then", silence()}})));
    startChain();
    // The 31000 ms pause, then a chain whose last request comes 9000 ms after its first, plus a
    // retry interval and slack.
    QTest::qWait(31000 + 9000 + RequestManager::authorizationRetryMs + 1500);
    const QJsonArray signIns = gateway.requests("");
    QCOMPARE(signIns.size(), 1 + RequestManager::maxAuthorizationRequests);
    const QJsonObject answered = signIns.at(0).toObject();
    const qint64 wait = msBetween(answered, "answered", signIns.at(1).toObject(), "arrived");
    QVERIFY2(wait >= 31000 - 60 && wait <= 31000 + 300, qPrintable(QString::number(wait)));
    for (int i = 2; i < signIns.size(); ++i) {
        const qint64 at =
            msBetween(signIns.at(1).toObject(), "arrived", signIns.at(i).toObject(), "arrived");
        QVERIFY2(at >= 3000 * (i - 1) - 60 && at <= 3000 * (i - 1) + 250,
                 qPrintable(QString::number(at)));
    }
    QVERIFY(errors.isEmpty());
}

void TestGateway::stoppedWhileNotRegistered()
{
    // With no "then", every answer says not registered.
    QVERIFY(gateway.scenario(rule("auth", {{"body", "OK SESSION_NOT_REGISTERED"}})));
    startChain();
    QTRY_COMPARE_WITH_TIMEOUT(gateway.requests("").size(), 1, 5000);
    QTest::qWait(1000);
    // Stopping during the 31000 ms pause cancels the pending request: after 33000 ms only the
    // first is logged.
    QVERIFY(QMetaObject::invokeMethod(manager, "stopAuthorization"));
    QTest::qWait(31000 + 2000);
    QCOMPARE(gateway.requests("").size(), 1);
}

int main(int argc, char *argv[])
{
    return runStandInTest<QCoreApplication, TestGateway>(argc, argv);
}

#include "tst_gateway.moc"
