// The speed-test tab of the real settings window under a private Xvfb, with the real driver,
// system manager and request manager: its texts in English and Russian, the buttons' states
// through a whole ping test (ten real rounds of 1100 ms over loopback addresses) and through
// throughput tests against the stand-in speed-test server, Clear, and screenshots. Runs in the
// launcher's private network: ping and the downloads stay in a network namespace of its own.
#include "servers.h"
#include "service/requestmanager.h"
#include "speedtest/speedtestmodel.h"
#include "speedtest/speedtesttab.h"
#include "system/systemmanager.h"
#include "tests/fixtures/speedtestserver.h"
#include "tests/support/viewsession.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One address per row. An empty ip gives a row with no public address, because speedTestServer
// skips empty strings.
ServerInfo server(const QString &code, const QString &en, const QString &ru, const QString &ip)
{
    return speedTestServer(code, en, ru, {ip});
}

// Anchored at both ends with \A and \z: a whole number, one decimal digit, a space and one of
// three units, as in "1.5 kB/s".
const QRegularExpression kSpeed(QStringLiteral("\\A\\d+\\.\\d (bytes/sec|kB/s|MB/s)\\z"));

} // namespace

class TestSpeedTestTab : public ViewTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void textsAndStates_data();
    void textsAndStates();
    void pingTest();
    void throughputTest();
    void speedTextsFasterThanShown();
    void clearKeepsRows();

private:
    void open(const QString &language = QString());
    void fillTable(const QString &lang);
    QQuickItem *tabItem(const char *name) const;
    QString cell(int row, int role) const;
    void clickRow(int row);
    void click(const char *name);
    void shoot(const QString &name);
    QStringList columnTitles() const;

    // Started once in initTestCase and kept for every test; throughputTest reads its request log.
    SpeedTestServer httpServer;
    // system and tab are made anew by each open() and dropped in cleanup().
    std::unique_ptr<SystemManager> system;
    std::unique_ptr<SpeedTestTab> tab;
    QQuickWindow *settings = nullptr;
    QObject *table = nullptr;
    // The shared model keeps its rows and flags between tests, which is why fillTable resets it
    // each time.
    SpeedTestModel *model = SpeedTestModel::instance();
};

void TestSpeedTestTab::initTestCase()
{
    if (!qEnvironmentVariableIntValue("TARNWICK_PRIVATE_NET"))
        QSKIP("runs only in the launcher's private network (--private-net)");
    // Receives the server's message if starting fails, and QVERIFY2 prints it.
    QString error;
    // Row 0 downloads for a few seconds, row 1 a small file that ends by itself.
    QVERIFY2(httpServer.start({QStringLiteral("127.0.0.1:80=%1@%2").arg(16 << 20).arg(2 << 20),
                               QStringLiteral("127.0.0.2:80=262144")},
                              &error),
             qPrintable(error));
}

void TestSpeedTestTab::cleanup()
{
    // Fails on any view warning that names the tab, the model or a file that could not be opened.
    if (s) {
        for (const QString &warning : s->warnings())
            QVERIFY2(!warning.contains(QLatin1String("SpeedTestTab")) &&
                         !warning.contains(QLatin1String("speedTestModel")) &&
                         !warning.contains(QLatin1String("Cannot open")),
                     qPrintable(warning));
    }
    // The tab goes before the SystemManager whose pointer it was given, so it never holds a
    // pointer to a destroyed manager.
    tab.reset();
    system.reset();
    closeViews();
    // Both point into views that closeViews destroys, so they are reset for the next open().
    settings = nullptr;
    table = nullptr;
}

