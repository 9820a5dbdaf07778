#include "app/windowmanager.h"

#include "app/processsetup.h"
#include "base/besideloop.h"
#include "base/inputcheck.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "base/signalwiring.h"
#include "connection/connectionmanager.h"
#include "service/certificateunpacker.h"
#include "service/requestmanager.h"
#include "service/serverlistmap.h"
#include "settings/appsettings.h"
#include "settings/keptcredentials.h"
#include "speedtest/speedtestmodel.h"
#include "speedtest/speedtesttab.h"
#include "system/systemmanager.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>
#include <QVector>

#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcWindowManager, "tarnwick.windowmanager")

WindowManager::WindowManager(QObject *parent) : QObject(parent)
{
    requestManager = RequestManager::instance(parent);
    connectionManager = new ConnectionManager(nullptr);
    // Builds the User-Agent under the application's names (see setup); a code goes to the
    // service once it is stored.
    systemManager = new SystemManager(nullptr);
}

void WindowManager::setup(QObject *rootObject, QQmlEngine *engine)
{
    root = rootObject;
    // The order and support links of the views open pages of the service's web site.
    root->setProperty("webSite", AppSettings::webSite());

    // The view connections, in this order (where a signal has two receivers they run in the
    // order of the rows). Signatures are normalised; each failure is logged in tarnwick.wiring.
    const QVector<SignalWiring::Row> rows = {
        /* 1 */ {this, "needAuthorization(QVariant)", root, "needAuthorization(QVariant)"},
        /* 2 */ {root, "sendPassword(QString,bool)", this, "needAuthForFirewall(QString,bool)"},
        /* 3 */ {root, "closeRequest()", this, "closeApp()"},
        /* 4 */ {this, "showWindow()", root, "showWindow()"},
        /* 5 */
        {requestManager, "GetSertResult(QString)", this, "AfterSertDownloadRequest(QString)"},
        /* 6 */ {this, "ChangeCurrentStatus(QVariant)", root, "setConWindowStatus(QVariant)"},
        /* 7 */ {root, "codeSubmited(QString)", this, "codeSubmited(QString)"},
        /* 8 */ {engine, "quit()", this, "closeApp()"},
        /* 9 */ {this, "login()", root, "login()"},
        /* 10 */ {this, "userNetworkDataRequest()", requestManager, "getUserNetworkData()"},
        /* 11 */
        {requestManager, "userNetworkDataRecived(QString,QString)", this,
         "setUserNetworkData(QString,QString)"},
        /* 12 */
        {root, "serverSelected(int,QString,int)", this, "AfterServerSelected(int,QString,int)"},
        /* 13 */ {root, "disconnecting(QString)", this, "stopConnection(QString)"},
        /* 14 */ {this, "sendServersList(QVariant)", root, "setServerList(QVariant)"},
        /* 15 */
        {requestManager, "GetServerListResult(QByteArray*)", this,
         "AfterGetServerList(QByteArray*)"},
        /* 16 */
        {this, "setCurtNetworkData(QVariant,QVariant,QVariant)", root,
         "setCurtNetworkData(QVariant,QVariant,QVariant)"},
        /* 17 */ {connectionManager, "connected()", this, "connectionConfirm()"},
        // The gateway's sign-in ends with the tunnel: nothing goes to the gateway address
        // while no tunnel is up.
        {connectionManager, "disconnected()", requestManager, "stopAuthorization()"},
        /* 18 */ {connectionManager, "disconnected()", requestManager, "getUserNetworkData()"},
        /* 19 */ {connectionManager, "disconnected()", root, "disconnected()"},
        /* 20 */ {connectionManager, "errorOccurred(QVariant)", root, "showErrorMessage(QVariant)"},
        /* 21 */ {this, "connectionConfirmed()", root, "connectionEstablished()"},
        /* 22 */ {this, "connectionConfirmed()", requestManager, "getUserNetworkData()"},
        /* 23 */ {this, "getAuthorizeRequest()", requestManager, "authorization()"},
        /* 24 */
        {requestManager, "privateIpsResponse(QList<QHostAddress>*)", this,
         "getIpsCurrentServer(QList<QHostAddress>*)"},
        /* 25 */ {requestManager, "errorOccured(QString)", this, "errorOccured(QString)"},
        /* 26 */ {this, "errorShowMessage(QVariant)", root, "showErrorMessage(QVariant)"},
        /* 27 */ {root, "ipSelected(QString)", requestManager, "setSelectedIpRequest(QString)"},
        /* 28 */ {this, "getCodeRemain()", requestManager, "getCodeRemain()"},
        /* 29 */
        {requestManager, "codeRemainResult(QVariant,QVariant)", root,
         "changeCodeRemain(QVariant,QVariant)"},
        /* 30 */
        {this, "setIpsForCurrentServer(QVariant,QVariant)", root,
         "setPublicIps(QVariant,QVariant)"},
        /* 31 */ {this, "loginRequest()", this, "loginProcess()"},
        /* 32 */ {root, "refreshInfo()", requestManager, "getUserNetworkData()"},
        /* 33 */
        {this, "installOpenVPNInfo(QVariant,QVariant)", root,
         "openvpnInstallerInfo(QVariant,QVariant)"},
        /* 34 */ {root, "getLogs()", systemManager, "readLogs()"},
        /* 35 */ {systemManager, "logsRecived(QVariant)", root, "updateLogs(QVariant)"},
        /* 36 */ {root, "clearLogs()", systemManager, "clearLogs()"},
        // The password dialog that asks to open the firewall at logout or quit.
        {root, "sendOffPassword(QString,bool)", this, "offPasswordEntered(QString,bool)"},
        {root, "offPasswordCancelled()", this, "offPasswordCancelled()"},
        // date and openvpn for the User-Agent start once the first screen is drawn, so that
        // they don't compete with start-up for the processor (a code entered before that waits
        // for them from the event loop).
        {root, "firstFrameShown()", systemManager, "startUserAgentLookups()"},
        // The network stack is made ready while a code is typed (or when one is submitted).
        {root, "codeTyped()", requestManager, "prepareNetwork()"},
        // Last of what the first frame starts: the tray icon is made by then.
        {root, "firstFrameShown()", this, "firstScreenShown()"},
    };
    SignalWiring::connectAll(rows);

    // A secret store that cannot keep the credentials is told once; every flow goes on with
    // the values this run has.
    connect(KeptCredentials::instance(), &KeptCredentials::unusable, this,
            [this](const QString &key) { emit errorShowMessage(key); });

    // The settings store connects itself to the views and pushes the stored values.
    appSettings = new AppSettings(root, systemManager);
    // The speed-test driver connects itself to the speed-test view.
    speedTestTab = new SpeedTestTab(root, systemManager);
}

