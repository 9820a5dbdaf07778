// The settings store joined to a recording root object: the pushes at start, in order, and
// what the store keeps of the settings and proxy packages. Runs in a private D-Bus session
// with a real gnome-keyring secret store.
#include "settings/appsettings.h"
#include "settings/keptcredentials.h"
#include "settings/secretstore.h"
#include "system/systemmanager.h"
#include "tests/support/recordingroot.h"
#include "tests/support/settingsfile.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// The secret store has answered the last read of the kept credentials: the pushes that wait
// for it have gone out.
bool settled()
{
    // Spins the event loop for up to ten seconds until the kept credentials report settled, and
    // returns false on timeout; most callers wrap it in QVERIFY so a store that never answers
    // fails the test instead of hanging it, while init ignores the result.
    return QTest::qWaitFor([] { return KeptCredentials::instance()->isSettled(); }, 10000);
}

// What the secret store holds under name once it has done what it was given.
QString storedSecret(const char *name)
{
    // Flushes first so that writes and removals still queued reach the store before the lookup.
    // The lookup goes to the store itself, not to the in-process copy, so callers see what was
    // really filed. The flush result is ignored.
    KeptCredentials::instance()->flush(10000);
    return SecretStore::lookup(QString::fromLatin1(name));
}

// Reads the kept credentials again, as a start does.
bool readAgain()
{
    // Used where a test files a secret straight into the store: the in-process copy only takes it
    // up after a fresh load has settled.
    KeptCredentials::instance()->load();
    return settled();
}

// A package item as the views send it: a QObject whose properties are read by name.
QObject *makePackage(QObject *parent, const QVariantMap &properties)
{
    // The item is a child of parent, so it goes with the RecordingRoot at the end of the test.
    // Each map key becomes a property of that name, which is how the slots under test read the
    // fields.
    auto *item = new QObject(parent);
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        item->setProperty(it.key().toUtf8().constData(), it.value());
    return item;
}

// Most values differ from what a first start gives (protocol tcp against auto, gtOption connect
// against none), so a stored package shows in the accessors; tests override single fields of it.
QVariantMap settingsPackage(const QString &dns)
{
    return {{"dns", dns},
            {"gtOption", "connect"},
            {"favServers", QVariantList{3.0, 17.0}},
            {"favServersUse", true},
            {"ovpnRoutingType", 1},
            {"ovpnRoutingString", "domain.com, 10.1.0.0/16"},
            {"veilmorph", true},
            {"protocol", "tcp"},
            {"lang", "ru"}};
}

// The package speaks of ip and port, while the settings file uses proxyHost and proxyPort and
// AppSettings::proxySettings() answers with host and port.
QVariantMap proxyPackage(bool enabled, const QString &host, int port, const QString &login,
                         const QString &password, const QString &type = "Socks5")
{
    return {{"enabled", enabled}, {"type", type},   {"ip", host},
            {"port", port},       {"login", login}, {"password", password}};
}

} // namespace

// Each test builds its own RecordingRoot, SystemManager and AppSettings. What the AppSettings
// constructor pushes lands in root.calls, and most tests clear that list before emitting a view
// signal, so only the reaction to that signal is compared.
class TestSettingsBridge : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void firstStartPushes();
    void storedValuesPushedInOrder();
    void rememberedCode_data();
    void rememberedCode();

    void saveSettingsStoresPackage();
    void dnsAddress_data();
    void dnsAddress();
    void routingSave_data();
    void routingSave();
    void languageInUse_data();
    void languageInUse();

    void proxySave_data();
    void proxySave();
    void proxyOffKeepsEarlierValues();
    void proxySettingsHash_data();
    void proxySettingsHash();

    void proxyCheckRefusesBadFields();
    void proxyCheckRunsBesideTheEventLoop();

    void autostartSwitch();

private:
    QString autostartEntry() const;
};

// Runs before every test, so each starts with an empty settings file, no kept code or proxy
// password and no autostart entry.
void TestSettingsBridge::init()
{
    QSettings settings;
    settings.clear();
    // Writes the cleared state to disk before the AppSettings under test reads the file.
    settings.sync();
    // Only the two secrets these tests file are removed; the other credential names are not
    // touched here.
    SecretStore::remove(QStringLiteral("Code"));
    SecretStore::remove(QStringLiteral("proxyPassword"));
    settled();
    QFile::remove(autostartEntry());
}

