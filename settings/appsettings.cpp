/*
 * Reads and writes the client's settings through the default QSettings, and keeps credentials in a
 * separate store reached through KeptCredentials. Construction loads that store, moves any
 * credentials still in the settings file into it, rewrites old DNS forms, and writes defaults for
 * the protocol type and gateway option when they are empty. Getters for hosts, URLs and the key
 * check the stored text and fall back to built-in defaults; other getters return the stored value
 * or a plain default. unusableSettings reports stored DNS and routing values that no session can
 * use.
 */
#include "settings/appsettings.h"

#include "base/inputcheck.h"
#include "settings/keptcredentials.h"
#include "settings/settingskeys.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSettings>

Q_LOGGING_CATEGORY(lcSettings, "tarnwick.settings")

namespace {

QVariant value(const QString &key, const QVariant &absent = QVariant())
{
    // Each call opens a fresh default QSettings, so nothing is cached here.
    return QSettings().value(key, absent);
}

void setValue(const QString &key, const QVariant &v)
{
    QSettings().setValue(key, v);
}

// A stored value that fails `valid` reads as the default.
QString checkedValue(const QString &key, const QString &fallback, bool (*valid)(const QString &))
{
    const QVariant stored = value(key);
    // An absent key gives the default silently; only a present but unusable value is logged.
    if (!stored.isValid())
        return fallback;
    const QString text = stored.toString();
    if (valid(text))
        return text;
    qCWarning(lcSettings, "setting %s has an unusable value; using the default", qPrintable(key));
    return fallback;
}

// Under "Code" and "PWD" older files hold the Base64 text of the value's bytes.
QString decodeOldCredential(const QString &key, const QVariant &stored)
{
    // Every other key is moved as its plain text.
    if (key != SettingsKey::code() && key != SettingsKey::pwd())
        return stored.toString();
    // The bytes are Base64-decoded and cut at the first NUL, so anything after the text is
    // dropped.
    QByteArray bytes = QByteArray::fromBase64(stored.toByteArray());
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

} // namespace

AppSettings::AppSettings(QObject *parent) : QObject(parent)
{
    // The store is loaded before the move, which writes into it, and before any credential getter
    // runs.
    KeptCredentials::instance()->load();
    moveKeptCredentials();
    normaliseStoredValues();
    // protocolTypeChanged serves as the setter here; an empty stored value counts as unset.
    if (protocolType().isEmpty())
        protocolTypeChanged(SettingsDefault::protocolType());
    if (gatewayOption().isEmpty())
        setGatewayOption(SettingsDefault::gatewayOption());
}

QString AppSettings::lang()
{
    return value(SettingsKey::lang()).toString();
}

void AppSettings::setLang(const QString &lang)
{
    setValue(SettingsKey::lang(), lang);
}

namespace {
QString &startLanguage()
{
    // A function-local static: one value for the process, shared by every AppSettings.
    static QString language;
    return language;
}
} // namespace

void AppSettings::setStartLanguage(const QString &language)
{
    startLanguage() = language;
}

QString AppSettings::interfaceLanguage()
{
    // A stored language, even an empty one, wins over the start language; only an absent key falls
    // back to it.
    return QSettings().contains(SettingsKey::lang()) ? lang() : startLanguage();
}

QString AppSettings::protocolType()
{
    return value(SettingsKey::protocolType()).toString();
}

void AppSettings::protocolTypeChanged(QString type)
{
    setValue(SettingsKey::protocolType(), type);
}

QString AppSettings::autoModeProtocol()
{
    const QVariant last = value(SettingsKey::lastUsedProtocol());
    if (!last.isValid())
        return QString();
    // "udp" as the last protocol gives "tcp", any other stored text gives "udp", and no record
    // gives empty text.
    return last.toString() == QLatin1String("udp") ? QStringLiteral("tcp") : QStringLiteral("udp");
}

void AppSettings::setLastUsedProtocol(const QString &protocol)
{
    setValue(SettingsKey::lastUsedProtocol(), protocol);
}

QString AppSettings::gatewayOption()
{
    return value(SettingsKey::gatewayOption()).toString();
}

void AppSettings::setGatewayOption(const QString &option)
{
    setValue(SettingsKey::gatewayOption(), option);
}

QString AppSettings::dnsAddress()
{
    return value(SettingsKey::dnsAddress()).toString();
}

bool AppSettings::hasDnsAddress()
{
    return QSettings().contains(SettingsKey::dnsAddress());
}

QString AppSettings::tunnelDnsServer()
{
    const QString dns = dnsAddress();
    // A stored DNS that fails the check gives empty text, so the tunnel gets no DNS server from
    // it.
    return InputCheck::isDnsSetting(dns) ? dns : QString();
}

void AppSettings::normaliseStoredValues()
{
    // Older versions stored any text QHostAddress read, such as "8.8" for 8.0.0.8: the address
    // it stands for is written in its place.
    if (!hasDnsAddress())
        return;
    const QString dns = dnsAddress();
    const QString canonical = InputCheck::normalisedIPv4(dns);
    // Empty text means the value is no IPv4 form the check accepts, and it is left as stored.
    if (!canonical.isEmpty() && canonical != dns) {
        qCInfo(lcSettings, "\"DNS address\" %s is written as %s", qPrintable(dns),
               qPrintable(canonical));
        setValue(SettingsKey::dnsAddress(), canonical);
    }
}

QVariantList AppSettings::unusableSettings(bool withRouting)
{
    QVariantList found;
    const auto add = [&found](const char *setting, const QString &value) {
        qCWarning(lcSettings, "the %s setting %s is left out of the session: no session can use it",
                  setting, qPrintable(value));
        found << QVariantMap{{QStringLiteral("setting"), QString::fromLatin1(setting)},
                             {QStringLiteral("value"), value}};
    };
    const QString dns = dnsAddress();
    // A DNS setting that is present but empty is not reported.
    if (hasDnsAddress() && !dns.isEmpty() && !InputCheck::isDnsSetting(dns))
        add("dns", dns);
    if (withRouting) {
        // Routing entries are checked only when the caller asks for them.
        const QStringList entries = unusableRoutingEntries(routingList(), routingType());
        if (!entries.isEmpty())
            add("routing", entries.join(QStringLiteral(", ")));
    }
    return found;
}

QStringList AppSettings::unusableRoutingEntries(const QStringList &entries, int routingType)
{
    using InputCheck::RoutingEntry;
    QStringList unusable;
    for (const QString &entry : entries) {
        // A piece of only spaces becomes empty text in routingListOf, and is skipped rather than
        // reported.
        if (entry.isEmpty())
            continue;
        const RoutingEntry kind = InputCheck::routingEntry(entry);
        const bool ipv6 = kind == RoutingEntry::IPv6Host || kind == RoutingEntry::IPv6Subnet;
        // IPv6 entries count as usable only with routing type 1; with any other type they are
        // reported, together with entries of no usable kind.
        if (kind == RoutingEntry::Unusable || (ipv6 && routingType != 1))
            unusable << entry;
    }
    return unusable;
}

int AppSettings::routingType()
{
    return value(SettingsKey::routingType(), SettingsDefault::routingType()).toInt();
}

void AppSettings::setRoutingType(int type)
{
    setValue(SettingsKey::routingType(), type);
}

QString AppSettings::routingString()
{
    return value(SettingsKey::routingString()).toString();
}

QStringList AppSettings::routingList()
{
    return routingListOf(routingString());
}

QStringList AppSettings::routingListOf(const QString &routing)
{
    QStringList entries;
    // " a, ,b" splits into " a", " " and "b", which simplify to "a", "" and "b".
    const QStringList pieces = routing.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        entries << piece.simplified();
    return entries;
}

void AppSettings::setRoutingString(const QString &routing)
{
    setValue(SettingsKey::routingString(), routing);
}

bool AppSettings::displayFavServers()
{
    return value(SettingsKey::displayFavServers(), false).toBool();
}

void AppSettings::setDisplayFavServers(bool display)
{
    setValue(SettingsKey::displayFavServers(), display);
}

QVariantList AppSettings::favServers()
{
    const QVariant stored = value(SettingsKey::favServers());
    // QSettings writes a list of one text as that text alone.
    if (stored.type() == QVariant::String) {
        const QString text = stored.toString();
        return text.isEmpty() ? QVariantList() : QVariantList{text};
    }
    return stored.toList();
}

void AppSettings::setFavServers(const QVariantList &servers)
{
    setValue(SettingsKey::favServers(), servers);
}

bool AppSettings::veilmorphEnabled()
{
    return value(SettingsKey::veilmorphEnabled(), false).toBool();
}

void AppSettings::setVeilmorphEnabled(bool enabled)
{
    setValue(SettingsKey::veilmorphEnabled(), enabled);
}

bool AppSettings::rememberCode()
{
    return value(SettingsKey::rememberCode(), false).toBool();
}

void AppSettings::rememberChanged(bool status)
{
    setValue(SettingsKey::rememberCode(), status);
}

bool AppSettings::proxyEnabled()
{
    return value(SettingsKey::proxyEnabled(), false).toBool();
}

QString AppSettings::code()
{
    return KeptCredentials::instance()->value(SettingsKey::code());
}

void AppSettings::setCode(const QString &code)
{
    KeptCredentials::instance()->set(SettingsKey::code(), code);
}

QString AppSettings::pptpPassword()
{
    return KeptCredentials::instance()->value(SettingsKey::pptpPassword());
}

void AppSettings::setPptpPassword(const QString &password)
{
    KeptCredentials::instance()->set(SettingsKey::pptpPassword(), password);
}

QString AppSettings::pwd()
{
    return KeptCredentials::instance()->value(SettingsKey::pwd());
}

void AppSettings::setPwd(const QString &password)
{
    KeptCredentials::instance()->set(SettingsKey::pwd(), password);
}

void AppSettings::removePwd()
{
    KeptCredentials::instance()->remove(SettingsKey::pwd());
}

QString AppSettings::generatePassword()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString password;
    for (int i = 0; i < 12; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]);
    return password;
}