void WindowManager::firstScreenShown()
{
    // From the event loop, once the first frame's other work is done.
    QTimer::singleShot(0, this, &ProcessSetup::returnFreedMemory);
}

bool WindowManager::connectionBusy() const
{
    return connectionManager->busy() || stepsRunning > 0 || !waitingForSteps.isEmpty();
}

void WindowManager::interProcessAction(QString message)
{
    qCDebug(lcWindowManager, "message from another instance: %s", qPrintable(message));
    if (message == QLatin1String("Exit"))
        QCoreApplication::quit();
    else if (message == QLatin1String("Show"))
        emit showWindow();
}

void WindowManager::codeSubmited(QString code)
{
    if (codeInProgress) {
        qCDebug(lcWindowManager, "a code is still being processed: the new one is ignored");
        return;
    }
    // The code goes into form bodies and URLs: the code window's own characters only.
    if (!InputCheck::isAccessCode(code)) {
        errorOccured(QStringLiteral("code"));
        return;
    }
    codeInProgress = true;
    requestManager->prepareNetwork();
    sendCodeWhenReady(code);
}

void WindowManager::sendCodeWhenReady(const QString &code)
{
    if (!systemManager->userAgentStored()) {
        // Every request carries this start's User-Agent: the code goes to the service from the
        // event loop once its look-ups have ended.
        SignalWiring::once(systemManager, &SystemManager::userAgentReady, this,
                           [this, code] { sendCodeWhenReady(code); });
        systemManager->startUserAgentLookups();
        return;
    }
    if (!requestManager->networkReady()) {
        // The network stack is made ready beside the event loop (it began when the code was
        // typed or submitted).
        SignalWiring::once(requestManager, &RequestManager::networkPrepared, this,
                           [this, code] { sendCodeWhenReady(code); });
        requestManager->prepareNetwork();
        return;
    }
    // From the event loop: the views draw their progress before the requests go out.
    QTimer::singleShot(0, this, [this, code] { sendCode(code); });
}

