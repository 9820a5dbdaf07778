// The speed-test driver with real ping inside the network-namespace bed: ten rounds of 1100 ms
// over servers of which some answer (198.51.100.0/24 and 2001:db8:51::/64 in the services
// namespace, see speedtest_hosts.py) and some do not (203.0.113.201, an empty address), with and
// without clearing, a stop during round 3, a probe that always reports after its round was
// counted, and Ping-Stop-Ping within one round. Every probe of a round reports within it.
#include "servers.h"
#include "speedtest/speedtestmodel.h"
#include "speedtest/speedtesttab.h"
#include "speedtestroot.h"
#include "system/systemmanager.h"
#include "tests/support/netns/netnsbed.h"
#include "tests/support/testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

const char kLate[] = "198.51.100.3";

struct Expect
{
    QString ip;
    bool answers;
};

// Rounds counted into the table and the probe reports, with the time each came (in
// microseconds: a report queued at a round's start may come within the millisecond of the
// count before it).
class Recorder : public QObject
{
public:
    struct Report
    {
        qint64 at;
        QString host;
        QList<int> data;
    };
    struct Count
    {
        qint64 at;
        int rounds;
    };

    Recorder(SpeedTestModel *model, SystemManager *system) : model(model)
    {
        clock.start();
        // A round's results change the whole table at once.
        connect(model, &SpeedTestModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to, const QVector<int> &roles) {
                    if (roles.size() > 1 && from.row() == 0 &&
                        to.row() == this->model->rowCount() - 1)
                        counts.append({now(), roundsOf(0)});
                });
        connect(system, &SystemManager::pingReceived, this,
                [this](const QString &host, const QList<int> &data) {
                    reports.append({now(), host, data});
                });
    }

    int roundsOf(int row) const
    {
        const QString received =
            model->data(model->index(row, 0), SpeedTestModel::ReceivedRole).toString();
        return received.isEmpty() ? 0 : received.section(QLatin1String(" / "), 1).toInt();
    }

    qint64 now() const { return clock.nsecsElapsed() / 1000; }

    // What happened when, for the log of a failed check.
    QString timeline() const
    {
        QStringList lines;
        for (const Count &c : counts)
            lines << QStringLiteral("%1 ms: round %2 counted")
                         .arg(c.at / 1000.0, 9, 'f', 3)
                         .arg(c.rounds);
        for (const Report &r : reports)
            lines << QStringLiteral("%1 ms: %2 reported %3/%4/%5")
                         .arg(r.at / 1000.0, 9, 'f', 3)
                         .arg(r.host)
                         .arg(r.data.value(0))
                         .arg(r.data.value(1))
                         .arg(r.data.value(2));
        lines.sort();
        return lines.join(QLatin1Char('\n'));
    }

    SpeedTestModel *model;
    QElapsedTimer clock;
    QVector<Report> reports;
    QVector<Count> counts;
};

} // namespace

class TestSpeedTestTabNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tenRounds();
    void stopDuringRound3();
    void pingStopPing();

private:
    void setRows(const QVector<Expect> &rows);
    // As the view's Ping and Stop buttons do.
    void ping(bool clean);
    void stop();
    bool waitForEnd(int timeoutMs);
    // Checks `n` rounds counted one after the other from counts[from]: round numbers
    // first..first+n-1, 1100 ms apart, and every probe of each round reported within it.
    void checkSeries(int from, int first, int n, qint64 startedAt, const QStringList &late = {});
    void checkRows(int rounds, const QStringList &late = {});
    QString cell(int row, int role) const;

    SpeedTestModel *model = nullptr;
    std::unique_ptr<SystemManager> system;
    std::unique_ptr<SpeedTestRoot> root;
    std::unique_ptr<SpeedTestTab> tab;
    std::unique_ptr<Recorder> recorder;
    QVector<Expect> expected;
};

void TestSpeedTestTabNetns::initTestCase()
{
    NETNS_REQUIRE_CLIENT_NAMESPACE();
    QVERIFY2(qEnvironmentVariableIsSet("TARNWICK_SPEEDTEST_HOSTS"),
             "the bed lacks the speedtest_hosts.py fixture");
    model = SpeedTestModel::instance();
    system = std::make_unique<SystemManager>();
    root = std::make_unique<SpeedTestRoot>();
    tab = std::make_unique<SpeedTestTab>(root.get(), system.get());

    // The first packets through fresh namespaces (IPv6 above all) can take longer than a
    // probe's deadline: every answering range answers once before the tests count anything.
    for (const char *host : {"198.51.100.1", "2001:db8:51::1"}) {
        QElapsedTimer clock;
        clock.start();
        bool answered = false;
        while (!answered && clock.elapsed() < 20000) {
            QSignalSpy report(system.get(), &SystemManager::pingReceived);
            system->pingServer(QString::fromLatin1(host));
            QVERIFY(report.wait(5000));
            answered = report.at(0).at(1).value<QList<int>>().value(2) == 1;
        }
        QVERIFY2(answered, host);
    }
}

