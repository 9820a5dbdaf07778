#pragma once

#include "settings/systemaccess.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class ProcessSpawner;
class QHostAddress;
class QProcess;
class QNetworkProxy;

// Talks to the system: the User-Agent stored at start, the user and language look-ups, the proxy
// check, the OpenVPN log, the autostart entry and the ping probe.
class SystemManager : public QObject, public SystemAccess
{
    Q_OBJECT
public:
    explicit SystemManager(QObject *parent = nullptr);
    // Stores the User-Agent if the look-ups are still under way.
    ~SystemManager() override;

    // Root-password check: runs whoami through sudo; true when it succeeds and prints "root".
    static bool checkRootPassword(QString pwd);
    // Kill switch on. With ip null or protocol empty: reset and install the base rules. With a
    // server (an IPv4 address, "udp" or "tcp", a port 1-65535): let it through, after resetting
    // and installing the base rules when all is true. False when the arguments are refused, the
    // script could not be written or the privileged command failed.
    static bool iptablesRulesOn(QString pwd, bool all, QHostAddress *ip, QString protocol,
                                int port);
    // Kill switch off. With ip null or protocol empty: open every policy and flush every rule;
    // with a server: delete its rules. False as for iptablesRulesOn.
    static bool iptablesRulesOff(QString pwd, QHostAddress *ip, QString protocol, int port);

    // The outcome of setupPptp.
    enum class PptpSetupResult
    {
        Ready,               // hooks installed, peer "tarnwick" created afresh
        CredentialsUnusable, // the access code or the PPTP password would break the peer file
                             // or chap-secrets; nothing was run
        Failed,              // a bad server address or default route, a hook copy that could
                             // not be written or a privileged step that failed (logged)
    };
    Q_ENUM(PptpSetupResult)
    // Sets up the PPTP peer "tarnwick" for server (an IPv4 address): fills the hook templates
    // with the current default route, the server, the "DNS address" setting (when it holds an
    // IPv4 address) and a new ipparam for this set-up's dials, writes the copies and the
    // resolver script into the run directory, installs them as /etc/ppp/ip-up.d/tarnwick and
    // /etc/ppp/ip-down.d/tarnwick, deletes an earlier peer and creates the peer as pptpsetup
    // would (user name user, password pass), the credentials reaching root on standard input
    // only. Every step that needs root runs through sudo with pwd; the first one that fails
    // ends the set-up.
    static PptpSetupResult setupPptp(QString server, QString pwd, QString user, QString pass);
    // The ipparam that the dials of the last set-up hand to pppd, and for which alone its hooks
    // act: "tarnwick-" and 16 letters and digits made afresh at every set-up.
    static QString pptpDialIpparam();
    // The device and the gateway of the first default route of "ip route"; empty when there
    // is none (the gateway also for a default route without one).
    static QString defaultInterface();
    static QString defaultGateway();
    // Dials the peer set up last: replaces the PPP log (pppLogPath, the run directory's) by an
    // empty file of this user, then runs pon with the set-up's ipparam, the peer's DNS servers
    // asked for, pppd logging into that file, and a disconnect command that touches
    // disconnectMarker (the run directory's) when the link has ended. True when the dial
    // started; pon returns once pppd runs in the background.
    static bool dialPptp(QString pwd, QString pppLogPath, QString disconnectMarker);
    // Hangs up with poff (which fails harmlessly when no link is up) and deletes the peer.
    // True when the peer is gone.
    static bool hangUpPptp(QString pwd);
    // Removes the installed hooks (a session's end). True when none is left; nothing runs when
    // none is installed.
    static bool removePptpHooks(QString pwd);
    // The same for hooks an earlier run left, unless a link dialled by this client may still be
    // up (its ip-down hook puts the routes back and then removes them itself).
    static bool removeLeftPptpHooks(QString pwd);
    // True when a hook of this client is installed (a session's, or one an earlier run left).
    static bool pptpHooksInstalled();

    // The User-Agent header value: "Corvane/<version> (<kernel>; <product> <version>; <offset>)
    // OpenVPN/<version>". Runs date and openvpn and waits for them.
    static QString userAgent();
    // finishUserAgent starts the look-ups of startUserAgentLookups (below) if that has not
    // happened yet, waits for them (bounded as userAgent does) and stores the value now; a
    // request calls it before it reads the value, and the destructor calls it, so every start
    // stores its own value.
    void finishUserAgent();
    bool userAgentStored() const;
    // The second word of the first line of "openvpn --version", or empty text.
    static QString openVpnVersion();

    // The account name of the user running the client.
    static QString userName();
    // LANG up to its first "_".
    static QString systemLanguage();
    // Creates OpenVPN's log in the run directory as the user, or updates its time; false (and
    // nothing written) when it is a link or not a regular file of this user.
    static bool touchOpenVpnLog();

    // True when a fetch of the proxy-check site through the proxy returns an HTML page.
    static bool checkProxy(const QNetworkProxy &proxy);

    bool enableAutostart() override;
    void disableAutostart() override;
    bool isAutostartEnabled() const override;
    // checkProxy, for the settings bridge.
    bool proxyAnswers(const QNetworkProxy &proxy) const override;

    // ttl, round-trip time in whole milliseconds and replies received, read from one ping's
    // output; [0, 0, 0] unless the output holds exactly one reply line and the summary.
    static QList<int> parsePingOutput(const QString &output);

signals:
    void logsRecived(QVariant logs);
    // The User-Agent of this start is stored.
    void userAgentReady();
    void pingReceived(QString host, QList<int> pingData);

public slots:
    // Starts the look-ups of userAgent without waiting (once; later calls do nothing); the
    // value is stored under "UserAgent" when both have ended (a look-up still running after
    // 30 s is ended first), and userAgentReady() follows.
    void startUserAgentLookups();
    void pingServer(QString hostIP);
    // The OpenVPN log, every line followed by "\n"; also sent with logsRecived().
    QString readLogs();
    void clearLogs();

private slots:
    void userAgentLookupEnded();

private:
    bool agentStored = false;
    QProcess *agentDate = nullptr;
    QProcess *agentOpenVpn = nullptr;
    // Starts the ping probes; made with the first one.
    ProcessSpawner *pingSpawner = nullptr;
    QString desktopFileName;
    QString autostartDir;
};
