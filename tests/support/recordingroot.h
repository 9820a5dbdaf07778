#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// Stands in for the root view object where no view is wanted: it carries the root's signals
// towards the back-end and records every call of the root functions the back-end reaches, in
// order: by name (names, args) and as text, "name(argument|argument)" (calls).
class RecordingRoot : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    QStringList names;
    QList<QVariantList> args;
    QVariant lastRefused;

    void clear()
    {
        calls.clear();
        names.clear();
        args.clear();
    }
    int count(const QString &name) const { return names.count(name); }
    // The arguments of the latest call of `name`.
    QVariantList last(const QString &name) const;

    static QString text(const QVariant &value);

signals:
    // Towards the settings store.
    void settingsOk(QVariant settings);
    void autostartChanged(bool status);
    void rememberChanged(bool status);
    void proxySettingsCheck(QVariant settings);
    void proxySettingsOk(QVariant settings);
    // Towards the controller.
    void codeSubmited(QString text);
    void refreshInfo();
    void ipSelected(QString ip);
    // After every recorded call.
    void called(QString name);

public slots:
    // Of the settings store.
    void setDNS(QVariant address) { record("setDNS", {address}); }
    void setProtocolType(QVariant type) { record("setProtocolType", {type}); }
    void setRemember() { record("setRemember", {}); }
    void setAutostart() { record("setAutostart", {}); }
    void setAutostartState(QVariant on) { record("setAutostartState", {on}); }
    void setCode(QVariant code) { record("setCode", {code}); }
    void setGatewayOption(QVariant option) { record("setGatewayOption", {option}); }
    void setDisplayFavServers() { record("setDisplayFavServers", {}); }
    void setRoutingTypeAndString(QVariant type, QVariant string)
    {
        record("setRoutingTypeAndString", {type, string});
    }
    void setVeilmorph() { record("setVeilmorph", {}); }
    void setProxySettings(QVariant settings) { record("setProxySettings", {settings}); }
    void answerCheckProxy(QVariant answer) { record("answerCheckProxy", {answer}); }
    void sendLang(QVariant lang) { record("sendLang", {lang}); }
    void settingsRefused(QVariant fields)
    {
        lastRefused = fields;
        record("settingsRefused", {fields});
    }
    // Of the controller.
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
    void disconnected() { record("disconnected", {}); }
    void needAuthorization(QVariant reason) { record("needAuthorization", {reason}); }
    void showErrorMessage(QVariant key) { record("showErrorMessage", {key}); }
    void changeCodeRemain(QVariant days, QVariant hours)
    {
        record("changeCodeRemain", {days, hours});
    }

private:
    void record(const char *name, const QVariantList &values);
};
