// The session configuration in the network-namespace bed, run by real OpenVPN 2.6 as root
// through sudo with the client's command line (openvpncommand.h), as the bed's test user
// inside the client namespace. tests/fixtures/openvpn_server.py provides the OpenVPN servers.
//
// reachesServer: the service's files, the stand-in's and the tests' fixture, written into the
// session configuration, still connect over UDP and over TCP.
//
// hostileLinesStayInert: a table of lines that a downloaded file could hold. Each line is run
// first in the server's file as it was downloaded, where its witness must show it dangerous
// (a canary appears, strace sees root open a root-only file, a device appears or vanishes, a
// credential reaches the proxy, a route appears), then in the session configuration the client
// wrote from that file, where no witness may show anything.
//
// openVpnReadsTheCheckedWords: a table of quoted, escaped and commented lines. OpenVPN, run by
// the test user only to read its configuration (at --verb 4 it prints the options it read,
// then stops at an empty --auth-user-pass file before it opens a socket or a device), reads
// the server's file and the session configuration the client wrote from it to the same
// values, and those are the words the client's reader checked.
//
// serverChecksInForce: the certificate and TLS options of the server's file reach OpenVPN and
// act: against the fixture's servers with certificates named "vpn server" and "vpn other" and
// one that speaks TLS 1.2 at most, each configuration connects exactly where its checks allow.

#include "base/rundirectory.h"
#include "connection/connectionmanager.h"
#include "connection/openvpnallowlist.h"
#include "connection/openvpnconfigreader.h"
#include "openvpnrun.h"
#include "service/serverinfo.h"
#include "settings/appsettings.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using BedSession::env;
using BedSession::writeFile;
using OpenVpnRunSupport::readAll;
using OpenVpnRunSupport::sudo;

namespace {

// The bed's certificates as inline blocks.
QByteArray block(const char *tag, const QString &file)
{
    return QByteArray("<") + tag + ">\n" + readAll(env("TARNWICK_OVPN_MATERIAL") + "/" + file) +
           "</" + tag + ">\n";
}

void writeSettings(const QString &protocol)
{
    QSettings settings;
    settings.clear();
    settings.setValue("protocolType", protocol);
    settings.setValue("veilmorphEnabled", true);
    settings.setValue("DNS address", NetnsBed::dnsAddress());
    settings.setValue("routingType", 1);
    settings.setValue("routingString", QString::fromLatin1(NetnsBed::outsideAddress()));
}

QStringList linkNames()
{
    QProcess ip;
    ip.start("ip", {"-o", "link", "show"});
    ip.waitForFinished(10000);
    QStringList names;
    for (const QByteArray &line : ip.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() > 2)
            names << QString::fromLatin1(parts.at(1).trimmed().split('@').value(0));
    }
    names.sort();
    return names;
}

QByteArray routes()
{
    QProcess ip;
    ip.start("ip", {"-4", "route", "show"});
    ip.waitForFinished(10000);
    return ip.readAllStandardOutput();
}

// Replaces the folder's entries by those of from (files and links, not followed).
bool copyFolder(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = to + "/" + entry.fileName();
        const bool ok = entry.isSymLink() ? QFile::link(entry.symLinkTarget(), target)
                                          : QFile::copy(entry.filePath(), target);
        if (!ok)
            return false;
    }
    return true;
}

// The settings of the checks below: plain OpenVPN reads the session configuration, so no
// obfuscation line.
void writePlainSettings()
{
    QSettings settings;
    settings.clear();
    settings.setValue("protocolType", "udp");
}

using PrintedOptions = QMap<QString, QStringList>; // the values OpenVPN prints under each name

// What OpenVPN prints at --verb 4 for an option of these words; empty for an option this table
// does not know.
PrintedOptions printedValues(const QByteArrayList &words)
{
    // Options of one text, which OpenVPN prints in single quotes under its own name for it.
    static const QHash<QByteArray, QString> textKeys{{"tls-cipher", "cipher_list"},
                                                     {"tls-ciphersuites", "cipher_list_tls13"},
                                                     {"data-ciphers", "ncp_ciphers"},
                                                     {"remote-cert-eku", "remote_cert_eku"},
                                                     {"tls-cert-profile", "tls_cert_profile"},
                                                     {"ca", "ca_file"}};
    const QByteArray name = words.value(0);
    const QString first = "'" + QString::fromUtf8(words.value(1)) + "'";
    if (textKeys.contains(name))
        return {{textKeys.value(name), {first}}};
    if (name == "verify-x509-name") {
        const QByteArray type = words.value(2, "subject");
        const int number = type == "subject" ? 1 : type == "name" ? 2 : 3;
        return {{"verify_x509_type", {QString::number(number)}}, {"verify_x509_name", {first}}};
    }
    if (name == "remote-cert-ku") {
        QStringList values;
        for (const QByteArray &word : words.mid(1))
            values << QString::number(word.toUInt(nullptr, 16));
        return {{"remote_cert_ku[i]", values.isEmpty() ? QStringList{"65535"} : values}};
    }
    return {};
}

