#include "service/requestmanager.h"

#include "base/besideloop.h"
#include "base/inputcheck.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "settings/appsettings.h"
#include "settings/settingskeys.h"

#include <QDomDocument>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslSocket>
#include <QUrl>

#include <utility>

Q_LOGGING_CATEGORY(lcRequests, "tarnwick.requests")

namespace {

const char kFormType[] = "application/x-www-form-urlencoded";

// Form and query values are percent-encoded: digits and letters go unchanged.
QByteArray encoded(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

QString upToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

QString statusText(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toString();
}

QString contentType(QNetworkReply *reply)
{
    return upToNul(reply->rawHeader("Content-Type"));
}

// Status "200", no network error and exactly the content type "text/xml".
bool isXmlAnswer(QNetworkReply *reply)
{
    return statusText(reply) == QLatin1String("200") && reply->error() == QNetworkReply::NoError &&
           contentType(reply) == QLatin1String("text/xml");
}

QString bodyText(QNetworkReply *reply)
{
    return upToNul(reply->readAll());
}

QString apiUrl(const char *scheme, const char *path)
{
    return QLatin1String(scheme) + AppSettings::webApiHost() + QLatin1String(path);
}

// Replaces the archive in the run directory; false when it could not be written whole.
bool writeArchive(const QByteArray &data)
{
    const QString path = RunDirectory::filePath(RunFiles::archive());
    if (QFile::exists(path) && !QFile::remove(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write(data) == data.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

} // namespace

RequestManager *RequestManager::instance(QObject *parent)
{
    static RequestManager *single = nullptr;
    if (!single)
        single = new RequestManager(parent);
    return single;
}

RequestManager::RequestManager(QObject *parent) : QObject(parent)
{
    cookieJar = new QNetworkCookieJar(this);
    configTimeout.setSingleShot(true);
    configTimeout.setTimerType(Qt::PreciseTimer);
    configTimeout.setInterval(configTimeoutMs);
    connect(&configTimeout, &QTimer::timeout, this, &RequestManager::noConnectionToServer);
    authorizationRetry.setSingleShot(true);
    authorizationRetry.setTimerType(Qt::PreciseTimer);
    connect(&authorizationRetry, &QTimer::timeout, this, &RequestManager::authorization);
    authorizationAttempts = 0;
    connect(this, &RequestManager::authorizeSuccess, this, &RequestManager::getPrivateIps);
    connect(this, &RequestManager::setIpSuccess, this, &RequestManager::getUserNetworkData);
}

QNetworkAccessManager *RequestManager::network()
{
    // Made for the first request, so that the network stack's start (its bearer thread and
    // plug-ins) stays off the way to the first frame. Every request goes through here.
    if (!networkManagerOnceMade) {
        networkManagerOnceMade = new QNetworkAccessManager(this);
        networkManagerOnceMade->setCookieJar(cookieJar);
    }
    return networkManagerOnceMade;
}

void RequestManager::prepareNetwork()
{
    if (networkPreparing || networkReady())
        return;
    networkPreparing = true;
    // The TLS library's load and the network plug-ins' (made once per process, whichever
    // thread asks first) take tens of milliseconds: they happen here rather than on the GUI
    // thread, at the first request. A program that sits at its first screen loads neither.
    runBesideLoop(
        this,
        [] {
            QSslSocket::supportsSsl();
            QNetworkAccessManager plugins;
        },
        [this] {
            networkPreparing = false;
            network();
            emit networkPrepared();
        });
}

QNetworkRequest RequestManager::makeRequest(const QString &url) const
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    const QSettings settings;
    if (settings.contains(SettingsKey::userAgent()))
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          settings.value(SettingsKey::userAgent()).toString());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QNetworkReply *RequestManager::post(const QString &url, const QByteArray &body, const char *handler)
{
    QNetworkRequest request = makeRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kFormType));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    return track(network()->post(request, body), handler);
}

QNetworkReply *RequestManager::get(const QString &url, const char *handler)
{
    QNetworkRequest request = makeRequest(url);
    if (request.url().scheme() == QLatin1String("http")) {
        // The plain-HTTP public-address request keeps no connection: the next one opens its own
        // along the route in force then.
        request.setRawHeader("Connection", "close");
    }
    return track(network()->get(request), handler);
}

QNetworkReply *RequestManager::track(QNetworkReply *reply, const char *handler)
{
    ++requestsInFlight;
    connect(reply, &QNetworkReply::finished, this, [this] { --requestsInFlight; });
    connect(reply, SIGNAL(finished()), this, handler);
    return reply;
}

QNetworkReply *RequestManager::takeFinished(QNetworkReply *&latest, bool latestOnly)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return nullptr;
    reply->deleteLater();
    if (reply == latest) {
        latest = nullptr;
    } else if (latestOnly) {
        qCDebug(lcRequests, "answer to an earlier request released unread");
        return nullptr;
    }
    return reply;
}

