#include "system/systemmanager.h"

#include "base/inputcheck.h"
#include "base/privatefile.h"
#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "settings/appsettings.h"
#include "settings/settingskeys.h"
#include "system/killswitchscripts.h"
#include "system/processspawner.h"
#include "system/tunneldns.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegExp>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QtMath>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSystem, "tarnwick.system")

namespace {

// How long a short look-up (date, openvpn --version) may take.
constexpr int kLookupWaitMs = 30000;
// curl's connect time-out and the limit of the whole proxy check.
constexpr int kProxyConnectTimeoutS = 8;
constexpr int kProxyCheckLimitS = 15;

// A value for curl's configuration syntax: double-quoted, with backslash and quote escaped.
QByteArray curlQuoted(const QString &value)
{
    QByteArray out = value.toUtf8();
    out.replace('\\', "\\\\");
    out.replace('"', "\\\"");
    return '"' + out + '"';
}

} // namespace

SystemManager::SystemManager(QObject *parent)
    : QObject(parent), desktopFileName(QStringLiteral("tarnwick-vpn.desktop")),
      autostartDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   QStringLiteral("/autostart/"))
{
    qRegisterMetaType<QList<int>>("QList<int>");
}

SystemManager::~SystemManager()
{
    finishUserAgent();
}

namespace {

void startDate(QProcess *date)
{
    date->setStandardInputFile(QProcess::nullDevice());
    date->setStandardErrorFile(QProcess::nullDevice());
    date->start(QStringLiteral("date"), {QStringLiteral("+\"%z\"")});
}

void startOpenVpnVersion(QProcess *openvpn)
{
    openvpn->setStandardInputFile(QProcess::nullDevice());
    openvpn->setStandardErrorFile(QProcess::nullDevice());
    openvpn->start(QStringLiteral("openvpn"), {QStringLiteral("--version")});
}

// Waits, bounded, for a started look-up and returns what it printed (empty when it did not
// start). A process the system refused to create ends the program, as a failed popen would.
QByteArray lookupOutput(QProcess *process, bool refusalIsFatal, const char *name)
{
    if (process->state() == QProcess::Starting)
        process->waitForStarted(kLookupWaitMs);
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
        // A program that is there but cannot be started means the system refused to create
        // the process; a missing program just has no output.
        if (refusalIsFatal && process->errorString().startsWith(QLatin1String("Resource error"))) {
            std::fputs("popen() failed!\n", stderr);
            std::exit(EXIT_FAILURE);
        }
        return QByteArray();
    }
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(kLookupWaitMs)) {
        qCWarning(lcSystem, "%s did not finish in time", name);
        const QByteArray out = process->readAllStandardOutput();
        process->kill();
        process->waitForFinished(1000);
        return out;
    }
    return process->readAllStandardOutput();
}

QString versionFromOutput(const QByteArray &out)
{
    const int end = out.indexOf('\n');
    QString line = QString::fromLocal8Bit(end >= 0 ? out.left(end) : out).left(30);
    if (end >= 0)
        line += QLatin1Char('\n');
    const QStringList pieces = line.split(QLatin1Char(' '));
    return pieces.size() >= 2 ? pieces.at(1) : QString();
}

QString composeUserAgent(QByteArray dateOutput, const QString &version)
{
    QString openVpnToken = QStringLiteral("OpenVPN/0.0.0");
    if (QRegExp(QStringLiteral("\\d+.\\d+.\\d+")).indexIn(version) != -1) {
        QString cleaned = version;
        cleaned.remove(QLatin1Char('\n')).remove(QLatin1Char('\t')).remove(QLatin1Char('\r'));
        openVpnToken = QStringLiteral("OpenVPN/") + cleaned;
    }

    const int nul = dateOutput.indexOf('\0');
    if (nul >= 0)
        dateOutput.truncate(nul);
    QString offset = QString::fromLocal8Bit(dateOutput);
    offset.remove(QLatin1Char('\n')).remove(QLatin1Char('\'')).remove(QLatin1Char('"'));

    QString productType = QSysInfo::productType();
    QString productVersion = QSysInfo::productVersion();
    if (productType.isEmpty())
        productType = QStringLiteral("unknown");
    if (productVersion.isEmpty())
        productVersion = QStringLiteral("unknown");

    return QStringLiteral("Corvane/") + QCoreApplication::applicationVersion() +
           QStringLiteral(" (") + QSysInfo::kernelVersion() + QStringLiteral("; ") + productType +
           QLatin1Char(' ') + productVersion + QStringLiteral("; ") + offset +
           QStringLiteral(") ") + openVpnToken;
}

} // namespace

