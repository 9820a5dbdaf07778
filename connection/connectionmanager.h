#pragma once

#include "service/serverinfo.h"
#include "system/systemmanager.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

class QFileSystemWatcher;
class QTimer;

// Subnet mask for a prefix length; the first octet is always 255 (prefix 0 and below give
// "255.0.0.0").
QHostAddress netmaskFromPrefix(int prefix);

// Runs the VPN connection: fixes the connection's kind and protocol, installs the kill switch's
// per-server rule as the kill-switch mode says, writes the session's OpenVPN configuration from
// the chosen server's configuration and the user's settings, starts OpenVPN through sudo (or
// sets up and dials the PPTP peer with the system's PPTP tools), reports connected() when
// OpenVPN's route-up command (once the session's routes are in) or the PPP up hook touches the
// connecting marker and disconnected() once when the session ends, and stops OpenVPN or hangs
// up when asked.
class ConnectionManager : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionManager(QObject *parent = nullptr);
    ~ConnectionManager() override;

    // Starts a session to server. The remembered root password is used when one is kept, pwd
    // otherwise. A session still running is stopped first, so that one OpenVPN runs at a time:
    // the new one then starts from the event loop after the old one's disconnected().
    // Every attempt ends with exactly one disconnected(), also one that cannot start (with an
    // error key first).
    void connectToServer(const ServerInfo &server, QString pwd);
    // The error key when a connection to server cannot start, found without the root password:
    // for OpenVPN the program missing or not executable, or the server's configuration file
    // missing or unreadable; for PPTP no usable PPTP service or credentials the PPTP tools
    // cannot take. Empty when it may go ahead.
    QString refusalBeforePassword(const ServerInfo &server) const;
    // Ends an attempt that cannot start before it has begun: disconnected(), then the key.
    void refuseAttempt(const QString &errorKey);
    // Stops the running session; it ends (disconnected()) from the event loop. Without one, the
    // firewall that the kill switch kept closed after a dropped tunnel is opened again (the
    // user's own disconnect, logout or quit), beside the event loop: heldRulesSettled() follows,
    // after "killswitch" when the off-script failed.
    void closeConnection();
    // Writes the session configuration and starts OpenVPN through sudo, not waiting for it.
    void startOpenVpn(const ServerInfo &server, QString password);
    // The rest of startOpenVpn, with the answer of an enabled proxy when it has been tried.
    void launchOpenVpn(const ServerInfo &server, const QString &password,
                       std::optional<bool> proxyAnswers);
    // Stops OpenVPN: SIGTERM through sudo, which passes it on; after a bounded wait a
    // privileged kill of the process that /proc shows as this session's sudo's command. Returns
    // at once: each step follows from the event loop, and the session ends (disconnected())
    // when the process has.
    void stopOpenVpn();
    // Sets up the PPTP peer for server (the address of the server's "pptp" service) with the
    // access code and the PPTP password from the secret store, then dials it; the link's end
    // comes back through the disconnect marker. A set-up or dial that fails, or a dial that
    // brings no link up within pptpDialWaitMs, ends the session with its error key.
    void startPptp(QString server, QString pwd);
    // Hangs up and deletes the peer beside the event loop, waits there (bounded) until the link
    // has ended, then ends the session. With no root password (no session was ever started)
    // nothing is run.
    void stopPptp();
    // How long a dial may take until the link is up.
    static constexpr int pptpDialWaitMs = 60000;
    // How long a hang-up may take until pppd has run its disconnect command.
    static constexpr int pptpHangUpWaitMs = 10000;
    // The privileged steps of a connect that come before its per-server rule: what a session
    // the client did not see end left (the resolver state, PPP hooks), and what the kill switch
    // kept closed before a session of a mode that installs no rule.
    struct StepsBefore
    {
        bool restoreResolver = false;
        bool removeLeftHooks = false;
        bool openHeld = false;
    };
    struct StepsOutcome
    {
        bool resolverFailed = false; // the saved resolver state could not be put back
        bool heldOpened = true;      // false: the held rules stay, and no rule went in
        bool installed = true;       // false: the on-script failed
    };
    // The steps `before`, then the per-server rule by the kill-switch mode, all in one run beside
    // the event loop; then `then` gets their outcome (at once, with no thread, when there is
    // nothing to run).
    void applyServerRules(const StepsBefore &before, std::function<void(StepsOutcome)> then);
    // The session's start once its rule is in: the connecting marker, then OpenVPN or the dial.
    void startSession(const ServerInfo &server);

    // OpenVPN's arguments for one session (after the program, without sudo's own): the
    // up-command (the resolver script's check of the tunnel's gateway), the route-up command
    // (the resolver script with the user's DNS server when one is set, which then touches the
    // connecting marker), the configuration file (relative to the certificate folder, OpenVPN's
    // working directory), the filters that keep the server's routes out, the route of the
    // gateway's address into the tunnel, and the user and group OpenVPN drops to. OpenVPN writes
    // no file of its own: its log is its output, which the client sends to the log.
    QStringList openVpnArguments(const QString &configFile) const;
    // What one OpenVPN command line is made of, for files anywhere (OpenVPN run by hand with
    // the client's command line too).
    struct OpenVpnCommand
    {
        // Relative to the certificate folder, OpenVPN's working directory.
        QString configFile;
        // Touched by the route-up command once the session's routes are in.
        QString marker;
        QString dnsScript;
        // The user's DNS server; empty: the configuration's and the server's.
        QString dnsServer;
        // The gateway API's IPv4 address, routed into the tunnel; empty: no route for it.
        QString gateway;
        QString user;
        QString group;
    };
    static QStringList openVpnArguments(const OpenVpnCommand &command);
    QString openVpnProgramPath() const { return openVpnProgram; }
    // The environment assignment sudo sets for OpenVPN: a fixed library folder only.
    static QString libraryPathAssignment();
    QString connectingMarkerPath() const;

    // True while a session is under way (from connectToServer until disconnected()).
    bool sessionActive() const { return m_active; }
    // True while a session is under way, a stop or hang-up of one still runs, or the firewall
    // that the kill switch kept closed is being opened.
    bool busy() const
    {
        return m_active || m_hangingUp || m_openingHeld || m_stopStage != StopStage::None;
    }
    // True from closeConnection's opening of the firewall kept closed until heldRulesSettled().
    bool openingHeldRules() const { return m_openingHeld; }
    // True while the kill switch keeps the machine closed after a session that ended without
    // the user asking (mode "connect"), or whose rules could not be removed.
    bool rulesHeld() const { return m_rulesHeld; }
    // The controller has opened every policy and flushed every rule: nothing is kept closed.
    void firewallOpened()
    {
        m_rulesHeld = false;
        m_baseRulesInstalled = false;
    }
    // The kill switch's base rules are in force (installed at program start, or with the
    // server's rule by a connect in mode "start" when program start had not installed them).
    void setBaseRulesInstalled(bool installed) { m_baseRulesInstalled = installed; }
    bool baseRulesInstalled() const { return m_baseRulesInstalled; }
    // Puts back what a session left when the client could not see its end (the client was
    // killed): the PPP hooks and the resolver state, through sudo with pwd, beside the event
    // loop; nothing while a session is under way. Then `then` gets false when a saved resolver
    // state stays; when the restore ran and failed, errorOccurred reports "dns restore" first.
    // With nothing left, `then` runs at once and no thread starts.
    void restoreResolver(const QString &pwd, std::function<void(bool)> then);
    // The root password of the current or last session; never logged.
    QString sessionPassword() const { return rootPassword; }

    // The protocol a connection uses ("udp", "tcp" or "pptp"); with forTcp set, the protocol
    // word of a kill-switch rule, in which a PPTP connection counts as "tcp".
    QString chooseProtocol(bool forTcp) const;

    // Fixes the session protocol of a connection to server: chooseProtocol, and for an
    // OpenVPN connection the record of "lastUsedProtocol" and the obfuscation rule for
    // servers in "EG" and "CN". The value stays until the next connection.
    QString fixSessionProtocol(const ServerInfo &server, bool openVpn);
    QString sessionProtocol() const { return m_sessionProtocol; }

    // Writes the session configuration for server and protocol from the server's
    // configuration, of which only the options of the allow-list (OpenVpnAllowList) pass, in
    // the words the allow-list checked. Each line left out, and a server configuration refused
    // as a whole, is noted in OpenVPN's log (the log view) by option or reason and line number.
    // False when the server's configuration cannot be read unambiguously, the session
    // configuration cannot be written, or a setting or server value is refused; the
    // connection must then not go ahead, and no session configuration is left behind.
    bool writeSessionConfig(const ServerInfo &server, const QString &protocol);
    // Appends the routing part; false when the file cannot be written or an entry is refused,
    // and the session configuration is then removed.
    bool appendRoutes();
    // Appends the proxy line and writes the credentials file when the proxy is enabled and
    // answers; false when a file cannot be written or a proxy value is refused, and the
    // session configuration is then removed. Whether the proxy answers is tried here unless
    // proxyAnswers gives it.
    bool appendProxyConfig(std::optional<bool> proxyAnswers = std::nullopt);

    QString certificateFolder() const { return certFolder; }
    QString sessionConfigPath() const { return certFolder + QLatin1Char('/') + sessionConfigName; }
    QString proxyCredentialsPath() const
    {
        return certFolder + QLatin1Char('/') + proxyCredentialsName;
    }

