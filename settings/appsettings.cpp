#include "settings/appsettings.h"

#include "base/inputcheck.h"
#include "base/signalwiring.h"
#include "settings/secretstore.h"
#include "settings/settingskeys.h"
#include "settings/systemaccess.h"

#include <QJSValue>
#include <QNetworkProxy>
#include <QThread>

#include <atomic>
#include <memory>

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSettings>

Q_LOGGING_CATEGORY(lcSettings, "tarnwick.settings")

namespace {

QVariant value(const QString &key, const QVariant &absent = QVariant())
{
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
    if (key != SettingsKey::code() && key != SettingsKey::pwd())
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
    QStringList entries;
    const QStringList pieces = routingString().split(QLatin1Char(','), Qt::SkipEmptyParts);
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
    return SecretStore::lookup(SettingsKey::code());
}

void AppSettings::setCode(const QString &code)
{
    SecretStore::store(SettingsKey::code(), code);
}

QString AppSettings::pptpPassword()
{
    return SecretStore::lookup(SettingsKey::pptpPassword());
}

void AppSettings::setPptpPassword(const QString &password)
{
    SecretStore::store(SettingsKey::pptpPassword(), password);
}

QString AppSettings::pwd()
{
    return SecretStore::lookup(SettingsKey::pwd());
}

void AppSettings::setPwd(const QString &password)
{
    SecretStore::store(SettingsKey::pwd(), password);
}

void AppSettings::removePwd()
{
    SecretStore::remove(SettingsKey::pwd());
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
    return checkedValue(SettingsKey::proxyCheckSite(), SettingsDefault::proxyCheckSite(),
                        [](const QString &url) {
                            return InputCheck::isWebUrl(url, QStringLiteral("http"));
                        });
}

QString AppSettings::obfuscationKey()
{
    return checkedValue(SettingsKey::obfuscationKey(), SettingsDefault::obfuscationKey(),
                        InputCheck::isObfuscationKey);
}

QString AppSettings::webSite()
{
    return checkedValue(SettingsKey::webSite(), SettingsDefault::webSite(),
                        [](const QString &url) {
                            return InputCheck::isWebUrl(url, QStringLiteral("https")) ||
                                   InputCheck::isWebUrl(url, QStringLiteral("http"));
                        });
}

bool AppSettings::moveKeptCredentials()
{
    bool complete = true;
    for (const QString &key : {SettingsKey::code(), SettingsKey::pptpPassword(), SettingsKey::proxyPassword(), SettingsKey::pwd()}) {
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
        emit setProtocolType(SettingsDefault::protocolType());
        protocolTypeChanged(SettingsDefault::protocolType());
    }
    if (hasDnsAddress())
        emit setDNS(dnsAddress());

    const QString option = gatewayOption();
    if (!option.isEmpty())
        emit sendGatewayOption(option);
    else
        setGatewayOption(SettingsDefault::gatewayOption());

    if (displayFavServers())
        emit sendDisplayFavServers();
    emit sendRoutingTypeAndString(routingType(), routingString());
    if (veilmorphEnabled())
        emit sendVeilmorph();
    pushProxySettings();
    emit sendLang(lang());
}

QStringList AppSettings::refusedProxyFields(const QString &host, int port, const QString &login,
                                            const QString &password)
{
    QStringList refused;
    if (!InputCheck::isHostName(host))
        refused << QStringLiteral("proxyHost");
    if (!InputCheck::isPort(port))
        refused << QStringLiteral("proxyPort");
    if (InputCheck::hasControl(login))
        refused << QStringLiteral("proxyLogin");
    if (InputCheck::hasControl(password))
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
        QSettings().remove(SettingsKey::dnsAddress());
    } else if (InputCheck::isIPv4Text(dns)) {
        QSettings().setValue(SettingsKey::dnsAddress(), dns);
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
    settings.setValue(SettingsKey::proxyEnabled(), enabled);
    if (!enabled)
        return;
    settings.setValue(SettingsKey::proxyType(), type);
    settings.setValue(SettingsKey::proxyHost(), host);
    settings.setValue(SettingsKey::proxyPort(), port);
    settings.setValue(SettingsKey::proxyLogin(), login);
    settings.sync();
    if (!SecretStore::store(SettingsKey::proxyPassword(), password))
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
                settings.value(SettingsKey::proxyEnabled(), false).toBool());
    if (settings.contains(SettingsKey::proxyPort()))
        hash.insert(QStringLiteral("port"), settings.value(SettingsKey::proxyPort()).toInt());
    const QString host = settings.value(SettingsKey::proxyHost()).toString();
    if (!host.isEmpty())
        hash.insert(QStringLiteral("host"), host);
    else
        hash.insert(QStringLiteral("enabled"), false);
    if (settings.contains(SettingsKey::proxyType()))
        hash.insert(QStringLiteral("type"), settings.value(SettingsKey::proxyType()).toString());
    if (settings.contains(SettingsKey::proxyLogin()))
        hash.insert(QStringLiteral("login"),
                    settings.value(SettingsKey::proxyLogin()).toString());
    bool found = false;
    const QString password = SecretStore::lookup(SettingsKey::proxyPassword(), &found);
    if (found && !password.isEmpty())
        hash.insert(QStringLiteral("password"), password);
    return hash;
}

void AppSettings::pushProxySettings()
{
    QSettings settings;
    QList<QString> list;
    list << (settings.value(SettingsKey::proxyEnabled(), false).toBool() ? QStringLiteral("1")
                                                                            : QStringLiteral("0"));
    list << settings.value(SettingsKey::proxyType(), SettingsDefault::proxyType()).toString();
    list << settings.value(SettingsKey::proxyHost(), QString()).toString();
    list << settings.value(SettingsKey::proxyPort(), SettingsDefault::proxyPort()).toString();
    list << settings.value(SettingsKey::proxyLogin(), QString()).toString();
    // The password is kept only together with a proxy host (saveProxySettings): with no host
    // stored there is nothing to look up, and the start does not wait for the secret store.
    list << (settings.contains(SettingsKey::proxyHost()) ? SecretStore::lookup(SettingsKey::proxyPassword())
                                                            : QString());
    emit sendProxySettings(QVariant::fromValue(list));
}
