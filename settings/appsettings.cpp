#include "settings/appsettings.h"

#include "settings/secretstore.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

Q_LOGGING_CATEGORY(lcSettings, "tarnwick.settings")

namespace {

const QString kCode = QStringLiteral("Code");
const QString kPptpPassword = QStringLiteral("pptpPassword");
const QString kProxyPassword = QStringLiteral("proxyPassword");
const QString kPwd = QStringLiteral("PWD");

QVariant value(const QString &key, const QVariant &absent = QVariant())
{
    return QSettings().value(key, absent);
}

void setValue(const QString &key, const QVariant &v)
{
    QSettings().setValue(key, v);
}

// A stored value that fails `valid` reads as the default.
QString checkedValue(const char *key, const char *defaultValue, bool (*valid)(const QString &))
{
    const QString name = QString::fromLatin1(key);
    const QString fallback = QString::fromLatin1(defaultValue);
    const QVariant stored = value(name);
    if (!stored.isValid())
        return fallback;
    const QString text = stored.toString();
    if (valid(text))
        return text;
    qCWarning(lcSettings, "setting %s has an unusable value; using the default", key);
    return fallback;
}

bool isWebUrl(const QString &text, const QString &scheme)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == scheme && url.userInfo().isEmpty() &&
           AppSettings::isHostName(url.host());
}

// Under "Code" and "PWD" older files hold the Base64 text of the value's bytes.
QString decodeOldCredential(const QString &key, const QVariant &stored)
{
    if (key != kCode && key != kPwd)
        return stored.toString();
    QByteArray bytes = QByteArray::fromBase64(stored.toByteArray());
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

} // namespace

AppSettings::AppSettings(QObject *parent) : QObject(parent)
{
    moveKeptCredentials();
    if (protocolType().isEmpty())
        protocolTypeChanged(QStringLiteral("auto"));
    if (gatewayOption().isEmpty())
        setGatewayOption(QStringLiteral("none"));
}

QString AppSettings::lang()
{
    return value(QStringLiteral("lang")).toString();
}

void AppSettings::setLang(const QString &lang)
{
    setValue(QStringLiteral("lang"), lang);
}

QString AppSettings::protocolType()
{
    return value(QStringLiteral("protocolType")).toString();
}

void AppSettings::protocolTypeChanged(QString type)
{
    setValue(QStringLiteral("protocolType"), type);
}

QString AppSettings::autoModeProtocol()
{
    const QVariant last = value(QStringLiteral("lastUsedProtocol"));
    if (!last.isValid())
        return QString();
    return last.toString() == QLatin1String("udp") ? QStringLiteral("tcp") : QStringLiteral("udp");
}

void AppSettings::setLastUsedProtocol(const QString &protocol)
{
    setValue(QStringLiteral("lastUsedProtocol"), protocol);
}

QString AppSettings::gatewayOption()
{
    return value(QStringLiteral("gatewayOption")).toString();
}

void AppSettings::setGatewayOption(const QString &option)
{
    setValue(QStringLiteral("gatewayOption"), option);
}

QString AppSettings::dnsAddress()
{
    return value(QStringLiteral("DNS address")).toString();
}

bool AppSettings::hasDnsAddress()
{
    return QSettings().contains(QStringLiteral("DNS address"));
}

int AppSettings::routingType()
{
    return value(QStringLiteral("routingType"), 0).toInt();
}

void AppSettings::setRoutingType(int type)
{
    setValue(QStringLiteral("routingType"), type);
}

QString AppSettings::routingString()
{
    return value(QStringLiteral("routingString")).toString();
}

QStringList AppSettings::routingList()
{
    QStringList entries;
    const QStringList pieces = routingString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        entries << piece.simplified();
    return entries;
}

void AppSettings::setRoutingString(const QString &routing)
{
    setValue(QStringLiteral("routingString"), routing);
}

bool AppSettings::displayFavServers()
{
    return value(QStringLiteral("displayFavServers"), false).toBool();
}

void AppSettings::setDisplayFavServers(bool display)
{
    setValue(QStringLiteral("displayFavServers"), display);
}

