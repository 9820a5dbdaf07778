#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Probes from the client namespace to the bed's stand-ins, all at once, each bounded: a TCP
// probe passes when the echo server sends its line back, a UDP probe when the datagram
// comes back.
namespace Reachability {

// A party to probe besides the standard ones: an echo of the probe line at address and port.
struct Target
{
    QString name;
    QString address;
    quint16 port;
    bool udp;
};

QStringList probeNames();
// Probe name -> reachable, for the standard probes and the extra ones.
QMap<QString, bool> probeAll(int timeoutMs = 2000, const QList<Target> &extra = {});

} // namespace Reachability
