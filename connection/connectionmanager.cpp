#include "connection/connectionmanager.h"

#include "base/besideloop.h"
#include "base/inputcheck.h"
#include "base/privatefile.h"
#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "connection/openvpnallowlist.h"
#include "connection/openvpnconfigreader.h"
#include "service/serverinfo.h"
#include "settings/appsettings.h"
#include "system/systemmanager.h"
#include "system/tunneldns.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSessionConfig, "tarnwick.connection.sessionconfig")
Q_LOGGING_CATEGORY(lcConnection, "tarnwick.connection")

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

// An option name for the log: printable ASCII as it stands, any other byte as \xNN; a long
// one cut short.
QString printable(const QByteArray &word)
{
    constexpr int kShown = 64;
    QString text;
    for (const char c : word.left(kShown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x") +
                    QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    if (word.size() > kShown)
        text += QStringLiteral("...");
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
// whatever the allow-list does not admit left out (an empty line keeps the line count, and
// leftOut gets a note that names the option and the line, never its arguments).
QByteArray sessionLine(const OpenVpnConfigLine &line, const SessionValues &values,
                       const OpenVpnAllowList &allowList, QStringList *leftOut)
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
    // The session goes to the listed server's address and port over the session protocol,
    // whatever the download names and however it writes it (host names, IPv6, a protocol of
    // its own on the remote line, inside <connection>).
    if (name == "remote")
        return "remote " + values.address + ' ' + values.port;
    if (name == "proto")
        return "proto " + values.protocol;
    if (name == "port")
        return "port " + values.port;
    if (values.protocol != "udp" && words.size() == 1 && name == "explicit-exit-notify")
        return QByteArray();

    QString why;
    if (OpenVpnAllowList::isRoutingOption(name)) {
        why = QStringLiteral("the user's routing settings decide");
    } else if (allowList.admits(words, line.block, &why)) {
        // The words as checked, quoted where they need it; OpenVPN would cut a longer line.
        const QByteArray written = OpenVpnConfigReader::optionLine(words);
        if (written.size() <= OpenVpnConfigReader::maxLineLength)
            return written;
        why = QStringLiteral("too long for one line once quoted");
    }
    leftOut->append(QStringLiteral("left out the option %1 on line %2 of the server "
                                   "configuration: %3")
                        .arg(printable(name))
                        .arg(line.number)
                        .arg(why));
    return QByteArray();
}

// Adds notes to OpenVPN's log, which the log view shows: as the user, to the user's own
// regular file (never through a link), before OpenVPN appends to it.
void noteInOpenVpnLog(const QString &log, const QStringList &notes)
{
    if (notes.isEmpty())
        return;
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    QByteArray text;
    for (const QString &note : notes)
        text += stamp + " Tarnwick VPN: " + note.toUtf8() + '\n';
    if (!PrivateFile::append(log, text))
        qCWarning(lcSessionConfig, "cannot add the notes to the OpenVPN log");
}

// Creates an empty file owned by the user when it is missing; an existing one stays as it is.
void createMarker(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        qCWarning(lcConnection) << "cannot create the marker file" << path;
        return;
    }
    ::close(fd);
}

// The change time of path in nanoseconds; 0 when it cannot be read.
qint64 changeStamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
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
    : QObject(parent), process(nullptr), libraryPath(libraryPathAssignment()),
      certFolder(RunDirectory::filePath(RunFiles::serverConfigFolder())),
      openVpnLogPath(RunDirectory::filePath(RunFiles::openVpnLog())),
      sessionConfigName(RunFiles::sessionConfig()),
      pppLogPath(RunDirectory::filePath(RunFiles::pppLog())),
      openVpnProgram(QStringLiteral("/usr/bin/openvpn-obfuscate")),
      obfuscateDirective(QStringLiteral("obfuscate ") + AppSettings::obfuscationKey()),
      proxyCredentialsName(RunFiles::proxyCredentials())
{
    // A stop request ends OpenVPN itself, never only the sudo in front of it.
    connect(this, &ConnectionManager::stopVPNConection, this, &ConnectionManager::stopOpenVpn);
    m_stopTimer = new QTimer(this);
    m_stopTimer->setSingleShot(true);
    connect(m_stopTimer, &QTimer::timeout, this, &ConnectionManager::continueStop);
    renewProcess();
    // A file watcher can only watch a file that exists.
    createMarker(connectingMarkerPath());
    createMarker(RunDirectory::filePath(RunFiles::pptpDisconnectedMarker()));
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
    // A "DNS address" no session can use is left out (the user is told at connect).
    values.dns = AppSettings::tunnelDnsServer().toLatin1();
    const bool obfuscate = AppSettings::veilmorphEnabled();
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
        const QString note = QStringLiteral("refused the server configuration: %1 on line %2")
                                 .arg(reader.error())
                                 .arg(reader.errorLine());
        qCWarning(lcSessionConfig).noquote() << note;
        noteInOpenVpnLog(openVpnLogPath, {note});
        return false;
    }

    const OpenVpnAllowList allowList(certFolder);
    QByteArray out;
    QStringList leftOut;
    for (const OpenVpnConfigLine &line : reader.lines()) {
        out += sessionLine(line, values, allowList, &leftOut);
        out += '\n';
    }
    for (const QString &note : qAsConst(leftOut))
        qCInfo(lcSessionConfig).noquote() << note;
    noteInOpenVpnLog(openVpnLogPath, leftOut);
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

bool ConnectionManager::appendProxyConfig(std::optional<bool> proxyAnswers)
{
    if (addProxy(proxyAnswers))
        return true;
    discardSessionConfig();
    return false;
}

bool ConnectionManager::addRoutes()
{
    const QStringList entries = AppSettings::routingList();
    const int routingType = AppSettings::routingType();

    QByteArray head;
    QByteArray gateway = " vpn_gateway";
    if (routingType == 0) {
        // IPv6 too goes into the tunnel: through the tunnel's IPv6 when the server gives it
        // one, else nowhere (the route-up command holds it on the tunnel device).
        head = "\nredirect-gateway def1 ipv6\n";
        gateway = " net_gateway";
    }
    QByteArray out = head + '\n';
    // Entries no session can carry are left out; connectToServer has told the user. IPv6
    // routes lead into the tunnel (OpenVPN takes the tunnel's own gateway): with all traffic
    // through the tunnel there is no way around it for IPv6.
    const bool ipv6Routes = routingType == 1;
    using InputCheck::RoutingEntry;
    for (const QString &entry : entries) {
        const QByteArray text = entry.toLatin1();
        switch (InputCheck::routingEntry(entry)) {
        case RoutingEntry::Unusable:
            break;
        case RoutingEntry::IPv4Host:
        case RoutingEntry::Name:
            out += "route " + text + " 255.255.255.255" + gateway + '\n';
            break;
        case RoutingEntry::IPv4Subnet: {
            const int prefix = entry.section(QLatin1Char('/'), 1).toInt();
            out += "route " + entry.section(QLatin1Char('/'), 0, 0).toLatin1() + ' ' +
                   netmaskFromPrefix(prefix).toString().toLatin1() + gateway + '\n';
            break;
        }
        case RoutingEntry::IPv6Host:
            if (ipv6Routes)
                out += "route-ipv6 " + QHostAddress(entry).toString().toLatin1() + "/128\n";
            break;
        case RoutingEntry::IPv6Subnet:
            if (ipv6Routes)
                out += "route-ipv6 " +
                       QHostAddress(entry.section(QLatin1Char('/'), 0, 0)).toString().toLatin1() +
                       '/' + entry.section(QLatin1Char('/'), 1).toLatin1() + '\n';
            break;
        }
    }
    if (!PrivateFile::append(sessionConfigPath(), out)) {
        qCWarning(lcSessionConfig) << "cannot append the routes to the session configuration";
        return false;
    }
    return true;
}

QNetworkProxy ConnectionManager::proxyOf(const QVariantMap &settings)
{
    const bool socks = settings.value(QStringLiteral("type"))
                           .toString()
                           .compare(QLatin1String("socks5"), Qt::CaseInsensitive) == 0;
    return QNetworkProxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                         settings.value(QStringLiteral("host")).toString(),
                         quint16(settings.value(QStringLiteral("port")).toString().toInt()),
                         settings.value(QStringLiteral("login")).toString(),
                         settings.value(QStringLiteral("password")).toString());
}