void SystemManager::startUserAgentLookups()
{
    // date and openvpn run while the client goes on; the value is stored once both have ended
    // (or when a request needs it first, see finishUserAgent).
    if (agentStored || agentDate)
        return;
    agentDate = new QProcess(this);
    agentOpenVpn = new QProcess(this);
    for (QProcess *process : {agentDate, agentOpenVpn}) {
        connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                &SystemManager::userAgentLookupEnded);
        connect(process, &QProcess::errorOccurred, this, &SystemManager::userAgentLookupEnded);
    }
    startDate(agentDate);
    startOpenVpnVersion(agentOpenVpn);
    // A look-up that does not end in time is ended; the value is built from what it printed.
    QTimer::singleShot(kLookupWaitMs, this, [this] {
        for (QProcess *process : {agentDate, agentOpenVpn}) {
            if (process && process->state() != QProcess::NotRunning) {
                qCWarning(lcSystem, "a User-Agent look-up did not finish in time");
                process->kill();
            }
        }
    });
}

void SystemManager::userAgentLookupEnded()
{
    if (!agentDate || !agentOpenVpn)
        return;
    if (agentDate->state() == QProcess::NotRunning && agentOpenVpn->state() == QProcess::NotRunning)
        finishUserAgent();
}

bool SystemManager::userAgentStored() const
{
    return agentStored;
}

void SystemManager::finishUserAgent()
{
    if (agentStored)
        return;
    startUserAgentLookups();
    agentStored = true;
    QProcess *date = agentDate;
    QProcess *openvpn = agentOpenVpn;
    // Waiting below may deliver the processes' own signals: they find the work taken.
    agentDate = agentOpenVpn = nullptr;
    const QString version = versionFromOutput(lookupOutput(openvpn, true, "openvpn --version"));
    const QByteArray offset = lookupOutput(date, false, "date");
    QSettings().setValue(SettingsKey::userAgent(), composeUserAgent(offset, version));
    date->disconnect(this);
    openvpn->disconnect(this);
    date->deleteLater();
    openvpn->deleteLater();
    emit userAgentReady();
}

QString SystemManager::userAgent()
{
    QProcess date;
    QProcess openvpn;
    startDate(&date);
    startOpenVpnVersion(&openvpn);
    const QString version = versionFromOutput(lookupOutput(&openvpn, true, "openvpn --version"));
    return composeUserAgent(lookupOutput(&date, false, "date"), version);
}

QString SystemManager::openVpnVersion()
{
    QProcess openvpn;
    startOpenVpnVersion(&openvpn);
    return versionFromOutput(lookupOutput(&openvpn, true, "openvpn --version"));
}

