// What the views get from the catalogue: the sorted server lists with favourites, the location
// text of a country code and the exit-address list.
#include "service/serverlistmap.h"
#include "tests/support/testsupport.h"

#include <QtTest>

namespace {

// A server with id, both names, country code and public addresses but no services, which the
// display functions tested here do not need.
ServerInfo makeServer(int id, const QString &en, const QString &ru, const QString &code,
                      const HostAddressList &ips = {})
{
    ServerInfo s;
    s.setId(id);
    s.setNameEn(en);
    s.setNameRu(ru);
    s.setCountryCode(code);
    s.setPublicIps(ips);
    return s;
}

// Four servers in unsorted order. Both German servers share DE, Germany 2 has two public
// addresses, and France and Austria have none.
ServerList catalogue()
{
    return {makeServer(10, "Germany 10", "Германия 10", "DE", {QHostAddress("203.0.113.10")}),
            makeServer(2, "Germany 2", "Германия 2", "DE",
                       {QHostAddress("203.0.113.2"), QHostAddress("203.0.113.3")}),
            makeServer(7, "France, Paris", "Франция, Париж", "FR"),
            makeServer(3, "Austria", "Австрия", "AT")};
}

} // namespace

class TestServerListMap : public QObject
{
    Q_OBJECT
private slots:
    void language_data();
    void language();
    void mapByLanguage_data();
    void mapByLanguage();
    void favourites_data();
    void favourites();
    void emptyCatalogue();
    void location_data();
    void location();
    void exitAddresses_data();
    void exitAddresses();
};

// Only the exact text "ru" counts as Russian; upper case, a trailing space or no value do not.
void TestServerListMap::language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("russian");
    QTest::newRow("absent") << QString() << false;
    QTest::newRow("en") << "en" << false;
    QTest::newRow("RU") << "RU" << false;
    QTest::newRow("ru") << "ru" << true;
    QTest::newRow("ru ") << "ru " << false;
}

void TestServerListMap::language()
{
    QFETCH(QString, lang);
    QFETCH(bool, russian);
    QCOMPARE(isRussianLanguage(lang), russian);
}

// Expected display order for each language. In English, "France, Paris" comes before both German
// servers. In Russian, "Франция" sorts after "Германия", so France moves last. The ids and symbols
// follow the names.
void TestServerListMap::mapByLanguage_data()
{
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QVariantList>("ids");
    QTest::addColumn<QStringList>("symbols");
    QTest::newRow("english") << false
                             << QStringList{"Austria", "France, Paris", "Germany 2", "Germany 10"}
                             << QVariantList{3, 7, 2, 10} << QStringList{"AT", "FR", "DE", "DE"};
    QTest::newRow("russian") << true
                             << QStringList{"Австрия", "Германия 2", "Германия 10",
                                            "Франция, Париж"}
                             << QVariantList{3, 2, 10, 7} << QStringList{"AT", "DE", "DE", "FR"};
}

void TestServerListMap::mapByLanguage()
{
    QFETCH(bool, russian);
    QFETCH(QStringList, names);
    QFETCH(QVariantList, ids);
    QFETCH(QStringList, symbols);
    ServerList list = catalogue();
    sortForDisplay(list, russian);
    // The arguments are the list, the stored favourite ids, the language and the displayFavServers
    // flag. QVariantMap keys are sorted, so exactly these eight keys must exist. allServers,
    // serversId, symbols and publicIPs are parallel lists in the list's order.
    const QVariantMap map = buildServerListMap(list, {}, russian, true);
    QCOMPARE(map.keys(),
             QStringList({"allServers", "displayFavServers", "favServers", "favServersId",
                          "favServersSymbols", "publicIPs", "serversId", "symbols"}));
    QCOMPARE(map.value("displayFavServers"), QVariant(true));
    QCOMPARE(map.value("allServers").toStringList(), names);
    QCOMPARE(map.value("serversId").toList(), ids);
    QCOMPARE(map.value("symbols").toStringList(), symbols);
    // publicIPs holds one string list per server, equal to that server's publicIpList().
    const QVariantList publicIps = map.value("publicIPs").toList();
    QCOMPARE(publicIps.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        const ServerInfo s = findServerById(list, ids[i].toInt());
        QCOMPARE(publicIps[i].toStringList(), s.publicIpList());
    }
}

// Favourites keep the stored order, not the display order, and ids absent from the catalogue are
// dropped. An id stored as text that matches ("3") is kept as text, and "x" is dropped.
void TestServerListMap::favourites_data()
{
    QTest::addColumn<QVariantList>("stored");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("symbols");
    QTest::addColumn<QVariantList>("ids");
    QTest::newRow("stored order kept")
        << QVariantList{7, 3} << QStringList{"France, Paris", "Austria"} << QStringList{"FR", "AT"}
        << QVariantList{7, 3};
    QTest::newRow("stale id left out")
        << QVariantList{10, 55, 2} << QStringList{"Germany 10", "Germany 2"}
        << QStringList{"DE", "DE"} << QVariantList{10, 2};
    QTest::newRow("ids as text") << QVariantList{"3", "x"} << QStringList{"Austria"}
                                 << QStringList{"AT"} << QVariantList{"3"};
    QTest::newRow("nothing stored")
        << QVariantList{} << QStringList{} << QStringList{} << QVariantList{};
}