// GenericConfigLocation is the user's XDG config folder on Linux, so this is the entry in its
// autostart subfolder.
QString TestSettingsBridge::autostartEntry() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/tarnwick-vpn.desktop");
}

// With nothing stored there is no setCode, setDNS or setAutostart push. The proxy push carries the
// defaults HTTP and 1080 with empty host, login and password, and the proxy hash holds only a
// false enabled.
void TestSettingsBridge::firstStartPushes()
{
    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());

    const QStringList expected = {
        "setProtocolType(auto)",
        "setRoutingTypeAndString(0|)",
        "setProxySettings(0,HTTP,,1080,,)",
        "sendLang()",
    };
    QCOMPARE(root.calls, expected);
    QCOMPARE(AppSettings::protocolType(), QStringLiteral("auto"));
    QCOMPARE(AppSettings::gatewayOption(), QStringLiteral("none"));
    QVERIFY(!AppSettings::hasDnsAddress());
    const QVariantMap hash = AppSettings::proxySettings();
    QCOMPARE(hash.keys(), QStringList{"enabled"});
    QCOMPARE(hash.value("enabled").toBool(), false);
}

// Every stored setting, both secrets and an existing autostart entry are present, so each push of
// a start appears once, in the fixed order of the expected list.
void TestSettingsBridge::storedValuesPushedInOrder()
{
    {
        // Kept in its own block so that this QSettings is destroyed, and writes its values to the
        // file, before AppSettings reads them.
        QSettings settings;
        settings.setValue("rememberCode", true);
        settings.setValue("protocolType", "tcp");
        settings.setValue("DNS address", "8.8.4.4");
        settings.setValue("gatewayOption", "connect");
        settings.setValue("displayFavServers", true);
        settings.setValue("routingType", 1);
        settings.setValue("routingString", "domain.com, 10.1.0.0/16");
        settings.setValue("veilmorphEnabled", true);
        settings.setValue("proxyEnabled", true);
        settings.setValue("proxyType", "Socks5");
        settings.setValue("proxyHost", "127.0.0.1");
        settings.setValue("proxyPort", 1081);
        settings.setValue("proxyLogin", "bob");
        settings.setValue("lang", "ru");
    }
    // Filed straight into the store, past KeptCredentials, so the pushes below can only carry them
    // if the start reads the store.
    QVERIFY(SecretStore::store("Code", "55512345"));
    QVERIFY(SecretStore::store("proxyPassword", "pa ss\"word"));
    // An autostart entry that merely exists is enough for setAutostart() to be pushed.
    QDir().mkpath(QFileInfo(autostartEntry()).path());
    QFile entry(autostartEntry());
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\n");
    entry.close();

    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());

    // setCode comes first because rememberCode is true and a code is kept. The proxy push carries
    // the password from the store unchanged, quote and blank included.
    const QStringList expected = {
        "setCode(55512345)",
        "setAutostart()",
        "setProtocolType(tcp)",
        "setDNS(8.8.4.4)",
        "setGatewayOption(connect)",
        "setDisplayFavServers()",
        "setRoutingTypeAndString(1|domain.com, 10.1.0.0/16)",
        "setVeilmorph()",
        "setProxySettings(1,Socks5,127.0.0.1,1081,bob,pa ss\"word)",
        "sendLang(ru)",
    };
    QCOMPARE(root.calls, expected);
    const QVariantMap hash = AppSettings::proxySettings();
    QCOMPARE(hash.value("enabled").toBool(), true);
    QCOMPARE(hash.value("type").toString(), QStringLiteral("Socks5"));
    QCOMPARE(hash.value("host").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(hash.value("port").toInt(), 1081);
    QCOMPARE(hash.value("login").toString(), QStringLiteral("bob"));
    QCOMPARE(hash.value("password").toString(), QStringLiteral("pa ss\"word"));
}

// A code is pushed only in the first row, where remembering is on and a code is kept; either
// condition alone gives no setCode.
void TestSettingsBridge::rememberedCode_data()
{
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("submitted");
    QTest::newRow("remember on, code kept") << true << "1234" << true;
    QTest::newRow("remember on, no code kept") << true << "" << false;
    QTest::newRow("remember off, code kept") << false << "1234" << false;
}

