// The server catalogue: reading the server-list XML, lookups and the natural order.
#include "service/serverlist.h"
#include "tests/support/testsupport.h"

#include <QtTest>

#include <memory>

namespace {

// Builds one <server> record with the given id, country DE and English name "Server <id>".
// services goes inside <services> and extra after it, so server(3, bothOvpn) yields a record with
// id 3 and both OpenVPN services.
QByteArray server(int id, const QByteArray &services, const QByteArray &extra = QByteArray())
{
    return "<server><id>" + QByteArray::number(id) +
           "</id><country_code>DE</country_code>"
           "<name_en>Server " +
           QByteArray::number(id) + "</name_en><services>" + services + "</services>" + extra +
           "</server>";
}

// Both OpenVPN elements with an ip and port. The parseFilter rows show that a record without both
// ovpn_udp and ovpn_tcp is dropped, so most fixtures pass this as their services.
const QByteArray bothOvpn = "<ovpn_udp><ip>198.51.100.1</ip><port>1194</port></ovpn_udp>"
                            "<ovpn_tcp><ip>198.51.100.2</ip><port>443</port></ovpn_tcp>";

// Takes ownership of the list parseServerList returns. Callers dereference it without a null check
// even for empty or non-XML input, so a list is expected for every input.
std::unique_ptr<ServerList> parse(const QByteArray &xml)
{
    return std::unique_ptr<ServerList>(parseServerList(xml));
}

// A ServerInfo carrying only the two names, for the comparator tests. The Russian name defaults to
// a null QString.
ServerInfo named(const QString &en, const QString &ru = QString())
{
    ServerInfo s;
    s.setNameEn(en);
    s.setNameRu(ru);
    return s;
}

} // namespace

// Each X_data/X slot pair is a QtTest data-driven test: the _data slot declares columns and adds
// rows, and QFETCH in X reads the current row.
class TestServerList : public QObject
{
    Q_OBJECT
private slots:
    void parseFilter_data();
    void parseFilter();
    void fullRecord();
    void coordinates_data();
    void coordinates();
    void subnet_data();
    void subnet();
    void publicIps();
    void laterElementWins();
    void serviceFor_data();
    void serviceFor();
    void findById();
    void naturalOrder_data();
    void naturalOrder();
    void naturalOrderIsStrictWeak();
    void sortsGermanyExample();
};

// Rows pair the input XML with the ids expected to survive, in document order. In "one of three
// complete", server 1 has only an empty ovpn_udp and server 3 has no services, so only 2 is kept.
// An empty element such as <ovpn_tcp/> still counts as present.
void TestServerList::parseFilter_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QList<int>>("ids");

    const QByteArray pptp = "<pptp><ip>198.51.100.3</ip></pptp>";
    QTest::newRow("one of three complete")
        << "<servers>" + server(1, "<ovpn_udp/>") + server(2, bothOvpn) +
               "<server><id>3</id></server></servers>"
        << QList<int>{2};
    QTest::newRow("pptp optional, order kept")
        << "<servers>" + server(5, bothOvpn + pptp) + server(4, bothOvpn) + "</servers>"
        << QList<int>{5, 4};
    QTest::newRow("comment in root")
        << "<servers><!-- note -->" + server(7, bothOvpn) + "</servers>" << QList<int>{7};
    QTest::newRow("root tag is free")
        << "<anything>" + server(8, bothOvpn) + "</anything>" << QList<int>{8};
    // The record element here is <x>, not <server>, and it has no country or name. The parser is
    // therefore expected to take any child of the root and to require only the two OpenVPN
    // services.
    QTest::newRow("child tag is free")
        << QByteArray("<servers><x><id>9</id><services>" + bothOvpn + "</services></x></servers>")
        << QList<int>{9};
    QTest::newRow("indented") << "<servers>\n  " + server(3, bothOvpn) + "\n  </servers>\n"
                              << QList<int>{3};
    // The third record is cut to its first 40 bytes, so the XML breaks there. The complete records
    // before the break are still expected.
    QTest::newRow("truncated") << "<servers>" + server(1, bothOvpn) + server(2, bothOvpn) +
                                      server(3, bothOvpn).left(40)
                               << QList<int>{1, 2};
    QTest::newRow("not xml") << QByteArray("<html>oops") << QList<int>{};
    QTest::newRow("plain text") << QByteArray("NOTFOUND") << QList<int>{};
    QTest::newRow("empty") << QByteArray() << QList<int>{};
    // Service names are matched exactly: <OVPN_UDP/> does not count as ovpn_udp, so server 1 lacks
    // udp and is dropped.
    QTest::newRow("service tags case-sensitive")
        << "<servers>" + server(1, "<OVPN_UDP/><ovpn_tcp/>") + "</servers>" << QList<int>{};
}

