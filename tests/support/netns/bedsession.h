#pragma once

// What the connection drivers share inside the bed (tests/support/netns/bed.py with the
// openvpn_server.py fixture): the server's configuration as the archive would hold it, server
// records that point at the bed's OpenVPN servers, the firewall's tables, this session's
// OpenVPN processes and tunnel device, and the address a services party sees.

#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "service/serverinfo.h"
#include "tests/support/netns/bedtools.h"
#include "tests/support/netns/drivertools.h"
#include "tests/support/netns/netnsbed.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>

#include <sys/stat.h>

namespace BedSession {

inline QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

inline QString certFolder()
{
    return RunDirectory::path() + QStringLiteral("/tarnwee-vpn-certs/other os");
}

// The configuration of server `name` as the archive holds it: the bed's client certificate,
// an address and port that the client replaces, and `extra` lines (`leading` lines before the
// rest).
inline bool writeServerConfig(const QString &name, const QByteArray &extra = QByteArray(),
                              const QByteArray &leading = QByteArray())
{
    const QString material = env("TARNWICK_OVPN_MATERIAL");
    if (material.isEmpty() || !QDir().mkpath(certFolder()))
        return false;
    QByteArray text = leading +
                      "client\r\ndev tap\r\nproto udp\r\nremote 192.0.2.250 1194\r\nnobind\r\n"
                      "remote-cert-tls server\r\nexplicit-exit-notify\r\nverb 3\r\n" +
                      extra;
    for (const auto &part : {std::make_pair("ca", "ca.crt"), std::make_pair("cert", "client.crt"),
                             std::make_pair("key", "client.key")}) {
        text += QByteArray("<") + part.first + ">\r\n" +
                readFile(material + QLatin1Char('/') + QLatin1String(part.second)) + "</" +
                part.first + ">\r\n";
    }
    QFile file(certFolder() + QLatin1Char('/') + name + QStringLiteral(".ovpn"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size();
}

inline ServiceInfo service(const QString &name, const QString &ip, int port)
{
    ServiceInfo s;
    s.setName(name);
    s.setIp(QHostAddress(ip));
    s.setPort(port);
    return s;
}

// A record of the bed's server: its UDP and TCP services at the bed's OpenVPN servers, unless
// an address and port are given for UDP (a party that never answers keeps OpenVPN connecting).
inline ServerInfo server(const QString &name = QStringLiteral("Bed Server"),
                         const QString &udpAddress = QString(), int udpPort = 0)
{
    ServerInfo info;
    info.setId(4);
    info.setNameEn(name);
    info.setNameRu(name);
    info.setCountryCode(QStringLiteral("NL"));
    const QString address = env("TARNWICK_OVPN_SERVER");
    QHash<QString, ServiceInfo> services;
    services.insert(QStringLiteral("ovpn_udp"),
                    service(QStringLiteral("ovpn_udp"), udpAddress.isEmpty() ? address : udpAddress,
                            udpPort ? udpPort : env("TARNWICK_OVPN_UDP_PORT").toInt()));
    services.insert(QStringLiteral("ovpn_tcp"), service(QStringLiteral("ovpn_tcp"), address,
                                                        env("TARNWICK_OVPN_TCP_PORT").toInt()));
    info.setServices(services);
    return info;
}

// The settings every connection driver starts from: the bed's web API host (by address, so
// that the kill switch needs no DNS), routing of the outside party through the tunnel.
inline void resetSettings(const QString &gatewayOption, const QString &protocolType)
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("webApiHost"), QString::fromLatin1(NetnsBed::webApiAddress()));
    settings.setValue(QStringLiteral("gatewayOption"), gatewayOption);
    settings.setValue(QStringLiteral("protocolType"), protocolType);
    settings.setValue(QStringLiteral("routingType"), 1);
    settings.setValue(QStringLiteral("routingString"),
                      QString::fromLatin1(NetnsBed::outsideAddress()));
    settings.sync();
}

// Runs a command of the test itself as root, after checking the namespace.
inline bool asRoot(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    const PrivilegedCommand::Result r = NetnsDriver::asRoot(NetnsBed::password(), program, args);
    if (out)
        *out = r.standardOutput;
    return r.succeeded();
}

// The golden of the connection drivers' tables with the web API host at the stand-in's address,
// for drivers that reach the web API stand-in by its name.
inline QString goldenWithWebApiStandIn(const QString &name)
{
    return NetnsBed::golden(QStringLiteral(":/connection-goldens/"), name)
        .replace(QString::fromLatin1(NetnsBed::webApiAddress()) + QStringLiteral("/32"),
                 env("TARNWICK_WEBAPI_ADDRESS") + QStringLiteral("/32"));
}

// iptables-save and ip6tables-save of the client namespace, normalised, one after the other.
inline QString tables()
{
    const QString pwd = NetnsBed::password();
    return NetnsDriver::savedTables(pwd, "iptables-save") +
           NetnsDriver::savedTables(pwd, "ip6tables-save");
}

inline QByteArray procFile(qint64 pid, const char *name)
{
    return readFile(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
}

inline bool isSudo(const QByteArray &program)
{
    return program == "sudo" || program.endsWith("/sudo");
}

// The parent of process pid, 0 when it cannot be read.
inline qint64 parentProcess(qint64 pid)
{
    const QByteArray stat = procFile(pid, "stat");
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// The processes that a sudo runs as its command (its child, or the child of its monitor) and
// whose arguments name this run directory: the OpenVPN processes of this test, whose
// up-command lies there (sudo in front of them is not counted); the bed's servers and other
// beds' clients are not among them, nor a look-alike that no sudo started.
inline QList<qint64> openVpnProcesses()
{
    const QByteArray runDir = QFile::encodeName(RunDirectory::path()) + '/';
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QList<QByteArray> argv = procFile(pid, "cmdline").split('\0');
        if (argv.isEmpty() || isSudo(argv.first()))
            continue;
        bool named = false;
        for (const QByteArray &word : argv)
            named = named || word.contains(runDir);
        const QByteArray parent = procFile(parentProcess(pid), "cmdline").split('\0').value(0);
        if (named && isSudo(parent))
            found << pid;
    }
    return found;
}

// A process at most `depth` generations below `ancestor` whose program (its first argument)
// `matches`, 0 when there is none.
template <typename Match> inline qint64 processBelow(qint64 ancestor, int depth, Match matches)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid <= 1 || !matches(procFile(pid, "cmdline").split('\0').value(0)))
            continue;
        qint64 up = parentProcess(pid);
        for (int n = 0; up > 1 && n < depth; up = parentProcess(up), ++n) {
            if (up == ancestor)
                return pid;
        }
    }
    return 0;
}

