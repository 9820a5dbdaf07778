// The speed-test table: counting rounds into a row, the names and roles the view reads, the
// shared properties, and the change notices the views rely on (checked by
// QAbstractItemModelTester throughout).
#include "servers.h"
#include "speedtest/speedtestmodel.h"
#include "tests/support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

ServerList threeServers()
{
    return {speedTestServer("DE", "Germany, Frankfurt", "Германия, Франкфурт", {"203.0.113.5"}),
            speedTestServer("NL", "Netherlands", "Нидерланды", {"203.0.113.6", "203.0.113.7"}),
            speedTestServer("US", "United States", "США", {"2001:db8::6"})};
}

// Reads one role of a row as text. An invalid index or an unknown role gives an invalid QVariant,
// which becomes an empty string, so callers compare against QString() for a cell that shows
// nothing.
QString text(const SpeedTestModel &model, int row, int role)
{
    return model.data(model.index(row, 0), role).toString();
}

} // namespace

// Each slot except singleInstance builds its own SpeedTestModel, so no rows or results pass from
// one test to the next.
class TestSpeedTestModel : public QObject
{
    Q_OBJECT
private slots:
    void counting_data();
    void counting();
    void names_data();
    void names();
    void roles();
    void properties();
    void throughputGoesToSelectedRow();
    void changesUnderModelTester();
    void secondListReplacesRows();
    void singleInstance();
};

// Each round is "TTL/TIME" (answered), "-" (not answered), "?" (the address is missing from the
// round's results) or "clear" (the results are cleared before the next round).
void TestSpeedTestModel::counting_data()
{
    // Received is "answered / rounds" and Ping is "min / avg / max" in whole milliseconds. A row
    // with rounds but no answer shows "All failed" and an empty TTL.
    QTest::addColumn<QStringList>("rounds");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("ping");
    QTest::addColumn<QString>("ttl");

    QTest::newRow("first round without a reply") << QStringList{"-"} << "0 / 1"
                                                 << "All failed"
                                                 << "";
    QTest::newRow("address missing from the round") << QStringList{"?"} << "0 / 1"
                                                    << "All failed"
                                                    << "";
    QTest::newRow("20 and 30 ms in two of three rounds")
        << QStringList{"64/20", "-", "64/30"} << "2 / 3"
        << "20 / 25 / 30"
        << "64";
    // 10 and 11 ms sum to 21, and the integer division 21 / 2 gives 10, so the average is cut to
    // 10 rather than rounded to 11.
    QTest::newRow("average cut, not rounded") << QStringList{"64/10", "64/11"} << "2 / 2"
                                              << "10 / 10 / 11"
                                              << "64";
    // TTL keeps the first answer's 57, while min, average and max take both times: 8, (12 + 8) / 2
    // = 10, and 12.
    QTest::newRow("a later ttl leaves the first") << QStringList{"57/12", "64/8"} << "2 / 2"
                                                  << "8 / 10 / 12"
                                                  << "57";
    // The failed rounds before the reply still count: three rounds with one answer, so min,
    // average and max are all 7.
    QTest::newRow("a reply after failures") << QStringList{"-", "?", "64/7"} << "1 / 3"
                                            << "7 / 7 / 7"
                                            << "64";
    // A 0 ms time still counts as an answer and gives "0 / 0 / 0", not "All failed".
    QTest::newRow("an answered probe of 0 ms") << QStringList{"64/0"} << "1 / 1"
                                               << "0 / 0 / 0"
                                               << "64";
    // Clearing resets the round count, so only the round after the clear counts: one round and no
    // answer.
    QTest::newRow("after clear the next round is round 1")
        << QStringList{"64/20", "64/40", "clear", "-"} << "0 / 1"
        << "All failed"
        << "";
    QTest::newRow("clear, then a reply") << QStringList{"57/20", "clear", "64/5"} << "1 / 1"
                                         << "5 / 5 / 5"
                                         << "64";
    // Nine answers from 1 to 10 ms without 4. Their sum is 51, and 51 / 9 is 5.67, cut to 5.
    QTest::newRow("ten rounds") << QStringList{"64/1", "64/2", "64/3", "-",    "64/5",
                                               "64/6", "64/7", "64/8", "64/9", "64/10"}
                                << "9 / 10"
                                << "1 / 5 / 10"
                                << "64";
}