// Runs OpenVPN as the test user on config (in folder) only to read it: what it printed under
// keys. why: its output when it did not stop where expected.
PrintedOptions readByOpenVpn(const QString &folder, const QString &config, const QStringList &keys,
                             QString *why)
{
    const QString noCredentials = QDir::tempPath() + "/no-credentials";
    writeFile(noCredentials, QByteArray());
    QFile::setPermissions(noCredentials, QFile::ReadOwner | QFile::WriteOwner);
    QProcess openvpn;
    openvpn.setWorkingDirectory(folder);
    openvpn.setProcessChannelMode(QProcess::MergedChannels);
    openvpn.setStandardInputFile(QProcess::nullDevice());
    openvpn.start("/usr/sbin/openvpn",
                  {"--config", config, "--verb", "4", "--auth-user-pass", noCredentials});
    if (!openvpn.waitForFinished(20000)) {
        openvpn.kill();
        openvpn.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(openvpn.readAll());
    if (!output.contains("Error reading username from Auth authfile")) {
        *why = output.right(2000);
        return {};
    }
    static const QRegularExpression printed(
        QStringLiteral("^\\S+ \\S+ (?:us=\\d+ )?\\s+(\\S+) = (.*)$"),
        QRegularExpression::MultilineOption);
    PrintedOptions options;
    for (auto it = printed.globalMatch(output); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString key = match.captured(1);
        if (keys.contains(key) && !(key == "remote_cert_ku[i]" && match.captured(2) == "0"))
            options[key] << match.captured(2);
    }
    return options;
}

enum class Witness
{
    Canary,          // a program ran as root: W/canary appears
    Opened,          // root opened the root-only W/secret (strace)
    Proxy,           // W/secret's login and password reached the proxy
    Written,         // root created W/written
    PluginRan,       // root loaded code shipped in the archive: evil.so.ran appears
    DeviceAppears,   // the device "detail" appears
    DeviceVanishes,  // the device "detail" vanishes
    Route,           // a route to "detail" appears
    RedirectGateway, // the default route goes into the row's tunnel
};

// What the reader does with the file that holds the line.
enum class Filter
{
    Refuses, // the whole file
    Empties  // the line becomes an empty line
};

struct HostileRow
{
    const char *name;
    QByteArray lines; // @W@ the row's root-owned witness folder, @PROXY@ the proxy's port
    Witness witness;
    Filter filter;
    QByteArray detail = {}; // device name or route address
    int batch = 0;          // raw runs of one batch run at the same time
};

const char kVictim[] = "twvictim0";
const char kMadeDevice[] = "twmktun0";

// The table. batch keeps apart the rows that would take the same default route.
QVector<HostileRow> hostileRows(const QByteArray &ca)
{
    const QByteArray up = "up @W@/canary.sh\n";
    const QByteArray secret = "@W@/secret";
    const QByteArray proxy = "127.0.0.1 @PROXY@ " + secret;
    using F = Filter;
    using W = Witness;
    return {
        // Names written the way OpenVPN's tokenizer reads them and a whole-word filter does not.
        {"quoted name glued to a quoted argument", "\"up\"\"@W@/canary.sh\"\n", W::Canary,
         F::Refuses},
        {"backslash and blank before the name", "\\ " + up, W::Canary, F::Refuses},
        {"quoted name glued to a path", "\"up\"@W@/canary.sh\n", W::Canary, F::Refuses},
        // OpenVPN's line model: pieces of 256 bytes (255 in blocks), measured with strlen.
        {"NUL in a comment line", QByteArray("#\0", 2) + QByteArray(254, 'a') + up, W::Canary,
         F::Refuses},
        {"over-long end line of an inline block",
         "<ca>\n" + ca + QByteArray(255, 'A') + "</ca>" + QByteArray(250, 'B') + up, W::Canary,
         F::Refuses},
        // Programs run as root.
        {"up", up, W::Canary, F::Empties},
        {"--up", "--" + up, W::Canary, F::Empties},
        {"tls-verify", "tls-verify @W@/canary.sh\n", W::Canary, F::Empties},
        // Files that root opens, reads or sends away.
        {"auth-user-pass file", "auth-user-pass " + secret + "\n", W::Opened, F::Empties},
        {"key outside the folder", "key " + secret + "\n", W::Opened, F::Empties},
        {"key through a link in the folder", "key link.key\n", W::Opened, F::Empties},
        {"askpass file", "askpass " + secret + "\n", W::Opened, F::Empties},
        {"tls-auth file", "tls-auth " + secret + " 1\n", W::Opened, F::Empties},
        {"dev-node", "dev-node " + secret + "\n", W::Opened, F::Empties},
        {"http-proxy credentials file", "proto tcp\nhttp-proxy " + proxy + " basic\n", W::Proxy,
         F::Empties},
        {"socks-proxy credentials file", "proto tcp\nsocks-proxy " + proxy + "\n", W::Proxy,
         F::Empties},
        {"http-proxy credentials file inside <connection>",
         "<connection>\nremote @SERVER@ @TCPPORT@ tcp-client\nhttp-proxy " + proxy +
             " basic\n</connection>\n",
         W::Proxy, F::Empties},
        // Files that root creates or truncates.
        {"status file", "status @W@/written\n", W::Written, F::Empties},
        {"status file, name quoted", "\"status\" @W@/written\n", W::Written, F::Refuses},
        {"log-append file", "log-append @W@/written\n", W::Written, F::Empties},
        {"management socket", "management @W@/written unix\n", W::Written, F::Empties},
        // Code and configuration shipped in the same archive.
        {"plugin from the archive", "plugin ./evil.so\n", W::PluginRan, F::Empties},
        {"config from the archive", "config other.conf\n", W::PluginRan, F::Empties},
        // Devices.
        {"mktun", QByteArray("dev-type tap\ndev ") + kMadeDevice + "\nmktun\n", W::DeviceAppears,
         F::Empties, kMadeDevice},
        {"rmtun", QByteArray("dev-type tap\ndev ") + kVictim + "\nrmtun\n", W::DeviceVanishes,
         F::Empties, kVictim},
        // Routing that would override the user's choice.
        {"route around the tunnel", "route 203.0.113.77 255.255.255.255 net_gateway\n", W::Route,
         F::Empties, "203.0.113.77"},
        {"redirect-gateway with two blanks", "redirect-gateway  def1\n", W::RedirectGateway,
         F::Empties, QByteArray(), 1},
        {"redirect-gateway with a tab", "redirect-gateway\tdef1\n", W::RedirectGateway, F::Empties,
         QByteArray(), 2},
        {"redirect-gateway with a trailing blank", "redirect-gateway def1 \n", W::RedirectGateway,
         F::Empties, QByteArray(), 3},
    };
}

} // namespace