void TestSpeedTestTab::open(const QString &language)
{
    QVERIFY(openViews(language));
    system = std::make_unique<SystemManager>();
    // The tab is built on the fresh view root with a new SystemManager each time.
    tab = std::make_unique<SpeedTestTab>(s->root(), system.get());
    settings = s->settingsWindow();
    QVERIFY(settings);
    settings->show();
    QVERIFY(ViewSession::waitShown(settings));
    settings->requestActivate();
    ViewSession::click(settings, s->item(settings, QStringLiteral("tabSpeedTest")));
    // A short wait lets the tab switch take effect before the table is looked up by object name.
    QTest::qWait(100);
    table = s->object(QStringLiteral("speedTestTable"));
    QVERIFY(table);
    // Polls until the table has been laid out and shows.
    QTRY_VERIFY(qobject_cast<QQuickItem *>(table)->isVisible());
}

void TestSpeedTestTab::fillTable(const QString &lang)
{
    // Rows 0 and 1 are the loopback addresses the HTTP server listens on. Row 2 has no address.
    // pingTest expects row 3 to fail every round.
    model->setServers({server("DE", "Germany, Frankfurt", "Германия, Франкфурт", "127.0.0.1"),
                       server("NL", "Netherlands, Amsterdam", "Нидерланды, Амстердам", "127.0.0.2"),
                       server("", "Without an address", "Без адреса", ""),
                       server("US", "United States, New York City", "США, Нью-Йорк", "192.0.2.1")},
                      lang);
    // The shared model may still hold results and a testing or pinging flag from an earlier test;
    // these three calls bring it to a fresh state.
    model->clearResults();
    model->setTesting(false);
    model->setPinging(false);
}

QQuickItem *TestSpeedTestTab::tabItem(const char *name) const
{
    // Finds an item in the settings window by its object name.
    return s->item(settings, QString::fromLatin1(name));
}

QString TestSpeedTestTab::cell(int row, int role) const
{
    // Reads the model, not the view. Tests check the view separately through visibleTexts.
    return model->data(model->index(row, 0), role).toString();
}

void TestSpeedTestTab::click(const char *name)
{
    // Fails if the item is missing or hidden. The 30 ms wait lets the click's handlers run before
    // the next check.
    QQuickItem *item = tabItem(name);
    QVERIFY2(item && item->isVisible(), name);
    ViewSession::click(settings, item);
    QTest::qWait(30);
}

// A click on the row's server name, as the user picks a server.
void TestSpeedTestTab::clickRow(int row)
{
    auto *view = qobject_cast<QQuickItem *>(table);
    // NameRole reads "CODE : name", so the part after " : " is the text the row shows.
    const QString name = cell(row, SpeedTestModel::NameRole).section(QLatin1String(" : "), 1);
    QQuickItem *target = nullptr;
    // Depth-first search that skips hidden items together with their children and stops at the
    // first QQuickText with that text.
    std::function<void(QQuickItem *)> search = [&](QQuickItem *item) {
        if (target || !item->isVisible())
            return;
        if (item->inherits("QQuickText") && item->property("text").toString() == name)
            target = item;
        for (QQuickItem *child : item->childItems())
            search(child);
    };
    search(view);
    QVERIFY2(target, qPrintable(name));
    ViewSession::click(settings, target);
    // The click counts only once the table makes that row current.
    QTRY_COMPARE(table->property("currentRow").toInt(), row);
}

void TestSpeedTestTab::shoot(const QString &name)
{
    // The 200 ms wait lets the window repaint before the screenshot, and the file must exist
    // afterwards.
    QTest::qWait(200);
    const QString path = ViewSession::saveScreenshot(settings, name);
    QVERIFY2(QFile::exists(path), qPrintable(path));
}

QStringList TestSpeedTestTab::columnTitles() const
{
    QStringList titles;
    // Each column comes from the table's QML getColumn(index), whose result is a column object
    // with a title property.
    const int count = table->property("columnCount").toInt();
    for (int i = 0; i < count; ++i) {
        QVariant column;
        QMetaObject::invokeMethod(table, "getColumn", Q_RETURN_ARG(QVariant, column),
                                  Q_ARG(QVariant, i));
        titles << column.value<QObject *>()->property("title").toString();
    }
    return titles;
}

