#pragma once

#include <QString>

// The platform's secret store (the Secret Service, on the session bus), holding the client's kept
// credentials by name in the default keyring. Every call is synchronous and waits for the
// store's answer: the client makes them off the GUI thread only (KeptCredentials). No call ever
// asks the desktop for a password: a locked keyring, or none to write into, is answered as such
// instead of opening a prompt. A store that cannot be used is logged once per process.
class SecretStore
{
public:
    enum class Status
    {
        Done,        // the store answered: written, found (or found to hold nothing), removed
        Unavailable, // no secret store on the session bus, or no session bus
        NoKeyring,   // a store without a default keyring to keep anything in
        Locked,      // the default keyring is locked
        Failed,      // the store refused or failed the request
    };

    // Stores `value` under `name`, replacing an entry of that name.
    static Status storeEntry(const QString &name, const QString &value);
    // The value kept under `name` into *value: empty text when there is none or on failure.
    static Status lookupEntry(const QString &name, QString *value);
    // Removes the entry of `name` when there is one.
    static Status removeEntry(const QString &name);

    // The same, true when the store answered.
    static bool store(const QString &name, const QString &value)
    {
        return storeEntry(name, value) == Status::Done;
    }
    static QString lookup(const QString &name, bool *ok = nullptr)
    {
        QString value;
        const bool done = lookupEntry(name, &value) == Status::Done;
        if (ok)
            *ok = done;
        return value;
    }
    static bool remove(const QString &name) { return removeEntry(name) == Status::Done; }
};
