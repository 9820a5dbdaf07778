#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>

// Stands in for the root view object where no view is wanted: it carries the root's signals
// towards the settings store and records every call of the root functions the store reaches,
// in order, as "name(argument|argument)".
class RecordingRoot : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    QVariant lastRefused;

    static QString text(const QVariant &value);

signals:
    void settingsOk(QVariant settings);
    void autostartChanged(bool status);
    void rememberChanged(bool status);
    void proxySettingsCheck(QVariant settings);
    void proxySettingsOk(QVariant settings);

public slots:
    void setDNS(QVariant address) { record("setDNS", {address}); }
    void setProtocolType(QVariant type) { record("setProtocolType", {type}); }
    void setRemember() { record("setRemember", {}); }
    void setAutostart() { record("setAutostart", {}); }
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

private:
    void record(const char *name, const QVariantList &args);
};
