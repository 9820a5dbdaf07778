#pragma once

#include <QString>

// The folder private to the user that holds every file the client shares with a privileged
// command or with OpenVPN: $XDG_RUNTIME_DIR/tarnwick-vpn, or <temp>/tarnwick-vpn-<uid> when
// XDG_RUNTIME_DIR is unset. Checked at every start: owned by the user, a real directory (not a
// symlink) and mode 0700.
class RunDirectory
{
public:
    // The directory's path, without a trailing slash.
    static QString path();
    // path() + "/" + name.
    static QString filePath(const QString &name);

    // Creates the directory (mode 0700) when missing. An existing one must be a directory owned
    // by the user and not a symlink; a looser mode is tightened to 0700. Returns false, with a
    // readable reason in *error, when the directory cannot be used.
    static bool ensure(QString *error = nullptr);

    // Writes ":/scripts/iptables_rules_on" and ":/scripts/iptables_rules_off" afresh into the
    // directory as "iptables_rules_on" and "iptables_rules_off", the on-script carrying the web API
    // host of the settings. Returns false when a copy could not be written or the host setting is
    // not a plain host name or IPv4 address (the on-script is then absent).
    static bool writeKillSwitchScripts();

    // The web API host as stored in the settings file of "Mistreel"/"Tarnwick" (readable before
    // the application's names are set), or the default.
    static QString storedWebApiHost();
    // A plain host name (letters, digits, hyphens, dot-separated labels) or a dotted IPv4 address.
    static bool isPlainHost(const QString &host);

    // Replaces `name` in the directory by a regular file holding `contents` with mode `mode`:
    // the old entry (file or symlink) is removed, never followed. Used for the script copies.
    static bool replaceFile(const QString &name, const QByteArray &contents, unsigned mode);
};