bool ConnectionManager::addProxy(std::optional<bool> proxyAnswers)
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

    const bool answers = proxyAnswers ? *proxyAnswers : SystemManager::checkProxy(proxyOf(proxy));
    if (!answers) {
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

// ---- The connection: OpenVPN through sudo, the kill switch's per-server rule ----

namespace {

// How long OpenVPN gets to end after SIGTERM (it tells the server it leaves first), and after
// the privileged kill.
constexpr int kStopGraceMs = 5000;
constexpr int kExitNotifyMs = 250;
constexpr int kKillGraceMs = 3000;
constexpr int kStartWaitMs = 10000;
// How often a hang-up looks whether pppd has reported the end of the link.
constexpr int kHangUpPollMs = 20;

const QString kModeConnect = QStringLiteral("connect");
const QString kModeStart = QStringLiteral("start");
// A resolver state that could not be put back (it is kept for the next try).
const char kDnsRestoreKey[] = "dns restore";

// One word of OpenVPN's command syntax: single quotes keep everything as it stands; a text
// holding a single quote goes into double quotes, in which backslash and double quote are
// escaped.
QString openVpnQuoted(const QString &text)
{
    if (!text.contains(QLatin1Char('\'')))
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The name of the user's own (primary) group.
QString groupOfUser(const QString &user)
{
    gid_t gid = ::getegid();
    if (const passwd *entry = ::getpwnam(QFile::encodeName(user).constData()))
        gid = entry->pw_gid;
    if (const group *entry = ::getgrgid(gid)) {
        if (entry->gr_name && *entry->gr_name)
            return QString::fromLocal8Bit(entry->gr_name);
    }
    return QString();
}

QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parent of process pid, 0 when it cannot be read.
qint64 parentOf(qint64 pid)
{
    if (pid <= 1)
        return 0;
    // The parent id is the second field after the command name, which ends at the last ')'.
    const QByteArray stat = readProcFile(pid, "stat");
    const int end = stat.lastIndexOf(')');
    if (end < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    return fields.size() < 2 ? 0 : fields.at(1).toLongLong();
}

// True when process pid was started by this session's sudo (its child, or the child of the
// monitor process sudo makes for a command in a pseudo-terminal) and is no sudo itself: this
// session's OpenVPN (or the wrapper that becomes it), the one command that sudo runs.
bool isSessionOpenVpn(qint64 pid, qint64 sudo)
{
    if (pid <= 1 || sudo <= 1)
        return false;
    const qint64 parent = parentOf(pid);
    if (parent != sudo && parentOf(parent) != sudo)
        return false;
    const QByteArray program = readProcFile(pid, "cmdline").split('\0').value(0);
    return !program.isEmpty() && program != "sudo" && !program.endsWith("/sudo");
}

} // namespace

QString ConnectionManager::connectingMarkerPath() const
{
    return RunDirectory::filePath(RunFiles::connectingMarker());
}

QStringList ConnectionManager::openVpnArguments(const QString &configFile) const
{
    OpenVpnCommand command;
    command.configFile = configFile;
    command.marker = connectingMarkerPath();
    command.dnsScript = TunnelDns::scriptPath();
    command.dnsServer = AppSettings::tunnelDnsServer();
    const QString gateway = AppSettings::gatewayHost();
    if (InputCheck::isIPv4Text(gateway))
        command.gateway = gateway;
    command.user = SystemManager::userName();
    command.group = groupOfUser(command.user);
    return openVpnArguments(command);
}

QStringList ConnectionManager::openVpnArguments(const OpenVpnCommand &command)
{
    // Both commands are the client's own script, run through bash while OpenVPN is still root.
    // The up-command runs before OpenVPN adds the session's routes and stops the session when
    // the tunnel's gateway lies elsewhere than behind the tunnel device; the route-up command
    // runs once the routes are in: it points the resolver at the user's DNS server (its own
    // argument, whatever the server pushes) or else the tunnel's, and then touches the marker
    // (never creating it), so that the session counts as up only with its routes in place.
    // OpenVPN appends its own words ("tap0 1500 ... init") to the up-command; the script
    // ignores them, so that nothing else is touched.
    const QString script = QStringLiteral("/bin/bash ") + openVpnQuoted(command.dnsScript);
    QString routeUp = script + QStringLiteral(" route-up ") + openVpnQuoted(command.marker);
    if (!command.dnsServer.isEmpty())
        routeUp += QLatin1Char(' ') + openVpnQuoted(command.dnsServer);
    QStringList arguments{QStringLiteral("--script-security"),
                          QStringLiteral("2"),
                          QStringLiteral("--up"),
                          script + QStringLiteral(" up"),
                          QStringLiteral("--route-up"),
                          routeUp,
                          QStringLiteral("--config"),
                          command.configFile};
    // The routing is the user's: no route the server pushes is taken. OpenVPN compares the
    // pushed text with each prefix (after leading blanks), first match first; a name starts
    // with its own letters unless it is quoted or escaped, so those go as well.
    const char *const pullFilters[][2] = {{"accept", "route-gateway"},
                                          {"ignore", "route"},
                                          {"ignore", "redirect"},
                                          {"ignore", "\""},
                                          {"ignore", "'"},
                                          {"ignore", "\\"}};
    for (const auto &filter : pullFilters)
        arguments << QStringLiteral("--pull-filter") << QLatin1String(filter[0])
                  << QLatin1String(filter[1]);
    if (!command.gateway.isEmpty()) {
        // The gateway's API lies inside the tunnel: the sign-in never goes beside it.
        arguments << QStringLiteral("--route") << command.gateway
                  << QStringLiteral("255.255.255.255") << QStringLiteral("vpn_gateway");
    }
    // No process-id file and no log file: OpenVPN opens them as root, and through a link put
    // into the run directory it would write elsewhere. Its log is its output, which goes to the
    // log file that the client opened itself; the process is found as sudo's command.
    arguments << QStringLiteral("--allow-pull-fqdn") << QStringLiteral("--user") << command.user
              << QStringLiteral("--group") << command.group;
    return arguments;
}

QString ConnectionManager::libraryPathAssignment()
{
    // Only the fixed folder: OpenVPN runs as root and must not load libraries from a folder
    // the user's environment names.
    return QStringLiteral("LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/qt5.9/lib");
}

void ConnectionManager::connectToServer(const ServerInfo &server, QString pwd)
{
    if (m_openingHeld && !m_active) {
        // The rules kept closed go first; this connect follows once they have.
        m_pendingConnect = std::make_pair(server, pwd);
        return;
    }
    if (m_active) {
        // One OpenVPN at a time: the earlier session ends first (with its disconnected()), and
        // this one starts from the event loop once it has.
        qCInfo(lcConnection, "a session is still under way: it is stopped first");
        m_pendingConnect = std::make_pair(server, pwd);
        m_stopRequested = true;
        if (m_kind == Kind::Pptp)
            stopPptp();
        else if (process->state() != QProcess::NotRunning)
            stopOpenVpn();
        else
            endSession(QString());
        return;
    }
    m_pendingConnect.reset();
    releaseWatchers();

    const QString remembered = AppSettings::pwd();
    rootPassword = remembered.isEmpty() ? pwd : remembered;
    m_kind = AppSettings::protocolType() == QLatin1String("pptp") ? Kind::Pptp : Kind::OpenVpn;
    m_kindKnown = true;
    currentServer = server;
    fixSessionProtocol(server, m_kind == Kind::OpenVpn);
    m_ruleMode = AppSettings::gatewayOption();
    m_active = true;
    ++m_sessionNumber;
    m_stopRequested = false;
    m_tunnelUp = false;
    m_rulesApplied = false;
    m_errorReported = false;
    m_pppdMayRun = false;

    // Stored values no session can use are left out of this one, and the user learns which.
    const QVariantList leftOut = AppSettings::unusableSettings(m_kind == Kind::OpenVpn);
    if (!leftOut.isEmpty())
        emit errorOccurred(QVariantMap{{QStringLiteral("key"), QStringLiteral("settings left out")},
                                       {QStringLiteral("items"), leftOut}});

    // Checked before any rule changes (the controller checked before it asked for the
    // password too): without the program there is nothing to protect.
    if (m_kind == Kind::Pptp) {
        const QString key = pptpRefusal(server);
        if (!key.isEmpty()) {
            endSession(key);
            return;
        }
    } else if (!QFileInfo(openVpnProgram).isExecutable()) {
        qCWarning(lcConnection) << openVpnProgram << "is not installed";
        endSession(QStringLiteral("openvpn missing"));
        return;
    }
    StepsBefore before;
    // A resolver state left by a session whose end the client did not see (it was killed)
    // goes back before a new session saves the state again; so do PPP hooks it left.
    before.restoreResolver = TunnelDns::savedStatePresent();
    before.removeLeftHooks = SystemManager::pptpHooksInstalled();
    // What the kill switch kept closed after a dropped tunnel goes before a session of another
    // mode; the on-script of modes "connect" and "start" resets the tables itself.
    before.openHeld = m_rulesHeld && m_ruleMode != kModeConnect && m_ruleMode != kModeStart;
    m_rulesApplied = true;
    m_endAfterRules.reset();
    applyServerRules(before, [this, server](StepsOutcome outcome) {
        if (outcome.resolverFailed)
            emit errorOccurred(QString::fromLatin1(kDnsRestoreKey));
        if (!outcome.heldOpened) {
            // No session on a machine that the kill switch of an earlier mode keeps closed.
            m_rulesApplied = false;
            m_endAfterRules.reset();
            endSession(QStringLiteral("killswitch"));
            return;
        }
        if (m_endAfterRules) {
            // Stopped (or refused) while the rule went in: the session ends now, rule and all.
            endSession(*std::exchange(m_endAfterRules, std::nullopt));
            return;
        }
        if (m_stopRequested)
            return; // a hang-up under way ends the session
        if (!outcome.installed) {
            // Never a session without the protection the mode asks for.
            endSession(QStringLiteral("killswitch"));
            return;
        }
        startSession(server);
    });
}

void ConnectionManager::startSession(const ServerInfo &server)
{
    createMarker(connectingMarkerPath());
    connectingWatcher = new QFileSystemWatcher(this);
    connect(connectingWatcher, &QFileSystemWatcher::fileChanged, this,
            &ConnectionManager::connectionEstablished);
    connectingWatcher->addPath(connectingMarkerPath());

    if (m_kind == Kind::Pptp) {
        startPptp(server.serviceFor(QStringLiteral("pptp")).ip().toString(), rootPassword);
        return;
    }
    startOpenVpn(server, rootPassword);
}

QString ConnectionManager::refusalBeforePassword(const ServerInfo &server) const
{
    if (AppSettings::protocolType() == QLatin1String("pptp")) {
        if (!InputCheck::isIPv4Text(server.serviceFor(QStringLiteral("pptp")).ip().toString()))
            return QStringLiteral("pptp connect");
        if (!InputCheck::isPppWord(AppSettings::code()) ||
            !InputCheck::isPppWord(AppSettings::pptpPassword()))
            return QStringLiteral("pptp credentials");
        return QString();
    }
    if (!QFileInfo(openVpnProgram).isExecutable()) {
        qCWarning(lcConnection) << openVpnProgram << "is not installed or not executable";
        return QStringLiteral("openvpn missing");
    }
    const QFileInfo config(certFolder + QLatin1Char('/') + server.nameEn() +
                           QStringLiteral(".ovpn"));
    if (!InputCheck::isPlainFileName(server.nameEn()) || !config.isFile() || !config.isReadable()) {
        qCWarning(lcConnection, "the server's configuration is missing or cannot be read");
        return QStringLiteral("openvpn config missing");
    }
    return QString();
}

void ConnectionManager::refuseAttempt(const QString &errorKey)
{
    qCInfo(lcConnection, "the connection cannot start: %s", qPrintable(errorKey));
    emit disconnected();
    emit errorOccurred(errorKey);
}

bool ConnectionManager::ruleWords(QHostAddress *address, QString *protocol, int *port) const
{
    if (!currentServer)
        return false;
    if (m_kind == Kind::Pptp) {
        *address = currentServer->serviceFor(QStringLiteral("pptp")).ip();
        *protocol = QStringLiteral("tcp");
        *port = 1723;
    } else {
        const ServiceInfo service = currentServer->serviceFor(m_sessionProtocol);
        *address = service.ip();
        *protocol = m_sessionProtocol;
        *port = service.port();
    }
    return true;
}

void ConnectionManager::applyServerRules(const StepsBefore &before,
                                         std::function<void(StepsOutcome)> then)
{
    const bool connectMode = m_ruleMode == kModeConnect;
    const bool rule = connectMode || m_ruleMode == kModeStart;
    QHostAddress address;
    QString protocol;
    int port = 0;
    if (rule && !ruleWords(&address, &protocol, &port)) {
        StepsOutcome refused;
        refused.installed = false;
        then(refused);
        return;
    }
    if (!rule && !before.restoreResolver && !before.removeLeftHooks && !before.openHeld) {
        then(StepsOutcome());
        return;
    }
    // Mode "start" adds the server to the base rules of program start. Rules kept closed after
    // a dropped tunnel are replaced by a fresh set, as in mode "connect"; so are base rules that
    // program start did not install (its script failed, or the mode was chosen later): a
    // server rule alone would leave the machine open.
    const bool all = connectMode || m_rulesHeld || !m_baseRulesInstalled;
    // A stop asked for from now on waits until this is done (endSession).
    m_applyingRules = true;
    runBesideLoop(
        this,
        [before, rule, pwd = rootPassword, all, address, protocol, port]() mutable {
            StepsOutcome outcome;
            if (before.restoreResolver)
                outcome.resolverFailed = restoreResolverWith(pwd) == ResolverRestore::Failed;
            if (before.removeLeftHooks)
                SystemManager::removeLeftPptpHooks(pwd);
            if (before.openHeld)
                outcome.heldOpened = SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
            if (rule && outcome.heldOpened)
                outcome.installed =
                    SystemManager::iptablesRulesOn(pwd, all, &address, protocol, port);
            return outcome;
        },
        [this, before, rule, all, then = std::move(then)](StepsOutcome outcome) {
            m_applyingRules = false;
            if (before.openHeld && outcome.heldOpened) {
                m_rulesHeld = false;
                m_baseRulesInstalled = false;
            } else if (before.openHeld) {
                qCWarning(lcConnection,
                          "the firewall that the kill switch kept closed could not be opened");
            }
            if (rule && all) {
                m_rulesHeld = !outcome.installed;
                m_baseRulesInstalled = outcome.installed;
            }
            if (rule && !outcome.installed)
                qCWarning(lcConnection,
                          "the kill switch's rule for the server could not be installed");
            then(outcome);
        });
}

ConnectionManager::RuleRemoval ConnectionManager::ruleRemoval() const
{
    RuleRemoval removal;
    // Without the kill switch the session installed no rule: nothing to run, no sudo.
    removal.all = m_ruleMode == kModeConnect;
    removal.any = (removal.all || m_ruleMode == kModeStart) &&
                  ruleWords(&removal.address, &removal.protocol, &removal.port);
    removal.password = rootPassword;
    return removal;
}

bool ConnectionManager::RuleRemoval::run() const
{
    if (!any)
        return true;
    if (all)
        return SystemManager::iptablesRulesOff(password, nullptr, QString(), 0);
    QHostAddress server = address;
    return SystemManager::iptablesRulesOff(password, &server, protocol, port);
}

void ConnectionManager::ruleRemovalDone(const RuleRemoval &removal, bool ok)
{
    if (!removal.any || !removal.all)
        return;
    m_rulesHeld = !ok;
    if (ok)
        m_baseRulesInstalled = false;
}

void ConnectionManager::openHeldRules()
{
    if (m_openingHeld)
        return; // under way
    m_openingHeld = true;
    runBesideLoop(
        this,
        [pwd = rootPassword] {
            return SystemManager::iptablesRulesOff(pwd, nullptr, QString(), 0);
        },
        [this](bool opened) {
            m_openingHeld = false;
            if (opened) {
                m_rulesHeld = false;
                m_baseRulesInstalled = false;
            } else {
                qCWarning(lcConnection,
                          "the firewall that the kill switch kept closed could not be opened");
                emit errorOccurred(QStringLiteral("killswitch"));
            }
            emit heldRulesSettled();
            startPendingConnect();
        });
}

void ConnectionManager::startPendingConnect()
{
    if (!m_pendingConnect)
        return;
    const auto next = *std::exchange(m_pendingConnect, std::nullopt);
    QTimer::singleShot(0, this, [this, next] {
        if (!m_active)
            connectToServer(next.first, next.second);
    });
}

void ConnectionManager::startOpenVpn(const ServerInfo &server, QString password)
{
    const auto proxy = AppSettings::proxySettings();
    if (!proxy.value(QStringLiteral("enabled")).toBool()) {
        launchOpenVpn(server, password, std::nullopt);
        return;
    }
    // curl tries the proxy (for up to its time limit) beside the event loop; the session goes
    // on when it has answered, unless it was stopped or replaced meanwhile.
    const quint64 session = m_sessionNumber;
    runBesideLoop(
        this, [networkProxy = proxyOf(proxy)] { return SystemManager::checkProxy(networkProxy); },
        [this, server, password, session](bool answers) {
            if (!m_active || m_stopRequested || session != m_sessionNumber)
                return;
            launchOpenVpn(server, password, answers);
        });
}

void ConnectionManager::launchOpenVpn(const ServerInfo &server, const QString &password,
                                      std::optional<bool> proxyAnswers)
{
    const QString user = SystemManager::userName();
    if (user.isEmpty() || groupOfUser(user).isEmpty()) {
        // OpenVPN would stay root for the whole session.
        qCWarning(lcConnection, "no user and group for OpenVPN to run as");
        endSession(QStringLiteral("openvpn"));
        return;
    }
    for (const QString &path : {certFolder, connectingMarkerPath(), TunnelDns::scriptPath()}) {
        if (InputCheck::hasControl(path)) {
            qCWarning(lcConnection, "refused: a path for OpenVPN holds a control character");
            endSession(QStringLiteral("openvpn config"));
            return;
        }
    }
    if (!TunnelDns::writeScript()) {
        qCWarning(lcConnection, "the resolver script could not be written");
        endSession(QStringLiteral("openvpn"));
        return;
    }
    if (!SystemManager::touchOpenVpnLog()) {
        endSession(QStringLiteral("openvpn"));
        return;
    }

    // OpenVPN runs as root on the rewritten session configuration only.
    if (!writeSessionConfig(server, m_sessionProtocol) || !appendRoutes() ||
        !appendProxyConfig(proxyAnswers)) {
        QFile::remove(sessionConfigPath());
        endSession(QStringLiteral("openvpn config"));
        return;
    }
    if (!PrivilegedCommand::passwordUsable(password)) {
        qCWarning(lcConnection, "the root password holds a line end: OpenVPN is not started");
        endSession(QStringLiteral("openvpn"));
        return;
    }
    // A process of its own for every session: nothing of an earlier one (its input channel,
    // a late signal) reaches this one.
    renewProcess();
    process->setWorkingDirectory(certFolder);
    process->setProgram(QStringLiteral("sudo"));
    process->setArguments(PrivilegedCommand::sudoArguments(
        openVpnProgram, openVpnArguments(sessionConfigName), {libraryPath}));
    process->setProcessChannelMode(QProcess::MergedChannels);
    // OpenVPN's log (and sudo's few words) go to the file checked above, opened by this user.
    process->setStandardOutputFile(openVpnLogPath, QIODevice::Append);
    process->setProcessEnvironment(PrivilegedCommand::environment());
    qCDebug(lcConnection) << "starting" << openVpnProgram << "through sudo";
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(kStartWaitMs)) {
        // A failed start gives no finished(): the error slot has ended the session.
        if (m_active)
            endSession(QStringLiteral("openvpn"));
        return;
    }
    PrivilegedCommand::sendPassword(*process, password);
}

QString ConnectionManager::pptpRefusal(const ServerInfo &server) const
{
    if (!InputCheck::isIPv4Text(server.serviceFor(QStringLiteral("pptp")).ip().toString())) {
        qCWarning(lcConnection, "the server offers no usable PPTP service");
        return QStringLiteral("pptp connect");
    }
    // pptpsetup writes them into the peer file and chap-secrets, which pppd reads as root.
    if (!InputCheck::isPppWord(AppSettings::code()) ||
        !InputCheck::isPppWord(AppSettings::pptpPassword())) {
        qCWarning(lcConnection, "the access code or the PPTP password is empty or holds a blank, "
                                "quote, backslash, \"#\" or control character: no PPTP dial");
        return QStringLiteral("pptp credentials");
    }
    if (!PrivilegedCommand::passwordUsable(rootPassword)) {
        qCWarning(lcConnection, "the root password holds a line end: no PPTP dial");
        return QStringLiteral("pptp connect");
    }
    return QString();
}

void ConnectionManager::startPptp(QString server, QString pwd)
{
    // The set-up's and the dial's privileged steps run beside the event loop, one after the
    // other; a hang-up asked for meanwhile follows the step under way.
    m_pppdMayRun = false;
    m_pptpStarting = true;
    m_hangUpAfterStart.reset();
    m_linkEndedWhileStarting = false;
    runBesideLoop(
        this,
        [server, pwd, code = AppSettings::code(), password = AppSettings::pptpPassword()] {
            return SystemManager::setupPptp(server, pwd, code, password);
        },
        [this, pwd](SystemManager::PptpSetupResult result) { pptpSetUp(result, pwd); });
}

bool ConnectionManager::hangUpAfterStartStep(const QString &failureKey)
{
    if (!m_hangUpAfterStart && failureKey.isNull())
        return false;
    m_pptpStarting = false;
    // A stop asked for during the step wins over the step's own failure.
    hangUpPptp(m_hangUpAfterStart ? *std::exchange(m_hangUpAfterStart, std::nullopt) : failureKey);
    return true;
}

void ConnectionManager::pptpSetUp(SystemManager::PptpSetupResult result, const QString &pwd)
{
    if (result == SystemManager::PptpSetupResult::CredentialsUnusable) {
        // Nothing was run: nothing to hang up.
        m_pptpStarting = false;
        m_hangUpAfterStart.reset();
        endSession(QStringLiteral("pptp credentials"));
        return;
    }
    // A peer that was created before a later step failed is gone again.
    if (hangUpAfterStartStep(result == SystemManager::PptpSetupResult::Failed
                                 ? QStringLiteral("pptp connect")
                                 : QString()))
        return;

    // Watched before the dial: a link that fails at once still reports its end.
    const QString disconnectMarker = RunDirectory::filePath(RunFiles::pptpDisconnectedMarker());
    createMarker(disconnectMarker);
    m_dialMarkerStamp = changeStamp(disconnectMarker);
    pptpWatcher = new QFileSystemWatcher(this);
    connect(pptpWatcher, &QFileSystemWatcher::fileChanged, this,
            &ConnectionManager::pptpCheckForErrors);
    pptpWatcher->addPath(disconnectMarker);

    runBesideLoop(
        this,
        [pwd, log = pppLogPath, disconnectMarker] {
            return SystemManager::dialPptp(pwd, log, disconnectMarker);
        },
        [this](bool dialled) { pptpDialled(dialled); });
}

void ConnectionManager::pptpDialled(bool dialled)
{
    m_pppdMayRun = dialled;
    if (!dialled)
        qCWarning(lcConnection, "the PPTP dial failed");
    if (hangUpAfterStartStep(dialled ? QString() : QStringLiteral("pptp connect")))
        return;
    m_pptpStarting = false;
    if (std::exchange(m_linkEndedWhileStarting, false)) {
        // pppd reported the link's end while the dial's command was still answering.
        pptpCheckForErrors(QString());
        return;
    }
    if (!pptpDialTimer) {
        pptpDialTimer = new QTimer(this);
        pptpDialTimer->setSingleShot(true);
        connect(pptpDialTimer, &QTimer::timeout, this, [this] {
            if (!m_active || m_kind != Kind::Pptp || m_tunnelUp)
                return;
            qCWarning(lcConnection, "the PPTP link did not come up in time: hanging up");
            hangUpPptp(QStringLiteral("pptp connect"));
        });
    }
    pptpDialTimer->start(pptpDialWaitMs);
}

void ConnectionManager::stopPptp()
{
    if (m_active)
        m_stopRequested = true;
    hangUpPptp(QString());
}

void ConnectionManager::hangUpPptp(const QString &errorKey)
{
    if (pptpDialTimer)
        pptpDialTimer->stop();
    if (m_pptpStarting) {
        // The set-up or the dial runs beside the event loop: the hang-up follows it.
        if (!m_hangUpAfterStart)
            m_hangUpAfterStart = errorKey;
        return;
    }
    if (rootPassword.isEmpty()) {
        // No session was ever started: there is nothing to hang up.
        endSession(errorKey);
        return;
    }
    if (m_hangingUp) {
        // A hang-up is under way; it ends the session.
        if (m_hangUpKey.isEmpty())
            m_hangUpKey = errorKey;
        return;
    }
    m_hangingUp = true;
    m_hangUpKey = errorKey;
    // This hang-up ends the session itself, once pppd has reported the end of the link.
    if (pptpWatcher)
        pptpWatcher->disconnect(this);
    const QString pwd = rootPassword;
    runBesideLoop(
        this, [pwd] { SystemManager::hangUpPptp(pwd); },
        [this] {
            if (!m_active || !m_pppdMayRun) {
                finishHangUp();
                return;
            }
            // pppd ends the link in the background; the session is over when its disconnect
            // command has run (the routes are back by then), and no late notice of this link
            // can reach the next session.
            m_hangUpClock.start();
            pollHangUp();
        });
}

void ConnectionManager::pollHangUp()
{
    const QString marker = RunDirectory::filePath(RunFiles::pptpDisconnectedMarker());
    if (changeStamp(marker) == m_dialMarkerStamp && m_hangUpClock.elapsed() < pptpHangUpWaitMs) {
        QTimer::singleShot(kHangUpPollMs, this, &ConnectionManager::pollHangUp);
        return;
    }
    if (changeStamp(marker) == m_dialMarkerStamp)
        qCWarning(lcConnection, "pppd did not report the end of the link in time");
    finishHangUp();
}

void ConnectionManager::finishHangUp()
{
    m_hangingUp = false;
    endSession(std::exchange(m_hangUpKey, QString()));
}

void ConnectionManager::pptpCheckForErrors(QString path)
{
    Q_UNUSED(path)
    if (!m_active || m_kind != Kind::Pptp)
        return;
    if (m_pptpStarting) {
        // Read once the dial's command has answered.
        m_linkEndedWhileStarting = true;
        return;
    }
    if (pptpWatcher)
        pptpWatcher->disconnect(this);
    // pppd's wording; its hang-up line ends right after "Modem hangup".
    static const QRegularExpression refused(
        QStringLiteral("MS-CHAP authentication failed: Authentication failure"));
    static const QRegularExpression hangUp(QStringLiteral("Modem hangup"));
    QFile log(pppLogPath);
    if (log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!log.atEnd()) {
            const QString line = QString::fromLocal8Bit(log.readLine());
            if (refused.match(line).hasMatch()) {
                m_errorReported = true;
                emit errorOccurred(QStringLiteral("pptp auth"));
            }
            if (hangUp.match(line).hasMatch()) {
                m_errorReported = true;
                emit errorOccurred(QStringLiteral("pptp connect"));
            }
        }
    } else {
        qCWarning(lcConnection, "the PPP log cannot be read");
    }
    endSession(QString());
}

void ConnectionManager::closeConnection()
{
    if (!m_active && m_openingHeld && m_pendingConnect) {
        // A connect that waits for the held rules' opening is called off: its attempt ends
        // here, and the opening goes on.
        m_pendingConnect.reset();
        emit disconnected();
        return;
    }
    const bool pptp =
        m_kindKnown ? m_kind == Kind::Pptp : AppSettings::protocolType() == QLatin1String("pptp");
    if (!pptp && process->state() != QProcess::NotRunning) {
        stopOpenVpn();
        return;
    }
    if (pptp) {
        // Also after a link that ended by itself: its peer, with the credentials, goes.
        const bool ended = !m_active;
        stopPptp();
        if (ended && m_rulesHeld)
            openHeldRules();
        return;
    }
    if (m_active) {
        m_stopRequested = true;
        endSession(QString());
        return;
    }
    // The user's own disconnect opens what the kill switch kept closed after a dropped tunnel.
    if (m_rulesHeld)
        openHeldRules();
}

qint64 ConnectionManager::verifiedOpenVpnPid() const
{
    const qint64 sudoPid = process->processId();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && isSessionOpenVpn(pid, sudoPid))
            return pid;
    }
    return 0;
}

