#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// The client's only HTTP client, one per process: the service's web API (code, configuration
// archive, server list, remaining time, public address and location), the gateway's API
// inside the tunnel (sign-in, exit-address list, exit-address choice) and the throughput
// download from a server.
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

    // True once the network access manager is made.
    bool networkReady() const { return networkManagerOnceMade != nullptr; }

    static const int configTimeoutMs = 30000;
    static const int addressDelayMs = 3500;

signals:
    void GetSertResult(QString message);
    // The pointer is valid only while the signal is delivered (direct connection).
    void GetServerListResult(QByteArray *xml);
    void userNetworkDataRecived(QString ip, QString data);
    void errorOccured(QString error);
    void codeRemainResult(QVariant days, QVariant hours);
    // prepareNetwork() has made the network stack ready.
    void networkPrepared();

private slots:
    void setPPTPPassFinished();
    void noConnectionToServer();

public slots:
    void getCodeRemain();
    // Readies the network stack for the code flow's first request: the TLS library and the
    // network plug-ins load on a thread of their own, then the network access manager is made.
    // Called when a code is being typed or submitted; later calls do nothing.
    void prepareNetwork();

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

    // ---- Gateway API inside the tunnel ----
public:
    static const int authorizationRetryMs = 3000;
    static const int notRegisteredRetryMs = 31000;
    // Sign-in requests of one chain sent without an answer, at most.
    static const int maxAuthorizationRequests = 4;

    // The exit addresses of the gateway's answer, in document order (the null address for an
    // entry that is none). The caller owns the list.
    static QList<QHostAddress> *parsePrivateIps(QByteArray &body);
    // The addresses the views were offered for the exit-address choice (the controller's list);
    // a choice of anything else is refused. Cleared when the gateway session ends.
    void setOfferedExitAddresses(const QStringList &addresses);

signals:
    void authorizeSuccess();
    // The receiver takes the list over.
    void privateIpsResponse(QList<QHostAddress> *list);
    void setIpSuccess();

public slots:
    // Ends the gateway session when the tunnel goes (or before a new one is confirmed): the
    // sign-in chain and its timer stop, every gateway request under way is abandoned and its
    // answer released unread, the offered exit addresses, the session token and the gateway's
    // cookies are dropped. Nothing more goes to the gateway until the next sign-in.
    void stopAuthorization();

private slots:
    void setSelectedIpRequest(QString ip);
    void setSelectedIpReply();
    void authorization();
    void authorizeReply();
    void getPrivateIpsReply();
    void getPrivateIps();

private:
    QUrl gatewayUrl(const char *query) const;
    QNetworkRequest gatewayRequest(const char *query) const;
    QByteArray gatewayCookieHeader() const;
    QNetworkReply *trackGateway(QNetworkReply *reply, const char *handler);
    void keepGatewayCookies(QNetworkReply *reply);
    void dropGatewayCookies();

    QNetworkReply *gatewayAuthReply = nullptr;
    QNetworkReply *gatewayStatReply = nullptr;
    QNetworkReply *gatewaySetReply = nullptr;
    QTimer authorizationRetry;
    QString sessionToken;
    int authorizationAttempts = 0;
    QStringList offeredExitAddresses;
    // Every gateway request not finished yet, the replaced ones included.
    QSet<QNetworkReply *> gatewayReplies;

    // ---- Every request, and the web API ----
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

    QNetworkAccessManager *network();
    QNetworkAccessManager *networkManagerOnceMade = nullptr;
    bool networkPreparing = false;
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

    // ----- Throughput download -----
public:
    // "http://HOST/speedtest/speedtest/random4000x4000.jpg" (an IPv6 address in brackets), or
    // empty text when the host is unusable.
    static QString throughputUrl(const QString &host);
    // The speed text of a rate of `bytes` over `elapsedMs` ("512.0 bytes/sec", "1.5 kB/s",
    // "1.0 MB/s"); empty text when there is no finite rate yet (bytes before a whole millisecond).
    static QString throughputText(qint64 bytes, qint64 elapsedMs);

signals:
    // The average rate since the download began, as a speed text, and the download's end.
    void hostThroughtout(QString speed);
    void hostThroughtoutFinished();

public slots:
    // One download runs at a time; its end (whole file, failure or a stop) is reported once with
    // hostThroughtoutFinished(). An empty host or one that is no address or host name starts
    // nothing and only reports the end.
    void getThroughout(QString host);
    // Ends the download under way, if any, and reports the end.
    void getThroughoutFinished();

private slots:
    void getThroughoutSpeed(qlonglong bytesRecived, qlonglong bytesTotal);
    void discardThroughputData();

private:
    QNetworkReply *throughputReply = nullptr;
    QElapsedTimer throughputClock;
};
