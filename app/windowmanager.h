#pragma once

#include "service/serverlist.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class AppSettings;
class CertificateUnpacker;
class ConnectionManager;
class QQmlEngine;
class RequestManager;
class SpeedTestTab;
class SystemManager;

// The UI controller between the QML views and the back-end.
class WindowManager : public QObject
{
    Q_OBJECT
public:
    // Creates the back-end managers; the application's names and version must be set already.
    explicit WindowManager(QObject *parent = nullptr);

    // Called once after the root view exists: keeps the root and connects it by name.
    void setup(QObject *root, QQmlEngine *engine);

    // Unpacks the configuration archive into "tarnwee-vpn-certs" in the run directory.
    void unzipCertificates();

    // True while a connection runs or its stop is still under way, or a privileged step of the
    // controller (a password check, the kill switch's base rules or the firewall's opening)
    // runs or a flow waits for one.
    bool connectionBusy() const;

signals:
    void pwdCorrect(QVariant isCorrect);
    void connectionConfirmed();
    void ChangeCurrentStatus(QVariant status);
    void sendServersList(QVariant data);
    void login();
    void userNetworkDataRequest();
    void setCurtNetworkData(QVariant ip, QVariant country, QVariant flag);
    void loginRequest();
    void setIpsForCurrentServer(QVariant ips, QVariant indexCurtIp);
    void getAuthorizeRequest();
    void errorShowMessage(QVariant message);
    void getCodeRemain();
    void showWindow();
    // Opens the password dialog for an AuthorizationReason ("", "pwd_incorrect", "pwd_changed",
    // "start", "start_pwd_incorrect", "off", "off_pwd_incorrect").
    void needAuthorization(QVariant msg);
    // Opens the OpenVPN installation window; no flow of this client emits it.
    void installOpenVPNInfo(QVariant result, QVariant output);

public slots:
    // The first screen is drawn and what it starts is made: start-up's freed memory goes back.
    void firstScreenShown();
    // Checks pwd and reports the result with pwdCorrect; saves it or removes the saved one.
    void pwdProcess(QString pwd, bool save);
    void errorOccured(QString message);
    // Takes over the list and releases it.
    void getIpsCurrentServer(QList<QHostAddress> *privateIpsList);
    void loginProcess();
    void connectionConfirm();
    // Disconnects; at "logout" also opens the firewall that the kill switch closed at start.
    void stopConnection(QString situation);
    void setUserNetworkData(QString ip, QString countryCode);
    void AfterSertDownloadRequest(QString message);
    void AfterExctracingCertificates(int message);
    // The reply's bytes are read during the call only.
    void AfterGetServerList(QByteArray *xml);
    // A code of digits; a second one while the first is still being processed is ignored.
    // Checks the root password in one of three ways (save: 0 typed, 1 typed and saved,
    // 2 the saved one) and connects to the server with that id.
    void AfterServerSelected(int index, QString pwd = QString(), int save = 0);
    void codeSubmited(QString code);
    // Disconnects, opens the firewall when the kill switch is in use, and quits. When the
    // firewall cannot be opened, the user is told and asked for the password again instead.
    void closeApp();
    // Messages of a second instance: "Exit" quits at once, "Show" shows the window.
    void interProcessAction(QString message);
    // The kill switch from program start: after each server list and each answer of the
    // "start" dialog, installs the base rules in mode "start" (with the saved or the typed
    // password), then lets the views show the server window.
    void needAuthForFirewall(QString pwd = QString(), bool save = false);
    // The answer of the password dialog that asks to open the firewall at logout or quit.
    void offPasswordEntered(QString pwd, bool save);
    // That dialog's Cancel: the firewall stays closed, and a quit that waited for it goes ahead.
    void offPasswordCancelled();

private:
    enum class PendingExit
    {
        None,
        Logout,
        Quit
    };

    // Makes and keeps the PPTP password, sends it with the code and asks for the archive.
    void sendCode(const QString &code);
    // Sends the code once the User-Agent and the network stack are ready.
    void sendCodeWhenReady(const QString &code);
    // The password for opening the firewall: the one that succeeded in this run, else the
    // saved one, else the session password.
    QString offPassword() const;
    // Opens every policy and flushes every rule, as a step; `then` gets false when the
    // off-script failed.
    void openFirewall(const QString &password, std::function<void(bool)> then);
    // Tells the user that the firewall stays closed and asks for the password to try again.
    void askToOpenFirewall(PendingExit what);
    // Opens every policy with the password that worked in this run; `then` gets false when that
    // failed and the user is asked for the password again (`what` waits for the answer).
    void openFirewallOrAsk(PendingExit what, std::function<void(bool)> then);
    // Runs `then` once the connection manager's session has ended and what the kill switch
    // kept closed is open or stays so (at once when nothing runs), after the views have seen
    // disconnected().
    void afterSessionEnds(std::function<void()> then);
    // The base rules of mode "start", as a step; then the server window.
    void installStartRules(const QString &password);
    // Puts back what a run that was killed while connected left (PPP hooks, the resolver
    // state) with password, as a step; then `then`.
    void restoreLeftState(const QString &password, std::function<void()> then);

    // The controller's privileged steps (a password check through sudo, a kill-switch script)
    // run beside the event loop, each flow going on when sudo answers. runStep runs `work` on a
    // thread of its own and then `then` with its answer on the GUI thread; stepBegins and
    // stepEnds bracket a step that the connection manager runs. afterSteps runs `then` once no
    // step runs (at once when none does), so that a quit, a logout or a stop never overtakes a
    // step under way.
    void runStep(std::function<bool()> work, std::function<void(bool)> then);
    void stepBegins();
    void stepEnds();
    void afterSteps(std::function<void()> then);

    QObject *root = nullptr;
    RequestManager *requestManager = nullptr;
    ServerList *serverList = nullptr;
    ConnectionManager *connectionManager = nullptr;
    int selectedServerId = 0;
    SystemManager *systemManager = nullptr;
    CertificateUnpacker *unpacker = nullptr;
    // The root password kept for this run only, from the "start" dialog with a clear save box.
    QString sessionPassword;
    // The last root password that sudo accepted in this run (never logged).
    QString confirmedPassword;
    // A logout or quit that waits for the firewall to be opened.
    PendingExit pendingExit = PendingExit::None;
    // From a code's submission until its server list arrives or an error is reported.
    bool codeInProgress = false;
    // Steps under way, and the flows that wait for them to end.
    int stepsRunning = 0;
    QList<std::function<void()>> waitingForSteps;
    // A connect's password check through sudo runs beside the event loop.
    bool passwordCheckRunning = false;
    // The kill switch at start: the password check, what an earlier run left, the base rules.
    bool startStepRunning = false;
    // The "off" dialog's answer: its password check and the firewall's opening.
    bool offStepRunning = false;
    // pwdProcess's check.
    bool pwdCheckRunning = false;
    // A quit waits for the session's end.
    bool quitting = false;
    // The settings store joined to the views; created by setup, never deleted.
    AppSettings *appSettings = nullptr;
    // The speed-test driver, created by setup right after the settings store; never deleted.
    SpeedTestTab *speedTestTab = nullptr;
};
