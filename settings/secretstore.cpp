#include "settings/secretstore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QLoggingCategory>
#include <QMap>

#include <atomic>
#include <mutex>

Q_LOGGING_CATEGORY(lcSecrets, "tarnwick.secrets")

namespace {

// The Secret Service on the session bus, spoken through the bus connection Qt keeps for the
// process (the desktop's own services use it as well): no second D-Bus library in the process.
const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNoObject = QStringLiteral("/");
// The call waits no longer than the store's own default; nothing here ever waits for a prompt.
constexpr int kCallTimeoutMs = 25000;

// The entries' attributes: the schema name (as libsecret files it, so that entries kept by
// earlier versions are found), the application and the entry's name.
const QString kSchemaAttribute = QStringLiteral("xdg:schema");
const QString kSchema = QStringLiteral("com.tarnwick-vpn.Credential");
const QString kApplication = QStringLiteral("Tarnwick");

using Attributes = QMap<QString, QString>;

// A secret as the service hands it over: its session, the algorithm's parameters (none for
// "plain"), the value and its content type.
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
using Secrets = QMap<QDBusObjectPath, Secret>;

} // namespace

Q_DECLARE_METATYPE(Secret)
Q_DECLARE_METATYPE(Secrets)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Secrets>();
    });
}

const char *statusText(SecretStore::Status status)
{
    switch (status) {
    case SecretStore::Status::Done:
        return "done";
    case SecretStore::Status::Unavailable:
        return "no secret store";
    case SecretStore::Status::NoKeyring:
        return "no default keyring";
    case SecretStore::Status::Locked:
        return "the default keyring is locked";
    case SecretStore::Status::Failed:
        return "refused";
    }
    return "?";
}

// Logs a failure of the store once per process; later failures only at debug level. The
// message is the bus's or the store's and names no value.
SecretStore::Status report(const char *operation, SecretStore::Status status,
                           const QString &why = QString())
{
    static std::atomic<bool> reported{false};
    const QByteArray reason = why.isEmpty() ? QByteArray(statusText(status)) : why.toUtf8();
    if (!reported.exchange(true))
        qCWarning(lcSecrets, "secret store unavailable (%s): %s", operation, reason.constData());
    else
        qCDebug(lcSecrets, "secret store %s failed: %s", operation, reason.constData());
    return status;
}

// One call to the store, waiting for its answer.
QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                  const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
}

bool failed(const QDBusMessage &reply, int arguments, QString *why)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *why = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return true;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < arguments) {
        *why = QStringLiteral("an answer of the wrong form");
        return true;
    }
    return false;
}

template <typename T> T argumentAs(const QDBusMessage &reply, int index)
{
    return qdbus_cast<T>(reply.arguments().at(index));
}

Attributes attributesOf(const QString &name)
{
    return {{kSchemaAttribute, kSchema},
            {QStringLiteral("application"), kApplication},
            {QStringLiteral("name"), name}};
}

// The default keyring, when it can be used without asking the desktop for a password.
SecretStore::Status openKeyring(const char *operation, QString *collection)
{
    registerTypes();
    if (!QDBusConnection::sessionBus().isConnected())
        return report(operation, SecretStore::Status::Unavailable,
                      QStringLiteral("no session bus"));
    QString why;
    const QDBusMessage alias = call(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"),
                                    {QStringLiteral("default")});
    if (failed(alias, 1, &why))
        return report(operation, SecretStore::Status::Unavailable, why);
    *collection = argumentAs<QDBusObjectPath>(alias, 0).path();
    if (collection->isEmpty() || *collection == kNoObject)
        return report(operation, SecretStore::Status::NoKeyring); // making one would ask
    const QDBusMessage locked = call(*collection, kPropertiesInterface, QStringLiteral("Get"),
                                     {kCollectionInterface, QStringLiteral("Locked")});
    if (failed(locked, 1, &why))
        return report(operation, SecretStore::Status::Unavailable, why);
    if (argumentAs<QDBusVariant>(locked, 0).variant().toBool())
        return report(operation, SecretStore::Status::Locked); // unlocking would ask
    return SecretStore::Status::Done;
}