QString AppSettings::webApiHost()
{
    return checkedValue(SettingsKey::webApiHost(), SettingsDefault::webApiHost(),
                        [](const QString &host) { return InputCheck::isHostName(host); });
}

QString AppSettings::storedWebApiHost()
{
    // Reads the named organisation's and application's user-scope native store directly, without
    // the check, and gives the default when the key is absent.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, SettingsKey::organisation(),
                       SettingsKey::application());
    return settings.value(SettingsKey::webApiHost(), SettingsDefault::webApiHost()).toString();
}

QString AppSettings::gatewayHost()
{
    return checkedValue(SettingsKey::gatewayHost(), SettingsDefault::gatewayHost(),
                        [](const QString &host) { return InputCheck::isHostName(host); });
}

QString AppSettings::proxyCheckSite()
{
    return checkedValue(
        SettingsKey::proxyCheckSite(), SettingsDefault::proxyCheckSite(),
        [](const QString &url) { return InputCheck::isWebUrl(url, QStringLiteral("http")); });
}

QString AppSettings::obfuscationKey()
{
    return checkedValue(SettingsKey::obfuscationKey(), SettingsDefault::obfuscationKey(),
                        InputCheck::isObfuscationKey);
}

QString AppSettings::webSite()
{
    // Either scheme is accepted here, while the proxy check site accepts only http.
    return checkedValue(SettingsKey::webSite(), SettingsDefault::webSite(), [](const QString &url) {
        return InputCheck::isWebUrl(url, QStringLiteral("https")) ||
               InputCheck::isWebUrl(url, QStringLiteral("http"));
    });
}

