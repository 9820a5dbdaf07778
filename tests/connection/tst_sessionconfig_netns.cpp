// Acceptance in the network-namespace bed: the session configuration written from a server's
// configuration and the user's settings makes OpenVPN (through the openvpn-obfuscate stand-in,
// run through sudo as the client runs it) reach a real OpenVPN server over UDP and over TCP.
// Runs as the bed's test user inside the client namespace (tests/fixtures/openvpn_server.py
// provides the servers).

#include "base/rundirectory.h"
#include "connection/connectionmanager.h"
#include "service/serverinfo.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ServiceInfo service(const QString &name, const QString &ip, int port)
{
    ServiceInfo s;
    s.setName(name);
    s.setIp(QHostAddress(ip));
    s.setPort(port);
    return s;
}

} // namespace

class TestSessionConfigNetns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void reachesServer_data();
    void reachesServer();

private:
    bool runPrivileged(const QStringList &command, QProcess *process);
    void stopOpenVpn();

    QString material;
    QString owned;
    QProcess *openvpn = nullptr;
};

void TestSessionConfigNetns::initTestCase()
{
    NETNS_REQUIRE_CLIENT_NAMESPACE();
    material = env("TARNWICK_OVPN_MATERIAL");
    if (material.isEmpty())
        QFAIL("the bed was started without the openvpn_server.py fixture");
    QCoreApplication::setOrganizationName(QStringLiteral("Mistreel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QString why;
    QVERIFY2(RunDirectory::ensure(&why), qPrintable(why));
    owned = QDir::tempPath() + QStringLiteral("/archive-command-ran");
}

void TestSessionConfigNetns::cleanup()
{
    stopOpenVpn();
}

bool TestSessionConfigNetns::runPrivileged(const QStringList &command, QProcess *process)
{
    process->start(QStringLiteral("sudo"), QStringList{QStringLiteral("-S"), QStringLiteral("-k"),
                                                       QStringLiteral("--prompt=")} +
                                               command);
    if (!process->waitForStarted(10000))
        return false;
    process->write(NetnsBed::password().toUtf8() + '\n');
    process->closeWriteChannel();
    return true;
}

void TestSessionConfigNetns::stopOpenVpn()
{
    if (!openvpn)
        return;
    const QByteArray pid =
        readAll(RunDirectory::filePath("openvpnpid")).split('\n').value(0).trimmed();
    if (openvpn->state() != QProcess::NotRunning && pid.toInt() > 1) {
        // OpenVPN runs as the test user once "--user" has taken effect; before that as root.
        if (::kill(pid_t(pid.toInt()), SIGTERM) != 0) {
            QProcess killer;
            if (runPrivileged({QStringLiteral("/bin/kill"), QString::fromLatin1(pid)}, &killer))
                killer.waitForFinished(30000);
        }
    }
    if (!openvpn->waitForFinished(15000)) {
        openvpn->kill();
        openvpn->waitForFinished(5000);
    }
    delete openvpn;
    openvpn = nullptr;
}

void TestSessionConfigNetns::reachesServer_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::newRow("udp") << "udp";
    QTest::newRow("tcp") << "tcp";
}

void TestSessionConfigNetns::reachesServer()
{
    QFETCH(QString, protocol);
    const QString serverAddress = env("TARNWICK_OVPN_SERVER");
    const QString peer =
        env(protocol == "udp" ? "TARNWICK_OVPN_UDP_PEER" : "TARNWICK_OVPN_TCP_PEER");

    // The server's configuration as the archive holds it: its own address, protocol and
    // port are replaced, and the command it carries must never run.
    const QString certFolder = RunDirectory::path() + "/tarnwee-vpn-certs/other os";
    QVERIFY(QDir().mkpath(certFolder));
    QByteArray server = "client\r\ndev tap\r\nproto udp\r\nremote 192.0.2.250 1194\r\nnobind\r\n"
                        "remote-cert-tls server\r\nexplicit-exit-notify\r\n"
                        "redirect-gateway def1\r\ndhcp-option DNS 10.8.0.1\r\n"
                        "script-security 2\r\nup /bin/touch " +
                        QFile::encodeName(owned) + "\r\nverb 3\r\n";
    for (const auto &part : {std::make_pair("ca", "ca.crt"), std::make_pair("cert", "client.crt"),
                             std::make_pair("key", "client.key")}) {
        server += QByteArray("<") + part.first + ">\r\n" + readAll(material + "/" + part.second) +
                  "</" + part.first + ">\r\n";
    }
    QFile serverFile(certFolder + "/Bed Server.ovpn");
    QVERIFY(serverFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    serverFile.write(server);
    serverFile.close();

    {
        QSettings settings;
        settings.clear();
        settings.setValue("protocolType", protocol);
        settings.setValue("veilmorphEnabled", true);
        settings.setValue("DNS address", NetnsBed::dnsAddress());
        settings.setValue("routingType", 1);
        settings.setValue("routingString", QString::fromLatin1(NetnsBed::outsideAddress()));
    }

    ServerInfo info;
    info.setNameEn("Bed Server");
    info.setCountryCode("NL");
    QHash<QString, ServiceInfo> services;
    services.insert("ovpn_udp",
                    service("ovpn_udp", serverAddress, env("TARNWICK_OVPN_UDP_PORT").toInt()));
    services.insert("ovpn_tcp",
                    service("ovpn_tcp", serverAddress, env("TARNWICK_OVPN_TCP_PORT").toInt()));
    info.setServices(services);

    ConnectionManager manager;
    const QString sessionProtocol = manager.fixSessionProtocol(info, true);
    QCOMPARE(sessionProtocol, protocol);
    QVERIFY(manager.writeSessionConfig(info, sessionProtocol));
    QVERIFY(manager.appendRoutes());
    QVERIFY(manager.appendProxyConfig());

    const QString logPath = RunDirectory::filePath("tarnwick_openvpn.log");
    QFile::remove(logPath);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();
    QFile::remove(RunDirectory::filePath("openvpnpid"));

    openvpn = new QProcess;
    openvpn->setWorkingDirectory(certFolder);
    openvpn->setProcessChannelMode(QProcess::MergedChannels);
    QVERIFY(runPrivileged({env("TARNWICK_OVPN_OBFUSCATE"), "--script-security", "2", "--config",
                           "currentConfig.ovpn", "--allow-pull-fqdn", "--writepid",
                           RunDirectory::filePath("openvpnpid"), "--user",
                           env("TARNWICK_NETNS_USER"), "--log-append", logPath},
                          openvpn));

    QElapsedTimer timer;
    timer.start();
    bool up = false;
    while (timer.elapsed() < 30000 && openvpn->state() != QProcess::NotRunning) {
        if (readAll(logPath).contains("Initialization Sequence Completed")) {
            up = true;
            break;
        }
        QTest::qWait(100);
    }
    if (!up) {
        qWarning().noquote() << "OpenVPN output:" << openvpn->readAll()
                             << "\nlog:" << readAll(logPath);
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

    QVERIFY2(!QFile::exists(owned), "a command from the server's configuration ran");
    stopOpenVpn();
    QVERIFY(!QFile::exists(owned));
}

TARNWICK_TEST_MAIN(TestSessionConfigNetns)
#include "tst_sessionconfig_netns.moc"