void TestSpeedTestTabNetns::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo("%s", qPrintable(recorder->timeline()));
}

void TestSpeedTestTabNetns::init()
{
    recorder = std::make_unique<Recorder>(model, system.get());
}

void TestSpeedTestTabNetns::setRows(const QVector<Expect> &rows)
{
    expected = rows;
    ServerList servers;
    for (const Expect &row : rows) {
        const QString code = QStringLiteral("R%1").arg(servers.size());
        servers << speedTestServer(code, code, code, {row.ip});
    }
    model->setServers(servers, QStringLiteral("en"));
}

void TestSpeedTestTabNetns::ping(bool clean)
{
    model->setPinging(true);
    emit root->pingTest(clean);
}

void TestSpeedTestTabNetns::stop()
{
    model->setPinging(false);
    emit root->stopTest();
}

bool TestSpeedTestTabNetns::waitForEnd(int timeoutMs)
{
    // The driver ends a test by setting pinging to false.
    QSignalSpy ended(model, &SpeedTestModel::pingingChanged);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (!ended.isEmpty() && !model->pinging())
            return true;
        ended.wait(200);
    }
    return false;
}

QString TestSpeedTestTabNetns::cell(int row, int role) const
{
    return model->data(model->index(row, 0), role).toString();
}

void TestSpeedTestTabNetns::checkSeries(int from, int first, int n, qint64 startedAt,
                                        const QStringList &late)
{
    const QVector<Recorder::Count> &counts = recorder->counts;
    QVERIFY2(counts.size() >= from + n,
             qPrintable(QStringLiteral("%1 counts").arg(counts.size() - from)));
    qint64 previous = startedAt;
    for (int i = 0; i < n; ++i) {
        const Recorder::Count &count = counts.at(from + i);
        QCOMPARE(count.rounds, first + i);
        // The round timer at its real value; load may only make a round longer.
        const qint64 length = (count.at - previous) / 1000;
        QVERIFY2(length >= SpeedTestTab::roundMs - 5 && length < SpeedTestTab::roundMs + 900,
                 qPrintable(QStringLiteral("round %1 took %2 ms").arg(first + i).arg(length)));
        // Every probe of the round reported, once per row of its address: an answered one
        // within the round. An unanswered probe takes ping's whole second, which leaves the
        // round 100 ms for starting it and for its report: under load its report may come just
        // after the count (it counts as failed all the same), but before the next round's.
        // Reports of one address belong to its rounds in order.
        const int ordinal =
            int(std::count_if(counts.cbegin(), counts.cbegin() + from + i,
                              [](const Recorder::Count &c) { return c.rounds > 0; }));
        const qint64 next = from + i + 1 < counts.size() ? counts.at(from + i + 1).at : LLONG_MAX;
        QSet<QString> checked;
        for (const Expect &row : qAsConst(expected)) {
            if (late.contains(row.ip) || checked.contains(row.ip))
                continue;
            checked.insert(row.ip);
            const int rowsOfAddress =
                int(std::count_if(expected.cbegin(), expected.cend(),
                                  [&](const Expect &e) { return e.ip == row.ip; }));
            QVector<Recorder::Report> own;
            for (const Recorder::Report &report : qAsConst(recorder->reports)) {
                if (report.host == row.ip)
                    own << report;
            }
            const QString where = QStringLiteral("round %1, \"%2\"").arg(first + i).arg(row.ip);
            QVERIFY2(own.size() >= (ordinal + 1) * rowsOfAddress,
                     qPrintable(where + QStringLiteral(": no report")));
            for (int r = ordinal * rowsOfAddress; r < (ordinal + 1) * rowsOfAddress; ++r) {
                const Recorder::Report &report = own.at(r);
                const bool answered = report.data.value(2) != 0;
                QVERIFY2(report.at > previous &&
                             report.at <= (answered || row.answers ? count.at : next),
                         qPrintable(where + QStringLiteral(": reported at %1 ms")
                                                .arg(report.at / 1000.0, 0, 'f', 3)));
            }
        }
        previous = count.at;
    }
}

void TestSpeedTestTabNetns::checkRows(int rounds, const QStringList &late)
{
    static const QRegularExpression figures(QStringLiteral("\\A\\d+ / \\d+ / \\d+\\z"));
    for (int row = 0; row < expected.size(); ++row) {
        const Expect &e = expected.at(row);
        const bool answered = e.answers && !late.contains(e.ip);
        const QString where = QStringLiteral("row %1 (%2)").arg(row).arg(e.ip);
        QCOMPARE(cell(row, SpeedTestModel::ReceivedRole),
                 QStringLiteral("%1 / %2").arg(answered ? rounds : 0).arg(rounds));
        if (answered) {
            QVERIFY2(figures.match(cell(row, SpeedTestModel::PingRole)).hasMatch(),
                     qPrintable(where + ": " + cell(row, SpeedTestModel::PingRole)));
            QVERIFY2(cell(row, SpeedTestModel::TtlRole).toInt() > 0, qPrintable(where));
        } else {
            QCOMPARE(cell(row, SpeedTestModel::PingRole), QStringLiteral("All failed"));
            QCOMPARE(cell(row, SpeedTestModel::TtlRole), QString());
        }
    }
}