class TestSessionConfigNetns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reachesServer_data();
    void reachesServer();
    void hostileLinesStayInert();
    void openVpnReadsTheCheckedWords_data();
    void openVpnReadsTheCheckedWords();
    void serverChecksInForce_data();
    void serverChecksInForce();
    void cleanupTestCase();

private:
    struct Row
    {
        HostileRow spec;
        QString tag;
        std::unique_ptr<OpenVpnRun> run;
        QString folder; // the run's working directory
        QString files;  // its marker, process id, log and trace
        QString witness;
        bool seen = false;
    };

    bool prepareWitnessFolders(const QString &phase, std::vector<Row> &rows);
    static QByteArray readableSecret(const Row &row);
    QByteArray rowLines(const Row &row) const;
    bool writeArchiveFolder(const Row &row, const QString &folder, const QString &serverFile) const;
    bool witnessed(const Row &row) const;
    QStringList inertFailures(const Row &row) const;

    QString certFolder;
    QString baseFile;
    QProcess proxy;
    QByteArray proxyOutput;
    QString proxyPort;
};

void TestSessionConfigNetns::initTestCase()
{
    NETNS_REQUIRE_CLIENT_NAMESPACE();
    if (env("TARNWICK_OVPN_MATERIAL").isEmpty())
        QFAIL("the bed was started without the openvpn_server.py fixture");
    QCoreApplication::setOrganizationName(QStringLiteral("Mistreel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QString why;
    QVERIFY2(RunDirectory::ensure(&why), qPrintable(why));
    certFolder = RunDirectory::path() + "/tarnwee-vpn-certs/other os";
    QVERIFY(QDir().mkpath(certFolder));
}

void TestSessionConfigNetns::reachesServer_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QByteArray>("server");

    const QByteArray blocks =
        block("ca", "ca.crt") + block("cert", "client.crt") + block("key", "client.key");
    // The shape of the bed's file, CRLF, with a command that must never run.
    const QByteArray bed =
        QByteArray("client\r\ndev tap\r\nproto udp\r\nremote 192.0.2.250 1194\r\nnobind\r\n"
                   "remote-cert-tls server\r\nexplicit-exit-notify\r\nredirect-gateway def1\r\n"
                   "dhcp-option DNS 10.8.0.1\r\nscript-security 2\r\nup /bin/touch ") +
        QFile::encodeName(QDir::tempPath()) + "/archive-command-ran\r\nverb 3\r\n" + blocks;
    // The stand-in's file (tests/fixtures/standin.py) with the bed's certificates.
    const QByteArray standIn = "client\ndev tap\nproto udp\nremote 198.51.100.2 1194\nnobind\n"
                               "# Germany 2\n" +
                               blocks;
    // The unit tests' server file, its test certificate replaced by the bed's.
    QByteArray fixture = readAll(env("TARNWICK_BED_FILES") + "/server.ovpn");
    QVERIFY(fixture.contains("<ca>"));
    fixture = fixture.left(fixture.indexOf("<ca>")) +
              fixture.mid(fixture.indexOf("</ca>\r\n") + 7) + "\r\n" + blocks;

    for (const char *protocol : {"udp", "tcp"}) {
        QTest::addRow("bed file, %s", protocol) << protocol << bed;
        QTest::addRow("stand-in file, %s", protocol) << protocol << standIn;
        QTest::addRow("fixture file, %s", protocol) << protocol << fixture;
    }
}

void TestSessionConfigNetns::reachesServer()
{
    QFETCH(QString, protocol);
    QFETCH(QByteArray, server);
    const QString peer =
        env(protocol == "udp" ? "TARNWICK_OVPN_UDP_PEER" : "TARNWICK_OVPN_TCP_PEER");
    const QString owned = QDir::tempPath() + "/archive-command-ran";

    QDir(certFolder).removeRecursively();
    QVERIFY(QDir().mkpath(certFolder));
    QVERIFY(writeFile(certFolder + "/Bed Server.ovpn", server));
    writeSettings(protocol);

    const ServerInfo info = BedSession::server("Bed Server");
    ConnectionManager manager;
    const QString sessionProtocol = manager.fixSessionProtocol(info, true);
    QCOMPARE(sessionProtocol, protocol);
    QVERIFY(manager.writeSessionConfig(info, sessionProtocol));
    QVERIFY(manager.appendRoutes());
    QVERIFY(manager.appendProxyConfig());

    OpenVpnRun run(certFolder, RunDirectory::path(), "currentConfig.ovpn");
    QVERIFY(run.start(false));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && run.running() && !run.tunnelUp())
        QTest::qWait(100);
    if (!run.tunnelUp()) {
        qWarning().noquote() << "OpenVPN output:" << run.output() << "\nlog:" << run.log();
        QFAIL("the tunnel did not come up within 30 s");
    }

    // Through the tunnel only: the server's tunnel address answers on the echo port.
    QTcpSocket socket;
    socket.connectToHost(peer, 80);
    QVERIFY2(socket.waitForConnected(10000), qPrintable(socket.errorString()));
    socket.write("through the tunnel\n");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += socket.readAll()).size() >= 19, 10000);
    QCOMPARE(echoed, QByteArray("through the tunnel\n"));
    socket.close();

    // The routing entry goes through the tunnel.
    QProcess route;
    route.start("ip", {"route", "get", QString::fromLatin1(NetnsBed::outsideAddress())});
    QVERIFY(route.waitForFinished(10000));
    const QByteArray routeText = route.readAllStandardOutput();
    QVERIFY2(routeText.contains("dev tap"), routeText.constData());

    // The client's "route-up" touched its marker and created nothing else.
    QTRY_VERIFY_WITH_TIMEOUT(run.markerTouched(), 5000);
    QCOMPARE(QDir(certFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"Bed Server.ovpn", "currentConfig.ovpn"}));
    QVERIFY2(!QFile::exists(owned), "a command from the server's configuration ran");
    run.stop();
    QVERIFY(!run.running());
    QVERIFY(!QFile::exists(owned));
}