void WindowManager::sendCode(const QString &code)
{
    const QString password = AppSettings::generatePassword();
    AppSettings::setPptpPassword(password);
    requestManager->sendPptpPassword(password, code);
    requestManager->setCode(code);
    AppSettings::setCode(code);
}

void WindowManager::AfterSertDownloadRequest(QString message)
{
    if (message == QLatin1String("OK")) {
        codeInProgress = true;
        emit ChangeCurrentStatus(QStringLiteral("Exracting files..."));
        unzipCertificates();
    } else {
        errorOccured(QStringLiteral("download"));
        emit ChangeCurrentStatus(QStringLiteral("Error! While downloading certificates."));
    }
}

void WindowManager::unzipCertificates()
{
    if (!unpacker) {
        unpacker = new CertificateUnpacker(this);
        connect(unpacker, SIGNAL(finished(int)), this, SLOT(AfterExctracingCertificates(int)));
    }
    // One unpacking into the folder at a time.
    unpacker->start(RunDirectory::filePath(RunFiles::archive()),
                    RunDirectory::filePath(RunFiles::archiveFolder()));
}

void WindowManager::AfterExctracingCertificates(int message)
{
    if (message == 0) {
        emit ChangeCurrentStatus(QStringLiteral("Downloading servers config data..."));
        requestManager->getServerList();
    } else {
        errorOccured(QStringLiteral("unzip"));
        emit ChangeCurrentStatus(QStringLiteral("Error! While exctracting certificates."));
    }
}

void WindowManager::errorOccured(QString message)
{
    codeInProgress = false;
    emit errorShowMessage(message);
}

void WindowManager::AfterGetServerList(QByteArray *xml)
{
    const bool russian = isRussianLanguage(AppSettings::lang());
    delete serverList;
    serverList = parseServerList(*xml);
    sortForDisplay(*serverList, russian);
    emit sendServersList(buildServerListMap(*serverList, AppSettings::favServers(), russian,
                                            AppSettings::displayFavServers()));
    emit getCodeRemain();
    // The table's names are in the language of the interface.
    SpeedTestModel::instance()->setServers(*serverList, AppSettings::interfaceLanguage());
    codeInProgress = false;
    needAuthForFirewall(QString(), false);
}

void WindowManager::setUserNetworkData(QString ip, QString countryCode)
{
    const QString location =
        locationText(serverList, countryCode, isRussianLanguage(AppSettings::lang()));
    emit setCurtNetworkData(ip, location, countryCode);
}

void WindowManager::getIpsCurrentServer(QList<QHostAddress> *privateIpsList)
{
    const std::unique_ptr<QList<QHostAddress>> gateway(privateIpsList);
    const QStringList addresses =
        exitAddressList(serverList, selectedServerId, gateway ? *gateway : HostAddressList());
    // The choice that comes back from the views must be one of these.
    requestManager->setOfferedExitAddresses(addresses);
    emit setIpsForCurrentServer(addresses,
                                currentAddressIndex(addresses, requestManager->currentIp()));
}