void ConnectionManager::stopOpenVpn()
{
    if (process->state() == QProcess::NotRunning)
        return; // the session has ended before
    m_stopRequested = true;
    if (m_stopStage != StopStage::None)
        return; // under way
    if (!TunnelDns::savedStatePresent()) {
        terminateOpenVpn();
        return;
    }
    // The resolver goes back while the tunnel still carries its queries: once OpenVPN has
    // ended, a look-up would go to the tunnel's DNS server beside the tunnel. (A restore that
    // fails is tried again and reported when the session ends.) sudo runs beside the event
    // loop; OpenVPN is stopped once it has answered.
    m_stopStage = StopStage::Waiting;
    const QString pwd = rootPassword;
    QProcess *sudo = process;
    runBesideLoop(
        this, [pwd] { restoreResolverWith(pwd); },
        [this, sudo] {
            if (sudo != process)
                return; // a later session's process: its own stop decides
            m_stopStage = StopStage::None;
            if (process->state() != QProcess::NotRunning)
                terminateOpenVpn();
        });
}

void ConnectionManager::terminateOpenVpn()
{
    // sudo passes SIGTERM on to OpenVPN, which may still run as root. Over UDP OpenVPN sends
    // its exit notification to the server at once and then waits a second for retries; a
    // second SIGTERM ends that wait. Each later step follows from the event loop while the
    // process has not ended; its end (connectionClose) ends the session.
    process->terminate();
    stopStep(StopStage::SecondTerm, kExitNotifyMs);
}

