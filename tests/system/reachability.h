#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Probes from the client namespace to the bed's stand-ins, all at once, each bounded: a TCP
// probe passes when the echo server sends its line back, a UDP probe when the datagram
// comes back.
namespace Reachability {

QStringList probeNames();
// Probe name -> reachable.
QMap<QString, bool> probeAll(int timeoutMs = 2000);

} // namespace Reachability