QString SystemManager::userName()
{
    if (const passwd *entry = ::getpwuid(::geteuid())) {
        if (entry->pw_name && *entry->pw_name)
            return QString::fromLocal8Bit(entry->pw_name);
    }
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

QString SystemManager::systemLanguage()
{
    const QString lang = qEnvironmentVariable("LANG");
    const int underscore = lang.indexOf(QLatin1Char('_'));
    return (underscore >= 0 ? lang.left(underscore) : lang).trimmed();
}

bool SystemManager::touchOpenVpnLog()
{
    // The file OpenVPN's output goes to: this user's regular file, never one a link names.
    const QByteArray path = QFile::encodeName(RunDirectory::filePath(RunFiles::openVpnLog()));
    const int fd =
        ::open(path.constData(),
               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    const bool ok =
        fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (ok)
        ::futimens(fd, nullptr);
    else
        qCWarning(lcSystem, "the OpenVPN log is not a regular file of this user (a link?)");
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool SystemManager::checkProxy(const QNetworkProxy &proxy)
{
    const QString host = proxy.hostName();
    if (!InputCheck::isHostName(host, true)) {
        qCWarning(lcSystem, "proxy check refused: the proxy host is not a host name or address");
        return false;
    }
    if (InputCheck::hasControl(proxy.user()) || InputCheck::hasControl(proxy.password())) {
        qCWarning(lcSystem, "proxy check refused: the proxy credentials hold a control character");
        return false;
    }
    const QUrl site(AppSettings::proxyCheckSite());

    const QString scheme = proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5")
                                                                      : QStringLiteral("http");
    const QString hostPart =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString proxyUrl = scheme + QStringLiteral("://") + hostPart + QLatin1Char(':') +
                             QString::number(proxy.port());

    QProcess curl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The proxy is given explicitly: no variable may send the request past it.
    for (const char *name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
    curl.setProcessEnvironment(env);
    curl.setStandardErrorFile(QProcess::nullDevice());
    // "-q" keeps curl from reading a ~/.curlrc; the credentials come on standard input.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-q"), QStringLiteral("--silent"), QStringLiteral("--proxy"),
                proxyUrl, QStringLiteral("--connect-timeout"),
                QString::number(kProxyConnectTimeoutS), QStringLiteral("--max-time"),
                QString::number(kProxyCheckLimitS), QStringLiteral("--config"), QStringLiteral("-"),
                QStringLiteral("--url"), QString::fromLatin1(site.toEncoded())});
    if (!curl.waitForStarted(kLookupWaitMs)) {
        qCWarning(lcSystem, "proxy check: curl could not be started");
        return false;
    }
    curl.write("proxy-user = " + curlQuoted(proxy.user() + QLatin1Char(':') + proxy.password()) +
               "\n");
    curl.closeWriteChannel();

    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    const qint64 limitMs = (kProxyCheckLimitS + 5) * 1000;
    while (curl.state() != QProcess::NotRunning && timer.elapsed() < limitMs) {
        curl.waitForFinished(int(limitMs - timer.elapsed()));
        output += curl.readAllStandardOutput();
    }
    if (curl.state() != QProcess::NotRunning) {
        qCWarning(lcSystem, "proxy check: curl did not end in time");
        curl.kill();
        curl.waitForFinished(1000);
        return false;
    }
    output += curl.readAllStandardOutput();
    return QRegularExpression(QStringLiteral("<HTML>*"))
        .match(QString::fromUtf8(output))
        .hasMatch();
}

QString SystemManager::readLogs()
{
    QFile log(RunDirectory::filePath(RunFiles::openVpnLog()));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    QTextStream in(&log);
    in.setCodec("UTF-8");
    QString text;
    QString line;
    while (in.readLineInto(&line))
        text += line + QLatin1Char('\n');
    emit logsRecived(text);
    return text;
}

void SystemManager::clearLogs()
{
    QFile log(RunDirectory::filePath(RunFiles::openVpnLog()));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qCWarning(lcSystem, "cannot empty the OpenVPN log");
}

bool SystemManager::proxyAnswers(const QNetworkProxy &proxy) const
{
    return checkProxy(proxy);
}

bool SystemManager::isAutostartEnabled() const
{
    return QFileInfo::exists(autostartDir + desktopFileName);
}

namespace {

// The program an entry's Exec= line in its main group names: the first word, unquoted, found
// through PATH when it is a bare name. Empty when there is none.
QString execProgram(const QByteArray &entry)
{
    bool mainGroup = false;
    for (const QByteArray &raw : entry.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('['))
            mainGroup = line == "[Desktop Entry]";
        if (!mainGroup || !line.startsWith("Exec="))
            continue;
        // The value's own escapes first, then the command line's quoting.
        QString value =
            QString::fromUtf8(line.mid(5)).replace(QLatin1String("\\\\"), QLatin1String("\\"));
        QString program;
        if (value.startsWith(QLatin1Char('"'))) {
            for (int i = 1; i < value.size() && value.at(i) != QLatin1Char('"'); ++i) {
                if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
                    ++i;
                program += value.at(i);
            }
        } else {
            program = value.section(QLatin1Char(' '), 0, 0);
        }
        if (!program.isEmpty() && !program.contains(QLatin1Char('/')))
            program = QStandardPaths::findExecutable(program);
        return program;
    }
    return QString();
}

// The Exec= line that runs `program`: quoted as desktop entries quote an argument, then with
// the value's own escapes. Empty for a path no entry can hold (a control character).
QByteArray execLine(const QString &program)
{
    if (program.isEmpty() || InputCheck::hasControl(program))
        return QByteArray();
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return "Exec=\"" + quoted.toUtf8() + '"';
}

// The entry with the Exec= line of its main group replaced (or added).
QByteArray withExec(const QByteArray &entry, const QByteArray &exec)
{
    QList<QByteArray> lines = entry.split('\n');
    bool mainGroup = false;
    int groupLine = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.startsWith('[')) {
            mainGroup = line == "[Desktop Entry]";
            if (mainGroup)
                groupLine = i;
        }
        if (mainGroup && line.startsWith("Exec=")) {
            lines[i] = exec;
            return lines.join('\n');
        }
    }
    if (groupLine < 0)
        return QByteArray();
    lines.insert(groupLine + 1, exec);
    return lines.join('\n');
}

} // namespace

