#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// A private X server for one test process: Xvfb picks a free display number itself
// (-displayfd), so tests running side by side never share a display.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // Starts the server and sets DISPLAY for this process; false when Xvfb cannot run.
    bool start(int width = 1280, int height = 1024);
    void stop();
    QString display() const { return m_display; }

private:
    std::unique_ptr<QProcess> m_server;
    QString m_display;
};
