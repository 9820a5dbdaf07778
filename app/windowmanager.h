#pragma once

#include "service/serverlist.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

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

signals:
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

public slots:
    void errorOccured(QString message);
    // Takes over the list and releases it.
    void getIpsCurrentServer(QList<QHostAddress> *privateIpsList);
    void loginProcess();
    void connectionConfirm();
    void setUserNetworkData(QString ip, QString countryCode);
    void AfterSertDownloadRequest(QString message);
    void AfterExctracingCertificates(int message);
    // The reply's bytes are read during the call only.
    void AfterGetServerList(QByteArray *xml);
    // A code of digits; a second one while the first is still being processed is ignored.
    void codeSubmited(QString code);
    // Messages of a second instance: "Exit" quits at once, "Show" shows the window.
    void interProcessAction(QString message);

private:
    QObject *root = nullptr;
    RequestManager *requestManager = nullptr;
    ServerList *serverList = nullptr;
    ConnectionManager *connectionManager = nullptr;
    int selectedServerId = 0;
    SystemManager *systemManager = nullptr;
    CertificateUnpacker *unpacker = nullptr;
    // From a code's submission until its server list arrives or an error is reported.
    bool codeInProgress = false;
    // The settings store joined to the views; created by setup, never deleted.
    AppSettings *appSettings = nullptr;
    // The speed-test driver, created by setup right after the settings store; never deleted.
    SpeedTestTab *speedTestTab = nullptr;
};
