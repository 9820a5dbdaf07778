#include "connection/connectionmanager.h"

#include "base/inputcheck.h"
#include "base/privatefile.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "connection/sessionconfigsafety.h"
#include "service/serverinfo.h"
#include "settings/appsettings.h"
#include "system/systemmanager.h"

#include <QByteArrayList>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QRegularExpression>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcSessionConfig, "tarnwick.connection.sessionconfig")

namespace {

const QString kAddress = QStringLiteral("[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}");

bool wholeMatch(const QString &pattern, const QString &text)
{
    const QRegularExpression re(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"));
    return re.match(text).hasMatch();
}

// True when path exists as a directory itself, not through a symbolic link.
bool isRealDirectory(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QByteArrayList splitLines(const QByteArray &content)
{
    QByteArrayList lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the line end of the last line, or an empty file
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

bool isRoutingEntry(const QString &entry)
{
    return wholeMatch(kAddress + QStringLiteral("/[0-9]{1,2}"), entry) ||
           InputCheck::isHostName(entry);
}

} // namespace

QHostAddress netmaskFromPrefix(int prefix)
{
    const auto topBits = [](int n) { return n <= 0 ? 0 : (0xff << (8 - n)) & 0xff; };
    int second = 0;
    int third = 0;
    int fourth = 0;
    if (prefix >= 9 && prefix <= 16) {
        second = topBits(prefix - 8);
    } else if (prefix >= 17 && prefix <= 24) {
        second = 255;
        third = topBits(prefix - 16);
    } else if (prefix >= 25 && prefix <= 32) {
        second = 255;
        third = 255;
        fourth = topBits(prefix - 24);
    }
    return QHostAddress(QStringLiteral("255.%1.%2.%3").arg(second).arg(third).arg(fourth));
}

ConnectionManager::ConnectionManager(QObject *parent)
    : QObject(parent), certFolder(RunDirectory::filePath(RunFiles::serverConfigFolder())),
      sessionConfigName(RunFiles::sessionConfig()),
      obfuscateDirective(QStringLiteral("obfuscate ") + AppSettings::obfuscationKey()),
      proxyCredentialsName(RunFiles::proxyCredentials())
{
}

ConnectionManager::~ConnectionManager() = default;

QString ConnectionManager::chooseProtocol(bool forTcp) const
{
    QString protocol = AppSettings::protocolType();
    if (protocol == QLatin1String("auto")) {
        protocol = AppSettings::autoModeProtocol();
        if (protocol.isEmpty())
            protocol = QStringLiteral("udp");
    } else if (protocol == QLatin1String("pptp") && forTcp) {
        protocol = QStringLiteral("tcp");
    }
    if (AppSettings::proxyEnabled())
        protocol = QStringLiteral("tcp");
    return protocol;
}

QString ConnectionManager::fixSessionProtocol(const ServerInfo &server, bool openVpn)
{
    QString protocol = chooseProtocol(false);
    if (openVpn) {
        AppSettings::setLastUsedProtocol(protocol);
        const QString country = server.countryCode();
        if (AppSettings::veilmorphEnabled() &&
            (country == QLatin1String("EG") || country == QLatin1String("CN")))
            protocol = QStringLiteral("tcp");
    }
    m_sessionProtocol = protocol;
    return protocol;
}

bool ConnectionManager::writeSessionConfig(const ServerInfo &server, const QString &protocol)
{
    using namespace InputCheck;
    using namespace SessionConfigSafety;

    if (protocol != QLatin1String("udp") && protocol != QLatin1String("tcp")) {
        qCWarning(lcSessionConfig) << "refused: the session protocol is neither udp nor tcp";
        return false;
    }
    const QString name = server.nameEn();
    if (!isPlainFileName(name)) {
        qCWarning(lcSessionConfig) << "refused: the server name is no plain file name";
        return false;
    }
    const QString source = certFolder + QLatin1Char('/') + name + QStringLiteral(".ovpn");
    const QString destination = sessionConfigPath();

    const QString dns = AppSettings::dnsAddress();
    const bool obfuscate = AppSettings::veilmorphEnabled();
    if (!dns.isEmpty() && !isIPv4Text(dns)) {
        qCWarning(lcSessionConfig) << "refused: the DNS address is no IPv4 address";
        return false;
    }
    if (obfuscate && !isObfuscationKey(obfuscateDirective.mid(10))) {
        qCWarning(lcSessionConfig) << "refused: the obfuscation key is not 128 letters and digits";
        return false;
    }

    const ServiceInfo service = server.serviceFor(protocol);
    const QString address = service.ip().toString();
    const int port = service.port();
    if (!isIPv4Text(address) || !isPort(port)) {
        qCWarning(lcSessionConfig)
            << "refused: the server offers no usable" << protocol << "service";
        return false;
    }
    const QString portText = QString::number(port);

    // The archive is unpacked with its own folder layout; neither folder may lead elsewhere.
    if (!isRealDirectory(RunDirectory::filePath(RunFiles::archiveFolder())) ||
        !isRealDirectory(certFolder)) {
        qCWarning(lcSessionConfig) << "the certificate folder is missing or a link";
        return false;
    }
    QByteArray content;
    if (!PrivateFile::readRegular(source, &content)) {
        qCWarning(lcSessionConfig) << "cannot read the server configuration" << source;
        return false;
    }
    const QByteArrayList lines = splitLines(content);

    const QString dnsLine = QStringLiteral("dhcp-option\\sDNS\\s") + kAddress;
    const QString remoteLine =
        QStringLiteral("remote\\s") + kAddress + QStringLiteral("\\s[0-9]{1,5}");
    const QString protoLine = QStringLiteral("proto\\s(udp|tcp)");

    QByteArray out;
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromLatin1(raw);
        if (!dns.isEmpty() && wholeMatch(dnsLine, line)) {
            out += "dhcp-option DNS " + dns.toLatin1();
        } else if (wholeMatch(remoteLine, line)) {
            out += "remote " + address.toLatin1() + ' ' + portText.toLatin1();
        } else if (wholeMatch(protoLine, line)) {
            out += "proto " + protocol.toLatin1();
        } else if (protocol != QLatin1String("udp") &&
                   line == QLatin1String("explicit-exit-notify")) {
            // an empty line
        } else if (line == QLatin1String("redirect-gateway def1")) {
            // an empty line
        } else if (isDangerousDirective(raw)) {
            qCInfo(lcSessionConfig)
                << "dropped the server configuration's option" << optionName(raw);
        } else {
            out += raw;
        }
        out += '\n';
    }
    if (obfuscate)
        out += obfuscateDirective.toLatin1();

    if (!PrivateFile::replace(destination, out)) {
        qCWarning(lcSessionConfig) << "cannot write the session configuration" << destination;
        return false;
    }
    return true;
}

bool ConnectionManager::appendRoutes()
{
    const QStringList entries = AppSettings::routingList();
    const int routingType = AppSettings::routingType();
    for (const QString &entry : entries) {
        if (!entry.isEmpty() && !isRoutingEntry(entry)) {
            qCWarning(lcSessionConfig)
                << "refused: a routing entry is no address, subnet or host name";
            return false;
        }
    }

    QByteArray head;
    QByteArray gateway = " vpn_gateway";
    if (routingType == 0) {
        head = "\nredirect-gateway def1\n";
        gateway = " net_gateway";
    }
    QByteArray out = head + '\n';
    const QString subnet = kAddress + QStringLiteral("/[0-9]{1,2}");
    for (const QString &entry : entries) {
        if (entry.isEmpty())
            continue;
        if (wholeMatch(subnet, entry)) {
            const int prefix = QHostAddress::parseSubnet(entry).second;
            out += "route " + entry.section(QLatin1Char('/'), 0, 0).toLatin1() + ' ' +
                   netmaskFromPrefix(prefix).toString().toLatin1() + gateway + '\n';
        } else {
            out += "route " + entry.toLatin1() + " 255.255.255.255" + gateway + '\n';
        }
    }
    if (!PrivateFile::append(sessionConfigPath(), out)) {
        qCWarning(lcSessionConfig) << "cannot append the routes to the session configuration";
        return false;
    }
    return true;
}

bool ConnectionManager::appendProxyConfig()
{
    using namespace InputCheck;
    using namespace SessionConfigSafety;

    const auto proxy = AppSettings::proxySettings();
    if (!proxy.value(QStringLiteral("enabled")).toBool())
        return true;

    const QString type = proxy.value(QStringLiteral("type")).toString();
    const QString host = proxy.value(QStringLiteral("host")).toString();
    const QString portText = proxy.value(QStringLiteral("port")).toString();
    const QString login = proxy.value(QStringLiteral("login")).toString();
    const QString password = proxy.value(QStringLiteral("password")).toString();
    const bool socks = type.compare(QLatin1String("socks5"), Qt::CaseInsensitive) == 0;

    const int port = portText.toInt();
    if (hasControlOrQuote(type) || !isHostName(host, true) || !isPortText(portText)) {
        qCWarning(lcSessionConfig) << "refused: the proxy type, host or port";
        return false;
    }
    // The credentials file holds one value per line.
    if (hasControl(login) || hasControl(password)) {
        qCWarning(lcSessionConfig) << "refused: the proxy login or password holds a line break";
        return false;
    }

    QByteArray auth;
    const bool withCredentials = !login.isEmpty() || !password.isEmpty();
    if (withCredentials) {
        if (hasControlOrQuote(certFolder) || certFolder.contains(QLatin1Char('\\'))) {
            qCWarning(lcSessionConfig) << "refused: the certificate folder cannot be quoted";
            return false;
        }
        auth = " '" + QFile::encodeName(proxyCredentialsPath()) + '\'';
        if (type.toLower() == QLatin1String("http"))
            auth += " ntlm";
    }

    const QNetworkProxy networkProxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                                     host, quint16(port), login, password);
    if (!SystemManager::checkProxy(networkProxy)) {
        qCInfo(lcSessionConfig) << "the proxy did not answer; connecting without it";
        return true;
    }

    const QByteArray directive = socks ? "socks-proxy" : "http-proxy";
    const QByteArray line =
        directive + ' ' + host.toLatin1() + ' ' + portText.toLatin1() + auth + '\n';
    if (withCredentials &&
        !PrivateFile::replace(proxyCredentialsPath(),
                              login.toUtf8() + '\n' + password.toUtf8() + '\n')) {
        qCWarning(lcSessionConfig) << "cannot write the proxy credentials file";
        return false;
    }
    if (!PrivateFile::append(sessionConfigPath(), line)) {
        qCWarning(lcSessionConfig) << "cannot append the proxy to the session configuration";
        if (withCredentials)
            QFile::remove(proxyCredentialsPath()); // no password left for a proxy not in use
        return false;
    }
    return true;
}
