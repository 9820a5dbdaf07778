/*
 * Records how the session controller drives the root view. A test emits codeSubmited or
 * refreshInfo to start the session. Each slot the controller calls appends its name to calls and
 * its arguments to args at the same index, then emits called. count() and last() read that record,
 * so a test can wait on called and then check what arrived.
 */
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// Stands in for the root view in the session tests: the root's signals that start the session
// and, as slots, the root functions the controller calls; every call is recorded.
class SessionRoot : public QObject
{
    Q_OBJECT
public:
    // Parallel lists: args[i] holds the arguments passed with calls[i].
    QStringList calls;
    QList<QVariantList> args;

    int count(const QString &name) const { return calls.count(name); }
    QVariantList last(const QString &name) const
    {
        // Searches from the end so the latest call of that name wins; an empty list means it was
        // never called.
        for (int i = calls.size() - 1; i >= 0; --i) {
            if (calls[i] == name)
                return args[i];
        }
        return {};
    }

signals:
    void codeSubmited(QString text);
    void refreshInfo();
    void called(QString name);

public slots:
    void showWindow() { record("showWindow", {}); }
    void setConWindowStatus(QVariant text) { record("setConWindowStatus", {text}); }
    void login() { record("login", {}); }
    void setServerList(QVariant data) { record("setServerList", {data}); }
    void setCurtNetworkData(QVariant ip, QVariant country, QVariant flag)
    {
        record("setCurtNetworkData", {ip, country, flag});
    }
    void setPublicIps(QVariant ips, QVariant index) { record("setPublicIps", {ips, index}); }
    void connectionEstablished() { record("connectionEstablished", {}); }
    void showErrorMessage(QVariant key) { record("showErrorMessage", {key}); }
    void changeCodeRemain(QVariant days, QVariant hours)
    {
        record("changeCodeRemain", {days, hours});
    }

private:
    void record(const QString &name, const QVariantList &values)
    {
        calls.append(name);
        args.append(values);
        // Emitted after both lists grow, so a receiver of called already sees the new entry.
        emit called(name);
    }
};