// A session for handing secrets over. "plain": the value passes only between this process and
// the store, over the user's own session bus.
bool openSession(QString *session, QString *why)
{
    const QDBusMessage reply =
        call(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (failed(reply, 2, why))
        return false;
    *session = argumentAs<QDBusObjectPath>(reply, 1).path();
    return !session->isEmpty() && *session != kNoObject;
}

void closeSession(const QString &session)
{
    call(session, kSessionInterface, QStringLiteral("Close"));
}

// The unlocked entries of `name`; entries of some other, locked keyring stay unread rather than
// opening a prompt.
bool search(const QString &name, QList<QDBusObjectPath> *items, QString *why)
{
    const QDBusMessage reply = call(kServicePath, kServiceInterface, QStringLiteral("SearchItems"),
                                    {QVariant::fromValue(attributesOf(name))});
    if (failed(reply, 2, why))
        return false;
    *items = argumentAs<QList<QDBusObjectPath>>(reply, 0);
    return true;
}

// The unlocked entries of `name` in a store whose default keyring can be used without a prompt.
SecretStore::Status openAndSearch(const char *operation, const QString &name,
                                  QList<QDBusObjectPath> *items)
{
    QString collection;
    const SecretStore::Status open = openKeyring(operation, &collection);
    if (open != SecretStore::Status::Done)
        return open;
    QString why;
    if (!search(name, items, &why))
        return report(operation, SecretStore::Status::Failed, why);
    return SecretStore::Status::Done;
}

// A prompt the store asks for is never shown: it is dismissed and the request counts as
// refused.
bool withoutPrompt(const QDBusObjectPath &prompt, QString *why)
{
    if (prompt.path().isEmpty() || prompt.path() == kNoObject)
        return true;
    call(prompt.path(), QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Dismiss"));
    *why = QStringLiteral("the store asked for a prompt");
    return false;
}

} // namespace

SecretStore::Status SecretStore::storeEntry(const QString &name, const QString &value)
{
    QString collection;
    const Status open = openKeyring("store", &collection);
    if (open != Status::Done)
        return open;
    QString why;
    QString session;
    if (!openSession(&session, &why))
        return report("store", Status::Failed, why);
    const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Item.Label"),
                                  QStringLiteral("Tarnwick VPN ") + name},
                                 {QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                                  QVariant::fromValue(attributesOf(name))}};
    const Secret secret{QDBusObjectPath(session), QByteArray(), value.toUtf8(),
                        QStringLiteral("text/plain")};
    const QDBusMessage reply = call(collection, kCollectionInterface, QStringLiteral("CreateItem"),
                                    {properties, QVariant::fromValue(secret), true});
    closeSession(session);
    if (failed(reply, 2, &why) || !withoutPrompt(argumentAs<QDBusObjectPath>(reply, 1), &why))
        return report("store", Status::Failed, why);
    return Status::Done;
}

SecretStore::Status SecretStore::lookupEntry(const QString &name, QString *value)
{
    value->clear();
    QList<QDBusObjectPath> items;
    const Status searched = openAndSearch("lookup", name, &items);
    if (searched != Status::Done || items.isEmpty())
        return searched;
    QString why;
    QString session;
    if (!openSession(&session, &why))
        return report("lookup", Status::Failed, why);
    const QDBusMessage reply =
        call(kServicePath, kServiceInterface, QStringLiteral("GetSecrets"),
             {QVariant::fromValue(items), QVariant::fromValue(QDBusObjectPath(session))});
    closeSession(session);
    if (failed(reply, 1, &why))
        return report("lookup", Status::Failed, why);
    const Secrets secrets = argumentAs<Secrets>(reply, 0);
    // The first entry found that holds a text, as the store listed them.
    for (const QDBusObjectPath &item : qAsConst(items)) {
        const auto found = secrets.constFind(item);
        if (found == secrets.constEnd())
            continue;
        if (!found->contentType.isEmpty() &&
            !found->contentType.startsWith(QLatin1String("text/plain")))
            continue;
        *value = QString::fromUtf8(found->value);
        break;
    }
    return Status::Done;
}

SecretStore::Status SecretStore::removeEntry(const QString &name)
{
    QList<QDBusObjectPath> items;
    const Status searched = openAndSearch("remove", name, &items);
    if (searched != Status::Done)
        return searched;
    QString why;
    for (const QDBusObjectPath &item : qAsConst(items)) {
        const QDBusMessage reply = call(item.path(), kItemInterface, QStringLiteral("Delete"));
        if (failed(reply, 1, &why) || !withoutPrompt(argumentAs<QDBusObjectPath>(reply, 0), &why))
            return report("remove", Status::Failed, why);
    }
    return Status::Done;
}