void TestSpeedTestTab::textsAndStates_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("tabText");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("server");

    // The English row opens the view with an empty language, the Russian one with "ru". server is
    // row 0's name as shown in that language.
    QTest::newRow("English") << ""
                             << "Speed Test"
                             << QStringList{"Server", "IP",        "Received", "Ping(min/avg/max)",
                                            "TTL",    "Throughput"}
                             << QStringList{"Clear", "Ping", "Test"}
                             << "Clear the counters on new test"
                             << "Stop"
                             << "Germany, Frankfurt";
    QTest::newRow("Russian") << "ru"
                             << "Тест скорости"
                             << QStringList{"Сервер", "IP",      "Получено", "Пинг(мин/ср/макс)",
                                            "TTL",    "Скорость"}
                             << QStringList{"Очистить", "Пинг", "Тест"}
                             << "Очистить при повторном запуске"
                             << "Стоп"
                             << "Германия, Франкфурт";
}

void TestSpeedTestTab::textsAndStates()
{
    QFETCH(QString, language);
    QFETCH(QString, tabText);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, buttons);
    QFETCH(QString, check);
    QFETCH(QString, stop);
    QFETCH(QString, server);

    open(language);
    // The model gets "en" for the default view, since setServers gives Russian names only for
    // "ru".
    fillTable(language.isEmpty() ? QStringLiteral("en") : language);
    QCOMPARE(tabItem("tabSpeedTest")->property("text").toString(), tabText);
    QCOMPARE(columnTitles(), titles);
    QCOMPARE(tabItem("speedTestClear")->property("text").toString(), buttons.at(0));
    QCOMPARE(tabItem("speedTestPing")->property("text").toString(), buttons.at(1));
    QCOMPARE(tabItem("speedTestTest")->property("text").toString(), buttons.at(2));
    QCOMPARE(tabItem("speedTestCleanLabel")->property("text").toString(), check);
    QCOMPARE(tabItem("speedTestClean")->property("checked").toBool(), false);

    // The table shows the rows (flag and name, and the address) once the view has laid them out.
    QStringList shown;
    // visibleTexts is taken again on each try until row 0's name appears, for up to 5000 ms. On
    // failure the texts seen are printed.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (shown = ViewSession::visibleTexts(qobject_cast<QQuickItem *>(table))).contains(server),
        qPrintable(shown.join('|')), 5000);
    // Row 1's address is shown as well.
    QVERIFY(shown.contains(QStringLiteral("127.0.0.2")));

    // No current row: only Test waits.
    QVERIFY(tabItem("speedTestClear")->isEnabled());
    QVERIFY(tabItem("speedTestPing")->isEnabled());
    QVERIFY(!tabItem("speedTestTest")->isEnabled());
    // Picking a row is what enables Test.
    clickRow(1);
    QVERIFY(tabItem("speedTestTest")->isEnabled());

    // While pinging the Ping button reads Stop (in the language of the view).
    click("speedTestPing");
    QCOMPARE(tabItem("speedTestPing")->property("text").toString(), stop);
    // Ping covers every row with an address, so row 0 reads "1 / 1" after the first round although
    // row 1 is current.
    QTRY_COMPARE_WITH_TIMEOUT(cell(0, SpeedTestModel::ReceivedRole), QStringLiteral("1 / 1"), 3000);
    shoot(QStringLiteral("speedtest-pinging-") + (language.isEmpty() ? "en" : language));
    click("speedTestPing");
    QCOMPARE(tabItem("speedTestPing")->property("text").toString(), buttons.at(1));
    // The round under way is still counted, no further one.
    QTest::qWait(1500);
    // Stop came soon after the first round and the 200 ms screenshot. The 1500 ms wait, more than
    // one round, lets the round under way finish, so the count is 2 or 3 depending on timing.
    const QString received = cell(0, SpeedTestModel::ReceivedRole);
    QVERIFY2(received == QLatin1String("2 / 2") || received == QLatin1String("3 / 3"),
             qPrintable(received));
    QTest::qWait(1500);
    // A further 1500 ms without change shows that no new round began after Stop.
    QCOMPARE(cell(0, SpeedTestModel::ReceivedRole), received);
    QVERIFY(!model->pinging());
}

