// The plain settings: every key written in one process and read in a fresh one, the values of
// absent keys, the defaults written at construction, and the rules of the derived getters.
#include "settings/appsettings.h"
#include "tests/support/settingsfile.h"
#include "tests/support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

// Every getter, as the views and the other parts see them.
QJsonObject readAll()
{
    // Gathers every getter into one JSON object, so a child process can print it and the parent
    // can compare it. List getters go through QJsonValue::fromVariant, which turns them into JSON
    // arrays.
    QJsonObject o;
    o["lang"] = AppSettings::lang();
    o["protocolType"] = AppSettings::protocolType();
    o["autoModeProtocol"] = AppSettings::autoModeProtocol();
    o["gatewayOption"] = AppSettings::gatewayOption();
    o["dnsAddress"] = AppSettings::dnsAddress();
    o["hasDnsAddress"] = AppSettings::hasDnsAddress();
    o["routingType"] = AppSettings::routingType();
    o["routingString"] = AppSettings::routingString();
    o["routingList"] = QJsonValue::fromVariant(AppSettings::routingList());
    o["displayFavServers"] = AppSettings::displayFavServers();
    o["favServers"] = QJsonValue::fromVariant(AppSettings::favServers());
    o["veilmorphEnabled"] = AppSettings::veilmorphEnabled();
    o["rememberCode"] = AppSettings::rememberCode();
    o["proxyEnabled"] = AppSettings::proxyEnabled();
    o["webApiHost"] = AppSettings::webApiHost();
    o["gatewayHost"] = AppSettings::gatewayHost();
    o["proxyCheckSite"] = AppSettings::proxyCheckSite();
    o["obfuscationKey"] = AppSettings::obfuscationKey();
    o["webSite"] = AppSettings::webSite();
    return o;
}

// Writes a value for every key the reader checks. "DNS address" and proxyEnabled go straight to
// QSettings under their stored names. The protocol type and remember flag are set by invoking the
// store's protocolTypeChanged and rememberChanged by name, and QVERIFY fails if either cannot be
// invoked. Setting last-used "udp" here is why the reader later expects autoModeProtocol "tcp".
void writeAll()
{
    AppSettings::setLang(QStringLiteral("ru"));
    AppSettings::setLastUsedProtocol(QStringLiteral("udp"));
    AppSettings::setGatewayOption(QStringLiteral("connect"));
    QSettings().setValue(QStringLiteral("DNS address"), QStringLiteral("123.222.156.126"));
    AppSettings::setRoutingType(1);
    AppSettings::setRoutingString(QStringLiteral("192.0.2.0/24, example.com"));
    AppSettings::setDisplayFavServers(true);
    AppSettings::setFavServers({12, 3, 40});
    AppSettings::setVeilmorphEnabled(true);
    QSettings().setValue(QStringLiteral("proxyEnabled"), true);
    AppSettings store;
    QVERIFY(QMetaObject::invokeMethod(&store, "protocolTypeChanged",
                                      Q_ARG(QString, QStringLiteral("pptp"))));
    QVERIFY(QMetaObject::invokeMethod(&store, "rememberChanged", Q_ARG(bool, true)));
}

// The value the key getter must return when no key is stored or the stored one is refused.
const char kDefaultKey[] =
    "kQOdCSlCZezbPdF65xeMLI40WvEZC5UxgjuVUg09yPtyPFFyHMG2pS5ApUfzIiCxKU9s69c9"
    "EYVj6Ytxn4maPVbm0656sJ4eDSIikP6xCkMwkEeco7EKEOmeLw3PKcGQ";

} // namespace

// Every test function starts from an absent settings file, because init removes it.
class TestSettingsStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void absentKeys();
    void persistsAcrossProcesses();
    void defaultsAtConstruction_data();
    void defaultsAtConstruction();
    void storedTextsConvert();
    void autoModeProtocol_data();
    void autoModeProtocol();
    void routingList_data();
    void routingList();
    void generatePassword();
    void serviceKeys_data();
    void serviceKeys();

private:
    QJsonObject runChild(const char *mode);
};

// QTest runs this before each test function and each data row, so no value leaks from one case
// into the next.
void TestSettingsStore::init()
{
    QFile::remove(settingsFile());
}

