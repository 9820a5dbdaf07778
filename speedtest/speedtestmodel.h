#pragma once

#include "service/serverlist.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// The outcome of one probe of one address; an address without a result counts as not answered.
struct PingResult
{
    bool ok = false;
    int ttl = 0;
    int time = 0;
};

// Probe results by address text, for one round.
using PingResults = QHash<QString, PingResult>;

// One server's row of the speed-test table: who it is, its ping figures over the rounds counted
// and the speed text of its last throughput test.
class SpeedTestRow
{
public:
    SpeedTestRow(const QString &symbol, const QString &name, const QString &ip);

    const QString &symbol() const { return m_symbol; }
    const QString &name() const { return m_name; }
    const QString &ip() const { return m_ip; }
    const QString &received() const { return m_received; }
    const QString &ping() const { return m_ping; }
    const QString &ttl() const { return m_ttl; }
    const QString &throughput() const { return m_throughput; }
    int receivedCount() const { return m_receivedCount; }
    int rounds() const { return m_rounds; }

    void setThroughput(const QString &speed) { m_throughput = speed; }
    // Empties every result; symbol, name and address stay.
    void clearResults();
    // Counts one round: the ttl of the first reply is kept, the figures are recomputed from the
    // replies' times alone.
    void addRound(const PingResult &result);

private:
    QString m_symbol;
    QString m_name;
    QString m_ip;
    QString m_received;
    QString m_ping;
    QString m_ttl;
    QString m_throughput;
    int m_receivedCount = 0;
    int m_rounds = 0;
    QVector<int> m_times;
};

// The table behind the speed-test view: one row per server with its ping and throughput results,
// and the state the view and the speed-test driver share. Every change of results is announced
// as one change of the whole table's data (not a layout change, which the views take for a reset
// and answer by making every row again); the rows keep their places.
class SpeedTestModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(bool testing READ testing WRITE setTesting NOTIFY testingChanged)
    Q_PROPERTY(bool pinging READ pinging WRITE setPinging NOTIFY pingingChanged)
    Q_PROPERTY(int selected READ selected WRITE setSelected NOTIFY selectedChanged)

public:
    enum Role
    {
        NameRole = Qt::UserRole + 1,
        SymbolRole,
        IpRole,
        ReceivedRole,
        PingRole,
        TtlRole,
        ThroughputRole
    };

    // The single model of the views; created without a parent on the first call.
    static SpeedTestModel *instance();

    explicit SpeedTestModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool testing() const { return m_testing; }
    bool pinging() const { return m_pinging; }
    int selected() const { return m_selected; }
    // Each stores the value and notifies, also when it does not change.
    void setTesting(bool testing);
    void setPinging(bool pinging);
    void setSelected(int selected);

    // One row per server: Russian names when lang is "ru", English ones otherwise. A list that
    // arrives while rows are present replaces them (a model reset).
    void setServers(const ServerList &servers, const QString &lang);
    // The speed text of the row at `selected`, announced as a change of that one cell's
    // throughput; nothing changes when there is no such row.
    void setThroughput(const QString &speed);
    void clearResults();
    // Counts one round into every row from the results of that round.
    void applyPingResults(const PingResults &results);
    // The rows' addresses in row order.
    QStringList addresses() const;

signals:
    void testingChanged();
    void pingingChanged();
    void selectedChanged();

private:
    template <typename Change> void changeResults(Change change);

    bool m_testing = false;
    bool m_pinging = false;
    int m_selected = 0;
    QVector<SpeedTestRow> m_rows;
};
