#pragma once

#include <QString>

// The platform's secret store (the Secret Service, through libsecret), holding the client's kept
// credentials by name. Every call is synchronous. A store that cannot be reached is logged
// once per process; the calls then report failure and keep nothing.
class SecretStore
{
public:
    // Stores `value` under `name`, replacing an entry of that name. True once the store has
    // confirmed the write.
    static bool store(const QString &name, const QString &value);
    // The value kept under `name`; empty text when there is none or the store is unreachable
    // (then *ok is false).
    static QString lookup(const QString &name, bool *ok = nullptr);
    // Removes the entry of `name` when there is one. True when no entry is left.
    static bool remove(const QString &name);
};
