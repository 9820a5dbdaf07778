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

// Logs a failure of the store once per process; later failures only at debug level. The
// message is libsecret's and names no value.
void reportFailure(const char *operation, GError *error)
{
    static std::atomic<bool> reported{false};
    const char *reason = error && error->message ? error->message : "unknown error";
    if (!reported.exchange(true))
        qCWarning(lcSecrets, "secret store unavailable (%s): %s", operation, reason);
    else
        qCDebug(lcSecrets, "secret store %s failed: %s", operation, reason);
    if (error)
        g_error_free(error);
}

} // namespace

bool SecretStore::store(const QString &name, const QString &value)
{
    const QByteArray key = name.toUtf8();
    const QByteArray label = "Tarnwick VPN " + key;
    const QByteArray secret = value.toUtf8();
    GError *error = nullptr;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), nullptr, &error,
        "application", kApplication, "name", key.constData(), nullptr);
    if (!ok || error) {
        reportFailure("store", error);
        return false;
    }
    return true;
}

QString SecretStore::lookup(const QString &name, bool *ok)
{
    const QByteArray key = name.toUtf8();
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                                kApplication, "name", key.constData(), nullptr);
    if (error) {
        reportFailure("lookup", error);
        if (ok)
            *ok = false;
        return QString();
    }
    if (ok)
        *ok = true;
    if (!secret)
        return QString();
    const QString value = QString::fromUtf8(secret);
    secret_password_free(secret);
    return value;
}

bool SecretStore::remove(const QString &name)
{
    const QByteArray key = name.toUtf8();
    GError *error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "application", kApplication, "name",
                               key.constData(), nullptr);
    if (error) {
        reportFailure("remove", error);
        return false;
    }
    return true;
}