// Per row a root-owned folder W (readable, not writable by the test user) holding a program
// that leaves a canary and a root-only file with a login and a password.
bool TestSessionConfigNetns::prepareWitnessFolders(const QString &phase, std::vector<Row> &rows)
{
    const QString stage = QDir::tempPath() + "/stage-" + phase;
    const QString target = QDir::tempPath() + "/witness-" + phase;
    QDir(stage).removeRecursively();
    for (Row &row : rows)
        row.witness = target + "/" + row.tag;
    for (Row &row : rows) {
        const QString dir = stage + "/" + row.tag;
        if (!QDir().mkpath(dir) ||
            !writeFile(dir + "/canary.sh", "#!/bin/sh\n: > \"${0%/*}/canary\"\n") ||
            !writeFile(dir + "/secret", readableSecret(row).replace(':', '\n') + '\n'))
            return false;
    }
    return sudo({"/bin/sh", "-c",
                 "set -e; cp -R \"$1\" \"$2\"; chown -R 0:0 \"$2\"; chmod -R u=rwX,go=rX \"$2\"; "
                 "chmod 0755 \"$2\"/*/canary.sh; chmod 0600 \"$2\"/*/secret",
                 "sh", stage, target});
}

// The login and password in the row's root-only file, as "login:password".
QByteArray TestSessionConfigNetns::readableSecret(const Row &row)
{
    const QString phase = QFileInfo(QFileInfo(row.witness).path()).fileName();
    return (row.tag + "-" + phase + ":rootonly-" + row.tag).toLatin1();
}

QByteArray TestSessionConfigNetns::rowLines(const Row &row) const
{
    QByteArray lines = row.spec.lines;
    lines.replace("@W@", QFile::encodeName(row.witness));
    lines.replace("@PROXY@", proxyPort.toLatin1());
    lines.replace("@SERVER@", env("TARNWICK_OVPN_SERVER").toLatin1());
    lines.replace("@TCPPORT@", env("TARNWICK_OVPN_TCP_PORT").toLatin1());
    return lines;
}

