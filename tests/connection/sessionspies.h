#pragma once

// The signals of a connection manager that the connection drivers of the bed watch.

#include "connection/connectionmanager.h"

#include <QSignalSpy>
#include <QStringList>
#include <QVariant>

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