void TestSettingsBridge::rememberedCode()
{
    QFETCH(bool, remember);
    QFETCH(QString, kept);
    QFETCH(bool, submitted);
    QSettings().setValue("rememberCode", remember);
    // An empty kept value files nothing, so the store stays as init left it, without Code.
    if (!kept.isEmpty())
        QVERIFY(SecretStore::store("Code", kept));

    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    // filter matches the substring, so any setCode push counts whatever its argument. When one is
    // expected it must also be the very first call.
    const QStringList codes = root.calls.filter(QStringLiteral("setCode("));
    QCOMPARE(codes.size(), submitted ? 1 : 0);
    if (submitted)
        QCOMPARE(root.calls.first(), QStringLiteral("setCode(%1)").arg(kept));
}

// An accepted settings package causes no call on the root. Each field lands in its accessor:
// gtOption in gatewayOption, protocol in protocolType, favServersUse in displayFavServers,
// veilmorph in veilmorphEnabled, and the ovpnRouting fields in routingType and routingString.
void TestSettingsBridge::saveSettingsStoresPackage()
{
    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    root.calls.clear();

    // The package arrives as a QObject pointer wrapped in a QVariant, as the views send it.
    emit root.settingsOk(QVariant::fromValue(makePackage(&root, settingsPackage("9.9.9.9"))));
    QCOMPARE(root.calls, QStringList());
    QCOMPARE(AppSettings::dnsAddress(), QStringLiteral("9.9.9.9"));
    QCOMPARE(AppSettings::gatewayOption(), QStringLiteral("connect"));
    QCOMPARE(AppSettings::favServers(), (QVariantList{3, 17}));
    QCOMPARE(AppSettings::displayFavServers(), true);
    QCOMPARE(AppSettings::routingType(), 1);
    QCOMPARE(AppSettings::routingString(), QStringLiteral("domain.com, 10.1.0.0/16"));
    QCOMPARE(AppSettings::veilmorphEnabled(), true);
    QCOMPARE(AppSettings::protocolType(), QStringLiteral("tcp"));
    QCOMPARE(AppSettings::lang(), QStringLiteral("ru"));

    // OK again with other values in the same run: every value is written again.
    QVariantMap again = settingsPackage("9.9.9.9");
    again["gtOption"] = "none";
    again["protocol"] = "auto";
    again["favServers"] = QVariantList();
    emit root.settingsOk(QVariant::fromValue(makePackage(&root, again)));
    QCOMPARE(AppSettings::gatewayOption(), QStringLiteral("none"));
    QCOMPARE(AppSettings::protocolType(), QStringLiteral("auto"));
    QCOMPARE(AppSettings::favServers(), QVariantList());
}

void TestSettingsBridge::dnsAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("refused");
    QTest::newRow("address") << "123.222.156.126" << true << "123.222.156.126" << false;
    QTest::newRow("empty field clears") << "" << false << "" << false;
    QTest::newRow("short form") << "8.8" << true << "1.1.1.1" << true;
    QTest::newRow("leading zeros") << "008.008.008.008" << true << "1.1.1.1" << true;
    QTest::newRow("trailing line break") << "8.8.8.8\n" << true << "1.1.1.1" << true;
    QTest::newRow("leading blank") << " 8.8.8.8" << true << "1.1.1.1" << true;
    QTest::newRow("ends in a dot") << "8.8.8." << true << "1.1.1.1" << true;
    QTest::newRow("IPv6") << "::1" << true << "1.1.1.1" << true;
    QTest::newRow("junk") << "dns; rm -rf" << true << "1.1.1.1" << true;
    QTest::newRow("local resolver") << "127.0.0.53" << true << "127.0.0.53" << false;
    QTest::newRow("multicast") << "224.0.0.251" << true << "1.1.1.1" << true;
    QTest::newRow("this network") << "0.0.0.0" << true << "1.1.1.1" << true;
    QTest::newRow("broadcast") << "255.255.255.255" << true << "1.1.1.1" << true;
}

void TestSettingsBridge::dnsAddress()
{
    QFETCH(QString, typed);
    QFETCH(bool, present);
    QFETCH(QString, stored);
    QFETCH(bool, refused);
    // Stored before the AppSettings is built, so refused rows can show that the earlier address
    // stays.
    QSettings().setValue("DNS address", "1.1.1.1");

    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    root.calls.clear();
    emit root.settingsOk(QVariant::fromValue(makePackage(&root, settingsPackage(typed))));

    QCOMPARE(AppSettings::hasDnsAddress(), present);
    QCOMPARE(AppSettings::dnsAddress(), stored);
    QCOMPARE(root.calls, refused ? QStringList{"settingsRefused(dns)"} : QStringList());
    // The rest of the package is stored whatever the DNS field held.
    QCOMPARE(AppSettings::protocolType(), QStringLiteral("tcp"));
}