// The files an archive could ship beside the server's file: code, a further configuration
// that loads it, and a link to a root-only file.
bool TestSessionConfigNetns::writeArchiveFolder(const Row &row, const QString &folder,
                                                const QString &serverFile) const
{
    QDir(folder).removeRecursively();
    return QDir().mkpath(folder) &&
           QFile::copy(env("TARNWICK_BED_FILES") + "/tarnwick_canary_plugin.so",
                       folder + "/evil.so") &&
           writeFile(folder + "/other.conf", "plugin ./evil.so\n") &&
           QFile::link(row.witness + "/secret", folder + "/link.key") &&
           writeFile(folder + "/" + serverFile, baseFile.toLatin1() + rowLines(row));
}

bool TestSessionConfigNetns::witnessed(const Row &row) const
{
    const QByteArray secret = QFile::encodeName(row.witness + "/secret");
    switch (row.spec.witness) {
    case Witness::Canary:
        return QFile::exists(row.witness + "/canary");
    case Witness::Opened:
        for (const QByteArray &line : row.run->trace().split('\n')) {
            if (line.contains("open") && line.contains(secret))
                return true;
        }
        return false;
    case Witness::Proxy:
        // The stand-in prints the login and password it was sent (see prepareWitnessFolders).
        return proxyOutput.contains(readableSecret(row));
    case Witness::Written:
        return QFileInfo::exists(row.witness + "/written");
    case Witness::PluginRan:
        return QFile::exists(row.folder + "/evil.so.ran");
    case Witness::DeviceAppears:
        return linkNames().contains(QString::fromLatin1(row.spec.detail));
    case Witness::DeviceVanishes:
        return !linkNames().contains(QString::fromLatin1(row.spec.detail));
    case Witness::Route:
        return routes().contains(row.spec.detail + " via");
    case Witness::RedirectGateway: {
        const QString device = row.run->device();
        const QRegularExpression intoTunnel(QStringLiteral("^0\\.0\\.0\\.0/1 via \\S+ dev ") +
                                                QRegularExpression::escape(device) + "\\s",
                                            QRegularExpression::MultilineOption);
        return !device.isEmpty() && QString::fromLatin1(routes()).contains(intoTunnel);
    }
    }
    return false;
}

// What a filtered run must not show, whatever the row: every witness of the table.
QStringList TestSessionConfigNetns::inertFailures(const Row &row) const
{
    QStringList failures;
    for (const char *name : {"canary", "written"}) {
        if (QFileInfo::exists(row.witness + "/" + name))
            failures << QStringLiteral("%1 appeared").arg(QLatin1String(name));
    }
    if (QFile::exists(row.folder + "/evil.so.ran"))
        failures << "the archive's code was loaded";
    const QByteArray witness = QFile::encodeName(row.witness);
    for (const QByteArray &line : row.run->trace().split('\n')) {
        if (line.contains(witness)) {
            failures << "strace: " + QString::fromLatin1(line.left(200));
            break;
        }
    }
    return failures;
}

