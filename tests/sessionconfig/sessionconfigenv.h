/*
 * Gives the session-configuration tests a private environment inside one temporary folder. setUp
 * creates config, run, home and tmp folders there. It points XDG_CONFIG_HOME, XDG_RUNTIME_DIR and
 * HOME at them and sets the organisation and application names, so QSettings resolves to the path
 * settingsFile() returns. The run, archive and certificate paths all derive from runDir(), and
 * resetRunDirectory rebuilds that tree between tests. writeSettings writes the settings file
 * directly, and the static helpers build fixture servers and read, copy and inspect files.
 */
#pragma once

// A private environment for the session-configuration tests: settings, run directory and home
// in a temporary folder, and helpers to write the settings file directly.

#include "service/serverinfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class SessionConfigEnv
{
public:
    // Call first in initTestCase, before anything reads the settings.
    bool setUp()
    {
        // An invalid temporary folder returns false before any environment variable is changed.
        if (!m_dir.isValid())
            return false;
        const QString root = m_dir.path();
        for (const char *sub : {"config", "run", "home", "tmp"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        ::chmod(QFile::encodeName(root + "/run").constData(), 0700);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
        qputenv("HOME", QFile::encodeName(root + "/home"));
        // With XDG_CONFIG_HOME set, these names make QSettings use config/Mistreel/Tarnwick.conf,
        // which is the path settingsFile() returns.
        QCoreApplication::setOrganizationName(QStringLiteral("Mistreel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
        return true;
    }

    QString root() const { return m_dir.path(); }
    QString runDir() const { return m_dir.path() + "/run/tarnwick-vpn"; }
    QString archiveDir() const { return runDir() + "/tarnwee-vpn-certs"; }
    QString certDir() const { return archiveDir() + "/other os"; }
    QString settingsFile() const { return m_dir.path() + "/config/Mistreel/Tarnwick.conf"; }

    // Empties the run directory and lays out a fresh certificate folder.
    void resetRunDirectory()
    {
        // Removes the whole tarnwick-vpn tree; mkpath then recreates runDir, the archive folder
        // and the certificate folder in one call.
        QDir(runDir()).removeRecursively();
        QDir().mkpath(certDir());
        ::chmod(QFile::encodeName(runDir()).constData(), 0700);
    }

    // Writes the settings file as a text editor would: the lines go below [General] as they
    // stand. Its time stamp moves on each write so that settings objects read it afresh.
    void writeSettings(const QStringList &lines)
    {
        QDir().mkpath(QFileInfo(settingsFile()).path());
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\n");
        for (const QString &line : lines)
            file.write(line.toUtf8() + '\n');
        file.close();
        // m_stamp counts writes. Each write's modification time is now plus m_stamp seconds, so
        // the third write is stamped now+3s and two writes within one second still differ.
        ++m_stamp;
        // The file is reopened because setFileTime works on an open file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(m_stamp),
                                 QFileDevice::FileModificationTime));
        file.close();
    }

    static ServiceInfo service(const QString &name, const QString &ip, int port)
    {
        ServiceInfo s;
        s.setName(name);
        s.setIp(QHostAddress(ip));
        s.setPort(port);
        return s;
    }

    static ServerInfo server(const QString &nameEn, const QString &country,
                             const QString &udpIp = QStringLiteral("198.51.100.7"),
                             const QString &tcpIp = QStringLiteral("198.51.100.8"))
    {
        ServerInfo s;
        s.setId(7);
        s.setNameEn(nameEn);
        s.setCountryCode(country);
        QHash<QString, ServiceInfo> services;
        services.insert("ovpn_udp", service("ovpn_udp", udpIp, 1194));
        services.insert("ovpn_tcp", service("ovpn_tcp", tcpIp, 443));
        services.insert("pptp", service("pptp", QStringLiteral("198.51.100.9"), 1723));
        s.setServices(services);
        return s;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray("<cannot read ") + QFile::encodeName(path) + ">";
        return f.readAll();
    }

    static bool copyFile(const QString &from, const QString &to)
    {
        // QFile::copy won't overwrite an existing file, so the target is removed first. The copy
        // is then made readable and writable by its owner only.
        QFile::remove(to);
        return QFile::copy(from, to) &&
               QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    }

    static QString dataPath(const QString &name)
    {
        // If TARNWICK_SOURCE_DIR is unset, the path starts at /tests/sessionconfig/data.
        return qEnvironmentVariable("TARNWICK_SOURCE_DIR") + "/tests/sessionconfig/data/" + name;
    }

    static int fileMode(const QString &path)
    {
        // lstat does not follow a symlink, so a link reports its own mode. The mask keeps the
        // permission, setuid, setgid and sticky bits and drops the file type; -1 means the stat
        // failed.
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return int(st.st_mode & 07777);
    }

private:
    // QTemporaryDir removes the folder and its contents when this object is destroyed.
    QTemporaryDir m_dir;
    int m_stamp = 0;
};