// Columns: the typed list, whether settingsRefused(routes) is expected, and the routing type sent
// with it. Empty pieces and an empty list are accepted. A blank inside an entry, a prefix above
// 32, leading zeros, a line break or an IPv6 zone make the whole list refused.
void TestSettingsBridge::routingSave_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("type"); // the routing type chosen beside the list
    QTest::newRow("addresses, subnets, names")
        << "123.222.156.126, 56.145.67.89/4, domain.com" << false << 1;
    QTest::newRow("IPv6 address and subnet") << "2001:db8::1, 2001:db8::/32" << false << 1;
    // IPv6 routes lead into the tunnel only: they cannot go around a tunnel that takes all.
    QTest::newRow("IPv6, all through the tunnel") << "10.0.0.1, 2001:db8::/32" << true << 0;
    QTest::newRow("addresses, all through the tunnel") << "10.0.0.1, domain.com" << false << 0;
    QTest::newRow("name with an underscore") << "_sip._udp.example.org" << false << 1;
    QTest::newRow("empty pieces") << ", 10.0.0.1,," << false << 1;
    QTest::newRow("nothing") << "" << false << 1;
    QTest::newRow("blank inside") << "10.0.0.1 5, domain.com" << true << 1;
    QTest::newRow("prefix too long") << "10.0.0.0/33" << true << 1;
    QTest::newRow("leading zeros") << "010.001.002.003" << true << 1;
    QTest::newRow("directive") << "10.0.0.1\nup /bin/sh" << true << 1;
    QTest::newRow("IPv6 with a zone") << "fe80::1%eth0" << true << 1;
}

void TestSettingsBridge::routingSave()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    QFETCH(int, type);
    // The stored routing is set before the AppSettings exists, so a refused save can be checked
    // against type 0 and 192.0.2.1.
    AppSettings::setRoutingType(0);
    AppSettings::setRoutingString(QStringLiteral("192.0.2.1"));

    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    root.calls.clear();
    QVariantMap package = settingsPackage(QStringLiteral("9.9.9.9"));
    package["ovpnRoutingString"] = typed;
    package["ovpnRoutingType"] = type;
    emit root.settingsOk(QVariant::fromValue(makePackage(&root, package)));

    // A refused list keeps the stored routing whole and marks the field.
    QCOMPARE(AppSettings::routingString(), refused ? QStringLiteral("192.0.2.1") : typed);
    // A refused list also keeps the stored type 0, although the package carried 1.
    QCOMPARE(AppSettings::routingType(), refused ? 0 : type);
    QCOMPARE(root.calls, refused ? QStringList{"settingsRefused(routes)"} : QStringList());
    // The DNS field of the same package is stored even when its routing list is refused.
    QCOMPARE(AppSettings::dnsAddress(), QStringLiteral("9.9.9.9"));
}

// The language pushed is the stored lang when there is one, else the language start-up chose; a
// stored English wins over a Russian start.
void TestSettingsBridge::languageInUse_data()
{
    QTest::addColumn<QString>("started"); // the language start-up chose
    QTest::addColumn<QVariant>("stored"); // "lang"; invalid: absent
    QTest::addColumn<QString>("shown");   // what the language choice is given
    QTest::newRow("Russian from the system, none stored") << "ru" << QVariant() << "ru";
    QTest::newRow("English from the system, none stored") << "en" << QVariant() << "en";
    QTest::newRow("stored Russian") << "ru" << QVariant("ru") << "ru";
    QTest::newRow("stored English under a Russian system") << "en" << QVariant("en") << "en";
}

void TestSettingsBridge::languageInUse()
{
    QFETCH(QString, started);
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    if (stored.isValid())
        AppSettings::setLang(stored.toString());
    // Set before the AppSettings is built, since its start push reads it, and cleared again once
    // settled so later tests do not inherit it.
    AppSettings::setStartLanguage(started);
    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    AppSettings::setStartLanguage(QString());
    // value(0) gives an empty string when no sendLang push was recorded, so a missing push fails
    // the compare instead of reading past the list.
    QCOMPARE(root.calls.filter("sendLang(").value(0), QStringLiteral("sendLang(%1)").arg(shown));
    // OK without touching the choice keeps the interface's language.
    emit root.settingsOk(QVariant::fromValue(makePackage(&root, [&] {
        QVariantMap package = settingsPackage(QString());
        package["lang"] = shown;
        return package;
    }())));
    QCOMPARE(AppSettings::lang(), shown);
}

