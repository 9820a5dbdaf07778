#include "settings/appsettings.h"

#include "base/rundirectory.h"
#include "settings/secretstore.h"

#include "base/signalwiring.h"
#include "settings/systemaccess.h"

#include <QJSValue>
#include <QNetworkProxy>
#include <QThread>

#include <atomic>
#include <memory>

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
    const QVariant stored = value(QStringLiteral("favServers"));
    // QSettings writes a list of one text as that text alone.
    if (stored.type() == QVariant::String) {
        const QString text = stored.toString();
        return text.isEmpty() ? QVariantList() : QVariantList{text};
    }
    return stored.toList();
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
                                QStringLiteral("^[A-Za-z0-9]{128}\\z"));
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
            // The store is not there (its failure is logged once): leave every key where it is
            // for a later start.
            qCInfo(lcSettings, "kept credentials stay in the settings file until the secret "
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
    if (host.contains(QLatin1Char(':'))) {
        QHostAddress address;
        return allowIPv6 && !host.contains(QLatin1Char('%')) && address.setAddress(host) &&
               address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    return RunDirectory::isPlainHost(host);
}

// ---- The bridge to the views ----

namespace {

// The QML item inside a package variant; null (with a warning) when the variant holds none.
QObject *packageItem(const QVariant &package, const char *what)
{
    QObject *item = package.value<QObject *>();
    if (!item)
        qCWarning(lcSettings, "%s: the views sent no package item", what);
    return item;
}

// A property of a package item; JavaScript values are turned into plain variants.
QVariant packageValue(const QObject *item, const char *name)
{
    QVariant value = item->property(name);
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    return value;
}

bool holdsControlCharacter(const QString &text)
{
    for (const QChar ch : text) {
        if (ch.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

AppSettings::AppSettings(QObject *rootObject, SystemAccess *manager, QObject *parent)
    : QObject(parent), root(rootObject), systemManager(manager)
{
    qRegisterMetaType<QList<QString>>("QList<QString>");
    moveKeptCredentials();
    connectToViews();
    pushStoredValues();
}

void AppSettings::connectToViews()
{
    const QVector<SignalWiring::Row> rows = {
        {root, "settingsOk(QVariant)", this, "saveSettings(QVariant)"},
        {this, "setDNS(QVariant)", root, "setDNS(QVariant)"},
        {this, "setProtocolType(QVariant)", root, "setProtocolType(QVariant)"},
        {root, "autostartChanged(bool)", this, "autostartChanged(bool)"},
        {root, "rememberChanged(bool)", this, "rememberChanged(bool)"},
        {this, "setRemember()", root, "setRemember()"},
        {this, "setAutostart()", root, "setAutostart()"},
        {this, "sendRememberedCode(QVariant)", root, "setCode(QVariant)"},
        {this, "sendGatewayOption(QVariant)", root, "setGatewayOption(QVariant)"},
        {this, "sendDisplayFavServers()", root, "setDisplayFavServers()"},
        {this, "sendRoutingTypeAndString(QVariant,QVariant)", root,
         "setRoutingTypeAndString(QVariant,QVariant)"},
        {this, "sendVeilmorph()", root, "setVeilmorph()"},
        {root, "proxySettingsCheck(QVariant)", this, "checkProxySettings(QVariant)"},
        {root, "proxySettingsOk(QVariant)", this, "saveProxySettings(QVariant)"},
        {this, "sendProxySettings(QVariant)", root, "setProxySettings(QVariant)"},
        {this, "sendCheckProxyAnswer(QVariant)", root, "answerCheckProxy(QVariant)"},
        {this, "sendLang(QVariant)", root, "sendLang(QVariant)"},
        // Values refused at OK or at a proxy check are shown in the settings window.
        {this, "sendRefusedSettings(QVariant)", root, "settingsRefused(QVariant)"},
    };
    SignalWiring::connectAll(rows);
}

void AppSettings::pushStoredValues()
{
    // A remembered code is submitted at once; with no kept code there is nothing to submit.
    if (rememberCode()) {
        const QString kept = code();
        if (!kept.isEmpty())
            emit sendRememberedCode(kept);
        else
            qCInfo(lcSettings, "Remember is on but no code is kept: nothing to submit");
    }
    if (systemManager && systemManager->isAutostartEnabled())
        emit setAutostart();

    const QString protocol = protocolType();
    if (!protocol.isEmpty()) {
        emit setProtocolType(protocol);
    } else {
        emit setProtocolType(QStringLiteral("auto"));
        protocolTypeChanged(QStringLiteral("auto"));
    }
    if (hasDnsAddress())
        emit setDNS(dnsAddress());

    const QString option = gatewayOption();
    if (!option.isEmpty())
        emit sendGatewayOption(option);
    else
        setGatewayOption(QStringLiteral("none"));

    if (displayFavServers())
        emit sendDisplayFavServers();
    emit sendRoutingTypeAndString(routingType(), routingString());
    if (veilmorphEnabled())
        emit sendVeilmorph();
    pushProxySettings();
    emit sendLang(lang());
}

bool AppSettings::isDnsAddress(const QString &text)
{
    QHostAddress address;
    // QHostAddress also reads short forms ("8.8") and leading zeros; only its own text counts.
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol &&
           address.toString() == text;
}

QStringList AppSettings::refusedProxyFields(const QString &host, int port, const QString &login,
                                            const QString &password)
{
    QStringList refused;
    if (!isHostName(host))
        refused << QStringLiteral("proxyHost");
    if (port < 1 || port > 65535)
        refused << QStringLiteral("proxyPort");
    if (holdsControlCharacter(login))
        refused << QStringLiteral("proxyLogin");
    if (holdsControlCharacter(password))
        refused << QStringLiteral("proxyPassword");
    return refused;
}

void AppSettings::saveSettings(QVariant package)
{
    const QObject *item = packageItem(package, "saveSettings");
    if (!item)
        return;
    const QString dns = packageValue(item, "dns").toString();
    const QString option = packageValue(item, "gtOption").toString();
    const QVariantList favourites = packageValue(item, "favServers").toList();
    const bool favouritesOnly = packageValue(item, "favServersUse").toBool();
    const int routing = packageValue(item, "ovpnRoutingType").toInt();
    const QString routes = packageValue(item, "ovpnRoutingString").toString();
    const bool veilmorph = packageValue(item, "veilmorph").toBool();
    const QString protocol = packageValue(item, "protocol").toString();
    const QString language = packageValue(item, "lang").toString();

    // Server ids are whole numbers; the views hand them over as JavaScript numbers.
    QVariantList ids;
    for (const QVariant &id : favourites)
        ids << id.toInt();
    setFavServers(ids);

    if (dns.isEmpty()) {
        QSettings().remove(QStringLiteral("DNS address"));
    } else if (isDnsAddress(dns)) {
        QSettings().setValue(QStringLiteral("DNS address"), dns);
    } else {
        qCInfo(lcSettings, "DNS address refused: not the dotted text of an IPv4 address");
        emit sendRefusedSettings(QStringList{QStringLiteral("dns")});
    }
    setGatewayOption(option);
    setDisplayFavServers(favouritesOnly);
    setRoutingType(routing);
    setRoutingString(routes);
    setVeilmorphEnabled(veilmorph);
    protocolTypeChanged(protocol);
    setLang(language);
}

void AppSettings::autostartChanged(bool status)
{
    if (!systemManager)
        return;
    if (status)
        systemManager->enableAutostart();
    else
        systemManager->disableAutostart();
}

void AppSettings::saveProxySettings(QVariant package)
{
    const QObject *item = packageItem(package, "saveProxySettings");
    if (!item)
        return;
    const bool enabled = packageValue(item, "enabled").toBool();
    const QString type = packageValue(item, "type").toString();
    const QString host = packageValue(item, "ip").toString();
    const int port = packageValue(item, "port").toInt();
    const QString login = packageValue(item, "login").toString();
    const QString password = packageValue(item, "password").toString();

    if (enabled) {
        // A refused value keeps the earlier proxy settings whole, the switch included.
        const QStringList refused = refusedProxyFields(host, port, login, password);
        if (!refused.isEmpty()) {
            qCInfo(lcSettings, "proxy settings refused: %s", qPrintable(refused.join(u',')));
            emit sendRefusedSettings(refused);
            return;
        }
    }
    QSettings settings;
    settings.setValue(QStringLiteral("proxyEnabled"), enabled);
    if (!enabled)
        return;
    settings.setValue(QStringLiteral("proxyType"), type);
    settings.setValue(QStringLiteral("proxyHost"), host);
    settings.setValue(QStringLiteral("proxyPort"), port);
    settings.setValue(QStringLiteral("proxyLogin"), login);
    settings.sync();
    if (!SecretStore::store(kProxyPassword, password))
        qCWarning(lcSettings, "the proxy password could not be kept in the secret store");
}

void AppSettings::checkProxySettings(QVariant package)
{
    const QObject *item = packageItem(package, "checkProxySettings");
    if (!item)
        return;
    if (proxyCheckRunning) {
        qCInfo(lcSettings, "a proxy check is already running");
        return;
    }
    const QString type = packageValue(item, "type").toString();
    const QString host = packageValue(item, "ip").toString();
    const int port = packageValue(item, "port").toInt();
    const QString login = packageValue(item, "login").toString();
    const QString password = packageValue(item, "password").toString();

    const QStringList refused = refusedProxyFields(host, port, login, password);
    if (!refused.isEmpty()) {
        emit sendRefusedSettings(refused);
        emit sendCheckProxyAnswer(false);
        return;
    }
    const QNetworkProxy::ProxyType kind =
        type.compare(QLatin1String("socks5"), Qt::CaseInsensitive) == 0 ? QNetworkProxy::Socks5Proxy
                                                                        : QNetworkProxy::HttpProxy;
    const QNetworkProxy proxy(kind, host, quint16(port), login, password);

    // The check waits for curl for up to its time limit: it runs on a thread of its own so
    // that the views stay responsive, and one check at a time.
    if (!systemManager) {
        emit sendCheckProxyAnswer(false);
        return;
    }
    proxyCheckRunning = true;
    auto answer = std::make_shared<std::atomic_bool>(false);
    const SystemAccess *system = systemManager;
    QThread *thread =
        QThread::create([system, proxy, answer] { *answer = system->proxyAnswers(proxy); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, answer] {
        proxyCheckRunning = false;
        emit sendCheckProxyAnswer(bool(*answer));
    });
    thread->start();
}

QVariantMap AppSettings::proxySettings()
{
    QSettings settings;
    QVariantMap hash;
    hash.insert(QStringLiteral("enabled"),
                settings.value(QStringLiteral("proxyEnabled"), false).toBool());
    if (settings.contains(QStringLiteral("proxyPort")))
        hash.insert(QStringLiteral("port"), settings.value(QStringLiteral("proxyPort")).toInt());
    const QString host = settings.value(QStringLiteral("proxyHost")).toString();
    if (!host.isEmpty())
        hash.insert(QStringLiteral("host"), host);
    else
        hash.insert(QStringLiteral("enabled"), false);
    if (settings.contains(QStringLiteral("proxyType")))
        hash.insert(QStringLiteral("type"), settings.value(QStringLiteral("proxyType")).toString());
    if (settings.contains(QStringLiteral("proxyLogin")))
        hash.insert(QStringLiteral("login"),
                    settings.value(QStringLiteral("proxyLogin")).toString());
    bool found = false;
    const QString password = SecretStore::lookup(kProxyPassword, &found);
    if (found && !password.isEmpty())
        hash.insert(QStringLiteral("password"), password);
    return hash;
}

void AppSettings::pushProxySettings()
{
    QSettings settings;
    QList<QString> list;
    list << (settings.value(QStringLiteral("proxyEnabled"), false).toBool() ? QStringLiteral("1")
                                                                            : QStringLiteral("0"));
    list << settings.value(QStringLiteral("proxyType"), QStringLiteral("HTTP")).toString();
    list << settings.value(QStringLiteral("proxyHost"), QString()).toString();
    list << settings.value(QStringLiteral("proxyPort"), QStringLiteral("1080")).toString();
    list << settings.value(QStringLiteral("proxyLogin"), QString()).toString();
    // The password is kept only together with a proxy host (saveProxySettings): with no host
    // stored there is nothing to look up, and the start does not wait for the secret store.
    list << (settings.contains(QStringLiteral("proxyHost")) ? SecretStore::lookup(kProxyPassword)
                                                            : QString());
    emit sendProxySettings(QVariant::fromValue(list));
}
