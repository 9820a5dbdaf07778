#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;
class QNetworkRequest;

// The client's only HTTP client, one per process: the service's web API (code, configuration
// archive, server list, remaining time, public address and location).
//
// Every reply is handled as the reply that finished: a handler takes its reply from the
// signal's sender, never from a field that a newer request of the same kind may have replaced.
// For the code-entry requests only the latest request of a kind counts; an answer to an older
// one is released unread.
class RequestManager : public QObject
{
    Q_OBJECT
public:
    // The single request manager; the first call creates it with `parent`, later calls return it.
    static RequestManager *instance(QObject *parent = nullptr);

    void sendPptpPassword(QString pass, QString code);
    // Keeps the code for the later requests and requests the configuration archive.
    void setCode(QString code);
    void requestConfig();
    void getServerList();
    void serverListRequest();
    // Asks for the location of a public address.
    void myGeoLocationGetRequest(const QHostAddress &ip);
    // The public address of the latest successful answer; empty before one.
    QString currentIp() const;

    static const int configTimeoutMs = 30000;
    static const int addressDelayMs = 3500;

signals:
    void GetSertResult(QString message);
    // The pointer is valid only while the signal is delivered (direct connection).
    void GetServerListResult(QByteArray *xml);
    void userNetworkDataRecived(QString ip, QString data);
    void errorOccured(QString error);
    void codeRemainResult(QVariant days, QVariant hours);

private slots:
    void setPPTPPassFinished();
    void noConnectionToServer();

public slots:
    void getCodeRemain();

private slots:
    void getCodeRemainReply();
    void myIPAddressGetRequest();
    void myIPAddressGetFinished();
    void myGeoLocationGetFinished();
    void GetSertReply();
    void GetServerListReply();

public slots:
    // Starts one public-address and location sequence 3500 ms from now.
    void getUserNetworkData();

private:
    explicit RequestManager(QObject *parent);

    QNetworkRequest makeRequest(const QString &url) const;
    QNetworkReply *post(const QString &url, const QByteArray &body, const char *handler);
    QNetworkReply *get(const QString &url, const char *handler);
    QNetworkReply *track(QNetworkReply *reply, const char *handler);
    // The reply whose finished() runs the current handler, released after the handler. With
    // latestOnly, null when it is not the latest of its kind (`latest` is then left alone).
    QNetworkReply *takeFinished(QNetworkReply *&latest, bool latestOnly = true);
    void endAddressSequence(bool retry);

    QNetworkAccessManager *networkManager = nullptr;
    QNetworkReply *codeTimeReply = nullptr;
    QNetworkReply *serverlistReply = nullptr;
    QNetworkReply *myIpReply = nullptr;
    QNetworkReply *geoReply = nullptr;
    QNetworkReply *configReply = nullptr;
    QNetworkReply *passwordReply = nullptr;
    QNetworkCookieJar *cookieJar = nullptr;
    QHostAddress currentAddress;
    QString currentCountryCode;
    QTimer configTimeout;
    QString accessCode;
    // Public-address sequences under way (waiting, public address or location).
    int addressSequences = 0;
    // Requests sent and not yet finished.
    int requestsInFlight = 0;
};