// Collects ids in iteration order and compares the whole list, so this checks both which records
// pass and that document order is kept.
void TestServerList::parseFilter()
{
    QFETCH(QByteArray, xml);
    QFETCH(QList<int>, ids);
    const auto list = parse(xml);
    QList<int> got;
    for (const ServerInfo &s : *list)
        got.append(s.id());
    QCOMPARE(got, ids);
}

// Every field the parser reads, in one record, plus an <unknown> element that must be ignored. The
// pptp service has no port or service_id, and both read as 0.
void TestServerList::fullRecord()
{
    const QByteArray xml =
        "<servers><server><id>42</id><country_code>NL</country_code><lat>52.37</lat>"
        "<lon>4.89</lon><name_en>Netherlands, Amsterdam</name_en><name_ru>Нидерланды</name_ru>"
        "<lan_ip>10.0.0.5</lan_ip><public_ips><ip>203.0.113.10</ip><ip>203.0.113.11</ip>"
        "</public_ips><unknown>x</unknown><services>"
        "<ovpn_udp><ip>203.0.113.1</ip><vpn_subnet>10.8.0.0/24</vpn_subnet>"
        "<service_id>11</service_id><port>1194</port></ovpn_udp>"
        "<ovpn_tcp><ip>203.0.113.2</ip><port>443</port></ovpn_tcp>"
        "<pptp><ip>203.0.113.3</ip></pptp></services></server></servers>";
    const auto list = parse(xml);
    QCOMPARE(list->size(), 1);
    const ServerInfo &s = list->first();
    QCOMPARE(s.id(), 42);
    QCOMPARE(s.countryCode(), QStringLiteral("NL"));
    QCOMPARE(s.lat(), 52.37);
    QCOMPARE(s.lon(), 4.89);
    QCOMPARE(s.nameEn(), QStringLiteral("Netherlands, Amsterdam"));
    QCOMPARE(s.nameRu(), QStringLiteral("Нидерланды"));
    QCOMPARE(s.lanIp(), QHostAddress("10.0.0.5"));
    QCOMPARE(s.publicIpList(), QStringList({"203.0.113.10", "203.0.113.11"}));
    // Services are keyed by their element name, and name() returns that same key.
    QCOMPARE(s.services().size(), 3);
    const ServiceInfo udp = s.services().value("ovpn_udp");
    QCOMPARE(udp.name(), QStringLiteral("ovpn_udp"));
    QCOMPARE(udp.ip(), QHostAddress("203.0.113.1"));
    QCOMPARE(udp.vpnSubnet(), QHostAddress("10.8.0.0"));
    QCOMPARE(udp.vpnSubnetPrefix(), 24);
    QCOMPARE(udp.serviceId(), 11);
    QCOMPARE(udp.port(), 1194);
    const ServiceInfo pptp = s.services().value("pptp");
    QCOMPARE(pptp.port(), 0);
    QCOMPARE(pptp.serviceId(), 0);
}

// The text is placed in both lat and lon. Anything that is not a dot-decimal number reads as 0.0,
// including "null", "NULL", "55,75" and the empty string.
void TestServerList::coordinates_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("decimal") << QByteArray("55.75") << 55.75;
    QTest::newRow("negative") << QByteArray("-33.9") << -33.9;
    QTest::newRow("null") << QByteArray("null") << 0.0;
    QTest::newRow("empty") << QByteArray("") << 0.0;
    QTest::newRow("letters") << QByteArray("abc") << 0.0;
    QTest::newRow("comma decimal") << QByteArray("55,75") << 0.0;
    QTest::newRow("NULL is no number") << QByteArray("NULL") << 0.0;
}

