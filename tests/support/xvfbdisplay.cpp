/*
 * Runs Xvfb as a child process and learns its display number from the server's standard output.
 * Both start overloads go through launch, which starts the server, directly or inside a
 * PrivateNetwork, waits for the number and stores it as ":N"; only the plain overload also exports
 * it as DISPLAY. stop, also run by the destructor, ends a running server and does nothing
 * otherwise.
 */
#include "tests/support/xvfbdisplay.h"

#include "tests/support/testsupport.h"

#include <QDeadlineTimer>

#include <csignal>

#include <sys/prctl.h>

namespace {

// Its child asks the kernel, between fork and exec, for SIGTERM once the parent dies.
class XvfbProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        // The server must not outlive a test that crashes (kept across nsenter's exec).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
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
    QString why;
    if (!launch(nullptr, width, height, &why))
        return false;
    // Example: output "3\n" leaves ":3" here, so Qt clients started afterwards by this process
    // connect to that server.
    qputenv("DISPLAY", m_display.toLatin1());
    return true;
}

bool XvfbDisplay::start(const PrivateNetwork &network, const QProcessEnvironment &env, QString *why)
{
    m_server->setProcessEnvironment(env);
    return launch(&network, 1280, 1024, why);
}

bool XvfbDisplay::launch(const PrivateNetwork *network, int width, int height, QString *why)
{
    // Xvfb writes the display number and a line end to standard output once it takes clients.
    m_server->setReadChannel(QProcess::StandardOutput);
    m_server->setStandardErrorFile(QProcess::nullDevice());
    const QStringList args{QStringLiteral("-displayfd"),
                           QStringLiteral("1"),
                           QStringLiteral("-screen"),
                           QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(width).arg(height),
                           QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"),
                           QStringLiteral("-noreset")};
    if (network)
        network->startIn(*m_server, QStringLiteral("Xvfb"), args);
    else
        m_server->start(QStringLiteral("Xvfb"), args);
    if (!m_server->waitForStarted(5000)) {
        *why = QStringLiteral("Xvfb cannot start: ") + m_server->errorString();
        return false;
    }
    // Reads in 100 ms steps until the line end arrives, 15 seconds pass or the server exits.
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() &&
           m_server->state() == QProcess::Running) {
        m_server->waitForReadyRead(100);
        out += m_server->readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    // Output without a line end, or that is not a plain number, fails, and the half-started server
    // is ended.
    if (!out.contains('\n') || !ok) {
        *why = QStringLiteral("Xvfb gave no display number");
        stop();
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

void XvfbDisplay::stop()
{
    if (m_server->state() != QProcess::NotRunning) {
        m_server->terminate();
        // SIGTERM first, SIGKILL after five seconds, then a last wait to reap it.
        if (!m_server->waitForFinished(5000))
            m_server->kill();
        m_server->waitForFinished(2000);
    }
}