bool SystemManager::enableAutostart()
{
    if (!QDir().mkpath(autostartDir)) {
        qCWarning(lcSystem, "cannot create the autostart folder");
        return false;
    }
    // The entry starts this very program: the installed one where it names it, otherwise (a
    // build tree, another place) the same entry with the running program in its Exec= line.
    const QString running = QCoreApplication::applicationFilePath();
    QString source = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFileName);
    if (source.isEmpty())
        source = QStringLiteral(TARNWICK_APPLICATIONS_DIR "/") + desktopFileName;
    QByteArray text;
    QFile in(source);
    if (in.open(QIODevice::ReadOnly))
        text = in.readAll();
    if (text.isEmpty())
        text = "[Desktop Entry]\nType=Application\nName=Tarnwick VPN\nIcon=tarnwick-vpn\n"
               "Terminal=false\n";
    const QString named = execProgram(text);
    if (named.isEmpty() ||
        QFileInfo(named).canonicalFilePath() != QFileInfo(running).canonicalFilePath()) {
        text = withExec(text, execLine(running));
        if (text.isEmpty()) {
            qCWarning(lcSystem, "no autostart entry can name this program");
            return false;
        }
    }
    QFile out(autostartDir + desktopFileName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size()) {
        qCWarning(lcSystem, "cannot write the autostart entry");
        out.close();
        QFile::remove(autostartDir + desktopFileName);
        return false;
    }
    return true;
}

void SystemManager::disableAutostart()
{
    const QString entry = autostartDir + desktopFileName;
    if (QFileInfo::exists(entry) && !QFile::remove(entry))
        qCWarning(lcSystem, "cannot remove the autostart entry");
}

QList<int> SystemManager::parsePingOutput(const QString &output)
{
    static const QRegularExpression fields(QStringLiteral("ttl=\\d*|\\d received|time=[\\d.]*"));
    QStringList matches;
    auto it = fields.globalMatch(output);
    while (it.hasNext())
        matches << it.next().captured(0);
    if (matches.size() != 3)
        return {0, 0, 0};

    auto afterEquals = [](const QString &match) {
        const int eq = match.indexOf(QLatin1Char('='));
        return eq >= 0 ? match.mid(eq + 1) : QString();
    };
    const int ttl = afterEquals(matches.at(0)).toInt();
    const int time = qFloor(afterEquals(matches.at(1)).toDouble() + 0.5);
    const int received = qMax(0, matches.at(2).at(0).digitValue());
    return {ttl, time, received};
}