void TestSpeedTestTab::pingTest()
{
    open();
    fillTable(QStringLiteral("en"));
    clickRow(0);
    // The clock starts just before Ping, so the end can show that the test lasted at least ten
    // rounds.
    QElapsedTimer clock;
    clock.start();
    click("speedTestPing");
    QVERIFY(model->pinging());
    // During the test: Stop, Test disabled, Clear usable.
    for (int check = 0; check < 3; ++check) {
        QCOMPARE(tabItem("speedTestPing")->property("text").toString(), QStringLiteral("Stop"));
        QVERIFY(tabItem("speedTestPing")->isEnabled());
        QVERIFY(!tabItem("speedTestTest")->isEnabled());
        QVERIFY(tabItem("speedTestClear")->isEnabled());
        QTest::qWait(1500);
    }
    // Ten rounds of 1100 ms, then the test ends by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!model->pinging(), 15000);
    // The test must not end before ten full rounds of roundMs each.
    QVERIFY(clock.elapsed() >= 10 * SpeedTestTab::roundMs);
    QCOMPARE(tabItem("speedTestPing")->property("text").toString(), QStringLiteral("Ping"));
    QVERIFY(tabItem("speedTestTest")->isEnabled());

    QCOMPARE(cell(0, SpeedTestModel::ReceivedRole), QStringLiteral("10 / 10"));
    QVERIFY(QRegularExpression(QStringLiteral("\\A\\d+ / \\d+ / \\d+\\z"))
                .match(cell(0, SpeedTestModel::PingRole))
                .hasMatch());
    QCOMPARE(cell(0, SpeedTestModel::TtlRole), QStringLiteral("64"));
    for (int row : {2, 3}) {
        QCOMPARE(cell(row, SpeedTestModel::ReceivedRole), QStringLiteral("0 / 10"));
        QCOMPARE(cell(row, SpeedTestModel::PingRole), QStringLiteral("All failed"));
    }
    // The view shows what the model holds, and the row stays current.
    const QStringList shown = ViewSession::visibleTexts(qobject_cast<QQuickItem *>(table));
    QVERIFY2(shown.contains(QStringLiteral("10 / 10")) && shown.contains("All failed"),
             qPrintable(shown.join('|')));
    // The row picked before the test stays current after it ends.
    QCOMPARE(table->property("currentRow").toInt(), 0);
    shoot(QStringLiteral("speedtest-ping-done-en"));
}