// Starts this same test binary with a mode argument, which main handles before QTest runs, and
// parses its standard output as JSON. Child errors are forwarded to this process's error output. A
// timeout after 30 s or a nonzero exit code gives an empty object, so the caller's comparisons
// fail instead of hanging.
QJsonObject TestSettingsStore::runChild(const char *mode)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(child.readAllStandardOutput()).object();
}

// With no file, text getters give empty strings, flags give false, routingType gives 0 and lists
// are empty. The defaults passed to toInt(-1) and toBool(true) make a missing JSON entry fail the
// check instead of passing by chance. The host, check site, key and web site getters fall back to
// built-in defaults.
void TestSettingsStore::absentKeys()
{
    const QJsonObject o = readAll();
    for (const char *key : {"lang", "protocolType", "autoModeProtocol", "gatewayOption",
                            "dnsAddress", "routingString"})
        QCOMPARE(o[key].toString(), QString());
    QCOMPARE(o["hasDnsAddress"].toBool(), false);
    QCOMPARE(o["routingType"].toInt(-1), 0);
    QCOMPARE(o["routingList"].toArray().size(), 0);
    QCOMPARE(o["favServers"].toArray().size(), 0);
    for (const char *key :
         {"displayFavServers", "veilmorphEnabled", "rememberCode", "proxyEnabled"})
        QCOMPARE(o[key].toBool(true), false);
    QCOMPARE(o["webApiHost"].toString(), QStringLiteral("api.tarnwick-vpn.com"));
    QCOMPARE(o["gatewayHost"].toString(), QStringLiteral("10.8.0.1"));
    QCOMPARE(o["proxyCheckSite"].toString(), QStringLiteral("http://www.tarnwick-vpn.com/"));
    QCOMPARE(o["obfuscationKey"].toString(), QString::fromLatin1(kDefaultKey));
    QCOMPARE(o["webSite"].toString(), QStringLiteral("https://www.tarnwick-vpn.com"));
    // Reading writes nothing.
    QVERIFY(!QFileInfo::exists(settingsFile()));
}

// The writing and reading happen in two separate child processes, so the values read can only come
// from the file on disk, not from anything held in memory.
void TestSettingsStore::persistsAcrossProcesses()
{
    QVERIFY(runChild("--child-write").value("written").toBool());
    // The file path follows from the organization and application names that main sets before any
    // QSettings is made.
    QVERIFY(settingsFile().startsWith(QDir::homePath()));
    QVERIFY(settingsFile().endsWith(QLatin1String("/.config/Mistreel/Tarnwick.conf")));

    const QJsonObject o = runChild("--child-read");
    QCOMPARE(o["lang"].toString(), QStringLiteral("ru"));
    QCOMPARE(o["protocolType"].toString(), QStringLiteral("pptp"));
    QCOMPARE(o["autoModeProtocol"].toString(), QStringLiteral("tcp"));
    QCOMPARE(o["gatewayOption"].toString(), QStringLiteral("connect"));
    QCOMPARE(o["dnsAddress"].toString(), QStringLiteral("123.222.156.126"));
    QCOMPARE(o["hasDnsAddress"].toBool(), true);
    QCOMPARE(o["routingType"].toInt(), 1);
    QCOMPARE(o["routingString"].toString(), QStringLiteral("192.0.2.0/24, example.com"));
    QCOMPARE(o["routingList"].toVariant().toStringList(),
             (QStringList{QStringLiteral("192.0.2.0/24"), QStringLiteral("example.com")}));
    QCOMPARE(o["displayFavServers"].toBool(), true);
    QCOMPARE(o["favServers"].toVariant().toList(), (QVariantList{12, 3, 40}));
    QCOMPARE(o["veilmorphEnabled"].toBool(), true);
    QCOMPARE(o["rememberCode"].toBool(), true);
    QCOMPARE(o["proxyEnabled"].toBool(), true);

    // QSettings' own representation, as an earlier installation's file holds it.
    const QByteArray text = fileText();
    // These are QSettings' own text forms: a list is written comma-separated, a bool as true, and
    // the space in "DNS address" is percent-encoded as %20.
    QVERIFY2(text.contains("favServers=12, 3, 40\n"), text.constData());
    QVERIFY(text.contains("displayFavServers=true\n"));
    QVERIFY(text.contains("routingType=1\n"));
    QVERIFY(text.contains("DNS%20address=123.222.156.126\n"));
}