void AppSettings::moveKeptCredentials()
{
    for (const QString &key : {SettingsKey::code(), SettingsKey::pptpPassword(),
                               SettingsKey::proxyPassword(), SettingsKey::pwd()}) {
        QVariant stored;
        {
            QSettings settings;
            // continue leaves the block, so this QSettings is destroyed before the next key is
            // read.
            if (!settings.contains(key))
                continue;
            stored = settings.value(key);
        }
        // In use from now on; the key leaves the file only once the store has confirmed its
        // write. With no store reachable the file keeps it for a later start.
        KeptCredentials::instance()->set(
            key, decodeOldCredential(key, stored), [key](bool written) {
                // A key left in the file is moved again on a later start, since every construction
                // runs this move.
                if (!written) {
                    qCInfo(lcSettings, "a kept credential stays in the settings file until the "
                                       "secret store can be reached");
                    return;
                }
                QSettings settings;
                settings.remove(key);
                // sync() writes the removal now, so status() tells whether the file could be
                // updated.
                settings.sync();
                if (settings.status() != QSettings::NoError)
                    qCWarning(lcSettings,
                              "could not remove a moved credential from the settings file");
            });
    }
}

QVariantMap AppSettings::proxySettings()
{
    QSettings settings;
    QVariantMap hash;
    hash.insert(QStringLiteral("enabled"),
                settings.value(SettingsKey::proxyEnabled(), false).toBool());
    // Port, type and login appear in the map only when stored, so a reader must treat a missing
    // key as unset.
    if (settings.contains(SettingsKey::proxyPort()))
        hash.insert(QStringLiteral("port"), settings.value(SettingsKey::proxyPort()).toInt());
    const QString host = settings.value(SettingsKey::proxyHost()).toString();
    // A proxy without a host is reported as disabled, whatever the stored flag says.
    if (!host.isEmpty())
        hash.insert(QStringLiteral("host"), host);
    else
        hash.insert(QStringLiteral("enabled"), false);
    if (settings.contains(SettingsKey::proxyType()))
        hash.insert(QStringLiteral("type"), settings.value(SettingsKey::proxyType()).toString());
    if (settings.contains(SettingsKey::proxyLogin()))
        hash.insert(QStringLiteral("login"), settings.value(SettingsKey::proxyLogin()).toString());
    // The password comes from the kept store, not from the settings file, and is left out when
    // empty.
    const QString password = KeptCredentials::instance()->value(SettingsKey::proxyPassword());
    if (!password.isEmpty())
        hash.insert(QStringLiteral("password"), password);
    return hash;
}