void TestServerList::coordinates()
{
    QFETCH(QByteArray, text);
    QFETCH(double, value);
    // The record passes the filter whatever its coordinates, so size 1 holds in every row.
    const auto list = parse(
        "<s>" + server(1, bothOvpn, "<lat>" + text + "</lat><lon>" + text + "</lon>") + "</s>");
    QCOMPARE(list->size(), 1);
    QCOMPARE(list->first().lat(), value);
    QCOMPARE(list->first().lon(), value);
}

// Text before the first '/' is the address and text after it is the prefix. A missing or
// non-numeric prefix gives 0, and a third part is ignored. A missing address gives a null
// QHostAddress, whose toString() is empty. IPv6 follows the same split.
void TestServerList::subnet_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix");
    QTest::newRow("address and prefix") << QByteArray("10.8.0.0/24") << "10.8.0.0" << 24;
    QTest::newRow("address alone") << QByteArray("10.8.0.0") << "10.8.0.0" << 0;
    QTest::newRow("prefix alone") << QByteArray("/24") << "" << 24;
    QTest::newRow("third part ignored") << QByteArray("10.8.0.0/24/8") << "10.8.0.0" << 24;
    QTest::newRow("bad prefix") << QByteArray("10.8.0.0/x") << "10.8.0.0" << 0;
    QTest::newRow("ipv6") << QByteArray("fd00::/64") << "fd00::" << 64;
}

void TestServerList::subnet()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, address);
    QFETCH(int, prefix);
    const QByteArray services =
        "<ovpn_udp><vpn_subnet>" + text + "</vpn_subnet></ovpn_udp><ovpn_tcp/>";
    const auto list = parse("<s>" + server(1, services) + "</s>");
    QCOMPARE(list->size(), 1);
    // "udp" finds the ovpn_udp entry; see serviceFor_data for the mapping.
    const ServiceInfo udp = list->first().serviceFor("udp");
    QCOMPARE(udp.vpnSubnet().toString(), address);
    QCOMPARE(udp.vpnSubnetPrefix(), prefix);
}

// Children of public_ips are read whatever their tag. Text directly inside public_ips yields one
// null address, which lists as "". An unparsable child such as "bad" also stays in place as "". A
// record without public_ips has an empty list.
void TestServerList::publicIps()
{
    const auto list =
        parse("<s>" + server(1, bothOvpn, "<public_ips>203.0.113.5</public_ips>") +
              server(2, bothOvpn, "<public_ips><a>203.0.113.6</a><b>bad</b></public_ips>") +
              server(3, bothOvpn) + "</s>");
    QCOMPARE(list->size(), 3);
    QCOMPARE(list->at(0).publicIps().size(), 1);
    QVERIFY(list->at(0).publicIps().first().isNull());
    QCOMPARE(list->at(0).publicIpList(), QStringList({""}));
    QCOMPARE(list->at(1).publicIpList(), QStringList({"203.0.113.6", ""}));
    QCOMPARE(list->at(2).publicIpList(), QStringList());
}

// When an element repeats, the later one replaces the earlier: the id becomes 2 and the name "b".
// The second <services> replaces the whole first set, so pptp is gone. In the second record,
// 99999999999 exceeds the int range and leaves the id at 0, and the second ovpn_udp supplies port
// 2.
void TestServerList::laterElementWins()
{
    const QByteArray xml = "<s><server><id>1</id><id>2</id><name_en>a</name_en><name_en>b</name_en>"
                           "<services><ovpn_udp/><ovpn_tcp/><pptp/></services>"
                           "<services>" +
                           bothOvpn +
                           "</services></server>"
                           "<server><id>x</id><id>99999999999</id><services><ovpn_udp><port>1"
                           "</port></ovpn_udp><ovpn_udp><port>2</port></ovpn_udp><ovpn_tcp/>"
                           "</services></server></s>";
    const auto list = parse(xml);
    QCOMPARE(list->size(), 2);
    QCOMPARE(list->at(0).id(), 2);
    QCOMPARE(list->at(0).nameEn(), QStringLiteral("b"));
    QVERIFY(!list->at(0).hasService("pptp"));
    QCOMPARE(list->at(1).id(), 0);
    QCOMPARE(list->at(1).serviceFor("udp").port(), 2);
}

