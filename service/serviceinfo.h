/*
 * Holds one protocol entry of a server as read from the catalogue XML: its id, port, name (the XML
 * tag), endpoint address, and VPN subnet with its prefix. The defaults are zeros and null
 * addresses, which is what a service the server lacks reads as.
 */
#pragma once

#include <QHostAddress>
#include <QString>

// One protocol that a server offers ("ovpn_udp", "ovpn_tcp", "pptp"): a plain value record.
class ServiceInfo
{
public:
    int serviceId() const { return m_serviceId; }
    int port() const { return m_port; }
    QString name() const { return m_name; }
    QHostAddress ip() const { return m_ip; }
    QHostAddress vpnSubnet() const { return m_vpnSubnet; }
    // The prefix length after the slash; 0 when the catalogue text has no slash.
    int vpnSubnetPrefix() const { return m_vpnSubnetPrefix; }

    void setServiceId(int id) { m_serviceId = id; }
    void setPort(int port) { m_port = port; }
    void setName(const QString &name) { m_name = name; }
    void setIp(const QHostAddress &ip) { m_ip = ip; }
    void setVpnSubnet(const QHostAddress &subnet) { m_vpnSubnet = subnet; }
    void setVpnSubnetPrefix(int prefix) { m_vpnSubnetPrefix = prefix; }

private:
    int m_serviceId = 0;
    int m_port = 0;
    QString m_name;
    QHostAddress m_ip;
    QHostAddress m_vpnSubnet;
    int m_vpnSubnetPrefix = 0;
};

Q_DECLARE_TYPEINFO(ServiceInfo, Q_MOVABLE_TYPE);