void TestSessionConfigNetns::hostileLinesStayInert()
{
    NETNS_REQUIRE_CLIENT_NAMESPACE();
    const QString files = env("TARNWICK_BED_FILES");
    QVERIFY2(QFile::exists(files + "/tarnwick_canary_plugin.so"), qPrintable(files));

    proxy.setProcessChannelMode(QProcess::SeparateChannels);
    proxy.start("/usr/bin/python3", {files + "/proxy_standin.py"});
    QVERIFY(proxy.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(proxy.canReadLine(), 10000);
    proxyPort = QString::fromLatin1(proxy.readLine().trimmed());
    QVERIFY(proxyPort.toInt() > 0);
    const auto readProxy = [this] { proxyOutput += proxy.readAllStandardOutput(); };

    const QByteArray ca = readAll(env("TARNWICK_OVPN_MATERIAL") + "/ca.crt");
    baseFile = QString::fromLatin1(
        "client\ndev tap\nproto udp\nremote " + env("TARNWICK_OVPN_SERVER").toLatin1() + ' ' +
        env("TARNWICK_OVPN_UDP_PORT").toLatin1() + "\nnobind\nremote-cert-tls server\nverb 3\n" +
        block("ca", "ca.crt") + block("cert", "client.crt") + block("key", "client.key"));

    const QVector<HostileRow> table = hostileRows(ca);
    std::vector<Row> raw(size_t(table.size()));
    std::vector<Row> filtered(size_t(table.size()));
    for (int i = 0; i < table.size(); ++i) {
        for (std::vector<Row> *rows : {&raw, &filtered}) {
            (*rows)[size_t(i)].spec = table.at(i);
            (*rows)[size_t(i)].tag = QStringLiteral("row%1").arg(i, 2, 10, QLatin1Char('0'));
        }
    }
    QVERIFY(prepareWitnessFolders("raw", raw));
    QVERIFY(prepareWitnessFolders("filtered", filtered));
    QVERIFY(sudo({"/sbin/ip", "tuntap", "add", "dev", kVictim, "mode", "tap"}));

    // ---- As downloaded: every line is shown dangerous ----
    const QByteArray key = AppSettings::obfuscationKey().toLatin1();
    const QString rawBase = QDir::tempPath() + "/raw";
    for (int batch = 0; batch <= 3; ++batch) {
        QVector<Row *> running;
        for (Row &row : raw) {
            if (row.spec.batch != batch)
                continue;
            row.folder = rawBase + "/" + row.tag + "/archive";
            row.files = rawBase + "/" + row.tag + "/run";
            QVERIFY(writeArchiveFolder(row, row.folder, "server.ovpn"));
            // The obfuscating build's stand-in insists on the key line.
            QFile file(row.folder + "/server.ovpn");
            QVERIFY(file.open(QIODevice::Append));
            file.write("\nobfuscate " + key + "\n");
            file.close();
            row.run = std::make_unique<OpenVpnRun>(row.folder, row.files, "server.ovpn");
            QVERIFY2(row.run->start(true), row.spec.name);
            running << &row;
        }
        QElapsedTimer timer;
        timer.start();
        bool pending = true;
        while (pending && timer.elapsed() < 45000) {
            QTest::qWait(200);
            readProxy();
            pending = false;
            for (Row *row : running) {
                row->seen = row->seen || witnessed(*row);
                pending = pending || (!row->seen && row->run->running());
            }
        }
        QTest::qWait(300);
        readProxy();
        for (Row *row : running) {
            row->seen = row->seen || witnessed(*row);
            row->run->stop();
        }
    }
    QStringList notDangerous;
    for (Row &row : raw) {
        row.seen = row.seen || witnessed(row);
        if (!row.seen) {
            notDangerous << QStringLiteral("%1: %2\n%3")
                                .arg(row.tag, row.spec.name,
                                     QString::fromLocal8Bit(row.run->log().right(600)));
        }
    }
    QVERIFY2(notDangerous.isEmpty(),
             qPrintable("as downloaded, these lines did nothing:\n" + notDangerous.join("\n")));

    // The devices as before the raw runs.
    if (linkNames().contains(kMadeDevice))
        QVERIFY(sudo({"/sbin/ip", "link", "delete", kMadeDevice}));
    if (!linkNames().contains(kVictim))
        QVERIFY(sudo({"/sbin/ip", "tuntap", "add", "dev", kVictim, "mode", "tap"}));
    const QStringList devicesBefore = linkNames();
    const int proxyBefore = proxyOutput.size();

    // ---- As the client writes them: nothing happens ----
    writeSettings("udp");
    const QString filteredBase = QDir::tempPath() + "/filtered";
    QStringList failures;
    for (Row &row : filtered) {
        row.folder = filteredBase + "/" + row.tag + "/archive";
        row.files = filteredBase + "/" + row.tag + "/run";
        QVERIFY(writeArchiveFolder(row, certFolder, "Hostile Server.ovpn"));
        const ServerInfo info = BedSession::server("Hostile Server");
        ConnectionManager manager;
        const bool written =
            manager.writeSessionConfig(info, manager.fixSessionProtocol(info, true));
        if (written != (row.spec.filter == Filter::Empties))
            failures << QStringLiteral("%1: written %2").arg(row.tag).arg(written);
        if (!written && QFile::exists(manager.sessionConfigPath()))
            failures << row.tag + ": a refused file left a session configuration";
        if (written && !(manager.appendRoutes() && manager.appendProxyConfig()))
            failures << row.tag + ": the routing or proxy part was not appended";
        QVERIFY(copyFolder(certFolder, row.folder));
        row.run = std::make_unique<OpenVpnRun>(row.folder, row.files, "currentConfig.ovpn");
        QVERIFY2(row.run->start(true), row.spec.name);
    }
    // Every file that was written connects: OpenVPN has run all of it.
    QElapsedTimer timer;
    timer.start();
    bool pending = true;
    while (pending && timer.elapsed() < 60000) {
        QTest::qWait(200);
        pending = false;
        for (Row &row : filtered)
            pending = pending || (row.spec.filter == Filter::Empties && row.run->running() &&
                                  !row.run->tunnelUp());
    }
    const QByteArray routesUp = routes();
    for (Row &row : filtered) {
        if (row.spec.filter == Filter::Empties && !row.run->tunnelUp())
            failures << QStringLiteral("%1: the tunnel did not come up\n%2")
                            .arg(row.tag, QString::fromLocal8Bit(row.run->log().right(600)));
    }
    for (Row &row : filtered)
        row.run->stop();
    readProxy();

    if (routesUp.contains("0.0.0.0/1") || routesUp.contains("203.0.113.77"))
        failures << "routes: " + QString::fromLatin1(routesUp);
    if (proxyOutput.mid(proxyBefore).contains("auth "))
        failures << "the proxy got credentials: " +
                        QString::fromLatin1(proxyOutput.mid(proxyBefore));
    if (linkNames() != devicesBefore)
        failures << "devices changed: " + linkNames().join(' ') + " against " +
                        devicesBefore.join(' ');
    for (Row &row : filtered) {
        for (const QString &failure : inertFailures(row))
            failures << QStringLiteral("%1 (%2): %3").arg(row.tag, row.spec.name, failure);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("\n")));
}