// The refused column holds the comma-joined field names expected in settingsRefused, empty when
// the package is accepted. Ports run from 1 to 65535. A host that is empty, holds a blank or
// starts with a dash is refused. Logins with a line break, a line separator or a zero-width space
// are refused. A password beyond ASCII is taken, one with a carriage return is not. The last row
// refuses three fields at once, named in the order host, port, login.
void TestSettingsBridge::proxySave_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("refused");
    QTest::newRow("address") << "127.0.0.1" << 3128 << "bob"
                             << "s3cr3t pass"
                             << "";
    QTest::newRow("host name") << "proxy.example.net" << 1080 << ""
                               << ""
                               << "";
    QTest::newRow("highest port") << "10.0.0.1" << 65535 << "a"
                                  << "top-s3cret"
                                  << "";
    QTest::newRow("port 0") << "127.0.0.1" << 0 << "bob"
                            << "pw"
                            << "proxyPort";
    // 65536 + 3128 is 68664, which a 16-bit port would turn into 3128; the row expects a refusal,
    // not a save under that port.
    QTest::newRow("port above 65535") << "127.0.0.1" << 65536 + 3128 << "bob"
                                      << "pw"
                                      << "proxyPort";
    QTest::newRow("negative port") << "127.0.0.1" << -1 << "bob"
                                   << "pw"
                                   << "proxyPort";
    QTest::newRow("empty host") << "" << 3128 << "bob"
                                << "pw"
                                << "proxyHost";
    QTest::newRow("host with blank") << "proxy example" << 3128 << "bob"
                                     << "pw"
                                     << "proxyHost";
    QTest::newRow("host as option") << "-x" << 3128 << "bob"
                                    << "pw"
                                    << "proxyHost";
    QTest::newRow("login with line break") << "127.0.0.1" << 3128 << "bob\nproxy = x"
                                           << "pw"
                                           << "proxyLogin";
    QTest::newRow("login with a line separator")
        << "127.0.0.1" << 3128 << QString::fromUtf8("bob\u2028proxy = x") << "pw"
        << "proxyLogin";
    QTest::newRow("login with a zero-width space")
        << "127.0.0.1" << 3128 << QString::fromUtf8("bo\u200bb") << "pw"
        << "proxyLogin";
    QTest::newRow("password of letters beyond ASCII")
        << "127.0.0.1" << 3128 << "bob" << QString::fromUtf8("p\u00e4ss \U0001F511") << "";
    QTest::newRow("password with control")
        << "127.0.0.1" << 3128 << "bob" << QString("p\rw") << "proxyPassword";
    QTest::newRow("several") << "a b" << 0 << "\t"
                             << "ok"
                             << "proxyHost,proxyPort,proxyLogin";
}

void TestSettingsBridge::proxySave()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, refused);

    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    root.calls.clear();
    emit root.proxySettingsOk(
        QVariant::fromValue(makePackage(&root, proxyPackage(true, host, port, login, password))));

    QSettings settings;
    if (refused.isEmpty()) {
        QCOMPARE(root.calls, QStringList());
        QCOMPARE(settings.value("proxyEnabled").toBool(), true);
        QCOMPARE(settings.value("proxyType").toString(), QStringLiteral("Socks5"));
        QCOMPARE(settings.value("proxyHost").toString(), host);
        QCOMPARE(settings.value("proxyPort").toInt(), port);
        QCOMPARE(settings.value("proxyLogin").toString(), login);
        // The password goes to the secret store only: it is not a key of the settings file and
        // does not appear anywhere in its text.
        QCOMPARE(storedSecret("proxyPassword"), password);
        QVERIFY(!settings.contains("proxyPassword"));
        if (!password.isEmpty())
            QVERIFY(!QString::fromUtf8(fileText()).contains(password));
    } else {
        // A refused package gives one call naming every refused field.
        QCOMPARE(root.calls, QStringList{QStringLiteral("settingsRefused(%1)").arg(refused)});
        // Nothing of a refused package is stored.
        QVERIFY(!settings.contains("proxyEnabled"));
        QVERIFY(!settings.contains("proxyHost"));
        QVERIFY(!settings.contains("proxyPort"));
        // init removed proxyPassword, so an empty answer means the refused package filed nothing.
        QCOMPARE(storedSecret("proxyPassword"), QString());
    }
}