void RequestManager::sendPptpPassword(QString pass, QString code)
{
    passwordReply =
        post(apiUrl("https://", "/api/setpass.php"),
             "code=" + encoded(code) + "&pass=" + encoded(pass), SLOT(setPPTPPassFinished()));
}

void RequestManager::setPPTPPassFinished()
{
    // The service's answer is not evaluated.
    takeFinished(passwordReply);
}

void RequestManager::setCode(QString code)
{
    accessCode = code;
    requestConfig();
}

void RequestManager::requestConfig()
{
    configTimeout.start();
    configReply = post(apiUrl("https://", "/api/vpn_get_config.php"), "code=" + encoded(accessCode),
                       SLOT(GetSertReply()));
}

void RequestManager::noConnectionToServer()
{
    emit errorOccured(QStringLiteral("download"));
}

void RequestManager::GetSertReply()
{
    QNetworkReply *reply = takeFinished(configReply);
    if (!reply)
        return;
    configTimeout.stop();
    const QString status = statusText(reply);
    const QString type = contentType(reply);
    if (status == QLatin1String("200") && type == QLatin1String("application/x-zip-compressed")) {
        if (writeArchive(reply->readAll())) {
            emit GetSertResult(QStringLiteral("OK"));
        } else {
            qCWarning(lcRequests, "GetSertReply: the archive could not be written");
            emit GetSertResult(QStringLiteral("Can't write the archive"));
        }
    } else if (!status.isEmpty()) {
        qCDebug(lcRequests) << "GetSertReply Error status: " << status;
        emit errorOccured(QStringLiteral("code"));
    } else {
        emit errorOccured(QStringLiteral("download"));
    }
}

void RequestManager::getServerList()
{
    serverListRequest();
}

void RequestManager::serverListRequest()
{
    serverlistReply = get(apiUrl("https://", "/api/serverlist.php?out=xml&code=") +
                              QString::fromLatin1(encoded(accessCode)),
                          SLOT(GetServerListReply()));
}

void RequestManager::GetServerListReply()
{
    QNetworkReply *reply = takeFinished(serverlistReply);
    if (!reply)
        return;
    if (isXmlAnswer(reply)) {
        QByteArray xml = reply->readAll();
        emit GetServerListResult(&xml);
    } else {
        // Reported with the network error key so that the views leave the waiting code window.
        qCDebug(lcRequests, "GetServerListReply: Error");
        emit errorOccured(QStringLiteral("download"));
    }
}

void RequestManager::getCodeRemain()
{
    codeTimeReply = post(apiUrl("https://", "/api/vpn_check_code.php?time_remaining"),
                         "code=" + encoded(accessCode), SLOT(getCodeRemainReply()));
}

void RequestManager::getCodeRemainReply()
{
    QNetworkReply *reply = takeFinished(codeTimeReply);
    if (!reply)
        return;
    if (statusText(reply) != QLatin1String("200")) {
        qCDebug(lcRequests, "Code remain Error 2");
        emit errorOccured(QStringLiteral("Get code remain time error."));
        return;
    }
    const QString body = bodyText(reply);
    if (body == QLatin1String("NOTFOUND")) {
        emit errorOccured(QStringLiteral("Wrong code while get code remain time."));
        qCDebug(lcRequests, "Code remain Error 1");
        return;
    }
    int seconds = body.toInt();
    int days = 0;
    if (seconds > 86400) {
        days = seconds / 86400;
        seconds -= days * 86400;
        if (seconds == 0) {
            // Exactly a whole number of days: the last one is not yet over.
            --days;
            seconds = 86400;
        }
    }
    emit codeRemainResult(days, seconds / 3600);
}

void RequestManager::getUserNetworkData()
{
    ++addressSequences;
    QTimer::singleShot(addressDelayMs, Qt::PreciseTimer, this,
                       &RequestManager::myIPAddressGetRequest);
}

void RequestManager::myIPAddressGetRequest()
{
    // A new connection along the route in force now (the tunnel may have come or gone).
    // Dropping the cached connections ends the network thread, which would leave requests
    // still under way without an answer for ever: with requests in flight the cached HTTPS
    // connections stay, and the public-address request makes its own connection anyway.
    if (requestsInFlight == 0 && networkManagerOnceMade)
        networkManagerOnceMade->clearConnectionCache();
    myIpReply = get(apiUrl("http://", "/api/myip.php"), SLOT(myIPAddressGetFinished()));
}