// An empty QByteArray means no file is written. An empty protocolType becomes "auto" while
// gatewayOption "start" is kept. Unknown words such as "UDP" or "sometimes" stay unchanged, and an
// absent gatewayOption becomes "none".
void TestSettingsStore::defaultsAtConstruction_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("gateway");
    QTest::newRow("no file") << QByteArray() << QStringLiteral("auto") << QStringLiteral("none");
    QTest::newRow("empty protocol") << QByteArray("[General]\nprotocolType=\ngatewayOption=start\n")
                                    << QStringLiteral("auto") << QStringLiteral("start");
    QTest::newRow("values kept") << QByteArray(
                                        "[General]\nprotocolType=tcp\ngatewayOption=connect\n")
                                 << QStringLiteral("tcp") << QStringLiteral("connect");
    QTest::newRow("other words kept")
        << QByteArray("[General]\nprotocolType=UDP\ngatewayOption=sometimes\n")
        << QStringLiteral("UDP") << QStringLiteral("sometimes");
}

// The store lives only in the inner scope, so its construction has finished writing before the
// getters and QSettings read the file.
void TestSettingsStore::defaultsAtConstruction()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, protocol);
    QFETCH(QString, gateway);
    if (!file.isEmpty())
        writeFileText(file);
    {
        AppSettings store;
    }
    QCOMPARE(AppSettings::protocolType(), protocol);
    QCOMPARE(AppSettings::gatewayOption(), gateway);
    // No other key gets a value in the file.
    QSettings settings;
    // Only protocolType and gatewayOption exist after construction, including in the "no file"
    // row.
    QCOMPARE(settings.allKeys().size(), 2);
}

// The values are raw text in the file, so each getter's conversion is what is tested: "1" reads as
// true and "5" as 5. The single "favServers=7" becomes a one-element list holding the text "7",
// not a number.
void TestSettingsStore::storedTextsConvert()
{
    writeFileText("[General]\nveilmorphEnabled=true\nroutingType=5\ndisplayFavServers=1\n"
                  "favServers=7\nrememberCode=false\n");
    QCOMPARE(AppSettings::veilmorphEnabled(), true);
    QCOMPARE(AppSettings::routingType(), 5);
    QCOMPARE(AppSettings::displayFavServers(), true);
    // A list of one text, as QSettings writes it.
    QCOMPARE(AppSettings::favServers(), (QVariantList{QStringLiteral("7")}));
    QCOMPARE(AppSettings::rememberCode(), false);
    writeFileText("[General]\nroutingType=many\n");
    // A routingType that does not parse as a number reads as 0.
    QCOMPARE(AppSettings::routingType(), 0);
}

// The last-used protocol maps to the next automatic one: "udp" gives "tcp" and "tcp" gives "udp".
// Any other stored value, including "UDP" and the empty string, gives "udp". A null QString marks
// the absent case, where nothing is stored and the result is empty.
void TestSettingsStore::autoModeProtocol_data()
{
    QTest::addColumn<QString>("last"); // null: absent
    QTest::addColumn<QString>("next");
    QTest::newRow("absent") << QString() << QString();
    QTest::newRow("udp") << QStringLiteral("udp") << QStringLiteral("tcp");
    QTest::newRow("tcp") << QStringLiteral("tcp") << QStringLiteral("udp");
    QTest::newRow("UDP") << QStringLiteral("UDP") << QStringLiteral("udp");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("udp");
}

void TestSettingsStore::autoModeProtocol()
{
    QFETCH(QString, last);
    QFETCH(QString, next);
    if (!last.isNull())
        AppSettings::setLastUsedProtocol(last);
    QCOMPARE(AppSettings::autoModeProtocol(), next);
}

void TestSettingsStore::routingList_data()
{
    QTest::addColumn<QString>("routing");
    QTest::addColumn<QStringList>("list");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("blank entry kept")
        << QStringLiteral("192.0.2.1, ,198.51.100.0/24,,")
        << QStringList{QStringLiteral("192.0.2.1"), QString(), QStringLiteral("198.51.100.0/24")};
    QTest::newRow("no commas") << QStringLiteral("  example.com ")
                               << QStringList{QStringLiteral("example.com")};
    QTest::newRow("inner blanks") << QStringLiteral("a  b,\tc\n")
                                  << QStringList{QStringLiteral("a b"), QStringLiteral("c")};
}

