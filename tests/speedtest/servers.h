#pragma once

#include "service/serverinfo.h"

#include <QStringList>

// A catalogue record as the speed-test table reads it: country code, both names and the public
// addresses (none for an empty list).
inline ServerInfo speedTestServer(const QString &code, const QString &en, const QString &ru,
                                  const QStringList &ips = {})
{
    ServerInfo info;
    info.setCountryCode(code);
    info.setNameEn(en);
    info.setNameRu(ru);
    HostAddressList addresses;
    for (const QString &ip : ips) {
        if (!ip.isEmpty())
            addresses << QHostAddress(ip);
    }
    info.setPublicIps(addresses);
    return info;
}
