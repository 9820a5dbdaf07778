// The settings store's bridge to the views: its connections to the root view object, the
// pushes of the stored values, and the packages the settings window sends.
#include "settings/appsettings.h"

#include "base/inputcheck.h"
#include "base/signalwiring.h"
#include "settings/keptcredentials.h"
#include "settings/proxycheck.h"
#include "settings/settingskeys.h"
#include "settings/systemaccess.h"

#include <QJSValue>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QSettings>

Q_DECLARE_LOGGING_CATEGORY(lcSettings)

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
    KeptCredentials *credentials = KeptCredentials::instance();
    credentials->load();
    moveKeptCredentials();
    normaliseStoredValues();
    connectToViews();
    // The pushes hold the kept code and the proxy password: they go out, in their order, once
    // the secret store has answered (or its wait has run out).
    credentials->whenSettled(this, [this] { pushStoredValues(); });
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
        // The autostart switches follow the entry on disk; a failure is told.
        {this, "sendAutostartState(QVariant)", root, "setAutostartState(QVariant)"},
        {this, "sendError(QVariant)", root, "showErrorMessage(QVariant)"},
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
    // The language choice shows the language the interface is in.
    emit sendLang(interfaceLanguage());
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

    // Values a session could not use are refused, marked in the window and not stored: the
    // stored ones stay.
    QStringList refused;
    if (dns.isEmpty()) {
        QSettings().remove(SettingsKey::dnsAddress());
    } else if (InputCheck::isDnsSetting(dns)) {
        QSettings().setValue(SettingsKey::dnsAddress(), dns);
    } else {
        qCInfo(lcSettings, "DNS address refused: not a unicast or loop-back IPv4 address in full");
        refused << QStringLiteral("dns");
    }
    const QStringList unusableRoutes = unusableRoutingEntries(routingListOf(routes), routing);
    if (unusableRoutes.isEmpty()) {
        setRoutingType(routing);
        setRoutingString(routes);
    } else {
        qCInfo(lcSettings, "routing refused: %d entries no session can carry",
               int(unusableRoutes.size()));
        refused << QStringLiteral("routes");
    }
    if (!refused.isEmpty())
        emit sendRefusedSettings(refused);
    setGatewayOption(option);
    setDisplayFavServers(favouritesOnly);
    setVeilmorphEnabled(veilmorph);
    protocolTypeChanged(protocol);
    setLang(language);
}

void AppSettings::autostartChanged(bool status)
{
    if (!systemManager)
        return;
    if (status && !systemManager->enableAutostart())
        emit sendError(QStringLiteral("autostart"));
    else if (!status)
        systemManager->disableAutostart();
    // The switches show what is on disk.
    const bool onDisk = systemManager->isAutostartEnabled();
    if (onDisk != status)
        emit sendAutostartState(onDisk);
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
    KeptCredentials::instance()->set(SettingsKey::proxyPassword(), password);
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

    // The check waits for curl for up to its time limit: it runs beside the event loop so that
    // the views stay responsive, and one check at a time.
    proxyCheckRunning = true;
    auto *check = new ProxyCheck(systemManager, proxy);
    connect(check, &ProxyCheck::answered, this, [this](bool answer) {
        proxyCheckRunning = false;
        emit sendCheckProxyAnswer(answer);
    });
    check->start();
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
    list << KeptCredentials::instance()->value(SettingsKey::proxyPassword());
    emit sendProxySettings(QVariant::fromValue(list));
}
