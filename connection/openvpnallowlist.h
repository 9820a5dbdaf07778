#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>
#include <QString>

// The options of a downloaded server configuration that OpenVPN may read as root. OpenVPN
// runs the session configuration as root with "--script-security 2"; every option that is
// not listed here could run a program, load code, read, write or send away a file, or create
// or remove a device, so it never reaches that file.
class OpenVpnAllowList
{
public:
    // folder: the folder of the server configuration; a file that an option names must be a
    // regular file in it.
    explicit OpenVpnAllowList(QString folder);

    // Tags of the inline blocks that hold data (certificates and keys).
    static QSet<QByteArray> dataTags();
    // Tags of the inline blocks that hold option lines (<connection>).
    static QSet<QByteArray> optionTags();

    // The routing options of a server configuration; the user's routing settings decide
    // instead.
    static bool isRoutingOption(const QByteArray &name);

    // True when the option (words: its name and arguments as OpenVPN reads them) is on the
    // list for the block it lies in (empty: none) and its arguments have the allowed form.
    // Otherwise why says what is wrong.
    bool admits(const QByteArrayList &words, const QByteArray &block, QString *why) const;

private:
    bool isFolderFile(const QByteArray &name) const;

    QString m_folder;
};