void TestServerListMap::favourites()
{
    QFETCH(QVariantList, stored);
    QFETCH(QStringList, names);
    QFETCH(QStringList, symbols);
    QFETCH(QVariantList, ids);
    ServerList list = catalogue();
    sortForDisplay(list, false);
    const QVariantMap map = buildServerListMap(list, stored, false, false);
    // The fourth argument of buildServerListMap is passed through as displayFavServers.
    QCOMPARE(map.value("displayFavServers"), QVariant(false));
    QCOMPARE(map.value("favServers").toStringList(), names);
    QCOMPARE(map.value("favServersSymbols").toStringList(), symbols);
    QCOMPARE(map.value("favServersId").toList(), ids);
}

// Stored favourites with no servers give empty favourite lists, since ids not in the catalogue are
// left out.
void TestServerListMap::emptyCatalogue()
{
    const QVariantMap map = buildServerListMap(ServerList(), {1, 2}, false, false);
    QVERIFY(map.value("allServers").toStringList().isEmpty());
    QVERIFY(map.value("favServers").toStringList().isEmpty());
    QVERIFY(map.value("favServersSymbols").toStringList().isEmpty());
    QVERIFY(map.value("favServersId").toList().isEmpty());
}

// The name of the first server in list order with the given code, cut before the first comma. DE
// has no comma, so the whole "Germany 2" is used, because it comes first after sortForDisplay.
// Unknown, lower-case or empty codes give empty text.
void TestServerListMap::location_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("location");
    QTest::newRow("before comma") << "FR" << false << "France";
    QTest::newRow("russian before comma") << "FR" << true << "Франция";
    QTest::newRow("no comma, first in display order") << "DE" << false << "Germany 2";
    QTest::newRow("unknown code") << "US" << false << "";
    QTest::newRow("case-sensitive") << "fr" << false << "";
    QTest::newRow("empty code") << "" << false << "";
}

void TestServerListMap::location()
{
    QFETCH(QString, code);
    QFETCH(bool, russian);
    QFETCH(QString, location);
    ServerList list = catalogue();
    // The list is always sorted in English order, yet the Russian FR row expects "Франция", so the
    // russian flag chooses which name is read.
    sortForDisplay(list, false);
    QCOMPARE(locationText(&list, code, russian), location);
    // A null list pointer or an empty list gives an empty string for any code.
    QCOMPARE(locationText(nullptr, code, russian), QString());
    const ServerList empty;
    QCOMPARE(locationText(&empty, code, russian), QString());
}

// The expected list is the server's public addresses followed by the gateway addresses, with
// duplicates kept. The expected index is where the current text sits in it, or 0 when it is absent
// or empty. For unknown id 99, the first catalogue entry, Germany 10, is used, since this test
// does not sort.
void TestServerListMap::exitAddresses_data()
{
    QTest::addColumn<int>("serverId");
    QTest::addColumn<QStringList>("gateway");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("index");
    const QStringList gw{"198.51.100.9"};
    const QStringList both{"203.0.113.2", "203.0.113.3", "198.51.100.9"};
    QTest::newRow("current B") << 2 << gw << "203.0.113.3" << both << 1;
    QTest::newRow("current on gateway") << 2 << gw << "198.51.100.9" << both << 2;
    QTest::newRow("current unknown") << 2 << gw << "192.0.2.44" << both << 0;
    QTest::newRow("no current yet") << 2 << gw << "" << both << 0;
    QTest::newRow("duplicates stay")
        << 2 << QStringList{"203.0.113.2"} << "203.0.113.2"
        << QStringList{"203.0.113.2", "203.0.113.3", "203.0.113.2"} << 0;
    QTest::newRow("no addresses") << 7 << QStringList{} << "" << QStringList{} << 0;
    QTest::newRow("unknown id takes first")
        << 99 << gw << "198.51.100.9" << QStringList{"203.0.113.10", "198.51.100.9"} << 1;
}

void TestServerListMap::exitAddresses()
{
    QFETCH(int, serverId);
    QFETCH(QStringList, gateway);
    QFETCH(QString, current);
    QFETCH(QStringList, addresses);
    QFETCH(int, index);
    const ServerList list = catalogue();
    HostAddressList gw;
    for (const QString &a : gateway)
        gw.append(QHostAddress(a));
    const QStringList got = exitAddressList(&list, serverId, gw);
    QCOMPARE(got, addresses);
    QCOMPARE(currentAddressIndex(got, current), index);

    const ServerList empty;
    // With no servers, whether the list is empty or null, only the gateway addresses remain.
    QCOMPARE(exitAddressList(&empty, serverId, gw), gateway);
    QCOMPARE(exitAddressList(nullptr, serverId, gw), gateway);
}

TARNWICK_TEST_MAIN(TestServerListMap)
#include "tst_serverlistmap.moc"