void RequestManager::myIPAddressGetFinished()
{
    // Every answer of a sequence counts: sequences started side by side each end once.
    QNetworkReply *reply = takeFinished(myIpReply, false);
    if (!reply)
        return;

    const QString status = statusText(reply);
    if (status != QLatin1String("200")) {
        qCDebug(lcRequests) << "MyIPAddressReply Error status: " << status;
        endAddressSequence(false);
        return;
    }
    const QString text = bodyText(reply).section(QLatin1Char(';'), 0, 0);
    currentAddress = QHostAddress(text);
    if (currentAddress.isNull()) {
        if (!text.isEmpty())
            qCDebug(lcRequests, "MyIPAddressReply: the answer is no address");
        endAddressSequence(false);
        return;
    }
    myGeoLocationGetRequest(currentAddress);
}

void RequestManager::myGeoLocationGetRequest(const QHostAddress &ip)
{
    geoReply = get(apiUrl("https://", "/api/geoip.php?ip=") +
                       QString::fromLatin1(encoded(ip.toString())) + QLatin1String("&out=plain"),
                   SLOT(myGeoLocationGetFinished()));
    geoReply->setProperty("address", ip.toString());
}

void RequestManager::myGeoLocationGetFinished()
{
    QNetworkReply *reply = takeFinished(geoReply, false);
    if (!reply)
        return;

    const QString status = statusText(reply);
    if (status != QLatin1String("200")) {
        qCDebug(lcRequests) << "GetGeoLocation Error status: " << status;
        endAddressSequence(true);
        return;
    }
    const QStringList fields = bodyText(reply).split(QLatin1Char(';'));
    currentCountryCode = fields.size() >= 2 ? fields.at(1) : QString();
    endAddressSequence(false);
    emit userNetworkDataRecived(reply->property("address").toString(), currentCountryCode);
}

void RequestManager::endAddressSequence(bool retry)
{
    if (addressSequences > 0)
        --addressSequences;
    // One retry sequence at a time: when another sequence is still under way, it reports or
    // retries for this one.
    if (retry && addressSequences == 0)
        getUserNetworkData();
}

QString RequestManager::currentIp() const
{
    return currentAddress.toString();
}

// ---- Gateway API inside the tunnel ----
//
// Plain HTTP to "/api.php" on the gateway address, reachable only through the tunnel: nothing is
// sent before a confirmed connection starts the sign-in, and stopAuthorization() ends it all
// when the tunnel goes. The access code and the session token never reach the diagnostics.

QUrl RequestManager::gatewayUrl(const char *query) const
{
    return QUrl(QLatin1String("http://") + AppSettings::gatewayHost() + QLatin1String("/api.php") +
                    QLatin1String(query),
                QUrl::TolerantMode);
}

QNetworkRequest RequestManager::gatewayRequest(const char *query) const
{
    QNetworkRequest request = makeRequest(gatewayUrl(query).toString());
    // The jar stays out of the gateway's requests: the Cookie header is exactly the one built
    // here, and only the sign-in answer that is handled puts its cookie into the jar.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Content-Type", kFormType);
    // Every gateway request opens its own connection and keeps none: a connection kept from an
    // earlier request (an earlier tunnel, or before this one's routes) would carry the sign-in
    // along that earlier path and source address.
    request.setRawHeader("Connection", "close");
    return request;
}

QByteArray RequestManager::gatewayCookieHeader() const
{
    return "auth=\"" + sessionToken.toUtf8() + "\"; path=\\;";
}

QNetworkReply *RequestManager::trackGateway(QNetworkReply *reply, const char *handler)
{
    gatewayReplies.insert(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { gatewayReplies.remove(reply); });
    return track(reply, handler);
}

void RequestManager::keepGatewayCookies(QNetworkReply *reply)
{
    const QList<QNetworkCookie> cookies =
        reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (!cookies.isEmpty())
        cookieJar->setCookiesFromUrl(cookies, reply->url());
}

void RequestManager::dropGatewayCookies()
{
    for (const QNetworkCookie &cookie : cookieJar->cookiesForUrl(gatewayUrl("")))
        cookieJar->deleteCookie(cookie);
}

void RequestManager::authorization()
{
    const QByteArray body = "c=" + encoded(accessCode);
    QNetworkRequest request = gatewayRequest("");
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    gatewayAuthReply = trackGateway(network()->post(request, body), SLOT(authorizeReply()));
    authorizationRetry.start(authorizationRetryMs);
    if (++authorizationAttempts >= maxAuthorizationRequests) {
        // The last request of the chain arms no retry.
        authorizationAttempts = 0;
        authorizationRetry.stop();
    }
}