// "udp" and "tcp" map to ovpn_udp and ovpn_tcp; any other text is looked up as it stands. An
// absent name, or the wrong case, gives a default ServiceInfo with an empty name, port 0 and a
// null ip.
void TestServerList::serviceFor_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("port");
    QTest::newRow("udp") << "udp"
                         << "ovpn_udp" << 1194;
    QTest::newRow("tcp") << "tcp"
                         << "ovpn_tcp" << 443;
    QTest::newRow("pptp") << "pptp"
                          << "pptp" << 1723;
    QTest::newRow("full name") << "ovpn_tcp"
                               << "ovpn_tcp" << 443;
    QTest::newRow("absent") << "wireguard"
                            << "" << 0;
    QTest::newRow("case") << "UDP"
                          << "" << 0;
}

void TestServerList::serviceFor()
{
    QFETCH(QString, protocol);
    QFETCH(QString, name);
    QFETCH(int, port);
    const auto list = parse("<s>" +
                            server(1, bothOvpn + "<pptp><ip>198.51.100.3</ip><port>1723"
                                                 "</port></pptp>") +
                            "</s>");
    const ServiceInfo service = list->first().serviceFor(protocol);
    QCOMPARE(service.name(), name);
    QCOMPARE(service.port(), port);
    // Every fixture service has an ip, so a null ip appears exactly when no service was found.
    QCOMPARE(service.ip().isNull(), name.isEmpty());
}

// With two records of id 6, the first (without name_ru) is returned. For an unknown id,
// findServerById falls back to the first entry (id 4), while findServer returns nullptr. On an
// empty list it returns a default ServerInfo.
void TestServerList::findById()
{
    const auto list = parse("<s>" + server(4, bothOvpn) + server(6, bothOvpn) +
                            server(6, bothOvpn, "<name_ru>second</name_ru>") + "</s>");
    QCOMPARE(findServerById(*list, 6).id(), 6);
    QVERIFY(findServerById(*list, 6).nameRu().isEmpty());
    QCOMPARE(findServerById(*list, 99).id(), 4);
    QVERIFY(findServer(*list, 99) == nullptr);

    const ServerList empty;
    const ServerInfo none = findServerById(empty, 1);
    QCOMPARE(none.id(), 0);
    QVERIFY(none.nameEn().isEmpty());
    QVERIFY(none.publicIps().isEmpty());
}

// aFirst is a<b and bFirst is b<a; both false means the names are equivalent. The text before the
// number decides first, so "UK 2" precedes "USA 1" and "Ax 10" precedes "Bx 9". A name with no
// number sorts before the same name with one.
void TestServerList::naturalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("aFirst");
    QTest::addColumn<bool>("bFirst");
    QTest::newRow("2 before 10") << "Germany 2"
                                 << "Germany 10" << true << false;
    QTest::newRow("France before Germany") << "France"
                                           << "Germany 2" << true << false;
    QTest::newRow("prefix before number") << "Germany"
                                          << "Germany 2" << true << false;
    QTest::newRow("UK 2 before USA 1") << "UK 2"
                                       << "USA 1" << true << false;
    // A number followed by more text compares as 0: "USA 1 (NY)" and "USA 2 (LA)" are equivalent,
    // and both sort before "USA 1".
    QTest::newRow("trailing text counts 0") << "USA 1 (NY)"
                                            << "USA 2 (LA)" << false << false;
    QTest::newRow("0 vs trailing text") << "USA 0"
                                        << "USA 1 (NY)" << false << false;
    QTest::newRow("number vs trailing") << "USA 1 (NY)"
                                        << "USA 1" << true << false;
    QTest::newRow("same name") << "Spain"
                               << "Spain" << false << false;
    QTest::newRow("case-sensitive") << "spain"
                                    << "Spain" << false << true;
    QTest::newRow("different prefix same place") << "Bx 9"
                                                 << "Ax 10" << false << true;
    // "A 99999999999" sorts before "A 1", so a number too large for 32 bits does not count by its
    // value.
    QTest::newRow("beyond 32 bits") << "A 99999999999"
                                    << "A 1" << true << false;
    // Leading zeros don't change the value: "A 007" and "A 7" are equivalent.
    QTest::newRow("leading zeros") << "A 007"
                                   << "A 7" << false << false;
    QTest::newRow("unicode digit is no digit") << "A ٣"
                                               << "A 1" << false << true;
    QTest::newRow("cyrillic") << "Германия 2"
                              << "Германия 10" << true << false;
}

