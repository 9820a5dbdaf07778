#pragma once

#include "service/serverinfo.h"

#include <QByteArray>
#include <QVector>

// The server catalogue of one server-list reply; every record offers "ovpn_udp" and "ovpn_tcp".
using ServerList = QVector<ServerInfo>;

// Reads the server-list XML. Never fails: a body without a complete server gives an empty list.
// The caller owns the returned list.
ServerList *parseServerList(const QByteArray &xml);
// Drops, in place and in one pass, every record lacking "ovpn_udp" or "ovpn_tcp".
ServerList *removeIncompleteServers(ServerList *list);
// The first record with the id, or nullptr.
const ServerInfo *findServer(const ServerList &list, int id);
// A copy of the first record with the id; else of the first record; an all-default record
// when the list is empty.
ServerInfo findServerById(const ServerList &list, int id);
// Natural order by name: names with their first digit at the same place and the same text
// before it compare by the number that follows; all others compare as plain text.
bool lessByNameEn(const ServerInfo &a, const ServerInfo &b);
bool lessByNameRu(const ServerInfo &a, const ServerInfo &b);
bool naturalLess(const QString &a, const QString &b);

// What the natural order needs of one name, read once so that sorting does not re-read it at
// every comparison. Refers to the name: valid while the name lives unchanged.
struct NaturalKey
{
    const QString *text = nullptr;
    int digit = -1; // place of the first digit, -1 when none
    int number = 0; // the number from the first digit on
};
NaturalKey naturalKey(const QString &text);
// The same order as naturalLess on the two names.
bool naturalKeyLess(const NaturalKey &a, const NaturalKey &b);