void RequestManager::authorizeReply()
{
    QNetworkReply *reply = takeFinished(gatewayAuthReply);
    if (!reply)
        return;
    authorizationAttempts = 0;
    authorizationRetry.stop();

    const QString status = statusText(reply);
    if (status != QLatin1String("200")) {
        qCDebug(lcRequests) << "gateway sign-in: status" << status << reply->errorString();
        return;
    }
    const QStringList words = bodyText(reply).split(QLatin1Char(' '));
    if (words.size() < 2) {
        qCDebug(lcRequests, "gateway sign-in: an answer of one word");
        return;
    }
    const QString &word = words.at(1);
    if (word == QLatin1String("SESSION_NOT_REGISTERED")) {
        authorizationRetry.start(notRegisteredRetryMs);
    } else if (word == QLatin1String("ACCESS_GRANTED")) {
        keepGatewayCookies(reply);
        const QList<QNetworkCookie> cookies = cookieJar->cookiesForUrl(gatewayUrl(""));
        if (cookies.isEmpty()) {
            // Without the gateway's cookie there is no session to use.
            qCWarning(lcRequests, "gateway sign-in: access granted without a cookie");
            emit errorOccured(QStringLiteral("authorize"));
            return;
        }
        const QByteArray raw = cookies.first().toRawForm(QNetworkCookie::Full);
        sessionToken = QString::fromUtf8(raw.mid(5, 32));
        emit authorizeSuccess();
    } else {
        qCDebug(lcRequests, "gateway sign-in: an answer it does not know");
        emit errorOccured(QStringLiteral("authorize"));
    }
}

void RequestManager::getPrivateIps()
{
    QNetworkRequest request = gatewayRequest("?action=stat&out=xml");
    request.setRawHeader("Cookie", gatewayCookieHeader());
    gatewayStatReply = trackGateway(network()->get(request), SLOT(getPrivateIpsReply()));
}

void RequestManager::getPrivateIpsReply()
{
    QNetworkReply *reply = takeFinished(gatewayStatReply);
    if (!reply)
        return;
    if (isXmlAnswer(reply)) {
        QByteArray body = reply->readAll();
        QList<QHostAddress> *list = parsePrivateIps(body);
        if (isSignalConnected(QMetaMethod::fromSignal(&RequestManager::privateIpsResponse)))
            emit privateIpsResponse(list);
        else
            delete list;
        return;
    }
    qCDebug(lcRequests) << "gateway exit-address list: status" << statusText(reply) << "type"
                        << contentType(reply);
    if (reply->error() != QNetworkReply::NoError)
        emit errorOccured(QLatin1String("Error: ") + reply->errorString());
    else
        emit errorOccured(QStringLiteral("Error: while reciving privet ips reply."));
}

QList<QHostAddress> *RequestManager::parsePrivateIps(QByteArray &body)
{
    auto *list = new QList<QHostAddress>;
    QDomDocument document;
    document.setContent(body);
    const QDomNodeList groups = document.documentElement().childNodes();
    for (int i = 0; i < groups.size(); ++i) {
        if (groups.at(i).toElement().tagName() != QLatin1String("private_ips"))
            continue;
        const QDomNodeList entries = groups.at(i).childNodes();
        for (int j = 0; j < entries.size(); ++j)
            list->append(QHostAddress(entries.at(j).toElement().text()));
    }
    return list;
}

void RequestManager::setOfferedExitAddresses(const QStringList &addresses)
{
    offeredExitAddresses = addresses;
}

void RequestManager::setSelectedIpRequest(QString ip)
{
    // The address goes into the gateway's rule as it stands: only an IPv4 address in its plain
    // text form that the views were offered.
    if (!offeredExitAddresses.contains(ip) || !InputCheck::isIPv4Text(ip)) {
        qCWarning(lcRequests, "exit-address choice refused: not one of the offered addresses");
        emit errorOccured(QStringLiteral("setIp"));
        return;
    }
    const QByteArray body = "chain=snat&dst=0.0.0.0/0&to=" + ip.toUtf8();
    QNetworkRequest request = gatewayRequest("?action=set");
    request.setRawHeader("Cookie", gatewayCookieHeader());
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    gatewaySetReply = trackGateway(network()->post(request, body), SLOT(setSelectedIpReply()));
}