void SystemManager::pingServer(QString hostIP)
{
    if (!InputCheck::isHostName(hostIP, true)) {
        // Never hand ping something it could read as an option or as several hosts.
        QMetaObject::invokeMethod(
            this,
            [this, hostIP] {
                emit pingReceived(hostIP, {0, 0, 0});
            },
            Qt::QueuedConnection);
        return;
    }
    // Started by a spawner of its own: a fork of this process would stall the views.
    if (!pingSpawner)
        pingSpawner = new ProcessSpawner(this);
    pingSpawner->start("ping", {"-c", "1", "-i", "0.2", "-w", "1", QFile::encodeName(hostIP)},
                       [this, hostIP](const QByteArray &output, bool started) {
                           emit pingReceived(
                               hostIP, started ? parsePingOutput(QString::fromLocal8Bit(output))
                                               : QList<int>{0, 0, 0});
                       });
}

namespace {

// The words given to a kill-switch script for one server, or none. The words run as root:
// only an IPv4 address, "udp" or "tcp" and a port 1-65535 pass.
bool killSwitchServerWords(QHostAddress *ip, const QString &protocol, int port, QStringList *words)
{
    if (!ip || protocol.isEmpty())
        return true;
    if (ip->protocol() != QAbstractSocket::IPv4Protocol) {
        qCWarning(lcSystem, "refused: the server address is not an IPv4 address");
        return false;
    }
    if (protocol != QLatin1String("udp") && protocol != QLatin1String("tcp")) {
        qCWarning(lcSystem, "refused: protocol %s is neither udp nor tcp", qPrintable(protocol));
        return false;
    }
    if (!InputCheck::isPort(port)) {
        qCWarning(lcSystem, "refused: port %d is out of range", port);
        return false;
    }
    *words << ip->toString() << protocol << QString::number(port);
    return true;
}

bool runKillSwitchScript(const QString &pwd, const QString &script, const QStringList &words)
{
    // Written afresh right before each run: root runs only the copy the client just wrote.
    QString error;
    if (!RunDirectory::ensure(&error)) {
        qCWarning(lcSystem, "run directory unusable: %s", qPrintable(error));
        return false;
    }
    if (!KillSwitchScripts::write()) {
        qCWarning(lcSystem, "the kill-switch scripts could not be written");
        return false;
    }
    const PrivilegedCommand::Result result = PrivilegedCommand::run(
        pwd, QStringLiteral("bash"), QStringList{RunDirectory::filePath(script)} + words);
    return result.succeeded();
}

} // namespace

bool SystemManager::checkRootPassword(QString pwd)
{
    const PrivilegedCommand::Result result =
        PrivilegedCommand::run(pwd, QStringLiteral("whoami"), QStringList());
    return result.succeeded() && result.standardOutput.contains("root");
}

bool SystemManager::iptablesRulesOn(QString pwd, bool all, QHostAddress *ip, QString protocol,
                                    int port)
{
    QStringList words;
    if (!killSwitchServerWords(ip, protocol, port, &words))
        return false;
    if (all && !words.isEmpty())
        words << QStringLiteral("all");
    return runKillSwitchScript(pwd, RunFiles::killSwitchOnScript(), words);
}

bool SystemManager::iptablesRulesOff(QString pwd, QHostAddress *ip, QString protocol, int port)
{
    QStringList words;
    if (!killSwitchServerWords(ip, protocol, port, &words))
        return false;
    return runKillSwitchScript(pwd, RunFiles::killSwitchOffScript(), words);
}

