#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class PrivateNetwork;

// A private X server: Xvfb picks a free display number itself (-displayfd), so tests running
// side by side never share a display, and it ends with the process that started it. The
// launcher's display and the displays that tests start for single cases are all this one.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // Starts the server and sets DISPLAY for this process; false when Xvfb cannot run.
    bool start(int width = 1280, int height = 1024);
    // Starts the server inside `network` with `env`, for the programs started there; this
    // process's DISPLAY stays as it is. False, with a reason in *why, when Xvfb cannot run.
    bool start(const PrivateNetwork &network, const QProcessEnvironment &env, QString *why);
    void stop();
    QString display() const { return m_display; }

private:
    bool launch(const PrivateNetwork *network, int width, int height, QString *why);

    std::unique_ptr<QProcess> m_server;
    QString m_display;
};
