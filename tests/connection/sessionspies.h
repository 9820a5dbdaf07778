#pragma once

// The signals of a connection manager that the connection drivers of the bed watch.

#include "connection/connectionmanager.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <memory>
#include <optional>

struct Spies
{
    explicit Spies(ConnectionManager *m)
        : connected(m, &ConnectionManager::connected),
          disconnected(m, &ConnectionManager::disconnected),
          errors(m, QOverload<QVariant>::of(&ConnectionManager::errorOccurred))
    {
    }
    QStringList errorKeys() const
    {
        QStringList keys;
        for (const QList<QVariant> &args : errors)
            keys << args.at(0).toString();
        return keys;
    }
    QSignalSpy connected;
    QSignalSpy disconnected;
    QSignalSpy errors;
};

// What the controller runs at start: the manager puts back what a killed run left, beside the
// event loop. "back" when nothing is left afterwards, "kept" when a saved resolver state stays,
// "no answer" when none came within the bound.
inline QString restoreLeftState(ConnectionManager &manager, const QString &pwd)
{
    auto answer = std::make_shared<std::optional<bool>>();
    manager.restoreResolver(pwd, [answer](bool back) { *answer = back; });
    const QDeadlineTimer deadline(30000);
    while (!*answer && !deadline.hasExpired())
        QTest::qWait(20);
    if (!*answer)
        return QStringLiteral("no answer");
    return **answer ? QStringLiteral("back") : QStringLiteral("kept");
}