namespace {

const QString kPeer = QStringLiteral("tarnwick");
const char kConnectingMarkerToken[] = "__CONNECTING_MARKER__";
const char kDnsScriptToken[] = "__DNS_SCRIPT__";
const char kRunOwnerToken[] = "__RUN_OWNER__";
const char kIpparamToken[] = "__IPPARAM__";
// The installed hooks.
const QString kUpHookPath = QStringLiteral("/etc/ppp/ip-up.d/tarnwick");
const QString kDownHookPath = QStringLiteral("/etc/ppp/ip-down.d/tarnwick");
// Group read and group execute only, like the other scripts root runs through bash.
const unsigned kHelperMode = 050;
// Root runs the installed hooks: nobody but root may change them.
const unsigned kHookMode = 0755;
// pptpsetup ends with the errno of its failure as exit status; 2 (no such file) from
// "--delete" means that there was no peer to delete. sudo's own failures exit with 1.
const int kNoSuchPeerStatus = 2;

// A word for the shell: single-quoted, a single quote inside written as '\''.
QString shellQuoted(QString value)
{
    value.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

struct DefaultRoute
{
    QString interface;
    QString gateway;
};

// The first default route of "ip route" output, read by the words after "via" and "dev". A
// multipath route names its next hops on the indented lines that follow its own.
DefaultRoute parseDefaultRoute(const QString &output)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QStringList words = lines.at(i).split(blanks, Qt::SkipEmptyParts);
        if (words.value(0) != QLatin1String("default") || lines.at(i).at(0).isSpace())
            continue;
        for (int j = i + 1;
             j < lines.size() && !lines.at(j).isEmpty() && lines.at(j).at(0).isSpace(); ++j)
            words += lines.at(j).split(blanks, Qt::SkipEmptyParts);
        // Key and value in turn, so that a value is never taken for a key.
        DefaultRoute route;
        for (int k = 1; k + 1 < words.size(); ++k) {
            QString *value = words.at(k) == QLatin1String("via")   ? &route.gateway
                             : words.at(k) == QLatin1String("dev") ? &route.interface
                                                                   : nullptr;
            if (value && value->isEmpty())
                *value = words.at(++k);
        }
        return route;
    }
    return {};
}

DefaultRoute readDefaultRoute()
{
    QProcess ip;
    ip.setStandardInputFile(QProcess::nullDevice());
    ip.setStandardErrorFile(QProcess::nullDevice());
    ip.start(QStringLiteral("ip"), {QStringLiteral("route")});
    if (!ip.waitForStarted(kLookupWaitMs)) {
        qCWarning(lcSystem, "ip route could not be started");
        return {};
    }
    if (!ip.waitForFinished(kLookupWaitMs)) {
        qCWarning(lcSystem, "ip route did not finish in time");
        ip.kill();
        ip.waitForFinished(1000);
        return {};
    }
    if (ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0) {
        qCWarning(lcSystem, "ip route failed");
        return {};
    }
    return parseDefaultRoute(QString::fromLocal8Bit(ip.readAllStandardOutput()));
}

// The ipparam of the links this client dials: the peer's name and a word made afresh at every
// set-up. The installed hooks act only for it, so never for a link dialled otherwise (the
// peer file names the plain peer name, which pon alone hands on).
QString &dialIpparam()
{
    static QString ipparam;
    return ipparam;
}

QString newDialIpparam()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString word = kPeer + QLatin1Char('-');
    for (int i = 0; i < 16; ++i)
        word += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return word;
}

// The root side of the PPTP steps (the resource "scripts/tarnwick_pptp"), written afresh into
// the run directory and run through bash there.
bool runPptpHelper(const QString &pwd, const QStringList &words, const QByteArray *input = nullptr)
{
    QByteArray text;
    if (!RunDirectory::scriptResource(RunFiles::pptpHelper(), &text) ||
        !RunDirectory::replaceFile(RunFiles::pptpHelper(), text, kHelperMode)) {
        qCWarning(lcSystem, "PPTP: the helper script could not be written");
        return false;
    }
    const QStringList arguments =
        QStringList{RunDirectory::filePath(RunFiles::pptpHelper())} + words;
    const PrivilegedCommand::Result result =
        input ? PrivilegedCommand::runWithInput(pwd, QStringLiteral("bash"), arguments, *input)
              : PrivilegedCommand::run(pwd, QStringLiteral("bash"), arguments);
    if (!result.succeeded())
        qCWarning(lcSystem, "PPTP: %s %s", qPrintable(words.value(0)),
                  qPrintable(PrivilegedCommand::outcomeText(result.outcome)));
    return result.succeeded();
}

bool hooksInstalled()
{
    struct stat st;
    return ::lstat(QFile::encodeName(kUpHookPath).constData(), &st) == 0 ||
           ::lstat(QFile::encodeName(kDownHookPath).constData(), &st) == 0;
}

