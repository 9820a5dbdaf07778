// libsecret pulls in GLib, whose headers use "signals" as a member name: include them before
// Qt defines it.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "settings/secretstore.h"

#include <QLoggingCategory>

#include <atomic>

Q_LOGGING_CATEGORY(lcSecrets, "tarnwick.secrets")

namespace {

const SecretSchema *schema()
{
    static const SecretSchema s = {"com.tarnwick-vpn.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

constexpr const char *kApplication = "Tarnwick";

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
// message is libsecret's and names no value.
SecretStore::Status report(const char *operation, SecretStore::Status status, GError *error)
{
    static std::atomic<bool> reported{false};
    const char *reason = error && error->message ? error->message : statusText(status);
    if (!reported.exchange(true))
        qCWarning(lcSecrets, "secret store unavailable (%s): %s", operation, reason);
    else
        qCDebug(lcSecrets, "secret store %s failed: %s", operation, reason);
    if (error)
        g_error_free(error);
    return status;
}

// The attributes of the entry `key`.
GHashTable *attributesOf(const QByteArray &key)
{
    return secret_attributes_build(schema(), "application", kApplication, "name", key.constData(),
                                   nullptr);
}

// The store and its default keyring, when both can be used without asking the desktop for a
// password. On success the caller owns *service and *collection.
SecretStore::Status openKeyring(const char *operation, SecretService **service,
                                SecretCollection **collection)
{
    GError *error = nullptr;
    *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!*service)
        return report(operation, SecretStore::Status::Unavailable, error);
    *collection = secret_collection_for_alias_sync(*service, SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_NONE, nullptr, &error);
    SecretStore::Status status = SecretStore::Status::Done;
    if (error)
        status = SecretStore::Status::Unavailable;
    else if (!*collection)
        status = SecretStore::Status::NoKeyring; // making one would ask for a password
    else if (secret_collection_get_locked(*collection))
        status = SecretStore::Status::Locked; // unlocking would ask for the password
    if (status == SecretStore::Status::Done)
        return status;
    if (*collection)
        g_object_unref(*collection);
    g_object_unref(*service);
    *collection = nullptr;
    *service = nullptr;
    return report(operation, status, error);
}

void closeKeyring(SecretService *service, SecretCollection *collection)
{
    g_object_unref(collection);
    g_object_unref(service);
}

} // namespace

SecretStore::Status SecretStore::storeEntry(const QString &name, const QString &value)
{
    SecretService *service = nullptr;
    SecretCollection *collection = nullptr;
    const Status open = openKeyring("store", &service, &collection);
    if (open != Status::Done)
        return open;
    const QByteArray key = name.toUtf8();
    const QByteArray label = "Tarnwick VPN " + key;
    const QByteArray secret = value.toUtf8();
    GHashTable *attributes = attributesOf(key);
    SecretValue *content = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError *error = nullptr;
    const gboolean ok = secret_service_store_sync(
        service, schema(), attributes, g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)),
        label.constData(), content, nullptr, &error);
    secret_value_unref(content);
    g_hash_table_unref(attributes);
    closeKeyring(service, collection);
    if (!ok || error)
        return report("store", Status::Failed, error);
    return Status::Done;
}

SecretStore::Status SecretStore::lookupEntry(const QString &name, QString *value)
{
    value->clear();
    SecretService *service = nullptr;
    SecretCollection *collection = nullptr;
    const Status open = openKeyring("lookup", &service, &collection);
    if (open != Status::Done)
        return open;
    GHashTable *attributes = attributesOf(name.toUtf8());
    GError *error = nullptr;
    // Without SECRET_SEARCH_UNLOCK: an entry in some other, locked keyring stays unread rather
    // than opening a prompt.
    GList *items = secret_service_search_sync(service, schema(), attributes,
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    g_hash_table_unref(attributes);
    closeKeyring(service, collection);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return report("lookup", Status::Failed, error);
    }
    for (GList *item = items; item; item = item->next) {
        SecretValue *secret = secret_item_get_secret(SECRET_ITEM(item->data));
        if (!secret)
            continue;
        if (const gchar *text = secret_value_get_text(secret))
            *value = QString::fromUtf8(text);
        secret_value_unref(secret);
        break;
    }
    g_list_free_full(items, g_object_unref);
    return Status::Done;
}

SecretStore::Status SecretStore::removeEntry(const QString &name)
{
    SecretService *service = nullptr;
    SecretCollection *collection = nullptr;
    const Status open = openKeyring("remove", &service, &collection);
    if (open != Status::Done)
        return open;
    GHashTable *attributes = attributesOf(name.toUtf8());
    GError *error = nullptr;
    secret_service_clear_sync(service, schema(), attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    closeKeyring(service, collection);
    if (error)
        return report("remove", Status::Failed, error);
    return Status::Done;
}