void WindowManager::loginProcess()
{
    emit userNetworkDataRequest();
    emit login();
}

void WindowManager::connectionConfirm()
{
    emit connectionConfirmed();
    emit getAuthorizeRequest();
}

// ---- Root password, connect, disconnect and exit ----

void WindowManager::needAuthForFirewall(QString pwd, bool save)
{
    // The saved root password is known once the secret store has answered.
    KeptCredentials *credentials = KeptCredentials::instance();
    if (!credentials->isSettled()) {
        credentials->whenSettled(this, [this, pwd, save] { needAuthForFirewall(pwd, save); });
        return;
    }
    if (startStepRunning)
        return; // the answer under way goes on (a second Return)
    if (stepsRunning > 0) {
        // The firewall's opening that a logout began, say, ends first.
        afterSteps([this, pwd, save] { needAuthForFirewall(pwd, save); });
        return;
    }
    if (AppSettings::gatewayOption() != QLatin1String("start")) {
        // A resolver state left by a run that was killed while connected goes back now when
        // the password is kept; otherwise the next connect puts it back.
        const QString saved = AppSettings::pwd();
        if (saved.isEmpty()) {
            emit loginRequest();
            return;
        }
        startStepRunning = true;
        restoreLeftState(saved, [this] {
            startStepRunning = false;
            emit loginRequest();
        });
        return;
    }
    // A password typed into the "start" dialog, else the saved one.
    const bool typed = !pwd.isEmpty();
    const QString password = typed ? pwd : AppSettings::pwd();
    if (password.isEmpty()) {
        emit needAuthorization(QStringLiteral("start"));
        return;
    }
    // sudo answers beside the event loop; the flow goes on when it has.
    startStepRunning = true;
    runStep([password] { return SystemManager::checkRootPassword(password); },
            [this, password, typed, save](bool accepted) {
                if (!accepted) {
                    // A saved one is only reported here; the next connect removes it.
                    startStepRunning = false;
                    emit needAuthorization(QStringLiteral("start_pwd_incorrect"));
                    return;
                }
                if (typed && save)
                    AppSettings::setPwd(password);
                else if (typed)
                    sessionPassword = password;
                confirmedPassword = password;
                restoreLeftState(password, [this, password] { installStartRules(password); });
            });
}

void WindowManager::installStartRules(const QString &password)
{
    runStep(
        [password] {
            return SystemManager::iptablesRulesOn(password, false, nullptr, QString(), 0);
        },
        [this](bool installed) {
            if (installed) {
                connectionManager->setBaseRulesInstalled(true);
            } else {
                // Never taken for success: the user learns that the machine is not closed.
                qCWarning(lcWindowManager, "the kill switch's base rules could not be installed");
                errorOccured(QStringLiteral("killswitch"));
            }
            startStepRunning = false;
            emit loginRequest();
        });
}

void WindowManager::restoreLeftState(const QString &password, std::function<void()> then)
{
    stepBegins();
    // The connection manager may outlive the controller.
    const QPointer<WindowManager> self(this);
    connectionManager->restoreResolver(password, [self, then = std::move(then)](bool) {
        if (!self)
            return;
        then();
        self->stepEnds();
    });
}

void WindowManager::runStep(std::function<bool()> work, std::function<void(bool)> then)
{
    stepBegins();
    runBesideLoop(this, std::move(work), [this, then = std::move(then)](bool answer) {
        then(answer);
        stepEnds();
    });
}

void WindowManager::stepBegins()
{
    ++stepsRunning;
}

void WindowManager::stepEnds()
{
    --stepsRunning;
    // A flow that waited may start a step of its own: the others wait for that one too.
    while (stepsRunning == 0 && !waitingForSteps.isEmpty())
        waitingForSteps.takeFirst()();
}

void WindowManager::afterSteps(std::function<void()> then)
{
    if (stepsRunning == 0)
        then();
    else
        waitingForSteps.append(std::move(then));
}