// A first accepted HTTP save is followed by one with the switch off and fields that would
// otherwise be refused (empty host, port 0, login with a line break). No refusal comes, and only
// proxyEnabled changes.
void TestSettingsBridge::proxyOffKeepsEarlierValues()
{
    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    emit root.proxySettingsOk(QVariant::fromValue(
        makePackage(&root, proxyPackage(true, "127.0.0.1", 3128, "bob", "pw", "HTTP"))));
    // Switched off with other (even refused) values in the fields: only the switch is stored.
    root.calls.clear();
    emit root.proxySettingsOk(
        QVariant::fromValue(makePackage(&root, proxyPackage(false, "", 0, "x\n", "y"))));
    QCOMPARE(root.calls, QStringList());
    QSettings settings;
    QCOMPARE(settings.value("proxyEnabled").toBool(), false);
    QCOMPARE(settings.value("proxyHost").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.value("proxyPort").toInt(), 3128);
    QCOMPARE(storedSecret("proxyPassword"), QStringLiteral("pw"));

    // A second AppSettings on a new root reads the file and store again; its start push shows the
    // earlier host, port, login and password with the switch off.
    RecordingRoot next;
    AppSettings nextStore(&next, &system);
    QVERIFY(settled());
    QVERIFY(next.calls.contains("setProxySettings(0,HTTP,127.0.0.1,3128,bob,pw)"));
}

// The expected hash answers enabled only when the switch is on and a host is stored, and leaves
// out keys with nothing stored. With an empty host it gives enabled false and port 8080, without a
// host key. Values kept as text, "true" and "5", are converted.
void TestSettingsBridge::proxySettingsHash_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QVariantMap>("expected");
    QTest::newRow("nothing stored") << QVariantMap() << "" << QVariantMap{{"enabled", false}};
    QTest::newRow("enabled, full")
        << QVariantMap{{"proxyEnabled", true},
                       {"proxyType", "HTTP"},
                       {"proxyHost", "10.0.0.2"},
                       {"proxyPort", 8080},
                       {"proxyLogin", "al"}}
        << "pw" << QVariantMap{{"enabled", true}, {"type", "HTTP"}, {"host", "10.0.0.2"},
                               {"port", 8080},    {"login", "al"},  {"password", "pw"}};
    QTest::newRow("enabled, empty host")
        << QVariantMap{{"proxyEnabled", true}, {"proxyHost", ""}, {"proxyPort", 8080}} << ""
        << QVariantMap{{"enabled", false}, {"port", 8080}};
    QTest::newRow("stored as text")
        << QVariantMap{{"proxyEnabled", "true"}, {"proxyHost", "h"}, {"proxyPort", "5"}} << ""
        << QVariantMap{{"enabled", true}, {"host", "h"}, {"port", 5}};
}

