/*
 * Holds the speed-test table for the views: setServers builds one row per server, the driver
 * probes the texts from addresses and feeds each round's results to applyPingResults, and
 * setThroughput writes the speed of the selected row. Each SpeedTestRow keeps its raw times and
 * counts and rebuilds its display texts after every round, so data only hands out stored strings.
 * Result changes go through changeResults, which runs the change and then announces the result
 * roles of all rows at once. The testing, pinging and selected properties are shared state that
 * the view and the driver both set.
 */
#include "speedtest/speedtestmodel.h"

#include "service/serverlistmap.h"

#include <algorithm>
#include <numeric>

SpeedTestRow::SpeedTestRow(const QString &symbol, const QString &name, const QString &ip)
    : m_symbol(symbol), m_name(name), m_ip(ip)
{
}

void SpeedTestRow::clearResults()
{
    m_received.clear();
    m_ping.clear();
    m_ttl.clear();
    m_throughput.clear();
    m_receivedCount = 0;
    m_rounds = 0;
    m_times.clear();
}

// Every call counts a round, answered or not; only answered rounds add a time. Example: answered
// times 20, 30 and 45 plus one failed round give ping "20 / 31 / 45" (95 / 3 truncated to 31) and
// received "3 / 4".
void SpeedTestRow::addRound(const PingResult &result)
{
    ++m_rounds;
    if (result.ok) {
        ++m_receivedCount;
        // The ttl comes from the first answered round and stays until clearResults.
        if (m_ttl.isEmpty())
            m_ttl = QString::number(result.ttl);
        m_times.append(result.time);
    }
    // With no answered round yet, the ping text reads "All failed", however many rounds have run.
    if (m_times.isEmpty()) {
        m_ping = QStringLiteral("All failed");
    } else {
        const auto [least, most] = std::minmax_element(m_times.cbegin(), m_times.cend());
        // Summed in 64 bits so that many long times cannot overflow before the integer division.
        const qint64 sum = std::accumulate(m_times.cbegin(), m_times.cend(), qint64(0));
        m_ping = QStringLiteral("%1 / %2 / %3").arg(*least).arg(sum / m_times.size()).arg(*most);
    }
    m_received = QStringLiteral("%1 / %2").arg(m_receivedCount).arg(m_rounds);
}

SpeedTestModel *SpeedTestModel::instance()
{
    static SpeedTestModel *single = nullptr;
    if (!single)
        single = new SpeedTestModel(nullptr);
    return single;
}

SpeedTestModel::SpeedTestModel(QObject *parent) : QAbstractTableModel(parent) {}

int SpeedTestModel::rowCount(const QModelIndex &parent) const
{
    // A table: rows have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

int SpeedTestModel::columnCount(const QModelIndex &parent) const
{
    // One column per role, seven in all, although data answers the same for every column of a row.
    return parent.isValid() ? 0 : roleNames().size();
}

QVariant SpeedTestModel::data(const QModelIndex &index, int role) const
{
    // Every column shows the whole row: the view picks its cell by role.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const SpeedTestRow &row = m_rows.at(index.row());
    switch (role) {
    case NameRole:
        return QString(row.symbol() + QLatin1String(" : ") + row.name());
    case SymbolRole:
        return row.symbol();
    case IpRole:
        return row.ip();
    case ReceivedRole:
        return row.received();
    case PingRole:
        return row.ping();
    case TtlRole:
        return row.ttl();
    case ThroughputRole:
        return row.throughput();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> SpeedTestModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{NameRole, "name"},
                                              {SymbolRole, "symbol"},
                                              {IpRole, "ip"},
                                              {ReceivedRole, "received"},
                                              {PingRole, "ping"},
                                              {TtlRole, "ttl"},
                                              {ThroughputRole, "throughput"}};
    return names;
}

void SpeedTestModel::setTesting(bool testing)
{
    m_testing = testing;
    emit testingChanged();
}

void SpeedTestModel::setPinging(bool pinging)
{
    m_pinging = pinging;
    emit pingingChanged();
}

void SpeedTestModel::setSelected(int selected)
{
    m_selected = selected;
    emit selectedChanged();
}

void SpeedTestModel::setServers(const ServerList &servers, const QString &lang)
{
    // Any language that isRussianLanguage does not accept picks the English names.
    const bool english = !isRussianLanguage(lang);
    QVector<SpeedTestRow> rows;
    rows.reserve(servers.size());
    for (const ServerInfo &server : servers) {
        const HostAddressList ips = server.publicIps();
        // Only a server's first public address is shown and probed; a server with none gets an
        // empty address text.
        rows.append(SpeedTestRow(server.countryCode(), english ? server.nameEn() : server.nameRu(),
                                 ips.isEmpty() ? QString() : ips.constFirst().toString()));
    }
    // An empty list arriving at an empty table changes nothing and announces nothing.
    if (!m_rows.isEmpty()) {
        // A new catalogue takes the place of the old one.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    } else if (!rows.isEmpty()) {
        // Into an empty table the rows are inserted, so the views add them without a reset.
        beginInsertRows(QModelIndex(), 0, rows.size() - 1);
        m_rows = std::move(rows);
        endInsertRows();
    }
}

template <typename Change> void SpeedTestModel::changeResults(Change change)
{
    change();
    // The results of every row may have changed, never a name or an address: the views read
    // only those cells of their visible rows again.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows.size() - 1, 0),
                         {ReceivedRole, PingRole, TtlRole, ThroughputRole});
}

void SpeedTestModel::setThroughput(const QString &speed)
{
    // Only the one cell changes: the views read it again, and nothing else.
    if (m_selected < 0 || m_selected >= m_rows.size())
        return;
    m_rows[m_selected].setThroughput(speed);
    const QModelIndex cell = index(m_selected, 0);
    emit dataChanged(cell, cell, {ThroughputRole});
}

void SpeedTestModel::clearResults()
{
    changeResults([&] {
        for (SpeedTestRow &row : m_rows)
            row.clearResults();
    });
}

void SpeedTestModel::applyPingResults(const PingResults &results)
{
    changeResults([&] {
        for (SpeedTestRow &row : m_rows)
            row.addRound(results.value(row.ip()));
    });
}

QStringList SpeedTestModel::addresses() const
{
    // These texts are the keys applyPingResults looks up: results keyed otherwise never reach a
    // row.
    QStringList list;
    list.reserve(m_rows.size());
    for (const SpeedTestRow &row : m_rows)
        list << row.ip();
    return list;
}