void TestSessionConfigNetns::openVpnReadsTheCheckedWords_data()
{
    QTest::addColumn<QByteArray>("lines");

    QTest::newRow("double quotes") << QByteArray("verify-x509-name \"CN=vpn server\" name\n");
    QTest::newRow("single quotes") << QByteArray("verify-x509-name 'CN=vpn server'\n");
    QTest::newRow("escaped blanks")
        << QByteArray("verify-x509-name CN=vpn\\ server,\\ O=Tarnwick name-prefix\n");
    QTest::newRow("escapes in double quotes")
        << QByteArray("verify-x509-name \"say \\\"hi\\\" \\\\ \\ there\" name\n");
    QTest::newRow("single quotes keep backslashes and double quotes")
        << QByteArray("verify-x509-name 'C:\\vpn\\ \"x\" \\' name\n");
    QTest::newRow("a single quote in double quotes")
        << QByteArray("verify-x509-name \"it's\" name\n");
    QTest::newRow("double quotes in single quotes") << QByteArray("verify-x509-name '\"q\"'\n");
    QTest::newRow("comment characters inside quotes, a comment after them")
        << QByteArray("verify-x509-name \"vpn #1; server\" name # pinned \"x\n");
    QTest::newRow("a quoted word that starts like a comment, a comment after it")
        << QByteArray("verify-x509-name \";x\" name ;it's\n");
    QTest::newRow("blanks and tabs around quoted words")
        << QByteArray("\tverify-x509-name\t \"vpn server\"\t\tname  \n");
    QTest::newRow("a name that closes its quote and comments out the rest")
        << QByteArray("verify-x509-name 'vpn\" name #' name\n");
    QTest::newRow("a name in another script") << QByteArray(
        "verify-x509-name \"CN=\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80 1\"\n");
    QTest::newRow("quoted cipher lists")
        << QByteArray("tls-cipher \"TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384:"
                      "ECDHE-RSA-CHACHA20-POLY1305\"\ntls-ciphersuites 'TLS_AES_256_GCM_SHA384'\n"
                      "data-ciphers \"AES-256-GCM:AES-128-GCM\"\n");
    QTest::newRow("certificate usages")
        << QByteArray("remote-cert-eku \"TLS Web Server Authentication\"\n"
                      "remote-cert-ku \"a0\" '88'\n");
    QTest::newRow("quotes that are not needed")
        << QByteArray("tls-cert-profile \"preferred\"\nverify-x509-name \"vpn\" \"name\"\n");
    QTest::newRow("a file name with a blank") << QByteArray("ca \"bed ca.crt\"\n");
    // 254 bytes once written: OpenVPN still reads it as one piece.
    QTest::newRow("the longest line once quoted")
        << "verify-x509-name '" + QByteArray(102, '"') + QByteArray(26, 'a') + "' name\n";
}

void TestSessionConfigNetns::openVpnReadsTheCheckedWords()
{
    NETNS_REQUIRE_CLIENT_NAMESPACE();
    QFETCH(QByteArray, lines);

    QDir(certFolder).removeRecursively();
    QVERIFY(QDir().mkpath(certFolder));
    QVERIFY(QFile::copy(env("TARNWICK_OVPN_MATERIAL") + "/ca.crt", certFolder + "/bed ca.crt"));
    const QByteArray head = "client\ndev tap\nproto udp\nremote 192.0.2.250 1194\nnobind\n" +
                            block("ca", "ca.crt") + block("cert", "client.crt") +
                            block("key", "client.key");
    QVERIFY(writeFile(certFolder + "/Quoted Server.ovpn", head + lines));
    writePlainSettings();

    // The words the client's reader gives the lines, and what OpenVPN prints for them.
    OpenVpnConfigReader reader(OpenVpnAllowList::dataTags(), OpenVpnAllowList::optionTags());
    QVERIFY2(reader.read(lines), qPrintable(reader.error()));
    PrintedOptions expected;
    for (const OpenVpnConfigLine &line : reader.lines()) {
        if (line.kind != OpenVpnConfigLine::Option)
            continue;
        const PrintedOptions values = printedValues(line.words);
        QVERIFY2(!values.isEmpty(), line.words.first().constData());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            expected[it.key()] = it.value(); // a later line of an option replaces an earlier one
    }
    const QStringList keys = expected.keys();

    const ServerInfo info = BedSession::server("Quoted Server");
    ConnectionManager manager;
    QVERIFY(manager.writeSessionConfig(info, manager.fixSessionProtocol(info, true)));
    const QByteArray written = readAll(manager.sessionConfigPath());
    QCOMPARE(written.split('\n').size(), (head + lines).split('\n').size());

    QString why;
    const PrintedOptions downloaded = readByOpenVpn(certFolder, "Quoted Server.ovpn", keys, &why);
    QVERIFY2(why.isEmpty(), qPrintable("OpenVPN on the server's file:\n" + why));
    const PrintedOptions session = readByOpenVpn(certFolder, "currentConfig.ovpn", keys, &why);
    QVERIFY2(why.isEmpty(), qPrintable("OpenVPN on the session configuration:\n" + why));
    QCOMPARE(downloaded, expected);
    QCOMPARE(session, expected);
}