void TestSettingsBridge::proxySettingsHash()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QString, password);
    QFETCH(QVariantMap, expected);
    {
        QSettings settings;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    if (!password.isEmpty())
        QVERIFY(SecretStore::store("proxyPassword", password));
    // No AppSettings is built here, so the password filed just above reaches proxySettings() only
    // through this fresh read.
    QVERIFY(readAgain());
    const QVariantMap hash = AppSettings::proxySettings();
    // Comparing the keys checks that absent fields stay absent. The values are compared as text,
    // so 8080 stored as a number matches either way.
    QCOMPARE(hash.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(hash.value(it.key()).toString(), it.value().toString());
    // proxyEnabled() follows the stored switch alone, so with an empty host it gives true while
    // the hash says false.
    QCOMPARE(AppSettings::proxyEnabled(), stored.value("proxyEnabled").toBool());
}

// Even with the switch off, the check validates the fields. Port 0 and the login with a line break
// are refused, an empty password is not, and the refusal comes before the false answer.
void TestSettingsBridge::proxyCheckRefusesBadFields()
{
    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    root.calls.clear();
    emit root.proxySettingsCheck(
        QVariant::fromValue(makePackage(&root, proxyPackage(false, "127.0.0.1", 0, "a\nb", ""))));
    QCOMPARE(root.calls,
             (QStringList{"settingsRefused(proxyPort,proxyLogin)", "answerCheckProxy(false)"}));
}

void TestSettingsBridge::proxyCheckRunsBesideTheEventLoop()
{
    // A proxy that accepts the connection and never answers: the check lasts until its limit.
    QTcpServer silent;
    // This server accepts connections and never writes, so a proxy check against it can only end
    // at its own time limit.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    // The accepted sockets are kept open in held until the end, so the connection stays up while
    // the check waits.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held << socket;
    });
    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    root.calls.clear();

    QObject *package =
        makePackage(&root, proxyPackage(true, "127.0.0.1", silent.serverPort(), "u", "p", "HTTP"));
    QElapsedTimer clock;
    clock.start();
    emit root.proxySettingsCheck(QVariant::fromValue(package));
    // Emitting returns within a second, so the check does not hold up the thread that sent the
    // request.
    QVERIFY(clock.elapsed() < 1000);
    // A second request while the first runs starts no second check.
    emit root.proxySettingsCheck(QVariant::fromValue(package));

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    // Ticks every 100 ms while the check waits. With a check of 8000 ms about 80 ticks are
    // possible, and the test demands more than 40, half of that, to show the event loop kept
    // running.
    ticker.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(root.calls.contains("answerCheckProxy(false)"), 40000);
    const qint64 took = clock.elapsed();
    // More than five seconds shows the check waited on the silent proxy instead of giving up at
    // once.
    QVERIFY2(took > 5000, qPrintable(QString::number(took)));
    // The event loop ran all along.
    QVERIFY(ticks > took / 100 / 2);
    // The extra half second leaves room for a late second answer. Exactly one answer and one
    // accepted connection show that the second request started no check.
    QTest::qWait(500);
    QCOMPARE(root.calls, QStringList{"answerCheckProxy(false)"});
    QCOMPARE(held.size(), 1);
    qDeleteAll(held);
}

void TestSettingsBridge::autostartSwitch()
{
    RecordingRoot root;
    SystemManager system;
    AppSettings store(&root, &system);
    QVERIFY(settled());
    // On: the autostart entry is written (its folder is made even without a desktop entry
    // to copy); off: the entry goes.
    const QString folder = QFileInfo(autostartEntry()).path();
    // The folder is removed so switching on has to create it.
    QDir(folder).removeRecursively();
    emit root.autostartChanged(true);
    QVERIFY(QFileInfo::exists(folder));
    // An empty entry is made by hand so that switching off has a file to delete.
    QDir().mkpath(folder);
    QFile entry(autostartEntry());
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.close();
    emit root.autostartChanged(false);
    QVERIFY(!system.isAutostartEnabled());
    QVERIFY(!QFileInfo::exists(autostartEntry()));

    // From a build tree (no installed entry here): the entry starts the running program, and
    // the switches stay as they are.
    root.calls.clear();
    // With no installed desktop entry, the written entry starts this test binary, quoted on its
    // Exec line, and no message or switch change goes to the root.
    emit root.autostartChanged(true);
    QVERIFY(system.isAutostartEnabled());
    QFile written(autostartEntry());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains(
        "\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n"));
    QCOMPARE(root.calls, QStringList());
    emit root.autostartChanged(false);
    QVERIFY(!system.isAutostartEnabled());

    // Where no entry can be written, the switches go back off and the user is told.
    QDir(folder).removeRecursively();
    // A plain file where the autostart folder should be keeps any entry from being written. The
    // root is then told of the error first and the switch is set back off second.
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    emit root.autostartChanged(true);
    QCOMPARE(root.calls, (QStringList{"showErrorMessage(autostart)", "setAutostartState(false)"}));
    QVERIFY(!system.isAutostartEnabled());
    // Deleting the blocking file lets later tests make the folder again; QVERIFY also confirms the
    // file was still there.
    QVERIFY(QFile::remove(folder));

    // The remember switch of the view goes straight into rememberCode, both on and off.
    emit root.rememberChanged(true);
    QCOMPARE(AppSettings::rememberCode(), true);
    emit root.rememberChanged(false);
    QCOMPARE(AppSettings::rememberCode(), false);
}

int main(int argc, char *argv[])
{
    // Runs before the application object exists. setClientNames runs after it and before any test,
    // and every QSettings() built here depends on the names the application carries at that point.
    TestSupport::requireLauncher();
    QCoreApplication app(argc, argv);
    TestSupport::setClientNames();
    TestSettingsBridge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsbridge.moc"
