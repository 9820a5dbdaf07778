#pragma once

#include <QByteArray>
#include <QString>

// Reads and writes of the files the client shares with root (the session configuration, the
// proxy credentials, the script copies), none of them through a symbolic link.
namespace PrivateFile {

// Writes all of data to the descriptor, going on after interruptions.
bool writeAll(int fd, const QByteArray &data);

// Replaces path by a new file, owner read and write only, holding data: the old entry is
// removed (never followed) and the new one created exclusively. A partial file is removed.
bool replace(const QString &path, const QByteArray &data);

// Appends data to an existing regular file that is not a symbolic link.
bool append(const QString &path, const QByteArray &data);

// Reads a regular file that is not a symbolic link.
bool readRegular(const QString &path, QByteArray *content);

} // namespace PrivateFile