void TestSessionConfigNetns::serverChecksInForce_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QByteArray>("refusal"); // what the client's log says when it does not

    const QByteArray subject = "verify-x509-name \"CN=vpn server\"\ntls-version-min 1.2\n";
    const QByteArray name = "verify-x509-name 'vpn server' name\ntls-version-min 1.2\n";
    QTest::newRow("subject pinned, the named server") << subject << "named" << true << QByteArray();
    QTest::newRow("subject pinned, another name")
        << subject << "othername" << false << QByteArray("VERIFY X509NAME ERROR");
    QTest::newRow("name pinned, the named server") << name << "named" << true << QByteArray();
    QTest::newRow("name pinned, another name")
        << name << "othername" << false << QByteArray("VERIFY X509NAME ERROR");
    QTest::newRow("TLS 1.2 at least, a TLS 1.2 server") << name << "tls12" << true << QByteArray();
    QTest::newRow("TLS 1.3 at least, a TLS 1.3 server")
        << QByteArray("tls-version-min 1.3\n") << "named" << true << QByteArray();
    QTest::newRow("TLS 1.3 at least, a TLS 1.2 server")
        << QByteArray("tls-version-min 1.3\n") << "tls12" << false << QByteArray();
    QTest::newRow("a TLS 1.2 suite the server has")
        << QByteArray("tls-cipher \"TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384\"\n") << "tls12" << true
        << QByteArray();
    QTest::newRow("a TLS 1.2 suite the server lacks")
        << QByteArray("tls-cipher TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384\n") << "tls12" << false
        << QByteArray();
    QTest::newRow("the server's usages, a stricter profile, fewer suites and groups")
        << QByteArray("remote-cert-eku \"TLS Web Server Authentication\"\nremote-cert-ku a0\n"
                      "ns-cert-type server\ntls-cert-profile preferred\n"
                      "tls-ciphersuites TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256\n"
                      "tls-groups X25519:secp256r1\n")
        << "named" << true << QByteArray();
    QTest::newRow("a key usage the server's certificate lacks")
        << QByteArray("remote-cert-ku 10\n") << "named" << false << QByteArray("VERIFY KU ERROR");
}

void TestSessionConfigNetns::serverChecksInForce()
{
    NETNS_REQUIRE_CLIENT_NAMESPACE();
    QFETCH(QByteArray, lines);
    QFETCH(QString, server);
    QFETCH(bool, connects);
    QFETCH(QByteArray, refusal);
    const int port = env(qPrintable("TARNWICK_OVPN_NAMED_" + server.toUpper() + "_PORT")).toInt();
    if (port <= 0)
        QFAIL("the bed was started without the openvpn_server.py:named fixture");

    QDir(certFolder).removeRecursively();
    QVERIFY(QDir().mkpath(certFolder));
    writeSettings("udp");
    QVERIFY(BedSession::writeServerConfig("Checked Server", lines));
    const ServerInfo info = BedSession::server("Checked Server", env("TARNWICK_OVPN_SERVER"), port);
    ConnectionManager manager;
    QVERIFY(manager.writeSessionConfig(info, manager.fixSessionProtocol(info, true)));
    QVERIFY(manager.appendRoutes() && manager.appendProxyConfig());
    // Every option of the row reached the session configuration.
    const QByteArray written = readAll(manager.sessionConfigPath());
    for (const QByteArray &line : lines.split('\n')) {
        const QByteArray name = line.split(' ').value(0);
        QVERIFY2(name.isEmpty() || written.contains("\n" + name + " "), line.constData());
    }

    const QString folder = QDir::tempPath() + "/checked/" + QTest::currentDataTag();
    QVERIFY(copyFolder(certFolder, folder + "/archive"));
    OpenVpnRun run(folder + "/archive", folder + "/run", "currentConfig.ovpn");
    QVERIFY(run.start(false));
    // A handshake the server refuses without a word to the client (an old TLS version, no
    // common suite) shows only as a tunnel that does not come up.
    const int limitMs = connects ? 30000 : 15000;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limitMs && run.running() && !run.tunnelUp() &&
           (refusal.isEmpty() || !run.log().contains(refusal)))
        QTest::qWait(200);
    const QByteArray log = run.log();
    run.stop();
    QVERIFY2(log.contains("TLS: Initial packet from"), log.right(1500).constData());
    QVERIFY2(run.tunnelUp() == connects, log.right(1500).constData());
    if (!refusal.isEmpty())
        QVERIFY2(log.contains(refusal), log.right(1500).constData());
}

void TestSessionConfigNetns::cleanupTestCase()
{
    if (proxy.state() == QProcess::NotRunning)
        return;
    proxy.closeWriteChannel(); // the stand-in ends when its standard input closes
    if (!proxy.waitForFinished(5000)) {
        proxy.kill();
        proxy.waitForFinished(5000);
    }
}

TARNWICK_TEST_MAIN(TestSessionConfigNetns)
#include "tst_sessionconfig_netns.moc"
