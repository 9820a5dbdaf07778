/*
 * Picks a server's service record for a protocol, and turns the server's public addresses into
 * text for the views.
 */
#include "service/serverinfo.h"

ServiceInfo ServerInfo::serviceFor(const QString &protocol) const
{
    // For "udp" with no "ovpn_udp" entry, the lookup falls through to a service named "udp"
    // itself; a missing one gives the all-default record.
    if (protocol == QLatin1String("udp") && m_services.contains(QStringLiteral("ovpn_udp")))
        return m_services.value(QStringLiteral("ovpn_udp"));
    if (protocol == QLatin1String("tcp") && m_services.contains(QStringLiteral("ovpn_tcp")))
        return m_services.value(QStringLiteral("ovpn_tcp"));
    return m_services.value(protocol);
}

QStringList ServerInfo::publicIpList() const
{
    QStringList texts;
    texts.reserve(m_publicIps.size());
    for (const QHostAddress &address : m_publicIps)
        texts.append(address.toString());
    return texts;
}