// The only OpenVPN process of this test, 0 when there is none or more than one.
inline qint64 onlyOpenVpn()
{
    const QList<qint64> pids = openVpnProcesses();
    return pids.size() == 1 ? pids.first() : 0;
}

// Ends (SIGKILL, as root) whatever OpenVPN process of this test a failed test left.
inline void killOpenVpnProcesses()
{
    for (qint64 pid : openVpnProcesses())
        asRoot(QStringLiteral("/bin/kill"), {QStringLiteral("-KILL"), QString::number(pid)});
}

// The tunnel devices of the client namespace.
inline QStringList tapDevices()
{
    return QDir(QStringLiteral("/sys/class/net"))
        .entryList({QStringLiteral("tap*")}, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
}

// The IPv4 address of the client's tunnel device, empty without one.
inline QString tapAddress()
{
    QProcess ip;
    ip.start(QStringLiteral("ip"),
             {QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"),
              QStringLiteral("show"), QStringLiteral("dev"), QStringLiteral("tap0")});
    if (!ip.waitForFinished(10000))
        return QString();
    const QStringList words =
        QString::fromLatin1(ip.readAllStandardOutput()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const int at = words.indexOf(QStringLiteral("inet"));
    return at >= 0 && at + 1 < words.size() ? words.at(at + 1).section(QLatin1Char('/'), 0, 0)
                                            : QString();
}

// The address that a party of the services namespace sees this client come from (the bed's
// peer stand-in), empty when it cannot be reached.
inline QString seenAddress(const QString &host, int timeoutMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(host, 8008);
    if (!socket.waitForConnected(timeoutMs))
        return QString();
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    while (!line.contains('\n') && timer.elapsed() < timeoutMs) {
        if (!socket.waitForReadyRead(int(timeoutMs - timer.elapsed())))
            break;
        line += socket.readAll();
    }
    return QString::fromLatin1(line.trimmed());
}

// True when a TCP connection to host:port is made within the time limit.
inline bool tcpReachable(const QString &host, int port, int timeoutMs = 2000)
{
    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    return socket.waitForConnected(timeoutMs);
}

// Files (recursively) in the run directory that root owns.
inline QStringList rootOwnedFiles()
{
    QStringList found;
    QDirIterator it(RunDirectory::path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == 0)
            found << path;
    }
    return found;
}

} // namespace BedSession
