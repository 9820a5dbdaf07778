#include "service/serverlist.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QStringList>

#include <algorithm>

namespace {

double readCoordinate(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String("null"))
        return 0;
    return text.toDouble();
}

ServiceInfo readService(const QDomNode &node)
{
    ServiceInfo service;
    const QDomElement element = node.toElement();
    // The service's name is its element's tag, such as "ovpn_udp"; readServices keys the table by
    // it.
    service.setName(element.tagName());
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement field = child.toElement();
        const QString tag = field.tagName();
        if (tag == QLatin1String("ip")) {
            service.setIp(QHostAddress(field.text()));
        } else if (tag == QLatin1String("vpn_subnet")) {
            const QStringList parts = field.text().split(QLatin1Char('/'));
            service.setVpnSubnet(QHostAddress(parts.at(0)));
            service.setVpnSubnetPrefix(parts.size() > 1 ? parts.at(1).toInt() : 0);
        } else if (tag == QLatin1String("service_id")) {
            service.setServiceId(field.text().toInt());
        } else if (tag == QLatin1String("port")) {
            service.setPort(field.text().toInt());
        }
    }
    return service;
}

QHash<QString, ServiceInfo> readServices(const QDomNode &node)
{
    QHash<QString, ServiceInfo> services;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const ServiceInfo service = readService(child);
        // A second child with the same tag replaces the first in the hash, so the last one wins.
        services.insert(service.name(), service);
    }
    return services;
}

HostAddressList readAddresses(const QDomNode &node)
{
    HostAddressList addresses;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        addresses.append(QHostAddress(child.toElement().text()));
    return addresses;
}

ServerInfo readServer(const QDomNode &node)
{
    ServerInfo server;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement field = child.toElement();
        const QString tag = field.tagName();
        if (tag == QLatin1String("id"))
            server.setId(field.text().toInt());
        else if (tag == QLatin1String("lat"))
            server.setLat(readCoordinate(field.text()));
        else if (tag == QLatin1String("lon"))
            server.setLon(readCoordinate(field.text()));
        else if (tag == QLatin1String("country_code"))
            server.setCountryCode(field.text());
        else if (tag == QLatin1String("name_en"))
            server.setNameEn(field.text());
        else if (tag == QLatin1String("name_ru"))
            server.setNameRu(field.text());
        else if (tag == QLatin1String("lan_ip"))
            server.setLanIp(QHostAddress(field.text()));
        else if (tag == QLatin1String("public_ips"))
            server.setPublicIps(readAddresses(child));
        else if (tag == QLatin1String("services"))
            server.setServices(readServices(child));
    }
    return server;
}

int firstDigit(const QString &text)
{
    const QChar *data = text.constData();
    for (int i = 0, n = text.size(); i < n; ++i) {
        const ushort c = data[i].unicode();
        if (c >= '0' && c <= '9')
            return i;
    }
    return -1;
}

} // namespace

ServerList *parseServerList(const QByteArray &xml)
{
    auto *list = new ServerList;
    QDomDocument document;
    // A body cut off part-way still leaves the servers read before the cut in the tree.
    document.setContent(xml, false);
    const QDomElement root = document.documentElement();
    // Counting first lets the vector reserve once for every server, including those removed
    // afterwards.
    int servers = 0;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling())
        ++servers;
    list->reserve(servers);
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling())
        list->append(readServer(node));
    // A document that fails to parse has a null root with no children, so it ends here as an empty
    // list.
    return removeIncompleteServers(list);
}

ServerList *removeIncompleteServers(ServerList *list)
{
    const auto incomplete = [](const ServerInfo &server) {
        return !server.hasService(QStringLiteral("ovpn_udp")) ||
               !server.hasService(QStringLiteral("ovpn_tcp"));
    };
    // remove_if keeps the order of the records that remain.
    list->erase(std::remove_if(list->begin(), list->end(), incomplete), list->end());
    return list;
}

const ServerInfo *findServer(const ServerList &list, int id)
{
    for (const ServerInfo &server : list) {
        // Ids are not checked for uniqueness; the first match in list order is returned.
        if (server.id() == id)
            return &server;
    }
    return nullptr;
}

ServerInfo findServerById(const ServerList &list, int id)
{
    if (const ServerInfo *server = findServer(list, id))
        return *server;
    return list.isEmpty() ? ServerInfo() : list.first();
}

NaturalKey naturalKey(const QString &text)
{
    NaturalKey key;
    key.text = &text;
    key.digit = firstDigit(text);
    if (key.digit >= 0)
        key.number = text.midRef(key.digit).toInt();
    return key;
}

bool naturalKeyLess(const NaturalKey &a, const NaturalKey &b)
{
    // A different digit place, or no digit at all, falls back to plain text: "A1" against "AB2"
    // compares as text.
    if (a.digit != b.digit || a.digit < 0)
        return *a.text < *b.text;
    // The same place with different text before it also compares as text. Only equal prefixes
    // reach the numeric step: "Node 2" against "Node 10" gives 2 < 10.
    if (a.text->leftRef(a.digit) != b.text->leftRef(b.digit))
        return *a.text < *b.text;
    // Equal numbers give false both ways, so "Node 02" and "Node 2" count as equivalent when
    // sorting.
    return a.number < b.number;
}

bool naturalLess(const QString &a, const QString &b)
{
    return naturalKeyLess(naturalKey(a), naturalKey(b));
}

bool lessByNameEn(const ServerInfo &a, const ServerInfo &b)
{
    return naturalLess(a.nameEn(), b.nameEn());
}

bool lessByNameRu(const ServerInfo &a, const ServerInfo &b)
{
    return naturalLess(a.nameRu(), b.nameRu());
}
