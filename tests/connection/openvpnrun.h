#pragma once

// One run of OpenVPN as the client starts it: through "sudo -k -S --prompt=" with the test
// user's password, the client's command line (openvpncommand.h), the certificate folder as the
// working directory; optionally under strace, which records every call that names a file.
// For drivers that the network-namespace bed runs inside its client namespace.

#include "app/resources.h"
#include "openvpncommand.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/netns/netnsbed.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace OpenVpnRunSupport {

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString groupName()
{
    const struct group *g = ::getgrgid(::getgid());
    return g ? QString::fromLocal8Bit(g->gr_name) : QString();
}

// Runs command as root through sudo with the bed user's password; waits at most timeout ms.
inline bool sudo(const QStringList &command, int timeout = 30000, QByteArray *output = nullptr)
{
    if (!NetnsBed::insideClientNamespace())
        return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("sudo"),
            QStringList{QStringLiteral("-k"), QStringLiteral("-S"), QStringLiteral("--prompt=")} +
                command);
    if (!p.waitForStarted(10000))
        return false;
    p.write(NetnsBed::password().toUtf8() + '\n');
    p.closeWriteChannel();
    const bool done = p.waitForFinished(timeout);
    if (output)
        *output = p.readAll();
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace OpenVpnRunSupport

class OpenVpnRun
{
public:
    // folder: the working directory; files: the folder of the connecting marker and the log (the
    // client's run directory), and of the trace.
    OpenVpnRun(const QString &folder, const QString &files, const QString &config)
        : m_folder(folder), m_files(files), m_config(config)
    {
    }
    ~OpenVpnRun() { stop(); }

    QString markerPath() const { return m_files + QStringLiteral("/TarnwickVPN_connecting"); }
    QString logPath() const { return m_files + QStringLiteral("/tarnwick_openvpn.log"); }
    QString tracePath() const { return m_files + QStringLiteral("/openvpn.trace"); }
    QString dnsScriptPath() const { return m_files + QStringLiteral("/tarnwick_dns"); }

    bool start(bool traced)
    {
        if (!NetnsBed::insideClientNamespace())
            return false;
        QDir().mkpath(m_files);
        for (const QString &path : {markerPath(), tracePath()})
            QFile::remove(path);
        // The client makes its marker itself, as the user, an hour old here; the "route-up" only
        // touches it.
        QFile marker(markerPath());
        if (!marker.open(QIODevice::WriteOnly) ||
            !marker.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                QFileDevice::FileModificationTime))
            return false;
        marker.close();
        // The client writes its resolver script beside the marker before each start.
        initTarnwickResources();
        QFile::remove(dnsScriptPath());
        if (!QFile::copy(QStringLiteral(":/scripts/tarnwick_dns"), dnsScriptPath()))
            return false;
        // The client creates the log before each start, so that it belongs to the user.
        QFile log(logPath());
        if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        log.close();

        const OpenVpnCommandLine command = clientOpenVpnCommand(
            QString::fromLocal8Bit(qgetenv("TARNWICK_OVPN_OBFUSCATE")), m_config, markerPath(),
            dnsScriptPath(), userName(), OpenVpnRunSupport::groupName());
        if (command.program.isEmpty())
            return false;
        QStringList arguments{QStringLiteral("-k"), QStringLiteral("-S"),
                              QStringLiteral("--prompt=")};
        arguments += command.assignments;
        if (traced) {
            arguments += {QStringLiteral("/usr/bin/strace"),
                          QStringLiteral("-f"),
                          QStringLiteral("-qq"),
                          QStringLiteral("-y"),
                          QStringLiteral("--seccomp-bpf"),
                          QStringLiteral("-s"),
                          QStringLiteral("256"),
                          QStringLiteral("-e"),
                          QStringLiteral("trace=%file"),
                          QStringLiteral("-o"),
                          tracePath(),
                          QStringLiteral("--")};
        }
        arguments += command.program;
        arguments += command.arguments;

        m_process.setWorkingDirectory(m_folder);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // As the client does: OpenVPN's log is its output, in the file made above.
        m_process.setStandardOutputFile(logPath(), QIODevice::Append);
        m_process.start(QStringLiteral("sudo"), arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        m_process.write(NetnsBed::password().toUtf8() + '\n');
        m_process.closeWriteChannel();
        return true;
    }

    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QByteArray log() const { return OpenVpnRunSupport::readAll(logPath()); }
    QByteArray trace() const { return OpenVpnRunSupport::readAll(tracePath()); }
    // What sudo printed: with OpenVPN's own output, in the log.
    QByteArray output() { return log(); }
    bool tunnelUp() const { return log().contains("Initialization Sequence Completed"); }
    // The "route-up" command has touched the marker since start().
    bool markerTouched() const
    {
        return QFileInfo(markerPath()).lastModified() > QDateTime::currentDateTime().addSecs(-600);
    }

    // The tun/tap device that OpenVPN opened, from its log.
    QString device() const
    {
        static const QRegularExpression opened(QStringLiteral("TUN/TAP device (\\S+) opened"));
        return opened.match(QString::fromLocal8Bit(log())).captured(1);
    }

    // The OpenVPN process that sudo sudoPid started (itself, or below strace), 0 when none.
    static qint64 openVpnUnder(qint64 sudoPid)
    {
        return BedSession::processBelow(sudoPid, 4, [](const QByteArray &program) {
            return program.endsWith("openvpn") || program.endsWith("openvpn-obfuscate");
        });
    }

    // Stops OpenVPN, sudo's command: as the test user once "--user" has taken effect, through
    // sudo before that. Bounded.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        const QByteArray pid = QByteArray::number(openVpnUnder(m_process.processId()));
        if (pid.toInt() > 1 && ::kill(pid_t(pid.toInt()), SIGTERM) != 0 && errno == EPERM)
            OpenVpnRunSupport::sudo({QStringLiteral("/bin/kill"), QString::fromLatin1(pid)});
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        // As the client does after a session: the resolver state from before comes back.
        if (QFile::exists(m_files + QStringLiteral("/tarnwick_dns.state")))
            OpenVpnRunSupport::sudo(
                {QStringLiteral("bash"), dnsScriptPath(), QStringLiteral("restore")});
    }

    static QString userName() { return QString::fromLocal8Bit(qgetenv("TARNWICK_NETNS_USER")); }

private:
    QString m_folder;
    QString m_files;
    QString m_config;
    QProcess m_process;
};