void TestSettingsStore::routingList()
{
    QFETCH(QString, routing);
    QFETCH(QStringList, list);
    AppSettings::setRoutingString(routing);
    QCOMPARE(AppSettings::routingList(), list);
}

// Each of the 2000 passwords must be 12 characters long, drawn from the 62 letters and digits.
// None may repeat, and across the whole run every one of the 62 characters must appear at least
// once.
void TestSettingsStore::generatePassword()
{
    const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QSet<QString> seen;
    QSet<QChar> used;
    // Many within the same second: each is new.
    for (int i = 0; i < 2000; ++i) {
        const QString password = AppSettings::generatePassword();
        QCOMPARE(password.size(), 12);
        for (const QChar c : password) {
            QVERIFY(alphabet.contains(c));
            used.insert(c);
        }
        QVERIFY(!seen.contains(password));
        seen.insert(password);
    }
    QCOMPARE(used.size(), 62);
}

// A stored value is returned only if the getter accepts it; otherwise the built-in default is
// returned. The API host accepts a plain name or an IPv4 address but refuses a path, a blank, a
// leading dash or an IPv6 address. The check site keeps an http URL with a port but not https or a
// dash. The web site refuses a non-http scheme. A 128-character key is kept, but 127 characters
// plus a newline is refused, even though its length is also 128.
void TestSettingsStore::serviceKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");

    const QString apiDefault = QStringLiteral("api.tarnwick-vpn.com");
    QTest::newRow("api host name") << "webApiHost"
                                   << "localhost"
                                   << "localhost";
    QTest::newRow("api address") << "webApiHost"
                                 << "127.0.0.1"
                                 << "127.0.0.1";
    QTest::newRow("api with path") << "webApiHost"
                                   << "evil.example/x?" << apiDefault;
    QTest::newRow("api with blank") << "webApiHost"
                                    << "a b" << apiDefault;
    QTest::newRow("api option") << "webApiHost"
                                << "-x" << apiDefault;
    QTest::newRow("api ipv6") << "webApiHost"
                              << "::1" << apiDefault;
    QTest::newRow("gateway address") << "gatewayHost"
                                     << "198.18.0.1"
                                     << "198.18.0.1";
    QTest::newRow("gateway bad") << "gatewayHost"
                                 << "10.8.0.1/api"
                                 << "10.8.0.1";
    QTest::newRow("check site") << "proxyCheckSite"
                                << "http://127.0.0.1:8080/"
                                << "http://127.0.0.1:8080/";
    QTest::newRow("check site https") << "proxyCheckSite"
                                      << "https://www.tarnwick-vpn.com/"
                                      << "http://www.tarnwick-vpn.com/";
    QTest::newRow("check site option") << "proxyCheckSite"
                                       << "-o/tmp/x"
                                       << "http://www.tarnwick-vpn.com/";
    QTest::newRow("web site") << "webSite"
                              << "http://127.0.0.1:8443"
                              << "http://127.0.0.1:8443";
    QTest::newRow("web site script") << "webSite"
                                     << "javascript:alert(1)"
                                     << "https://www.tarnwick-vpn.com";
    const QString key = QString(128, QLatin1Char('a'));
    QTest::newRow("key") << "obfuscationKey" << key << key;
    QTest::newRow("key short") << "obfuscationKey" << key.left(127)
                               << QString::fromLatin1(kDefaultKey);
    QTest::newRow("key newline") << "obfuscationKey" << key.left(127) + QLatin1Char('\n')
                                 << QString::fromLatin1(kDefaultKey);
}

// The value is written through QSettings and read back through readAll, so it passes through the
// same getter the views use.
void TestSettingsStore::serviceKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QSettings().setValue(key, stored);
    QCOMPARE(readAll()[key].toString(), expected);
}

// The client names are set before any settings are touched, so the parent and its children use the
// same file. The child modes are handled before qExec, so QTest never sees those arguments, and
// their zero exit code is what runChild requires.
int main(int argc, char *argv[])
{
    TestSupport::requireLauncher();
    QCoreApplication app(argc, argv);
    TestSupport::setClientNames();
    if (argc > 1 && qstrcmp(argv[1], "--child-write") == 0) {
        writeAll();
        // runChild's caller checks this "written" entry.
        std::puts("{\"written\": true}");
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], "--child-read") == 0) {
        std::puts(QJsonDocument(readAll()).toJson().constData());
        return 0;
    }
    TestSettingsStore tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_settingsstore.moc"
