#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class QNetworkProxy;

// Talks to the system: the User-Agent stored at start, the user and language look-ups, the proxy
// check, the OpenVPN log, the autostart entry and the ping probe.
class SystemManager : public QObject
{
    Q_OBJECT
public:
    explicit SystemManager(QObject *parent = nullptr);

    // The User-Agent header value: "Corvane/<version> (<kernel>; <product> <version>; <offset>)
    // OpenVPN/<version>".
    static QString userAgent();
    // The second word of the first line of "openvpn --version", or empty text.
    static QString openVpnVersion();

    // The account name of the user running the client.
    static QString userName();
    // LANG up to its first "_".
    static QString systemLanguage();
    // Creates OpenVPN's log in the run directory as the user, or updates its time.
    static void touchOpenVpnLog();

    // True when a fetch of the proxy-check site through the proxy returns an HTML page.
    static bool checkProxy(const QNetworkProxy &proxy);

    void enableAutostart();
    void disableAutostart();
    bool isAutostartEnabled() const;

    // ttl, round-trip time in whole milliseconds and replies received, read from one ping's
    // output; [0, 0, 0] unless the output holds exactly one reply line and the summary.
    static QList<int> parsePingOutput(const QString &output);

signals:
    void logsRecived(QVariant logs);
    void pingReceived(QString host, QList<int> pingData);

public slots:
    void pingServer(QString hostIP);
    // The OpenVPN log, every line followed by "\n"; also sent with logsRecived().
    QString readLogs();
    void clearLogs();

private:
    QString desktopFileName;
    QString autostartDir;
};