void ConnectionManager::stopStep(StopStage next, int afterMs)
{
    m_stopStage = next;
    m_stopTimer->start(afterMs);
}

void ConnectionManager::continueStop()
{
    if (process->state() == QProcess::NotRunning) {
        m_stopStage = StopStage::None;
        return;
    }
    switch (m_stopStage) {
    case StopStage::None:
        return;
    case StopStage::SecondTerm:
        process->terminate();
        stopStep(StopStage::RootTerm, kStopGraceMs);
        return;
    case StopStage::RootTerm:
    case StopStage::RootKill: {
        const bool term = m_stopStage == StopStage::RootTerm;
        const qint64 pid = verifiedOpenVpnPid();
        if (pid <= 0) {
            stopStep(StopStage::EndSudo, 0);
            return;
        }
        const char *signal = term ? "-TERM" : "-KILL";
        qCWarning(lcConnection, "OpenVPN did not end; sending %s as root", signal);
        m_stopStage = StopStage::Waiting;
        const QString pwd = rootPassword;
        QProcess *sudo = process;
        runBesideLoop(
            this,
            [pwd, pid, signal] {
                PrivilegedCommand::run(pwd, QStringLiteral("/bin/kill"),
                                       {QString::fromLatin1(signal), QString::number(pid)});
            },
            [this, sudo, term] {
                if (sudo != process)
                    return; // a later session's process: its own stop decides
                if (process->state() == QProcess::NotRunning) {
                    m_stopStage = StopStage::None;
                    return;
                }
                // sudo stops itself when its command is stopped; it must run to see the
                // command end.
                ::kill(pid_t(process->processId()), SIGCONT);
                stopStep(term ? StopStage::RootKill : StopStage::EndSudo, kKillGraceMs);
            });
        return;
    }
    case StopStage::EndSudo:
        qCWarning(lcConnection, "OpenVPN could not be stopped; ending its sudo");
        process->kill();
        stopStep(StopStage::GiveUp, kKillGraceMs);
        return;
    case StopStage::GiveUp:
        m_stopStage = StopStage::None;
        if (m_active)
            endSession(QStringLiteral("openvpn"));
        return;
    case StopStage::Waiting:
        return;
    }
}

