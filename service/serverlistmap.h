#pragma once

#include "service/serverlist.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// What the views get from the catalogue: the server lists with their favourites, the location
// name of a country code and the selectable exit addresses of a server.

// Only the "lang" text "ru" (exact) gives Russian names.
inline bool isRussianLanguage(const QString &lang)
{
    return lang == QLatin1String("ru");
}
QString displayName(const ServerInfo &server, bool russian);
// Sorts in place in natural order of the names of the language.
void sortForDisplay(ServerList &list, bool russian);
// The eight-key map for the views. A stored favourite whose id no server has is left out of
// "favServers", "favServersSymbols" and "favServersId" alike, so the three stay aligned.
QVariantMap buildServerListMap(const ServerList &list, const QVariantList &favourites, bool russian,
                               bool displayFavourites);
// The name, before its first comma, of the first server with the country code; "" when none.
QString locationText(const ServerList *list, const QString &countryCode, bool russian);
// The server's public addresses, then the gateway's, as text.
QStringList exitAddressList(const ServerList *list, int serverId, const HostAddressList &gateway);
// Position of the first entry equal to the current address; 0 when none is.
int currentAddressIndex(const QStringList &addresses, const QString &current);
