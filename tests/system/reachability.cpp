/*
 * Probes every target at once and reports which echoed the probe line back in time. The loop-back
 * targets are echo servers of this process on ports the system picks, so they answer only while
 * the event loop turns, which is why the wait polls with QTest::qWait. Replies are gathered per
 * target name, and a target passes only when what arrived equals the probe line exactly.
 */
#include "reachability.h"

#include "tests/support/netns/netnsbed.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSharedPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

namespace {

using Reachability::Target;

// Names, addresses and ports of the standard probes; the two loop-back ports are parameters
// because the echo servers learn theirs only once listening.
QList<Target> targets(quint16 loopbackPort, quint16 loopbackPort6)
{
    return {
        {QStringLiteral("loopback"), QStringLiteral("127.0.0.1"), loopbackPort, false},
        {QStringLiteral("IPv6 loopback"), QStringLiteral("::1"), loopbackPort6, false},
        {QStringLiteral("web API host"), QString::fromLatin1(NetnsBed::webApiAddress()), 443,
         false},
        {QStringLiteral("local subnet"), QString::fromLatin1(NetnsBed::routerAddress()),
         quint16(NetnsBed::routerEchoPort()), false},
        {QStringLiteral("server udp 1194"), QString::fromLatin1(NetnsBed::serverAddress()), 1194,
         true},
        {QStringLiteral("server tcp 443"), QString::fromLatin1(NetnsBed::serverAddress()), 443,
         false},
        {QStringLiteral("outside"), QString::fromLatin1(NetnsBed::outsideAddress()), 80, false},
        {QStringLiteral("IPv6 outside"), QString::fromLatin1(NetnsBed::servicesAddress6()), 80,
         false},
    };
}

const QByteArray kLine("tarnwick probe\n");

// An echo server of this process on a loop-back address.
void listenAsEcho(QTcpServer &server, const QHostAddress &address)
{
    server.listen(address);
    // Each accepted socket writes back whatever it reads and deletes itself once the peer
    // disconnects.
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

} // namespace

QStringList Reachability::probeNames()
{
    QStringList names;
    // Only the names are used here, so the loop-back ports passed in do not matter.
    for (const Target &t : targets(0, 0))
        names << t.name;
    return names;
}

QMap<QString, bool> Reachability::probeAll(int timeoutMs, const QList<Target> &extra)
{
    // The loop-back stand-ins, IPv4 and IPv6.
    QTcpServer loopback;
    QTcpServer loopback6;
    listenAsEcho(loopback, QHostAddress(QHostAddress::LocalHost));
    listenAsEcho(loopback6, QHostAddress(QHostAddress::LocalHostIPv6));

    // Extras follow the standard probes; a name used twice shares one entry in both maps.
    const QList<Target> list = targets(loopback.serverPort(), loopback6.serverPort()) + extra;
    QList<QSharedPointer<QAbstractSocket>> sockets;
    QMap<QString, bool> result;
    QMap<QString, QByteArray> received;
    for (const Target &t : list) {
        result[t.name] = false;
        QSharedPointer<QAbstractSocket> s;
        if (t.udp) {
            auto *u = new QUdpSocket;
            s.reset(u);
            QObject::connect(u, &QUdpSocket::readyRead, [u, &received, t] {
                while (u->hasPendingDatagrams()) {
                    QByteArray d(int(u->pendingDatagramSize()), '\0');
                    u->readDatagram(d.data(), d.size());
                    // Datagrams are appended, so a reply that arrives twice no longer equals the
                    // line and the probe fails.
                    received[t.name] += d;
                }
            });
            u->bind(QHostAddress(QHostAddress::AnyIPv4), quint16(0));
            u->writeDatagram(kLine, QHostAddress(t.address), t.port);
        } else {
            auto *c = new QTcpSocket;
            s.reset(c);
            // The line is sent only once the connection is up; a refused or unreachable target
            // never gets it.
            QObject::connect(c, &QTcpSocket::connected, [c] { c->write(kLine); });
            QObject::connect(c, &QTcpSocket::readyRead,
                             [c, &received, t] { received[t.name] += c->readAll(); });
            c->connectToHost(QHostAddress(t.address), t.port);
        }
        sockets << s;
    }

    QElapsedTimer timer;
    timer.start();
    auto allAnswered = [&] {
        for (const Target &t : list) {
            if (received.value(t.name) != kLine)
                return false;
        }
        return true;
    };
    // Ends early when every target has answered, else after timeoutMs; with the default 2000 that
    // is about a hundred 20 ms polls.
    while (!allAnswered() && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    for (const Target &t : list)
        result[t.name] = received.value(t.name) == kLine;
    for (auto &s : sockets)
        s->abort();
    return result;
}