void ConnectionManager::endSession(const QString &errorKey)
{
    if (!m_active || m_ending)
        return;
    if (m_applyingRules) {
        // The rule being installed goes once it is in (see connectToServer).
        if (!m_endAfterRules)
            m_endAfterRules = errorKey;
        return;
    }
    // A kill switch that opened when the tunnel drops would be none: in mode "connect" the
    // base rules, the web API host and the server stay until the user connects again,
    // disconnects, logs out or quits.
    const bool holdRules =
        m_rulesApplied && !m_stopRequested && m_tunnelUp && m_ruleMode == kModeConnect;
    const bool removeRules = m_rulesApplied && !holdRules;
    // The tunnel has ended (or never came up): the resolver state from before the session
    // goes back.
    const bool resolver = TunnelDns::savedStatePresent();
    // The PPP hooks serve one session: they go with it (a session refused before its rule
    // installed none).
    const bool pppHooks = m_kind == Kind::Pptp && m_rulesApplied;
    if (!removeRules && !resolver && !pppHooks) {
        finishSession(errorKey, false, true, holdRules);
        return;
    }
    // The privileged steps run beside the event loop; the session ends when they are done,
    // in the same order as ever: the resolver, the rule and the PPP hooks first, then
    // disconnected().
    m_ending = true;
    const RuleRemoval removal = removeRules ? ruleRemoval() : RuleRemoval();
    const QString pwd = rootPassword;
    struct Outcome
    {
        bool resolverKept = false;
        bool rulesRemoved = true;
    };
    runBesideLoop(
        this,
        [removal, pwd, resolver, pppHooks] {
            Outcome outcome;
            if (resolver)
                outcome.resolverKept = restoreResolverWith(pwd) == ResolverRestore::Failed;
            outcome.rulesRemoved = removal.run();
            if (pppHooks)
                SystemManager::removePptpHooks(pwd);
            return outcome;
        },
        [this, removal, errorKey, holdRules](Outcome outcome) {
            m_ending = false;
            ruleRemovalDone(removal, outcome.rulesRemoved);
            finishSession(errorKey, outcome.resolverKept, outcome.rulesRemoved, holdRules);
        });
}

