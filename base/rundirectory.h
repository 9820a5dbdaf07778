#pragma once

#include <QString>

// The folder private to the user that holds every file the client shares with a privileged
// command or with OpenVPN: $XDG_RUNTIME_DIR/tarnwick-vpn, or the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache) + /tarnwick-vpn when XDG_RUNTIME_DIR is unset. Checked at
// every start: owned by the user, a real directory (not a symlink) and mode 0700.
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

    // Replaces `name` in the directory by a regular file holding `contents` with mode `mode`:
    // the old entry (file or symlink) is removed, never followed.
    static bool replaceFile(const QString &name, const QByteArray &contents, unsigned mode);

    // The resource ":/scripts/<name>" that a copy in the directory is written from; false
    // (and logged) when the resource set lacks it.
    static bool scriptResource(const QString &name, QByteArray *text);
};