void TestSpeedTestTab::throughputTest()
{
    open();
    fillTable(QStringLiteral("en"));
    // One ping result in row 0 before the download, so the end can show that a throughput test
    // without the check box keeps it.
    model->applyPingResults({{QStringLiteral("127.0.0.1"), PingResult{true, 64, 1}}});

    // A download that the Stop button ends. Its speed texts reach the table as changes of the
    // one cell, at most one every throughputUpdateMs; the table's layout stays.
    QSignalSpy texts(RequestManager::instance(), &RequestManager::hostThroughtout);
    QSignalSpy layouts(model, &SpeedTestModel::layoutChanged);
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> shownAt;
    QStringList otherChanges;
    // Records the time of each dataChanged, and notes any change that is not the throughput cell
    // of the selected row.
    const QMetaObject::Connection watch =
        connect(model, &SpeedTestModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to, const QVector<int> &roles) {
                    shownAt << clock.elapsed();
                    if (from != to || from.row() != model->selected() ||
                        roles != QVector<int>{SpeedTestModel::ThroughputRole})
                        otherChanges << QStringLiteral("rows %1-%2").arg(from.row()).arg(to.row());
                });
    clickRow(0);
    click("speedTestTest");
    QVERIFY(model->testing());
    QCOMPARE(model->selected(), 0);
    QCOMPARE(tabItem("speedTestTest")->property("text").toString(), QStringLiteral("Stop"));
    QVERIFY(!tabItem("speedTestPing")->isEnabled());
    // Waits up to 10 s for row 0's first speed text in kSpeed's form.
    QTRY_VERIFY_WITH_TIMEOUT(kSpeed.match(cell(0, SpeedTestModel::ThroughputRole)).hasMatch(),
                             10000);
    QTest::qWait(1000);
    QCOMPARE(layouts.count(), 0);
    QCOMPARE(otherChanges, QStringList());
    // At least two changes shown, and no more than the texts sent, since the table may skip texts.
    QVERIFY2(shownAt.size() >= 2 && texts.count() >= shownAt.size(),
             qPrintable(QStringLiteral("%1 shown of %2").arg(shownAt.size()).arg(texts.count())));
    for (int i = 1; i < shownAt.size(); ++i)
        QVERIFY2(
            shownAt.at(i) - shownAt.at(i - 1) >= SpeedTestTab::throughputUpdateMs - 1,
            qPrintable(
                QStringLiteral("shown at %1 and %2 ms").arg(shownAt.at(i - 1)).arg(shownAt.at(i))));
    // Without the check box the ping results stay.
    QCOMPARE(cell(0, SpeedTestModel::ReceivedRole), QStringLiteral("1 / 1"));
    QVERIFY(ViewSession::visibleTexts(qobject_cast<QQuickItem *>(table))
                .contains(cell(0, SpeedTestModel::ThroughputRole)));
    shoot(QStringLiteral("speedtest-throughput-en"));
    click("speedTestTest");
    QVERIFY(!model->testing());
    QCOMPARE(tabItem("speedTestTest")->property("text").toString(), QStringLiteral("Test"));
    QVERIFY(tabItem("speedTestPing")->isEnabled());
    // After Stop the text stays the same for 800 ms, so no late speed text reaches the table.
    const QString last = cell(0, SpeedTestModel::ThroughputRole);
    QTest::qWait(800);
    QCOMPARE(cell(0, SpeedTestModel::ThroughputRole), last);

    // With the check box: the table is cleared first; a small file ends the test by itself.
    click("speedTestClean");
    QVERIFY(tabItem("speedTestClean")->property("checked").toBool());
    clickRow(1);
    click("speedTestTest");
    // With the check box on, row 0 is emptied at the click, before any download text arrives.
    QCOMPARE(cell(0, SpeedTestModel::ReceivedRole), QString());
    QCOMPARE(cell(0, SpeedTestModel::ThroughputRole), QString());
    // Row 1's small download ends the test by itself within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!model->testing(), 10000);
    QCOMPARE(tabItem("speedTestTest")->property("text").toString(), QStringLiteral("Test"));
    QVERIFY(kSpeed.match(cell(1, SpeedTestModel::ThroughputRole)).hasMatch());
    // The download's last speed text is the one shown, however soon after another it came.
    QCOMPARE(cell(1, SpeedTestModel::ThroughputRole), texts.constLast().at(0).toString());
    // Disconnected here, so the run on row 2 below is not held to the same rule.
    disconnect(watch);

    // A row without an address: no download, the test ends at once.
    const int requests = httpServer.log().size();
    clickRow(2);
    click("speedTestTest");
    QTRY_VERIFY_WITH_TIMEOUT(!model->testing(), 3000);
    QCOMPARE(tabItem("speedTestTest")->property("text").toString(), QStringLiteral("Test"));
    QCOMPARE(httpServer.log().size(), requests);
}