void ConnectionManager::finishSession(const QString &errorKey, bool resolverKept, bool rulesRemoved,
                                      bool rulesHeld)
{
    if (!m_active)
        return;
    const bool asked = m_stopRequested;
    QString key = errorKey;
    if (m_rulesApplied) {
        if (rulesHeld) {
            m_rulesHeld = true;
            key = QStringLiteral("killswitch closed");
        } else if (!rulesRemoved) {
            key = QStringLiteral("killswitch");
        } else if (!asked && m_tunnelUp && m_ruleMode == kModeStart) {
            key = QStringLiteral("killswitch closed");
        }
    }
    if (key.isEmpty() && !asked && !m_errorReported) {
        // Not asked for: the tunnel dropped, or OpenVPN or the PPTP link ended before it was up.
        key = m_tunnelUp             ? QStringLiteral("tunnel dropped")
              : m_kind == Kind::Pptp ? QStringLiteral("pptp connect")
                                     : QStringLiteral("openvpn");
    }

    releaseWatchers();
    currentServer.reset();
    m_active = false;
    m_stopTimer->stop();
    if (m_stopStage != StopStage::Waiting)
        m_stopStage = StopStage::None;
    emit disconnected();
    if (!key.isEmpty())
        emit errorOccurred(key);
    // Last, so that the message box shows it: names may not resolve until it is mended.
    if (resolverKept)
        emit errorOccurred(QString::fromLatin1(kDnsRestoreKey));
    // A connect that waited for this session's end goes ahead now.
    startPendingConnect();
}