void WindowManager::AfterServerSelected(int index, QString pwd, int save)
{
    if (!serverList || serverList->isEmpty()) {
        qCDebug(lcWindowManager, "no server to connect to");
        return;
    }
    KeptCredentials *credentials = KeptCredentials::instance();
    if (!credentials->isSettled()) {
        credentials->whenSettled(
            this, [this, index, pwd, save] { AfterServerSelected(index, pwd, save); });
        return;
    }
    // What needs no password is checked before the password is asked for or checked.
    if (!findServer(*serverList, index)) {
        qCWarning(lcWindowManager, "the chosen server is not in the server list");
        connectionManager->refuseAttempt(QStringLiteral("server unknown"));
        return;
    }
    selectedServerId = index;
    const ServerInfo server = findServerById(*serverList, index);
    const QString refusal = connectionManager->refusalBeforePassword(server);
    if (!refusal.isEmpty()) {
        connectionManager->refuseAttempt(refusal);
        return;
    }
    // 1: the typed password, to be saved; 2: the saved one; 0: the typed one for this connect.
    QString candidate = pwd;
    if (save == 2) {
        candidate = AppSettings::pwd();
        if (candidate.isEmpty()) {
            emit needAuthorization(QString());
            return;
        }
    } else if (save != 0 && save != 1) {
        emit needAuthorization(QString());
        return;
    }
    if (passwordCheckRunning)
        return; // the connect under way goes on
    // sudo checks the password beside the event loop, so that the views draw the connect at
    // once; the connect goes on when it has answered.
    passwordCheckRunning = true;
    runStep([candidate] { return SystemManager::checkRootPassword(candidate); },
            [this, server, candidate, save](bool accepted) {
                passwordCheckRunning = false;
                if (!accepted) {
                    AppSettings::removePwd();
                    emit needAuthorization(save == 2 ? QStringLiteral("pwd_changed")
                                                     : QStringLiteral("pwd_incorrect"));
                    return;
                }
                if (save == 1)
                    AppSettings::setPwd(candidate);
                confirmedPassword = candidate;
                // A sign-in of an earlier session must not reach the gateway of the new one.
                requestManager->stopAuthorization();
                // Modes 1 and 2 pass no password: the connection manager takes the saved one.
                connectionManager->connectToServer(server, save == 0 ? candidate : QString());
            });
}

QString WindowManager::offPassword() const
{
    if (!confirmedPassword.isEmpty())
        return confirmedPassword;
    const QString saved = AppSettings::pwd();
    return saved.isEmpty() ? sessionPassword : saved;
}

void WindowManager::openFirewall(const QString &password, std::function<void(bool)> then)
{
    runStep([password] { return SystemManager::iptablesRulesOff(password, nullptr, QString(), 0); },
            [this, then = std::move(then)](bool opened) {
                if (opened)
                    connectionManager->firewallOpened();
                else
                    qCWarning(lcWindowManager, "the firewall could not be opened");
                then(opened);
            });
}

void WindowManager::askToOpenFirewall(PendingExit what)
{
    pendingExit = what;
    emit needAuthorization(QStringLiteral("off"));
}

void WindowManager::openFirewallOrAsk(PendingExit what, std::function<void(bool)> then)
{
    const QString password = offPassword();
    if (password.isEmpty()) {
        // sudo would refuse the empty password; no rule of this run can be in place.
        qCInfo(lcWindowManager, "no root password known: the firewall is left as it is");
        then(true);
        return;
    }
    openFirewall(password, [this, what, then = std::move(then)](bool opened) {
        if (opened || confirmedPassword.isEmpty()) {
            then(true);
            return;
        }
        // Rules of this run stay closed: say so and ask again.
        askToOpenFirewall(what);
        then(false);
    });
}