void TestSpeedTestModel::counting()
{
    QFETCH(QStringList, rounds);
    QFETCH(QString, received);
    QFETCH(QString, ping);
    QFETCH(QString, ttl);

    SpeedTestModel model;
    // The tester watches every signal and index the model gives for the whole test, and fails the
    // test through QtTest on any breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setServers(threeServers(), "en");
    const QString address = model.addresses().at(0);
    model.setSelected(0);
    // Set before any round, so the end of the test can show that rounds leave the throughput text
    // alone.
    model.setThroughput("1.5 kB/s");
    bool cleared = false;
    for (const QString &round : rounds) {
        if (round == "clear") {
            model.clearResults();
            cleared = true;
            continue;
        }
        // Each round is a fresh PingResults keyed by address. A default-constructed PingResult is
        // the unanswered probe, and "TTL/TIME" fills an answered one with the TTL first and the
        // time second.
        PingResults results;
        if (round == "-")
            results.insert(address, PingResult{});
        else if (round != "?")
            results.insert(address, PingResult{true, round.section('/', 0, 0).toInt(),
                                               round.section('/', 1).toInt()});
        // Another row's result never reaches this row.
        results.insert(model.addresses().at(1), PingResult{true, 99, 99});
        // Row 2's address is never in the map, so every round counts as a failure for that row.
        model.applyPingResults(results);
    }
    QCOMPARE(text(model, 0, SpeedTestModel::ReceivedRole), received);
    QCOMPARE(text(model, 0, SpeedTestModel::PingRole), ping);
    QCOMPARE(text(model, 0, SpeedTestModel::TtlRole), ttl);
    // Rounds leave the throughput text alone; clear empties it too.
    QCOMPARE(text(model, 0, SpeedTestModel::ThroughputRole),
             cleared ? QString() : QStringLiteral("1.5 kB/s"));
    // The row's own fields stay.
    QCOMPARE(text(model, 0, SpeedTestModel::NameRole), QStringLiteral("DE : Germany, Frankfurt"));
    QCOMPARE(text(model, 0, SpeedTestModel::IpRole), address);
    // The third row never had a result: every round counts as failed for it.
    const int counted = rounds.size() - rounds.lastIndexOf("clear") - 1;
    // counted is the number of rounds after the last clear. Without a clear, lastIndexOf gives -1
    // and every round counts. For {"64/20", "64/40", "clear", "-"} it is 4 - 2 - 1 = 1, giving "0
    // / 1".
    QCOMPARE(text(model, 2, SpeedTestModel::ReceivedRole),
             counted ? QStringLiteral("0 / %1").arg(counted) : QString());
}

void TestSpeedTestModel::names_data()
{
    // lang is the interface language handed to setServers, which picks each row's English or
    // Russian name from it.
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("name");

    QTest::newRow("en") << "en"
                        << "DE : Germany, Frankfurt";
    QTest::newRow("ru") << "ru"
                        << "DE : Германия, Франкфурт";
    // The interface's language: Russian only for "ru", as start-up loads the translation.
    QTest::newRow("none") << ""
                          << "DE : Germany, Frankfurt";
    // The match is case-sensitive, so "RU" gets the English name.
    QTest::newRow("RU is not ru") << "RU"
                                  << "DE : Germany, Frankfurt";
    QTest::newRow("another language") << "de"
                                      << "DE : Germany, Frankfurt";
}

void TestSpeedTestModel::names()
{
    QFETCH(QString, lang);
    QFETCH(QString, name);

    SpeedTestModel model;
    model.setServers(threeServers(), lang);
    QCOMPARE(text(model, 0, SpeedTestModel::NameRole), name);
}