void TestSpeedTestTab::speedTextsFasterThanShown()
{
    // Speed texts every 10 ms, faster than any download here reports: the table takes at most
    // one every throughputUpdateMs, always the latest, and the very last at the test's end.
    open();
    fillTable(QStringLiteral("en"));
    // Puts the model in the state of a test running on row 1. The texts below are emitted directly
    // on RequestManager, with no download.
    model->setSelected(1);
    model->setTesting(true);
    RequestManager *requests = RequestManager::instance();
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> shownAt;
    QStringList shown;
    const QMetaObject::Connection watch =
        connect(model, &SpeedTestModel::dataChanged, this, [&](const QModelIndex &cell) {
            shownAt << clock.elapsed();
            shown << model->data(cell, SpeedTestModel::ThroughputRole).toString();
        });
    QStringList sent;
    // Sixty texts, from "1.0 kB/s" to "60.0 kB/s", one about every 10 ms.
    for (int i = 1; i <= 60; ++i) {
        sent << QStringLiteral("%1.0 kB/s").arg(i);
        emit requests->hostThroughtout(sent.constLast());
        QTest::qWait(10);
    }
    const qint64 lasted = clock.elapsed();
    // The finished signal must end testing and bring the very last text to the table.
    emit requests->hostThroughtoutFinished();
    disconnect(watch);
    QVERIFY(!model->testing());
    QCOMPARE(shown.constFirst(), sent.constFirst()); // the first at once
    QCOMPARE(shown.constLast(), sent.constLast());
    QCOMPARE(cell(1, SpeedTestModel::ThroughputRole), sent.constLast());
    QVERIFY(
        ViewSession::visibleTexts(qobject_cast<QQuickItem *>(table)).contains(sent.constLast()));
    // One text may show at once and one at the end, so in lasted ms at most lasted /
    // throughputUpdateMs + 2 changes appear.
    QVERIFY2(shown.size() <= lasted / SpeedTestTab::throughputUpdateMs + 2,
             qPrintable(QStringLiteral("%1 shown in %2 ms").arg(shown.size()).arg(lasted)));
    for (int i = 1; i < shownAt.size() - 1; ++i) // the last came with the end
        QVERIFY2(
            shownAt.at(i) - shownAt.at(i - 1) >= SpeedTestTab::throughputUpdateMs - 1,
            qPrintable(
                QStringLiteral("shown at %1 and %2 ms").arg(shownAt.at(i - 1)).arg(shownAt.at(i))));
    for (int i = 1; i < shown.size(); ++i) // in order, none twice
        QVERIFY(sent.indexOf(shown.at(i)) > sent.indexOf(shown.at(i - 1)));
    // Row 0 was never selected, so it got no text.
    QCOMPARE(cell(0, SpeedTestModel::ThroughputRole), QString());
}

void TestSpeedTestTab::clearKeepsRows()
{
    open();
    fillTable(QStringLiteral("en"));
    // A ping result and a throughput text in row 0, both visible before Clear.
    model->applyPingResults({{QStringLiteral("127.0.0.1"), PingResult{true, 64, 3}}});
    model->setSelected(0);
    model->setThroughput(QStringLiteral("2.5 MB/s"));
    QVERIFY(ViewSession::visibleTexts(qobject_cast<QQuickItem *>(table))
                .contains(QStringLiteral("2.5 MB/s")));
    click("speedTestClear");
    // Clear keeps all four rows but empties the four result roles in each, while the address stays
    // on screen.
    QCOMPARE(model->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        for (int role : {SpeedTestModel::ReceivedRole, SpeedTestModel::PingRole,
                         SpeedTestModel::TtlRole, SpeedTestModel::ThroughputRole})
            QCOMPARE(cell(row, role), QString());
    }
    const QStringList shown = ViewSession::visibleTexts(qobject_cast<QQuickItem *>(table));
    QVERIFY(!shown.contains(QStringLiteral("2.5 MB/s")));
    QVERIFY(shown.contains(QStringLiteral("127.0.0.1")));
}

VIEWS_TEST_MAIN(TestSpeedTestTab)

#include "tst_speedtesttab.moc"