// The ipparam that the installed hooks act for (they are world-readable), empty when they name
// none (hooks of an earlier version, which acted for the peer's own "tarnwick").
QString installedHookIpparam()
{
    for (const QString &path : {kDownHookPath, kUpHookPath}) {
        QFile hook(path);
        if (!hook.open(QIODevice::ReadOnly))
            continue;
        while (!hook.atEnd()) {
            const QByteArray line = hook.readLine().trimmed();
            if (line.startsWith("IPPARAM="))
                return QString::fromLatin1(line.mid(8)).remove(QLatin1Char('\''));
        }
    }
    return QString();
}

// True while a link that the installed hooks were made for may be up: a process whose
// arguments hand pppd their ipparam (for hooks of an earlier version: any of this client's).
bool clientDialAlive()
{
    const QByteArray ipparam = installedHookIpparam().toLatin1();
    const QByteArray prefix = kPeer.toLatin1() + '-';
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> argv = file.readAll().split('\0');
        for (int i = 0; i + 1 < argv.size(); ++i) {
            if (argv.at(i) == "ipparam" &&
                (ipparam.isEmpty() ? argv.at(i + 1).startsWith(prefix) : argv.at(i + 1) == ipparam))
                return true;
        }
    }
    return false;
}

// A hook template from the resources with its three placeholders filled (all in one pass, so
// that no value is read as a placeholder), the places of the connecting marker and the
// resolver script set, the run directory's owner (this user) and the dial's ipparam.
bool writeHookCopy(const QString &name, const QStringList &values)
{
    QByteArray resource;
    if (!RunDirectory::scriptResource(name, &resource))
        return false;
    const QString tmpl = QString::fromUtf8(resource);
    QString text = tmpl.arg(values.at(0), values.at(1), values.at(2));
    text.replace(QLatin1String(kConnectingMarkerToken),
                 shellQuoted(RunDirectory::filePath(RunFiles::connectingMarker())));
    text.replace(QLatin1String(kDnsScriptToken), shellQuoted(TunnelDns::scriptPath()));
    text.replace(QLatin1String(kRunOwnerToken), QString::number(::getuid()));
    text.replace(QLatin1String(kIpparamToken), shellQuoted(dialIpparam()));
    return RunDirectory::replaceFile(name, QFile::encodeName(text), kHookMode);
}

// Deletes the peer; true when it is gone, also when there was none.
bool deletePeer(const QString &pwd)
{
    const PrivilegedCommand::Result result = PrivilegedCommand::run(
        pwd, QStringLiteral("pptpsetup"), {QStringLiteral("--delete"), kPeer});
    if (result.succeeded() || (result.outcome == PrivilegedCommand::Outcome::Failed &&
                               result.exitCode == kNoSuchPeerStatus))
        return true;
    qCWarning(lcSystem, "PPTP: the peer could not be deleted: %s",
              qPrintable(PrivilegedCommand::outcomeText(result.outcome)));
    return false;
}

} // namespace

QString SystemManager::pptpDialIpparam()
{
    return dialIpparam();
}

QString SystemManager::defaultInterface()
{
    return readDefaultRoute().interface;
}

QString SystemManager::defaultGateway()
{
    return readDefaultRoute().gateway;
}