void TestSpeedTestModel::roles()
{
    SpeedTestModel model;
    ServerList servers = threeServers();
    // A fourth server with no code and no address. Its symbol is empty, its name starts with " :
    // ", and its tested address is an empty string.
    servers << speedTestServer("", "No address", "Без адреса");
    model.setServers(servers, "en");

    // The roles run from Qt::UserRole + 1, which is 257, to 263 in the order name, symbol, ip,
    // received, ping, ttl, throughput. The table has seven columns, one per role.
    const QHash<int, QByteArray> expected{{257, "name"},      {258, "symbol"}, {259, "ip"},
                                          {260, "received"},  {261, "ping"},   {262, "ttl"},
                                          {263, "throughput"}};
    QCOMPARE(model.roleNames(), expected);
    QCOMPARE(model.columnCount(), 7);
    QCOMPARE(model.rowCount(), 4);
    // The table is flat, so a valid index has no child rows.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);

    QCOMPARE(text(model, 1, SpeedTestModel::SymbolRole), QStringLiteral("NL"));
    // The first public address is the one tested.
    QCOMPARE(model.addresses(),
             (QStringList{"203.0.113.5", "203.0.113.6", "2001:db8::6", QString()}));
    QCOMPARE(text(model, 3, SpeedTestModel::NameRole), QStringLiteral(" : No address"));
    // Every column shows the row; Qt's own roles and rows outside the table give nothing.
    QCOMPARE(model.data(model.index(1, 5), SpeedTestModel::IpRole).toString(),
             QStringLiteral("203.0.113.6"));
    QVERIFY(!model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::UserRole).isValid());
    // Qt::UserRole + 8 is 264, one past the last role, so it must give nothing.
    QVERIFY(!model.data(model.index(0, 0), Qt::UserRole + 8).isValid());
    // Row 4 is one past the last of four rows.
    QVERIFY(!model.data(model.index(4, 0), SpeedTestModel::NameRole).isValid());
    QVERIFY(!model.data(QModelIndex(), SpeedTestModel::NameRole).isValid());
    // A fresh row shows no results.
    for (int role = SpeedTestModel::ReceivedRole; role <= SpeedTestModel::ThroughputRole; ++role)
        QCOMPARE(text(model, 0, role), QString());
}

void TestSpeedTestModel::properties()
{
    // Reads and writes go through both the Qt property system, as the views use it, and the C++
    // accessors.
    SpeedTestModel model;
    QSignalSpy testing(&model, &SpeedTestModel::testingChanged);
    QSignalSpy pinging(&model, &SpeedTestModel::pingingChanged);
    QSignalSpy selected(&model, &SpeedTestModel::selectedChanged);
    QCOMPARE(model.property("testing").toBool(), false);
    QCOMPARE(model.property("pinging").toBool(), false);
    QCOMPARE(model.property("selected").toInt(), 0);

    // Every write notifies, also one that changes nothing.
    QVERIFY(model.setProperty("testing", true));
    model.setTesting(true);
    QVERIFY(model.setProperty("pinging", false));
    model.setSelected(2);
    model.setSelected(2);
    // testing is written twice with true (once through setProperty, once through setTesting) and
    // notifies twice. pinging notifies once, although false was already its value. selected
    // notifies for each of its two writes of 2.
    QCOMPARE(testing.count(), 2);
    QCOMPARE(pinging.count(), 1);
    QCOMPARE(selected.count(), 2);
    QCOMPARE(model.testing(), true);
    QCOMPARE(model.pinging(), false);
    QCOMPARE(model.selected(), 2);
}

void TestSpeedTestModel::throughputGoesToSelectedRow()
{
    SpeedTestModel model;
    model.setServers(threeServers(), "en");
    // The layout spy must stay at zero, because a throughput text changes data, not the table's
    // shape.
    QSignalSpy layout(&model, &SpeedTestModel::layoutChanged);
    QSignalSpy cells(&model, &SpeedTestModel::dataChanged);
    model.setSelected(1);
    model.setThroughput("1.0 MB/s");
    QCOMPARE(text(model, 1, SpeedTestModel::ThroughputRole), QStringLiteral("1.0 MB/s"));
    QCOMPARE(text(model, 0, SpeedTestModel::ThroughputRole), QString());
    // One cell changed, and only its throughput: the table's layout stays.
    QCOMPARE(cells.count(), 1);
    // dataChanged carries the top-left index, the bottom-right index and the changed roles. A
    // single cell gives (1, 0) for both indexes.
    QCOMPARE(cells.at(0).at(0).toModelIndex(), model.index(1, 0));
    QCOMPARE(cells.at(0).at(1).toModelIndex(), model.index(1, 0));
    QCOMPARE(cells.at(0).at(2).value<QVector<int>>(), QVector<int>{SpeedTestModel::ThroughputRole});

    // Past the last row: no row changes, and nothing is announced.
    for (int outside : {3, -1}) {
        model.setSelected(outside);
        model.setThroughput("2.0 MB/s");
    }
    QCOMPARE(cells.count(), 1);
    QCOMPARE(layout.count(), 0);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(text(model, row, SpeedTestModel::ThroughputRole),
                 row == 1 ? QStringLiteral("1.0 MB/s") : QString());
}

