#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class SystemAccess;

// The client's settings store: plain values in the default settings file of
// "Mistreel"/"Tarnwick", kept credentials ("Code", "pptpPassword", "proxyPassword", "PWD") in the
// secret store (settings/settingskeys.h names them). Every accessor opens its own settings
// object; nothing is cached. The one object of the store is also the bridge to the views.
class AppSettings : public QObject
{
    Q_OBJECT
public:
    // A store with no views attached: moves the kept credentials of an older settings file into
    // the secret store and writes the defaults of "protocolType" and "gatewayOption".
    explicit AppSettings(QObject *parent = nullptr);
    // The store joined to the views (settingsbridge.cpp): moves the kept credentials, connects
    // itself to the root view object and pushes the stored values into the views. The system
    // manager gives the autostart entry and the proxy check.
    AppSettings(QObject *root, SystemAccess *systemManager, QObject *parent = nullptr);

    // The stored proxy settings for the session configuration: "enabled", "port", "host",
    // "type", "login", "password" (each only when stored; "enabled" is false without a host).
    static QVariantMap proxySettings();

    static QString lang();
    static void setLang(const QString &lang);
    // The language start-up chose for the interface ("lang", else the system's), kept for
    // this run.
    static void setStartLanguage(const QString &language);
    // The interface language in use: the stored "lang", else the one start-up chose.
    static QString interfaceLanguage();
    static QString protocolType();
    // The protocol of the next "auto" connection: "tcp" after "udp", "udp" after anything else,
    // empty text before the first one.
    static QString autoModeProtocol();
    static void setLastUsedProtocol(const QString &protocol);
    static QString gatewayOption();
    static void setGatewayOption(const QString &option);
    static QString dnsAddress();
    static bool hasDnsAddress();
    // dnsAddress() when a session can use it (InputCheck::isDnsSetting), else the empty text:
    // the only form that reaches OpenVPN's command line or the root-run PPP hook.
    static QString tunnelDnsServer();
    // Rewrites stored values that an older version kept in a form with one plain reading (a
    // "DNS address" such as "8.8") in the form the client writes now. Run at construction.
    static void normaliseStoredValues();
    // The stored values no session can use, each {"setting": "dns" or "routing", "value": the
    // text}: they are left out of the session and the user is told. Routing only when asked
    // for (OpenVPN sessions).
    static QVariantList unusableSettings(bool withRouting);
    // The non-empty entries of a routing list that no session of the routing type (0: all
    // through the tunnel but the entries, 1: only the entries through it) can carry. OpenVPN's
    // IPv6 routes lead into the tunnel only: an IPv6 entry is carried with type 1 alone.
    static QStringList unusableRoutingEntries(const QStringList &entries, int routingType);
    static int routingType();
    static void setRoutingType(int type);
    static QString routingString();
    // "routingString" split at commas, empty pieces dropped, each piece simplified.
    static QStringList routingList();
    // The same list for a routing text.
    static QStringList routingListOf(const QString &routing);
    static void setRoutingString(const QString &routing);
    static bool displayFavServers();
    static void setDisplayFavServers(bool display);
    static QVariantList favServers();
    static void setFavServers(const QVariantList &servers);
    static bool veilmorphEnabled();
    static void setVeilmorphEnabled(bool enabled);
    static bool rememberCode();
    static bool proxyEnabled();

    // Kept credentials, in the secret store only (KeptCredentials): the getters give the value
    // this run knows, the setters take the value at once and write it in the background.
    static QString code();
    static void setCode(const QString &code);
    static QString pptpPassword();
    static void setPptpPassword(const QString &password);
    static QString pwd();
    static void setPwd(const QString &password);
    static void removePwd();

    // A new 12-character password of letters and digits from the system's secure generator.
    static QString generatePassword();

    // Values that tell the client where its service is. A stored value of the wrong form is
    // ignored (with a warning) in favour of the default.
    static QString webApiHost();
    // "webApiHost" as the settings file holds it, unchecked, or the default; readable before
    // the application's names are set.
    static QString storedWebApiHost();
    static QString gatewayHost();
    static QString proxyCheckSite();
    static QString obfuscationKey();
    static QString webSite();

    // Moves "Code", "pptpPassword", "proxyPassword" and "PWD" from the settings file into the
    // secret store, in the background; their values are in use at once. A key leaves the file
    // only after the store has confirmed its write; with no store reachable the file keeps it.
    static void moveKeptCredentials();

    // ---- The bridge to the views (settingsbridge.cpp) ----

    // Sends the stored proxy settings to the views as six texts (sendProxySettings).
    void pushProxySettings();

    // The proxy values of the settings window that the store refuses, by field key
    // ("proxyHost", "proxyPort", "proxyLogin", "proxyPassword").
    static QStringList refusedProxyFields(const QString &host, int port, const QString &login,
                                          const QString &password);

signals:
    void setDNS(QVariant address);
    void setProtocolType(QVariant type);
    void setRemember();
    void setAutostart();
    void sendRememberedCode(QVariant code);
    void sendGatewayOption(QVariant option);
    void sendDisplayFavServers();
    void sendRoutingTypeAndString(QVariant type, QVariant string);
    void sendVeilmorph();
    void sendProxySettings(QVariant settings);
    void sendCheckProxyAnswer(QVariant answer);
    void sendLang(QVariant lang);
    // Field keys of values that were refused and not stored.
    void sendRefusedSettings(QVariant fields);
    // The autostart entry is (true) or is not on disk, other than the switch said.
    void sendAutostartState(QVariant on);
    // An error key for the views' message box.
    void sendError(QVariant key);

private slots:
    // The setters of "protocolType" and "rememberCode".
    void protocolTypeChanged(QString type);
    void rememberChanged(bool status);

    void saveSettings(QVariant settings);
    void autostartChanged(bool status);
    void checkProxySettings(QVariant settings);
    void saveProxySettings(QVariant settings);

private:
    void connectToViews();
    void pushStoredValues();

    QObject *root = nullptr;
    SystemAccess *systemManager = nullptr;
    bool proxyCheckRunning = false;
};