void ConnectionManager::restoreResolver(const QString &pwd, std::function<void(bool)> then)
{
    const bool hooks = SystemManager::pptpHooksInstalled();
    if (m_active || (!hooks && !TunnelDns::savedStatePresent())) {
        then(true);
        return;
    }
    runBesideLoop(
        this,
        [pwd, hooks] {
            if (hooks)
                SystemManager::removeLeftPptpHooks(pwd);
            return restoreResolverWith(pwd);
        },
        [this, then = std::move(then)](ResolverRestore outcome) {
            if (outcome == ResolverRestore::Failed)
                emit errorOccurred(QString::fromLatin1(kDnsRestoreKey));
            then(outcome == ResolverRestore::Done);
        });
}

ConnectionManager::ResolverRestore ConnectionManager::restoreResolverWith(const QString &pwd)
{
    if (!TunnelDns::savedStatePresent())
        return ResolverRestore::Done;
    // Kept either way: the next session or the next start tries again.
    if (pwd.isEmpty()) {
        qCInfo(lcConnection, "the resolver state from before the session waits for a password");
        return ResolverRestore::NoPassword;
    }
    if (!TunnelDns::restore(pwd)) {
        qCWarning(lcConnection, "the resolver state from before the session could not be put "
                                "back; it is kept for the next try");
        return ResolverRestore::Failed;
    }
    return ResolverRestore::Done;
}