QVariantList AppSettings::favServers()
{
    return value(QStringLiteral("favServers")).toList();
}

void AppSettings::setFavServers(const QVariantList &servers)
{
    setValue(QStringLiteral("favServers"), servers);
}

bool AppSettings::veilmorphEnabled()
{
    return value(QStringLiteral("veilmorphEnabled"), false).toBool();
}

void AppSettings::setVeilmorphEnabled(bool enabled)
{
    setValue(QStringLiteral("veilmorphEnabled"), enabled);
}

bool AppSettings::rememberCode()
{
    return value(QStringLiteral("rememberCode"), false).toBool();
}

void AppSettings::rememberChanged(bool status)
{
    setValue(QStringLiteral("rememberCode"), status);
}

bool AppSettings::proxyEnabled()
{
    return value(QStringLiteral("proxyEnabled"), false).toBool();
}

QString AppSettings::code()
{
    return SecretStore::lookup(kCode);
}

void AppSettings::setCode(const QString &code)
{
    SecretStore::store(kCode, code);
}

QString AppSettings::pptpPassword()
{
    return SecretStore::lookup(kPptpPassword);
}

void AppSettings::setPptpPassword(const QString &password)
{
    SecretStore::store(kPptpPassword, password);
}

QString AppSettings::pwd()
{
    return SecretStore::lookup(kPwd);
}

void AppSettings::setPwd(const QString &password)
{
    SecretStore::store(kPwd, password);
}

void AppSettings::removePwd()
{
    SecretStore::remove(kPwd);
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
    return checkedValue("webApiHost", "api.tarnwick-vpn.com",
                        [](const QString &host) { return isHostName(host); });
}

QString AppSettings::gatewayHost()
{
    return checkedValue("gatewayHost", "10.8.0.1",
                        [](const QString &host) { return isHostName(host); });
}

QString AppSettings::proxyCheckSite()
{
    return checkedValue("proxyCheckSite", "http://www.tarnwick-vpn.com/",
                        [](const QString &url) { return isWebUrl(url, QStringLiteral("http")); });
}

QString AppSettings::obfuscationKey()
{
    return checkedValue("obfuscationKey",
                        "kQOdCSlCZezbPdF65xeMLI40WvEZC5UxgjuVUg09yPtyPFFyHMG2pS5ApUfzIiCxKU9s69c9"
                        "EYVj6Ytxn4maPVbm0656sJ4eDSIikP6xCkMwkEeco7EKEOmeLw3PKcGQ",
                        [](const QString &key) {
                            static const QRegularExpression form(
                                QStringLiteral("^[A-Za-z0-9]{128}$"));
                            return form.match(key).hasMatch();
                        });
}

QString AppSettings::webSite()
{
    return checkedValue("webSite", "https://www.tarnwick-vpn.com", [](const QString &url) {
        return isWebUrl(url, QStringLiteral("https")) || isWebUrl(url, QStringLiteral("http"));
    });
}

bool AppSettings::moveKeptCredentials()
{
    bool complete = true;
    for (const QString &key : {kCode, kPptpPassword, kProxyPassword, kPwd}) {
        QVariant stored;
        {
            QSettings settings;
            if (!settings.contains(key))
                continue;
            stored = settings.value(key);
        }
        if (!SecretStore::store(key, decodeOldCredential(key, stored))) {
            // The store is not there: leave every key where it is for a later start.
            qCWarning(lcSettings, "kept credentials stay in the settings file until the secret "
                                  "store can be reached");
            return false;
        }
        QSettings settings;
        settings.remove(key);
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            qCWarning(lcSettings, "could not remove a moved credential from the settings file");
            complete = false;
        }
    }
    return complete;
}

bool AppSettings::isHostName(const QString &host, bool allowIPv6)
{
    static const QRegularExpression ipv4(
        QStringLiteral("^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
                       "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    if (host.contains(QLatin1Char(':'))) {
        QHostAddress address;
        return allowIPv6 && !host.contains(QLatin1Char('%')) && address.setAddress(host) &&
               address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    if (numeric.match(host).hasMatch())
        return ipv4.match(host).hasMatch();
    return name.match(host).hasMatch();
}
