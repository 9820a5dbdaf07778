#pragma once

class QNetworkProxy;

// What the settings bridge needs of the system: the autostart entry and the proxy check. The
// system manager implements it, so that the settings layer never depends on the system layer.
class SystemAccess
{
public:
    virtual ~SystemAccess() = default;

    virtual bool isAutostartEnabled() const = 0;
    // Writes the autostart entry, which starts the running program; false when none could be
    // written.
    virtual bool enableAutostart() = 0;
    virtual void disableAutostart() = 0;
    // True when a fetch through the proxy succeeds. Runs on a thread of its own, beside the
    // event loop, and must be safe there.
    virtual bool proxyAnswers(const QNetworkProxy &proxy) const = 0;
};
