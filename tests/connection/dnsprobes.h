#pragma once

// Name look-ups and direct DNS queries from the bed's client namespace, against the resolvers
// of tests/fixtures/dns_resolvers.py (a logging one on the local subnet, one reached only
// through the tunnel). For drivers that the network-namespace bed runs.

#include "tests/support/netns/bedsession.h"

#include <QByteArrayList>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QUdpSocket>

namespace DnsProbes {

inline QString name()
{
    return BedSession::env("TARNWICK_DNS_NAME");
}

// The address `getent hosts` gives for the name, empty when it finds none.
inline QString lookUp(const QString &host)
{
    QProcess getent;
    getent.start(QStringLiteral("getent"), {QStringLiteral("hosts"), host});
    if (!getent.waitForFinished(15000)) {
        getent.kill();
        getent.waitForFinished(2000);
        return QStringLiteral("(getent did not end)");
    }
    return QString::fromLatin1(getent.readAllStandardOutput())
        .split(QLatin1Char(' '), Qt::SkipEmptyParts)
        .value(0)
        .trimmed();
}

// The queries the local resolver has logged so far.
inline QByteArrayList localQueries()
{
    QByteArrayList lines =
        BedSession::readFile(BedSession::env("TARNWICK_DNS_LOCAL_LOG")).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// A DNS query for `host`, type A, with the given id.
inline QByteArray dnsQuery(const QString &host, quint16 id)
{
    QByteArray q;
    q.append(char(id >> 8)).append(char(id & 0xff));
    q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    for (const QString &label : host.split(QLatin1Char('.'))) {
        q.append(char(label.size()));
        q.append(label.toLatin1());
    }
    q.append("\x00\x00\x01\x00\x01", 5);
    return q;
}

// True when the resolver at address answers a query sent straight to it over UDP within 2 s.
inline bool answersOverUdp(const QString &address)
{
    QUdpSocket socket;
    const QByteArray query = dnsQuery(name(), 0x5a5a);
    if (socket.writeDatagram(query, QHostAddress(address), 53) != query.size())
        return false;
    return socket.waitForReadyRead(2000) && socket.hasPendingDatagrams();
}

// The same over TCP.
inline bool answersOverTcp(const QString &address)
{
    QTcpSocket socket;
    socket.connectToHost(address, 53);
    if (!socket.waitForConnected(2000))
        return false;
    const QByteArray query = dnsQuery(name(), 0x5b5b);
    socket.write(QByteArray(1, char(query.size() >> 8)) + char(query.size() & 0xff) + query);
    return socket.waitForReadyRead(2000) && socket.bytesAvailable() > 2;
}

} // namespace DnsProbes
