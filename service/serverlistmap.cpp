#include "service/serverlistmap.h"

#include <algorithm>

QString displayName(const ServerInfo &server, bool russian)
{
    return russian ? server.nameRu() : server.nameEn();
}

void sortForDisplay(ServerList &list, bool russian)
{
    std::sort(list.begin(), list.end(), russian ? lessByNameRu : lessByNameEn);
}

QVariantMap buildServerListMap(const ServerList &list, const QVariantList &favourites, bool russian,
                               bool displayFavourites)
{
    QStringList favNames;
    QStringList favSymbols;
    QVariantList favIds;
    for (const QVariant &favourite : favourites) {
        const ServerInfo *server = findServer(list, favourite.toInt());
        if (!server)
            continue;
        favNames.append(displayName(*server, russian));
        favSymbols.append(server->countryCode());
        favIds.append(favourite);
    }

    QStringList names;
    QVariantList ids;
    QStringList symbols;
    QVariantList publicIps;
    names.reserve(list.size());
    ids.reserve(list.size());
    symbols.reserve(list.size());
    publicIps.reserve(list.size());
    for (const ServerInfo &server : list) {
        names.append(displayName(server, russian));
        ids.append(server.id());
        symbols.append(server.countryCode());
        publicIps.append(server.publicIpList());
    }

    QVariantMap map;
    map.insert(QStringLiteral("displayFavServers"), displayFavourites);
    map.insert(QStringLiteral("allServers"), names);
    map.insert(QStringLiteral("serversId"), ids);
    map.insert(QStringLiteral("symbols"), symbols);
    map.insert(QStringLiteral("publicIPs"), publicIps);
    map.insert(QStringLiteral("favServers"), favNames);
    map.insert(QStringLiteral("favServersSymbols"), favSymbols);
    map.insert(QStringLiteral("favServersId"), favIds);
    return map;
}

QString locationText(const ServerList *list, const QString &countryCode, bool russian)
{
    if (!list)
        return QString();
    for (const ServerInfo &server : *list) {
        if (server.countryCode() == countryCode)
            return displayName(server, russian).section(QLatin1Char(','), 0, 0);
    }
    return QString();
}

QStringList exitAddressList(const ServerList *list, int serverId, const HostAddressList &gateway)
{
    QStringList addresses;
    if (list)
        addresses = findServerById(*list, serverId).publicIpList();
    for (const QHostAddress &address : gateway)
        addresses.append(address.toString());
    return addresses;
}

int currentAddressIndex(const QStringList &addresses, const QString &current)
{
    if (current.isEmpty())
        return 0;
    const int index = addresses.indexOf(current);
    return index < 0 ? 0 : index;
}
