#pragma once

// Helpers for the session-configuration tests: the run directory and certificate folder inside
// the test's own home, server records, and the settings file written directly.

#include "service/serverinfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

class SessionConfigEnv
{
public:
    // The test runs in a TestHome (TARNWICK_TEST_MAIN): every path below lies inside it.
    bool setUp()
    {
        m_root = qEnvironmentVariable("HOME");
        return !m_root.isEmpty() && qEnvironmentVariable("XDG_RUNTIME_DIR").startsWith(m_root) &&
               qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(m_root);
    }

    QString root() const { return m_root; }
    QString runDir() const { return qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwick-vpn"; }
    QString archiveDir() const { return runDir() + "/tarnwee-vpn-certs"; }
    QString certDir() const { return archiveDir() + "/other os"; }
    QString settingsFile() const
    {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Mistreel/Tarnwick.conf";
    }

    // Empties the run directory and lays out a fresh certificate folder.
    void resetRunDirectory()
    {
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
        ++m_stamp;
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
        QFile::remove(to);
        return QFile::copy(from, to) &&
               QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    }

    static QString dataPath(const QString &name)
    {
        return qEnvironmentVariable("TARNWICK_SOURCE_DIR") + "/tests/connection/data/" + name;
    }

    static int fileMode(const QString &path)
    {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return int(st.st_mode & 07777);
    }

private:
    QString m_root;
    int m_stamp = 0;
};