void ConnectionManager::renewProcess()
{
    m_stopTimer->stop();
    m_stopStage = StopStage::None;
    if (process) {
        process->disconnect(this);
        process->deleteLater();
    }
    process = new QProcess(this);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus) { connectionClose(exitCode); });
    connect(process, &QProcess::errorOccurred, this,
            QOverload<QProcess::ProcessError>::of(&ConnectionManager::errorOccurred));
    connect(process, &QProcess::readyReadStandardOutput, this, &ConnectionManager::out);
    connect(process, &QProcess::readyReadStandardError, this, &ConnectionManager::out);
}

void ConnectionManager::releaseWatchers()
{
    for (QFileSystemWatcher **watcher : {&connectingWatcher, &pptpWatcher}) {
        if (!*watcher)
            continue;
        (*watcher)->disconnect(this);
        (*watcher)->deleteLater();
        *watcher = nullptr;
    }
    if (pptpDialTimer)
        pptpDialTimer->stop();
}

void ConnectionManager::connectionClose(int exitCode)
{
    qCDebug(lcConnection, "OpenVPN's sudo ended with status %d", exitCode);
    endSession(QString());
}

void ConnectionManager::errorOccurred(QProcess::ProcessError error)
{
    // FailedToStart 1, Crashed 2, Timedout 3, WriteError 4, ReadError 5, UnknownError 6.
    const int number = error == QProcess::WriteError  ? 4
                       : error == QProcess::ReadError ? 5
                                                      : int(error) + 1;
    qCDebug(lcConnection, "Error: %d", number);
    if (error == QProcess::FailedToStart && m_active)
        endSession(QStringLiteral("openvpn"));
}

void ConnectionManager::connectionEstablished(QString path)
{
    Q_UNUSED(path)
    if (connectingWatcher)
        connectingWatcher->disconnect(this);
    if (!m_active || m_tunnelUp)
        return;
    m_tunnelUp = true;
    if (pptpDialTimer)
        pptpDialTimer->stop();
    emit connected();
}

void ConnectionManager::out()
{
    auto *source = qobject_cast<QProcess *>(sender());
    if (!source)
        return;
    const QByteArray text = source->readAllStandardOutput() + source->readAllStandardError();
    if (!text.trimmed().isEmpty())
        qCDebug(lcConnection) << "OpenVPN's sudo:" << text.trimmed();
}
