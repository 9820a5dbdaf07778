#pragma once

// Looking at a private X server from outside the program under test: short commands of the X
// tools, bounded waits, and the tray icon that trayer's panel embeds.

#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

namespace XWindows {

// Runs a short command and returns its standard output.
inline QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

inline bool waitFor(const std::function<bool()> &condition, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (condition())
            return true;
        QTest::qWait(100);
    }
    return condition();
}

// Ends a helper process the test started: SIGTERM, then SIGKILL.
inline void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

// A tray host: trayer's panel, 200 by 40 pixels at the screen's top left.
inline bool startTrayer(QProcess &trayer)
{
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                  QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--heighttype"),
                  QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("40")});
    return trayer.waitForStarted(5000);
}

inline QString tree()
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
}

// Absolute geometry of the window that a line of xwininfo's tree describes.
inline QRect geometryOf(const QString &line)
{
    static const QRegularExpression re(
        QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    const auto m = re.match(line);
    if (!m.hasMatch())
        return {};
    return QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                 m.captured(2).toInt());
}

// The first window inside trayer's panel whose tree line holds `marker` (any text): the tray
// icon of the program that the marker names.
inline QRect trayIcon(const QString &marker)
{
    bool inPanel = false;
    int panelIndent = 0;
    for (const QString &line : tree().split(QLatin1Char('\n'))) {
        const int indent = line.indexOf(QRegularExpression(QStringLiteral("\\S")));
        if (line.contains(QLatin1String("\"panel\": (\"panel\" \"trayer\")"))) {
            inPanel = true;
            panelIndent = indent;
            continue;
        }
        if (inPanel && indent <= panelIndent && line.contains(QLatin1String("0x")))
            inPanel = false;
        if (inPanel && line.contains(marker)) {
            const QRect r = geometryOf(line);
            if (r.width() > 4)
                return r;
        }
    }
    return {};
}

} // namespace XWindows