void WindowManager::afterSessionEnds(std::function<void()> then)
{
    if (connectionManager->sessionActive()) {
        // After the views and the request manager have seen disconnected() (their connections
        // were made first).
        SignalWiring::once(connectionManager, &ConnectionManager::disconnected, this,
                           std::move(then));
        return;
    }
    if (connectionManager->openingHeldRules()) {
        // What the kill switch kept closed after a dropped tunnel is being opened.
        SignalWiring::once(connectionManager, &ConnectionManager::heldRulesSettled, this,
                           std::move(then));
        return;
    }
    then();
}

void WindowManager::stopConnection(QString situation)
{
    // After a step under way: a stop asked for while a connect's password check runs ends the
    // session that the check starts.
    afterSteps([this, situation] {
        requestManager->stopAuthorization();
        // Opens by itself what the kill switch kept closed after a dropped tunnel, when it can.
        connectionManager->closeConnection();
        afterSessionEnds([this, situation] {
            const auto stopped = [this](bool) { emit connectionManager->stopVPNConection(); };
            if (situation == QLatin1String("logout") &&
                (AppSettings::gatewayOption() == QLatin1String("start") ||
                 connectionManager->rulesHeld() || connectionManager->baseRulesInstalled()))
                openFirewallOrAsk(PendingExit::Logout, stopped);
            else
                stopped(true);
        });
    });
}

void WindowManager::closeApp()
{
    if (quitting || (offStepRunning && pendingExit == PendingExit::Quit))
        return; // a quit under way goes on
    quitting = true;
    // After a step under way: the base rules going in at start are in before the firewall
    // opens again.
    afterSteps([this] {
        requestManager->stopAuthorization();
        connectionManager->closeConnection();
        afterSessionEnds([this] {
            const auto quit = [this](bool opened) {
                quitting = false;
                if (!opened)
                    return; // rather than quit with the firewall closed
                pendingExit = PendingExit::None;
                QCoreApplication::quit();
            };
            const QString mode = AppSettings::gatewayOption();
            const bool killSwitchInUse =
                mode == QLatin1String("start") || mode == QLatin1String("connect") ||
                connectionManager->rulesHeld() || connectionManager->baseRulesInstalled();
            if (killSwitchInUse)
                openFirewallOrAsk(PendingExit::Quit, quit);
            else
                quit(true);
        });
    });
}

void WindowManager::offPasswordEntered(QString pwd, bool save)
{
    if (pendingExit == PendingExit::None || offStepRunning)
        return;
    offStepRunning = true;
    runStep([pwd] { return SystemManager::checkRootPassword(pwd); },
            [this, pwd, save](bool accepted) {
                if (!accepted) {
                    offStepRunning = false;
                    emit needAuthorization(QStringLiteral("off_pwd_incorrect"));
                    return;
                }
                confirmedPassword = pwd;
                if (save)
                    AppSettings::setPwd(pwd);
                openFirewall(pwd, [this](bool opened) {
                    offStepRunning = false;
                    if (!opened) {
                        emit needAuthorization(QStringLiteral("off"));
                        return;
                    }
                    const PendingExit what = std::exchange(pendingExit, PendingExit::None);
                    if (what == PendingExit::Quit)
                        QCoreApplication::quit();
                });
            });
}

void WindowManager::offPasswordCancelled()
{
    // The user chose to leave the firewall closed: a quit that waited for it goes ahead.
    const PendingExit what = pendingExit;
    pendingExit = PendingExit::None;
    if (what == PendingExit::Quit) {
        qCWarning(lcWindowManager, "quitting with the firewall left closed, as the user chose");
        QCoreApplication::quit();
    }
}

void WindowManager::pwdProcess(QString pwd, bool save)
{
    if (pwdCheckRunning)
        return; // the check under way answers
    pwdCheckRunning = true;
    runStep([pwd] { return SystemManager::checkRootPassword(pwd); },
            [this, pwd, save](bool ok) {
                pwdCheckRunning = false;
                emit pwdCorrect(ok);
                if (ok && save)
                    AppSettings::setPwd(pwd);
                else if (ok)
                    AppSettings::removePwd();
            });
}
