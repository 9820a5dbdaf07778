#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QVector>

#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcWiring)

// Name-based connections between the views and the back-end, made from a table of rows.
// Each row names the sender's signal and the receiver's slot, signal or QML function by
// signature ("sendPassword(QString,bool)"); signatures are normalised before lookup, and every
// row that cannot be made is reported as a warning in the "tarnwick.wiring" category.
class SignalWiring
{
public:
    struct Row
    {
        QObject *sender;
        const char *signal;
        QObject *receiver;
        const char *method;
    };

    // Connects one row (automatic connection type). Returns false, after the warning, when the
    // sender, the receiver, the signal or the method is missing or the signatures do not fit.
    static bool connect(const Row &row);
    // Connects the rows in their order; returns the number of rows that failed.
    static int connectAll(const QVector<Row> &rows);

    // Runs `then` on the context's thread at the signal's next emission only (not at all when
    // the context goes first).
    template <typename Sender, typename Signal>
    static void once(Sender *sender, Signal signal, QObject *context, std::function<void()> then)
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(sender, signal, context, [connection, then] {
            QObject::disconnect(*connection);
            then();
        });
    }
};