signals:
    // Emitted by the controller after closeConnection at a disconnect.
    void stopVPNConection();
    // The connecting marker changed: the tunnel is up. At most once per session.
    void connected();
    // The session has ended; exactly once per session.
    void disconnected();
    // An error key for the views' message box.
    void errorOccurred(QVariant msg);
    // The opening of the firewall kept closed that closeConnection began has ended.
    void heldRulesSettled();

public slots:
    // The disconnect marker changed: the PPTP link has ended. The PPP log's errors are reported
    // in its order ("pptp auth" for refused credentials, "pptp connect" for a hang-up), then
    // the session ends.
    void pptpCheckForErrors(QString path);
    // The sudo process ended: the session ends.
    void connectionClose(int exitCode);
    // A diagnostic line; a process that could not be started ends the session.
    void errorOccurred(QProcess::ProcessError error);
    void connectionEstablished(QString path);
    // Reads and discards the output of the process that sent the signal.
    void out();

private:
    bool addRoutes();
    bool addProxy(std::optional<bool> proxyAnswers);
    // The proxy of the stored proxy settings (AppSettings::proxySettings), as curl tries it.
    static QNetworkProxy proxyOf(const QVariantMap &settings);
    void discardSessionConfig() const;

    enum class Kind
    {
        OpenVpn,
        Pptp
    };

    // Ends the current session once: the per-server rule as the mode says (or kept closed when
    // the tunnel dropped in mode "connect"), then disconnected() and the error key, if any.
    void endSession(const QString &errorKey);
    // Opens the firewall that the kill switch kept closed, beside the event loop; "killswitch"
    // when the off-script failed, then heldRulesSettled(). A connect asked for meanwhile
    // follows.
    void openHeldRules();
    // A connect that waited for the running session's end, or for the held rules' opening.
    void startPendingConnect();
    // The words of the per-server rule: address, protocol, port.
    bool ruleWords(QHostAddress *address, QString *protocol, int *port) const;
    // The process id of this session's OpenVPN: the command of this session's sudo as /proc
    // shows it; 0 when there is none.
    qint64 verifiedOpenVpnPid() const;
    void releaseWatchers();
    // The error key when a PPTP session to server must not start (no usable PPTP service, or
    // credentials that would break the PPP peer's files); empty when it may.
    QString pptpRefusal(const ServerInfo &server) const;
    // Hangs up and deletes the peer on a thread of its own; when a dial of this session may
    // still have a link, waits from the event loop until pppd has run its disconnect command;
    // then ends the session with errorKey.
    void hangUpPptp(const QString &errorKey);
    void pollHangUp();
    void finishHangUp();
    // The PPTP start's steps, each continuing from the event loop once its sudo has answered.
    void pptpSetUp(SystemManager::PptpSetupResult result, const QString &pwd);
    void pptpDialled(bool dialled);
    // After a start step: hangs up when a hang-up was asked for meanwhile (its key) or the step
    // failed (failureKey, not null); false when the start goes on.
    bool hangUpAfterStartStep(const QString &failureKey);

    // The steps of stopping OpenVPN, each taken when the one before has not ended it.
    enum class StopStage
    {
        None,
        SecondTerm, // SIGTERM again through sudo
        RootTerm,   // a privileged SIGTERM of the checked process id
        RootKill,   // a privileged SIGKILL
        EndSudo,    // SIGKILL of sudo
        GiveUp,     // the session ends all the same
        Waiting,    // a privileged kill or the resolver's restore runs beside the event loop
    };
    // The first SIGTERM, after the resolver has gone back.
    void terminateOpenVpn();
    void stopStep(StopStage next, int afterMs);
    void continueStop();
    // What became of a saved resolver state.
    enum class ResolverRestore
    {
        Done,       // back, or there was none
        NoPassword, // kept: no root password to restore it with yet
        Failed,     // kept: the privileged restore failed or refused the saved state
    };
    // Puts back the resolver state saved when the tunnel came up, with pwd. Safe off the GUI
    // thread: it reads nothing of the manager.
    static ResolverRestore restoreResolverWith(const QString &pwd);

    // The per-server rule's removal after a session, fixed when the session ends so that it can
    // run off the GUI thread.
    struct RuleRemoval
    {
        bool any = false; // the kill switch installed a rule for the session
        bool all = false; // mode "connect": every policy opened, every rule flushed
        QString password;
        QHostAddress address;
        QString protocol;
        int port = 0;
        // Runs the off-script; false when it failed.
        bool run() const;
    };
    RuleRemoval ruleRemoval() const;
    void ruleRemovalDone(const RuleRemoval &removal, bool ok);
    // The session's end once its privileged steps are done: disconnected(), then the error key.
    void finishSession(const QString &errorKey, bool resolverKept, bool rulesRemoved,
                       bool rulesHeld);
    // Replaces the sudo process by a new one, wired to the manager.
    void renewProcess();

    QProcess *process = nullptr;
    QString libraryPath;
    QString certFolder;
    QString openVpnLogPath;
    QString sessionConfigName;
    QString pppLogPath;
    QString openVpnProgram;
    QString obfuscateDirective;
    QString proxyCredentialsName;
    QFileSystemWatcher *connectingWatcher = nullptr;
    QFileSystemWatcher *pptpWatcher = nullptr;
    // Ends a PPTP dial that brings no link up in time.
    QTimer *pptpDialTimer = nullptr;
    // The disconnect marker's change time when the dial began.
    qint64 m_dialMarkerStamp = 0;
    // pon has put pppd to work for this session: its end is reported by the disconnect marker.
    bool m_pppdMayRun = false;
    std::optional<ServerInfo> currentServer;
    QString rootPassword;

    Kind m_kind = Kind::OpenVpn;
    bool m_kindKnown = false;
    QString m_sessionProtocol;
    // The kill-switch mode fixed at connect: the rule removed is the rule installed.
    QString m_ruleMode;
    // applyServerRules ran for the session (its rule must be removed or kept).
    bool m_rulesApplied = false;
    // The on-script runs; an end asked for meanwhile (its error key) waits until it is done,
    // so that the rules are never removed before they are in.
    bool m_applyingRules = false;
    std::optional<QString> m_endAfterRules;
    // From connectToServer until the session has ended.
    bool m_active = false;
    // The user asked to stop the session (closeConnection, a new connect).
    bool m_stopRequested = false;
    // connected() was reported for the session.
    bool m_tunnelUp = false;
    bool m_rulesHeld = false;
    // An error of the session was reported before its end (the PPP log's).
    bool m_errorReported = false;
    bool m_baseRulesInstalled = false;
    StopStage m_stopStage = StopStage::None;
    QTimer *m_stopTimer = nullptr;
    // The ending session's privileged steps run beside the event loop.
    bool m_ending = false;
    // The PPTP set-up or dial runs beside the event loop; a hang-up asked for meanwhile (with its
    // error key) and a link end that pppd reported meanwhile are taken up when it has answered.
    bool m_pptpStarting = false;
    // Counts the sessions begun; a step that answers for an earlier one does nothing.
    quint64 m_sessionNumber = 0;
    std::optional<QString> m_hangUpAfterStart;
    bool m_linkEndedWhileStarting = false;
    // A hang-up runs; the session ends with m_hangUpKey when it is done.
    bool m_hangingUp = false;
    QString m_hangUpKey;
    QElapsedTimer m_hangUpClock;
    // The firewall that the kill switch kept closed is being opened (closeConnection).
    bool m_openingHeld = false;
    // A connect that waits for the running session's end or the held rules' opening.
    std::optional<std::pair<ServerInfo, QString>> m_pendingConnect;
};
