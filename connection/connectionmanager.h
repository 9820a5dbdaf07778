#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

class ServerInfo;

// Subnet mask for a prefix length; the first octet is always 255 (prefix 0 and below give
// "255.0.0.0").
QHostAddress netmaskFromPrefix(int prefix);

// Runs the VPN connection. This part of the class derives the session's OpenVPN
// configuration from the chosen server's configuration and the user's settings.
class ConnectionManager : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionManager(QObject *parent = nullptr);
    ~ConnectionManager() override;

    // The protocol a connection uses ("udp", "tcp" or "pptp"); with forTcp set, the protocol
    // word of a kill-switch rule, in which a PPTP connection counts as "tcp".
    QString chooseProtocol(bool forTcp) const;

    // Fixes the session protocol of a connection to server: chooseProtocol, and for an
    // OpenVPN connection the record of "lastUsedProtocol" and the obfuscation rule for
    // servers in "EG" and "CN". The value stays until the next connection.
    QString fixSessionProtocol(const ServerInfo &server, bool openVpn);
    QString sessionProtocol() const { return m_sessionProtocol; }

    // Writes the session configuration for server and protocol from the server's
    // configuration, of which only the options of the allow-list (OpenVpnAllowList) pass.
    // False when the server's configuration cannot be read unambiguously, the session
    // configuration cannot be written, or a setting or server value is refused; the
    // connection must then not go ahead, and no session configuration is left behind.
    bool writeSessionConfig(const ServerInfo &server, const QString &protocol);
    // Appends the routing part; false when the file cannot be written or an entry is refused,
    // and the session configuration is then removed.
    bool appendRoutes();
    // Appends the proxy line and writes the credentials file when the proxy is enabled and
    // answers; false when a file cannot be written or a proxy value is refused, and the
    // session configuration is then removed.
    bool appendProxyConfig();

    QString certificateFolder() const { return certFolder; }
    QString sessionConfigPath() const { return certFolder + QLatin1Char('/') + sessionConfigName; }
    QString proxyCredentialsPath() const
    {
        return certFolder + QLatin1Char('/') + proxyCredentialsName;
    }

private:
    bool addRoutes();
    bool addProxy();
    void discardSessionConfig() const;

    QString certFolder;
    QString sessionConfigName;
    QString obfuscateDirective;
    QString proxyCredentialsName;

    QString m_sessionProtocol;
};
