#pragma once

#include "service/serviceinfo.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

using HostAddressList = QList<QHostAddress>;

// One VPN server of the catalogue: a plain value record; copies carry the whole service table.
class ServerInfo
{
public:
    int id() const { return m_id; }
    const QString &countryCode() const { return m_countryCode; }
    double lat() const { return m_lat; }
    double lon() const { return m_lon; }
    const QString &nameEn() const { return m_nameEn; }
    const QString &nameRu() const { return m_nameRu; }
    QHostAddress lanIp() const { return m_lanIp; }
    HostAddressList publicIps() const { return m_publicIps; }
    QHash<QString, ServiceInfo> services() const { return m_services; }

    // "udp" and "tcp" select "ovpn_udp" and "ovpn_tcp"; any other text the service of that
    // very name. A service the server does not offer gives an all-default record.
    ServiceInfo serviceFor(const QString &protocol) const;
    bool hasService(const QString &name) const { return m_services.contains(name); }
    // The text form of every public address, in order (the null address gives "").
    QStringList publicIpList() const;

    void setId(int id) { m_id = id; }
    void setCountryCode(const QString &code) { m_countryCode = code; }
    void setLat(double lat) { m_lat = lat; }
    void setLon(double lon) { m_lon = lon; }
    void setNameEn(const QString &name) { m_nameEn = name; }
    void setNameRu(const QString &name) { m_nameRu = name; }
    void setLanIp(const QHostAddress &ip) { m_lanIp = ip; }
    void setPublicIps(const HostAddressList &ips) { m_publicIps = ips; }
    void setServices(const QHash<QString, ServiceInfo> &services) { m_services = services; }

private:
    int m_id = 0;
    QString m_countryCode;
    double m_lat = 0;
    double m_lon = 0;
    QString m_nameEn;
    QString m_nameRu;
    QHostAddress m_lanIp;
    HostAddressList m_publicIps;
    QHash<QString, ServiceInfo> m_services;
};

// Its members are all relocatable handles: containers may move records with memcpy.
Q_DECLARE_TYPEINFO(ServerInfo, Q_MOVABLE_TYPE);
