#include "connection/connectionmanager.h"

#include "base/inputcheck.h"
#include "base/privatefile.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "connection/openvpnallowlist.h"
#include "connection/openvpnconfigreader.h"
#include "service/serverinfo.h"
#include "settings/appsettings.h"
#include "system/systemmanager.h"

#include <QByteArrayList>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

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

// An option name for the log: printable ASCII as it stands, any other byte as \xNN.
QString printable(const QByteArray &word)
{
    QString text;
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x") +
                    QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

// The values of this session that replace the server's own.
struct SessionValues
{
    QByteArray protocol;
    QByteArray dns;
    QByteArray address;
    QByteArray port;
};

// The session configuration's line for one line of the server's configuration: the server's
// address, port, protocol and DNS server replaced by the session's, the routing options and
// whatever the allow-list does not admit left out (an empty line keeps the line count).
QByteArray sessionLine(const OpenVpnConfigLine &line, const SessionValues &values,
                       const OpenVpnAllowList &allowList)
{
    switch (line.kind) {
    case OpenVpnConfigLine::Empty:
        return QByteArray();
    case OpenVpnConfigLine::Comment:
    case OpenVpnConfigLine::BlockContent:
        return line.text;
    case OpenVpnConfigLine::BlockOpen:
        return '<' + line.block + '>';
    case OpenVpnConfigLine::BlockClose:
        return "</" + line.block + '>';
    case OpenVpnConfigLine::Option:
        break;
    }
    const QByteArrayList &words = line.words;
    const QByteArray &name = words.first();
    const auto is = [](const QString &pattern, const QByteArray &word) {
        return wholeMatch(pattern, QString::fromLatin1(word));
    };
    if (line.block.isEmpty() && !values.dns.isEmpty() && words.size() == 3 &&
        name == "dhcp-option" && words.at(1) == "DNS" && is(kAddress, words.at(2)))
        return "dhcp-option DNS " + values.dns;
    if (words.size() == 3 && name == "remote" && is(kAddress, words.at(1)) &&
        is(QStringLiteral("[0-9]{1,5}"), words.at(2)))
        return "remote " + values.address + ' ' + values.port;
    if (words.size() == 2 && name == "proto" && (words.at(1) == "udp" || words.at(1) == "tcp"))
        return "proto " + values.protocol;
    if (values.protocol != "udp" && words.size() == 1 && name == "explicit-exit-notify")
        return QByteArray();

    QString why;
    if (OpenVpnAllowList::isRoutingOption(name))
        why = QStringLiteral("the user's routing settings decide");
    else if (allowList.admits(words, line.block, &why))
        return words.join(' ');
    qCInfo(lcSessionConfig).nospace()
        << "left out the option " << qPrintable(printable(name)) << " on line " << line.number
        << " of the server configuration: " << qPrintable(why);
    return QByteArray();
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

    // Whatever happens below, OpenVPN must not find the configuration of an earlier session.
    discardSessionConfig();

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

    SessionValues values;
    values.protocol = protocol.toLatin1();
    values.dns = AppSettings::dnsAddress().toLatin1();
    const bool obfuscate = AppSettings::veilmorphEnabled();
    if (!values.dns.isEmpty() && !isIPv4Text(QString::fromLatin1(values.dns))) {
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
    values.address = address.toLatin1();
    values.port = QByteArray::number(port);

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
    OpenVpnConfigReader reader(OpenVpnAllowList::dataTags(), OpenVpnAllowList::optionTags());
    if (!reader.read(content)) {
        qCWarning(lcSessionConfig).nospace()
            << "refused the server configuration: " << qPrintable(reader.error()) << " on line "
            << reader.errorLine();
        return false;
    }

    const OpenVpnAllowList allowList(certFolder);
    QByteArray out;
    for (const OpenVpnConfigLine &line : reader.lines()) {
        out += sessionLine(line, values, allowList);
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

void ConnectionManager::discardSessionConfig() const
{
    // Through a linked folder the name would reach a file elsewhere.
    if (isRealDirectory(RunDirectory::filePath(RunFiles::archiveFolder())) &&
        isRealDirectory(certFolder))
        ::unlink(QFile::encodeName(sessionConfigPath()).constData());
}

bool ConnectionManager::appendRoutes()
{
    if (addRoutes())
        return true;
    discardSessionConfig();
    return false;
}

bool ConnectionManager::appendProxyConfig()
{
    if (addProxy())
        return true;
    discardSessionConfig();
    return false;
}

bool ConnectionManager::addRoutes()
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

bool ConnectionManager::addProxy()
{
    using namespace InputCheck;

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