// Checks each pair in both directions and for both the English and the Russian comparator, so the
// two must give the same order.
void TestServerList::naturalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, aFirst);
    QFETCH(bool, bFirst);
    QCOMPARE(lessByNameEn(named(a), named(b)), aFirst);
    QCOMPARE(lessByNameEn(named(b), named(a)), bFirst);
    // named(QString(), a) leaves the English name null, so only the Russian name can decide.
    QCOMPARE(lessByNameRu(named(QString(), a), named(QString(), b)), aFirst);
    QCOMPARE(lessByNameRu(named(QString(), b), named(QString(), a)), bFirst);
}

// Over every pair and triple of these 29 names (24389 triples), checks irreflexivity, asymmetry,
// transitivity and transitivity of equivalence. These are the properties std::sort relies on.
void TestServerList::naturalOrderIsStrictWeak()
{
    const QStringList names = {"",      "A",    "A 1",  "A 2",  "A 10",         "A 1x",
                               "A 0",   "A 01", "A1",   "A10",  "A 2 (b)",      "AB 1",
                               "Ab 3",  "B",    "B 1",  "B  1", "B 1 0",        "1",
                               "10",    "2",    "x2y3", "x 2",  "USA 1 (NY)",   "USA 2 (LA)",
                               "USA 1", "UK 2", "A-1",  "A -1", "A 99999999999"};
    const int n = names.size();
    for (int i = 0; i < n; ++i) {
        QVERIFY2(!naturalLess(names[i], names[i]), qPrintable(names[i]));
        for (int j = 0; j < n; ++j) {
            const bool ij = naturalLess(names[i], names[j]);
            if (ij)
                QVERIFY2(!naturalLess(names[j], names[i]), qPrintable(names[i] + " / " + names[j]));
            for (int k = 0; k < n; ++k) {
                const bool jk = naturalLess(names[j], names[k]);
                if (ij && jk)
                    QVERIFY2(naturalLess(names[i], names[k]),
                             qPrintable(names[i] + " < " + names[j] + " < " + names[k]));
                // Two names are equivalent when neither is less than the other.
                const bool eqij = !ij && !naturalLess(names[j], names[i]);
                const bool eqjk = !jk && !naturalLess(names[k], names[j]);
                if (eqij && eqjk)
                    QVERIFY2(!naturalLess(names[i], names[k]) && !naturalLess(names[k], names[i]),
                             qPrintable(names[i] + " ~ " + names[j] + " ~ " + names[k]));
            }
        }
    }
}

// Sorted with lessByNameEn, the order is France, Germany 2, Germany 10, whereas plain string order
// would put "Germany 10" before "Germany 2".
void TestServerList::sortsGermanyExample()
{
    ServerList list{named("Germany 10"), named("Germany 2"), named("France")};
    std::sort(list.begin(), list.end(), lessByNameEn);
    QCOMPARE(list[0].nameEn(), QStringLiteral("France"));
    QCOMPARE(list[1].nameEn(), QStringLiteral("Germany 2"));
    QCOMPARE(list[2].nameEn(), QStringLiteral("Germany 10"));
}

TARNWICK_TEST_MAIN(TestServerList)
#include "tst_serverlist.moc"