SystemManager::PptpSetupResult SystemManager::setupPptp(QString server, QString pwd, QString user,
                                                        QString pass)
{
    // pptpsetup writes the user name as a bare word and the password between double quotes
    // into files that pppd reads as root.
    if (!InputCheck::isPppWord(user) || !InputCheck::isPppWord(pass)) {
        qCWarning(lcSystem, "PPTP set-up refused: the access code or the PPTP password is empty "
                            "or holds a blank, quote, backslash, \"#\" or control character");
        return PptpSetupResult::CredentialsUnusable;
    }
    if (!InputCheck::isIPv4Text(server)) {
        qCWarning(lcSystem, "PPTP set-up refused: the server is not an IPv4 address");
        return PptpSetupResult::Failed;
    }

    QString gateway = defaultGateway();
    const QString interface = defaultInterface();
    if (interface.isEmpty()) {
        // Without a device there is no default route the hooks could restore.
        gateway.clear();
    } else if (!InputCheck::isInterfaceName(interface) ||
               (!gateway.isEmpty() && !InputCheck::isIPv4Text(gateway))) {
        qCWarning(lcSystem, "PPTP set-up refused: the default route is not one the hooks can "
                            "restore (device or gateway of an unexpected form)");
        return PptpSetupResult::Failed;
    }
    if (interface.isEmpty())
        qCInfo(lcSystem, "PPTP set-up without a default route: the hooks change no route of it");

    QString error;
    if (!RunDirectory::ensure(&error)) {
        qCWarning(lcSystem, "run directory unusable: %s", qPrintable(error));
        return PptpSetupResult::Failed;
    }
    // The "DNS address" setting, when it holds one, decides the tunnel's DNS server; only a
    // plain IPv4 address reaches the root-run hook (and its resolver script checks it again).
    const QString dns = AppSettings::tunnelDnsServer();
    // The hook runs the resolver script from the run directory; it is written afresh.
    if (!TunnelDns::writeScript()) {
        qCWarning(lcSystem, "PPTP set-up: the resolver script could not be written");
        return PptpSetupResult::Failed;
    }
    dialIpparam() = newDialIpparam();
    if (!writeHookCopy(RunFiles::pptpUpHook(),
                       {shellQuoted(interface), shellQuoted(server), shellQuoted(dns)}) ||
        !writeHookCopy(RunFiles::pptpDownHook(),
                       {shellQuoted(interface), shellQuoted(gateway), shellQuoted(server)})) {
        qCWarning(lcSystem, "PPTP set-up: the hook copies could not be written");
        return PptpSetupResult::Failed;
    }

    // Root reads the copies only as regular files of this user, never through a link.
    if (!runPptpHelper(pwd, {QStringLiteral("hooks")}))
        return PptpSetupResult::Failed;

    // A second entry for the peer would stay in chap-secrets otherwise.
    if (!deletePeer(pwd))
        return PptpSetupResult::Failed;
    // The peer as pptpsetup writes it, with the credentials on the helper's standard input:
    // pptpsetup would take them only on its command line, which every user can read and sudo
    // logs.
    const QByteArray credentials = user.toUtf8() + '\n' + pass.toUtf8() + '\n';
    if (!runPptpHelper(pwd, {QStringLiteral("peer"), server}, &credentials))
        return PptpSetupResult::Failed;
    return PptpSetupResult::Ready;
}

bool SystemManager::dialPptp(QString pwd, QString pppLogPath, QString disconnectMarker)
{
    // The helper works in the run directory: the log and the marker are its files there.
    if (pppLogPath != RunDirectory::filePath(RunFiles::pppLog()) ||
        disconnectMarker != RunDirectory::filePath(RunFiles::pptpDisconnectedMarker()) ||
        dialIpparam().isEmpty()) {
        qCWarning(lcSystem, "PPTP: no dial without this run's set-up and run-directory files");
        return false;
    }
    // A fresh, empty log of this user: pppd appends to it through the descriptor the helper
    // opens on this very file.
    if (!PrivateFile::replace(pppLogPath, QByteArray())) {
        qCWarning(lcSystem, "PPTP: the PPP log cannot be prepared");
        return false;
    }
    return runPptpHelper(pwd, {QStringLiteral("dial"), dialIpparam()});
}

bool SystemManager::hangUpPptp(QString pwd)
{
    // poff fails when no pppd runs for the peer: the link has ended already.
    PrivilegedCommand::run(pwd, QStringLiteral("poff"), {kPeer});
    return deletePeer(pwd);
}

bool SystemManager::removePptpHooks(QString pwd)
{
    if (!hooksInstalled())
        return true;
    if (pwd.isEmpty() || !runPptpHelper(pwd, {QStringLiteral("unhook")})) {
        qCWarning(lcSystem, "PPTP: the installed hooks could not be removed");
        return false;
    }
    return true;
}

bool SystemManager::pptpHooksInstalled()
{
    return hooksInstalled();
}

bool SystemManager::removeLeftPptpHooks(QString pwd)
{
    if (!hooksInstalled())
        return true;
    if (clientDialAlive()) {
        qCInfo(lcSystem, "PPTP: a link of an earlier run may be up: its hooks stay");
        return true;
    }
    return removePptpHooks(pwd);
}