void TestSpeedTestModel::changesUnderModelTester()
{
    SpeedTestModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &SpeedTestModel::rowsInserted);
    QSignalSpy aboutToChange(&model, &SpeedTestModel::layoutAboutToBeChanged);
    QSignalSpy changed(&model, &SpeedTestModel::layoutChanged);

    // An empty list announces nothing.
    model.setServers({}, "en");
    QCOMPARE(inserted.count(), 0);

    model.setServers(threeServers(), "en");
    QCOMPARE(inserted.count(), 1);
    // rowsInserted carries the parent, the first row and the last row: one insertion of rows 0 to
    // 2 for three servers.
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2);

    // One change of the whole table per round and per clear, never a layout change (the views
    // would make every row again); a speed text changes its one cell.
    QSignalSpy cells(&model, &SpeedTestModel::dataChanged);
    // One answer for row 0. The empty map that follows is still a round, counted as a failure for
    // every row.
    PingResults results{{"203.0.113.5", PingResult{true, 64, 12}}};
    model.applyPingResults(results);
    model.applyPingResults({});
    model.setThroughput("3.0 kB/s");
    model.clearResults();
    QCOMPARE(aboutToChange.count(), 0);
    QCOMPARE(changed.count(), 0);
    // Four changes: the round, the empty round, the throughput text and the clear. Change 2 is the
    // throughput cell and is checked in throughputGoesToSelectedRow. The other three span (0, 0)
    // to (2, 0) with the four result roles.
    QCOMPARE(cells.count(), 4);
    for (int change : {0, 1, 3}) {
        QCOMPARE(cells.at(change).at(0).toModelIndex(), model.index(0, 0));
        QCOMPARE(cells.at(change).at(1).toModelIndex(), model.index(2, 0));
        QCOMPARE(cells.at(change).at(2).value<QVector<int>>(),
                 (QVector<int>{SpeedTestModel::ReceivedRole, SpeedTestModel::PingRole,
                               SpeedTestModel::TtlRole, SpeedTestModel::ThroughputRole}));
    }
    QCOMPARE(model.rowCount(), 3);
}

void TestSpeedTestModel::secondListReplacesRows()
{
    SpeedTestModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setServers(threeServers(), "en");
    model.applyPingResults({{"203.0.113.5", PingResult{true, 64, 12}}});

    // The spies start after the first list, so its insertion is not counted.
    QSignalSpy reset(&model, &SpeedTestModel::modelReset);
    QSignalSpy inserted(&model, &SpeedTestModel::rowsInserted);
    model.setServers({speedTestServer("SE", "Sweden", "Швеция", {"203.0.113.9"})}, "en");
    // A second non-empty list on a filled table resets the model instead of inserting rows, and
    // the old row's result goes with it.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.addresses(), QStringList{"203.0.113.9"});
    QCOMPARE(text(model, 0, SpeedTestModel::ReceivedRole), QString());

    // A list without servers empties the table.
    model.setServers({}, "en");
    QCOMPARE(reset.count(), 2);
    QCOMPARE(model.rowCount(), 0);
    // Once the table is empty, a new list is announced as an insertion again.
    model.setServers(threeServers(), "ru");
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 3);
}

void TestSpeedTestModel::singleInstance()
{
    // instance() gives the same object on each call and sets no parent on it; the tab test shares
    // this model across its tests.
    SpeedTestModel *model = SpeedTestModel::instance();
    QVERIFY(model);
    QCOMPARE(SpeedTestModel::instance(), model);
    QCOMPARE(model->parent(), nullptr);
}

TARNWICK_TEST_MAIN(TestSpeedTestModel)

#include "tst_speedtestmodel.moc"
