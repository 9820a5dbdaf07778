/*
 * Runs a private Xvfb server as a child process and learns which display number it picked. start()
 * makes a pipe, and the child side of XvfbProcess puts the pipe's write end on descriptor 3, where
 * -displayfd tells Xvfb to report its number. The parent reads the other end until a newline
 * arrives, then exports DISPLAY. stop() ends the server, and the destructor calls it, so the
 * server does not outlive the object.
 */
#include "tests/qml/xvfbdisplay.h"

#include <QElapsedTimer>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Hands the pipe's write end to Xvfb as descriptor 3.
class XvfbProcess : public QProcess
{
public:
    // Pipe write end as seen before exec; -1 means nothing is placed on descriptor 3.
    int writeFd = -1;

protected:
    // Runs in the child between fork and exec, so dup2 affects only the Xvfb process, and the copy
    // on 3 has close-on-exec cleared and survives the exec.
    void setupChildProcess() override
    {
        // The server must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (writeFd >= 0)
            dup2(writeFd, 3);
    }
};
} // namespace

XvfbDisplay::XvfbDisplay() : m_server(new XvfbProcess) {}

XvfbDisplay::~XvfbDisplay()
{
    stop();
}

bool XvfbDisplay::start(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // The write end must reach Xvfb as descriptor 3; the read end stays here.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const int writeFd = fds[1];
    static_cast<XvfbProcess *>(m_server.get())->writeFd = writeFd;
    m_server->setStandardOutputFile(QProcess::nullDevice());
    m_server->setStandardErrorFile(QProcess::nullDevice());
    m_server->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset")});
    // Closing the parent's copy leaves Xvfb's descriptor 3 as the only writer, so read returns 0
    // once Xvfb exits.
    close(writeFd);
    if (!m_server->waitForStarted(5000)) {
        close(fds[0]);
        return false;
    }
    // Xvfb writes the display number and a newline once it accepts clients.
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    // Non-blocking reads let the loop check the 15000 ms deadline and the server state between
    // bytes instead of sleeping inside read.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (timer.elapsed() < 15000 && !number.endsWith('\n')) {
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n == 1)
            number.append(c);
        else if (n == 0 || m_server->state() != QProcess::Running)
            break;
        else
            QThread::msleep(10);
    }
    close(fds[0]);
    // Without a full line the half-started server is stopped before reporting failure.
    if (!number.endsWith('\n')) {
        stop();
        return false;
    }
    // trimmed drops the newline, so the bytes 9, 9 and newline give DISPLAY ":99".
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    // Set for the whole process so X clients created after start() reach this server.
    qputenv("DISPLAY", m_display.toLatin1());
    return true;
}

void XvfbDisplay::stop()
{
    // Does nothing when the server never started or has already exited, so repeated calls and the
    // destructor after a failed start do nothing.
    if (m_server->state() != QProcess::NotRunning) {
        // SIGTERM first with 5000 ms to exit, then kill; the last wait collects the killed
        // process.
        m_server->terminate();
        if (!m_server->waitForFinished(5000))
            m_server->kill();
        m_server->waitForFinished(2000);
    }
}
