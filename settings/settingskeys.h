#pragma once

#include <QString>

// The keys of the settings file and the names of the kept credentials in the secret store.
// Spelled here only: earlier installations' files and the views' packages use these texts.
class SettingsKey
{
public:
    // The organisation and application names that address the settings file.
    static QString organisation() { return QStringLiteral("Mistreel"); }
    static QString application() { return QStringLiteral("Tarnwick"); }

    static QString lang() { return QStringLiteral("lang"); }
    static QString protocolType() { return QStringLiteral("protocolType"); }
    static QString lastUsedProtocol() { return QStringLiteral("lastUsedProtocol"); }
    static QString gatewayOption() { return QStringLiteral("gatewayOption"); }
    static QString dnsAddress() { return QStringLiteral("DNS address"); }
    static QString routingType() { return QStringLiteral("routingType"); }
    static QString routingString() { return QStringLiteral("routingString"); }
    static QString displayFavServers() { return QStringLiteral("displayFavServers"); }
    static QString favServers() { return QStringLiteral("favServers"); }
    static QString veilmorphEnabled() { return QStringLiteral("veilmorphEnabled"); }
    static QString rememberCode() { return QStringLiteral("rememberCode"); }
    static QString proxyEnabled() { return QStringLiteral("proxyEnabled"); }
    static QString proxyType() { return QStringLiteral("proxyType"); }
    static QString proxyHost() { return QStringLiteral("proxyHost"); }
    static QString proxyPort() { return QStringLiteral("proxyPort"); }
    static QString proxyLogin() { return QStringLiteral("proxyLogin"); }
    static QString userAgent() { return QStringLiteral("UserAgent"); }

    // Where the service is.
    static QString webApiHost() { return QStringLiteral("webApiHost"); }
    static QString gatewayHost() { return QStringLiteral("gatewayHost"); }
    static QString proxyCheckSite() { return QStringLiteral("proxyCheckSite"); }
    static QString obfuscationKey() { return QStringLiteral("obfuscationKey"); }
    static QString webSite() { return QStringLiteral("webSite"); }

    // Kept credentials: names in the secret store (and in the settings files of earlier
    // installations, from which they are moved).
    static QString code() { return QStringLiteral("Code"); }
    static QString pptpPassword() { return QStringLiteral("pptpPassword"); }
    static QString proxyPassword() { return QStringLiteral("proxyPassword"); }
    static QString pwd() { return QStringLiteral("PWD"); }
};

// The values the store writes or a reader gets where a key is absent (or, for the service's
// keys, holds a value of the wrong form).
class SettingsDefault
{
public:
    // Written at the construction of the store when the key is empty or absent.
    static QString protocolType() { return QStringLiteral("auto"); }
    static QString gatewayOption() { return QStringLiteral("none"); }

    static int routingType() { return 0; }
    // In the list of proxy settings for the views.
    static QString proxyType() { return QStringLiteral("HTTP"); }
    static QString proxyPort() { return QStringLiteral("1080"); }

    static QString webApiHost() { return QStringLiteral("api.tarnwick-vpn.com"); }
    static QString gatewayHost() { return QStringLiteral("10.8.0.1"); }
    static QString proxyCheckSite() { return QStringLiteral("http://www.tarnwick-vpn.com/"); }
    static QString obfuscationKey()
    {
        return QStringLiteral("kQOdCSlCZezbPdF65xeMLI40WvEZC5UxgjuVUg09yPtyPFFyHMG2pS5ApUfzIiCx"
                              "KU9s69c9EYVj6Ytxn4maPVbm0656sJ4eDSIikP6xCkMwkEeco7EKEOmeLw3PKcGQ");
    }
    static QString webSite() { return QStringLiteral("https://www.tarnwick-vpn.com"); }
};