void RequestManager::setSelectedIpReply()
{
    QNetworkReply *reply = takeFinished(gatewaySetReply);
    if (!reply)
        return;
    if (statusText(reply) != QLatin1String("200")) {
        qCDebug(lcRequests) << "exit-address choice: status" << statusText(reply);
        emit errorOccured(QStringLiteral("setIp"));
        return;
    }
    const QStringList words = bodyText(reply).split(QLatin1Char(' '));
    if (words.size() < 2)
        emit errorOccured(QStringLiteral("setIp"));
    else if (words.at(1) == QLatin1String("RET_OK"))
        emit setIpSuccess();
    else
        qCDebug(lcRequests, "exit-address choice: not taken by the gateway");
}

void RequestManager::stopAuthorization()
{
    authorizationRetry.stop();
    authorizationAttempts = 0;
    gatewayAuthReply = nullptr;
    gatewayStatReply = nullptr;
    gatewaySetReply = nullptr;
    // Abandoned requests are ended here, so that none is sent again on a new connection once
    // the tunnel is gone; their handlers then find them no longer held and release them.
    const QSet<QNetworkReply *> abandoned = gatewayReplies;
    for (QNetworkReply *reply : abandoned)
        reply->abort();
    gatewayReplies.clear();
    offeredExitAddresses.clear();
    sessionToken.clear();
    dropGatewayCookies();
}

// ----- Throughput download ---------------------------------------------------------------------

namespace {

// What the reply may hold unread before the network layer waits: the body is discarded as it
// arrives, so a large test file never piles up in memory.
const qint64 kThroughputBufferBytes = 256 * 1024;

} // namespace

QString RequestManager::throughputUrl(const QString &host)
{
    if (!InputCheck::isHostName(host, true))
        return QString();
    const QHostAddress address(host);
    const QString authority = address.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QLatin1Char('[') + host + QLatin1Char(']')
                                  : host;
    return QLatin1String("http://") + authority +
           QLatin1String("/speedtest/speedtest/random4000x4000.jpg");
}

QString RequestManager::throughputText(qint64 bytes, qint64 elapsedMs)
{
    double rate = 0;
    if (bytes > 0) {
        if (elapsedMs <= 0)
            return QString();
        rate = double(bytes) * 1000.0 / double(elapsedMs);
    }
    // The unit is chosen before the value is rounded to one decimal.
    const char *unit = "bytes/sec";
    double value = rate;
    if (rate >= 1048576.0) {
        unit = "MB/s";
        value = rate / 1048576.0;
    } else if (rate >= 1024.0) {
        unit = "kB/s";
        value = rate / 1024.0;
    }
    return QStringLiteral("%1 %2").arg(value, 3, 'f', 1).arg(QLatin1String(unit));
}

void RequestManager::getThroughout(QString host)
{
    if (throughputReply) {
        qCDebug(lcRequests, "a throughput download is already under way");
        return;
    }
    const QString url = throughputUrl(host);
    if (url.isEmpty()) {
        qCDebug(lcRequests, "no throughput download: the server has no usable address");
        QMetaObject::invokeMethod(this, &RequestManager::hostThroughtoutFinished,
                                  Qt::QueuedConnection);
        return;
    }
    // Counted as in flight, so that the connection cache is never cleared beneath it.
    ++requestsInFlight;
    throughputReply = network()->get(makeRequest(url));
    throughputReply->setReadBufferSize(kThroughputBufferBytes);
    connect(throughputReply, SIGNAL(downloadProgress(qint64, qint64)), this,
            SLOT(getThroughoutSpeed(qlonglong, qlonglong)));
    connect(throughputReply, &QNetworkReply::readyRead, this,
            &RequestManager::discardThroughputData);
    connect(throughputReply, SIGNAL(finished()), this, SLOT(getThroughoutFinished()));
    throughputClock.start();
}

void RequestManager::getThroughoutSpeed(qlonglong bytesRecived, qlonglong bytesTotal)
{
    Q_UNUSED(bytesTotal)
    const QString speed = throughputText(bytesRecived, throughputClock.elapsed());
    if (!speed.isEmpty())
        emit hostThroughtout(speed);
}

void RequestManager::discardThroughputData()
{
    if (!throughputReply)
        return;
    char scratch[64 * 1024];
    while (throughputReply->read(scratch, sizeof scratch) > 0) {
    }
}

void RequestManager::getThroughoutFinished()
{
    // Taken first and disconnected before it is aborted: aborting emits finished() at once,
    // which must not come back here.
    if (QNetworkReply *reply = std::exchange(throughputReply, nullptr)) {
        disconnect(reply, nullptr, this, nullptr);
        --requestsInFlight;
        // abort(), unlike close(), also stops the transfer in the network layer.
        reply->abort();
        reply->deleteLater();
    }
    emit hostThroughtoutFinished();
}
