/*
 * Builds what the views show from a server catalogue: a display-ordered list, a map of names, ids,
 * country codes and addresses together with the favourites, a location name for a country code,
 * and the exit-address choices. Names come from nameRu or nameEn according to the russian flag.
 * Every function here only reads the list except sortForDisplay, which reorders it in place.
 */
#include "service/serverlistmap.h"

#include <QHash>

#include <algorithm>
#include <vector>

QString displayName(const ServerInfo &server, bool russian)
{
    return russian ? server.nameRu() : server.nameEn();
}

void sortForDisplay(ServerList &list, bool russian)
{
    // Sorts small keys read once per name, then moves every record once into its place. The
    // keys meet the same comparisons in the same order as the records would, so the result is
    // the one sorting the records themselves gives.
    struct Entry
    {
        NaturalKey key;
        int index;
    };
    // The non-const data() detaches a shared vector, so the moves below leave other copies
    // untouched.
    ServerInfo *records = list.data();
    const int count = list.size();
    std::vector<Entry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The keys point at names inside the records, so the records must stay in place until
        // sorting ends.
        const QString &name = russian ? records[i].nameRu() : records[i].nameEn();
        entries.push_back({naturalKey(name), i});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return naturalKeyLess(a.key, b.key); });
    ServerList sorted;
    sorted.reserve(count);
    for (const Entry &entry : entries)
        sorted.append(std::move(records[entry.index]));
    list.swap(sorted);
}

QVariantMap buildServerListMap(const ServerList &list, const QVariantList &favourites, bool russian,
                               bool displayFavourites)
{
    // One pass over the servers finds the first record of every favourite id.
    QHash<int, const ServerInfo *> firstById;
    firstById.reserve(favourites.size());
    for (const QVariant &favourite : favourites)
        firstById.insert(favourite.toInt(), nullptr);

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
        // With no favourites, the hash lookups are skipped.
        if (!firstById.isEmpty()) {
            const auto found = firstById.find(server.id());
            // Only the first server with an id is kept; later servers with the same id leave the
            // pointer alone.
            if (found != firstById.end() && !found.value())
                found.value() = &server;
        }
    }

    QStringList favNames;
    QStringList favSymbols;
    QVariantList favIds;
    for (const QVariant &favourite : favourites) {
        // Each stored favourite is visited in order, so a favourite stored twice appears twice in
        // the favourite lists.
        const ServerInfo *server = firstById.value(favourite.toInt());
        if (!server)
            continue;
        favNames.append(displayName(*server, russian));
        favSymbols.append(server->countryCode());
        // The stored variant is appended as given, not the server's int id.
        favIds.append(favourite);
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
    // With no catalogue, only the gateway's addresses are listed; an unknown serverId falls back
    // to the first server's addresses through findServerById.
    if (list)
        addresses = findServerById(*list, serverId).publicIpList();
    for (const QHostAddress &address : gateway)
        addresses.append(address.toString());
    return addresses;
}

int currentAddressIndex(const QStringList &addresses, const QString &current)
{
    // An empty current address selects entry 0 instead of matching an empty entry, which a null
    // address in the list would produce.
    if (current.isEmpty())
        return 0;
    const int index = addresses.indexOf(current);
    return index < 0 ? 0 : index;
}