void TestSpeedTestTabNetns::tenRounds()
{
    setRows({{"198.51.100.1", true},
             {"198.51.100.2", true},
             {"203.0.113.201", false},
             {"2001:db8:51::1", true},
             {"", false},
             // Two servers behind one address: both rows count its probes.
             {"198.51.100.2", true}});

    // Without the check box on a fresh table, then again: the counts go on.
    for (int test = 1; test <= 2; ++test) {
        const int from = recorder->counts.size();
        const qint64 started = recorder->now();
        ping(false);
        QVERIFY(waitForEnd(30000));
        // The last round's unanswered probes may report just after the end.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->reports.size(), 10 * test * int(expected.size()), 3000);
        checkSeries(from, 10 * (test - 1) + 1, 10, started);
        QCOMPARE(recorder->counts.size(), from + 10);
        checkRows(10 * test);
    }

    // With the check box: cleared first, then ten rounds from 1.
    const int from = recorder->counts.size();
    const qint64 started = recorder->now();
    ping(true);
    QVERIFY(waitForEnd(30000));
    QTRY_COMPARE_WITH_TIMEOUT(recorder->reports.size(), 30 * int(expected.size()), 3000);
    QCOMPARE(recorder->counts.at(from).rounds, 0);
    checkSeries(from + 1, 1, 10, started);
    checkRows(10);
}

void TestSpeedTestTabNetns::stopDuringRound3()
{
    // A ping that starts 1.6 s late for one address: each of its reports comes after its round
    // was counted (the probe itself is the real one).
    const QString bin = QDir::tempPath() + QStringLiteral("/late-ping");
    QVERIFY(QDir().mkpath(bin));
    QFile wrapper(bin + QStringLiteral("/ping"));
    QVERIFY(wrapper.open(QIODevice::WriteOnly | QIODevice::Truncate));
    wrapper.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do last=$a; done\n"
                                 "[ \"$last\" = %1 ] && sleep 1.6\nexec /usr/bin/ping \"$@\"\n")
                      .arg(QLatin1String(kLate))
                      .toUtf8());
    wrapper.close();
    QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);

    setRows({{"198.51.100.1", true},
             {kLate, true},
             {"203.0.113.201", false},
             {"2001:db8:51::2", true}});
    const int from = recorder->counts.size();
    const qint64 started = recorder->now();
    ping(true);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->counts.size() >= from + 3, 10000);
    QTest::qWait(300);
    stop();
    QVERIFY(waitForEnd(5000));
    // The round under way was still counted, and none after it.
    QTest::qWait(2500);
    qputenv("PATH", path);
    QCOMPARE(recorder->counts.size(), from + 4);
    checkSeries(from + 1, 1, 3, started, {QString::fromLatin1(kLate)});
    // Its late reports counted nowhere: the row shows three failed rounds.
    checkRows(3, {QString::fromLatin1(kLate)});
    // Every probe reported, the late ones after the end too; nothing was probed after round 3.
    QCOMPARE(recorder->reports.size(), 3 * expected.size());
    int lateReports = 0;
    for (const Recorder::Report &report : qAsConst(recorder->reports)) {
        if (report.host == QLatin1String(kLate)) {
            ++lateReports;
            QCOMPARE(report.data.value(2), 1);
        }
    }
    QCOMPARE(lateReports, 3);
}

void TestSpeedTestTabNetns::pingStopPing()
{
    setRows({{"198.51.100.1", true}, {"203.0.113.202", false}, {"", false}});
    model->clearResults();

    // A stop with no test running is forgotten: it does not swallow the next test.
    emit root->stopTest();
    const int from = recorder->counts.size();
    const qint64 started = recorder->now();
    ping(false);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->counts.size() >= from + 1, 5000);
    QTest::qWait(300);
    // Stop and Ping again within round 2: one series of ten more rounds starts once round 2 is
    // counted, and no second chain beside it.
    stop();
    ping(false);
    QVERIFY(waitForEnd(30000));
    QTest::qWait(2500);
    QCOMPARE(recorder->counts.size(), from + 12);
    checkSeries(from, 1, 12, started);
    checkRows(12);
    QVERIFY(!model->pinging());
}

int main(int argc, char **argv)
{
    if (NetnsBed::clientNamespace().isEmpty()) {
        std::fputs("runs only in the network-namespace bed; skipped\n", stderr);
        return 77;
    }
    TestSupport::requireLauncher();
    QCoreApplication app(argc, argv);
    TestSupport::setClientNames();
    TestSpeedTestTabNetns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speedtesttab_netns.moc"
