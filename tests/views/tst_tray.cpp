/*
 * Runs the view host in a private X server, drives it with xdotool, reads window geometry from the
 * xwininfo tree and grabs pixels with import. quitFromTheTrayMenu starts trayer, waits for its
 * panel and starts the host. It then finds the icon window embedded in the panel and waits until
 * green pixels show. Next it right-clicks the icon, takes the new host top-level window as the
 * menu and clicks the menu's lower half to quit. runsWithoutTrayHost starts the host with no tray
 * and checks that it keeps running with its main window viewable at 290 by 474. initTestCase skips
 * the whole class when a tool is missing.
 */
#include "tests/support/xvfbdisplay.h"
#include "tests/support/xwindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The tray icon with a real tray host (trayer) in a private X server: the icon is embedded and
// drawn, its menu's Quit ends the client. Without a tray host the client keeps running.
using namespace XWindows;

class TestTray : public QObject
{
    Q_OBJECT

private:
    struct Geometry
    {
        QRect rect;
        bool valid = false;
    };

    // The host's window embedded in trayer's panel: the tray icon.
    static QRect trayIconWindow()
    {
        return trayIcon(QStringLiteral("(\"tarnwick_view_host\" \"tarnwick_view_host\")"));
    }

    // Gathers the rectangles of the host's top-level windows. A menu that opens shows up as a
    // rectangle that was not in an earlier call's list.
    static QList<QRect> hostTopLevels()
    {
        QList<QRect> rects;
        for (const QString &line : tree().split(QLatin1Char('\n'))) {
            // Top-level windows are indented by five blanks in xwininfo's tree.
            if (line.startsWith(QLatin1String("     0x")) &&
                line.contains(QLatin1String("(\"tarnwick_view_host\" \"tarnwick_view_host\")")))
                rects << geometryOf(line);
        }
        return rects;
    }

    static void startHost(QProcess &host)
    {
        // Separate channels keep stdout free of stderr, so the ready and tray-available lines are
        // matched on the host's own output only.
        host.setProcessChannelMode(QProcess::SeparateChannels);
        host.start(qEnvironmentVariable("TARNWICK_VIEW_HOST"), QStringList());
        QVERIFY2(host.waitForStarted(5000), qPrintable(host.errorString()));
    }

private slots:
    void initTestCase()
    {
        // A QSKIP in initTestCase skips every test function of the class.
        for (const char *tool : {"xwininfo", "xdotool", "trayer", "import"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        // The test relies on this host path.
        QVERIFY(QFile::exists(qEnvironmentVariable("TARNWICK_VIEW_HOST")));
    }

    void quitFromTheTrayMenu()
    {
        XvfbDisplay display;
        QVERIFY(display.start(800, 600));
        QProcess trayer;
        QVERIFY(startTrayer(trayer));
        // The host starts only after trayer's panel window exists in the tree, because this test
        // expects the host to report tray-available: 1.
        QVERIFY(waitFor(
            [] { return tree().contains(QLatin1String("\"panel\": (\"panel\" \"trayer\")")); }));

        QProcess host;
        startHost(host);
        // First waits for any line or an early exit, then for the ready marker. peek leaves the
        // output unread, so readAllStandardOutput below still sees the tray-available line.
        QVERIFY(waitFor([&] { return host.canReadLine() || host.state() != QProcess::Running; }));
        QVERIFY(waitFor([&] { return host.peek(200).contains("ready"); }));
        QVERIFY2(host.readAllStandardOutput().contains("tray-available: 1"),
                 "the tray host is not seen");

        QRect icon;
        // Requiring a width above 4 skips an icon window that is listed but does not yet have a
        // usable size.
        QVERIFY(waitFor([&] {
            icon = trayIconWindow();
            return icon.isValid() && icon.width() > 4;
        }));
        // The icon is drawn in the panel: green pixels of the shield.
        QTemporaryDir dir;
        const QString shot = dir.filePath(QStringLiteral("tray.png"));
        bool green = false;
        // On each try, crops the icon's rectangle from the root window and scans for one pixel
        // with green above 140, red below 140 and blue below 100. Once green is true it stays true
        // and ends both loops.
        QVERIFY(waitFor([&] {
            run(QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                 QStringLiteral("%1x%2+%3+%4")
                     .arg(icon.width())
                     .arg(icon.height())
                     .arg(icon.x())
                     .arg(icon.y()),
                 shot});
            const QImage image(shot);
            for (int y = 0; y < image.height() && !green; ++y)
                for (int x = 0; x < image.width() && !green; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    green = c.green() > 140 && c.red() < 140 && c.blue() < 100;
                }
            return green;
        }));
        // The fixed 200x40 corner shot is kept only as an artefact, and no assertion reads it.
        const QString artefacts =
            qEnvironmentVariable("TARNWICK_BINARY_DIR") + QStringLiteral("/artifacts/screenshots");
        QDir().mkpath(artefacts);
        run(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
             QStringLiteral("200x40+0+0"), artefacts + QStringLiteral("/tray-icon.png")});

        // The context menu: "Show window" and "Quit".
        const QList<QRect> before = hostTopLevels();
        // A button-3 click at the icon's centre opens the context menu.
        const QPoint centre = icon.center();
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
             QStringLiteral("click"), QStringLiteral("3")});
        QRect menu;
        // A new host top-level window wider than 40 and between 20 and 120 high counts as the
        // menu. If several match, the last one wins.
        QVERIFY(waitFor([&] {
            for (const QRect &r : hostTopLevels())
                if (!before.contains(r) && r.width() > 40 && r.height() > 20 && r.height() < 120)
                    menu = r;
            return menu.isValid();
        }));
        run(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
             QStringLiteral("300x150+0+0"), artefacts + QStringLiteral("/tray-menu.png")});
        // Quit is the second of the two entries.
        const QPoint quit(menu.x() + menu.width() / 2, menu.y() + menu.height() * 3 / 4);
        // The point sits at three quarters of the menu's height, the middle of its lower half.
        // With two entries of equal height, that is the second entry.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(quit.x()), QString::number(quit.y()),
             QStringLiteral("click"), QStringLiteral("1")});
        // Quit must end the host cleanly, with a normal exit, code 0 and a quit line on stdout.
        // trayer is stopped only after that.
        QVERIFY2(host.waitForFinished(10000), "Quit did not end the client");
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
        QVERIFY(host.readAllStandardOutput().contains("quit"));
        stop(trayer);
    }

    void runsWithoutTrayHost()
    {
        XvfbDisplay display;
        QVERIFY(display.start(800, 600));
        QProcess host;
        startHost(host);
        // Either the ready marker or an early exit ends the wait. The state check after one second
        // shows the host kept running without a tray.
        QVERIFY(waitFor(
            [&] { return host.peek(200).contains("ready") || host.state() != QProcess::Running; }));
        QVERIFY(host.readAllStandardOutput().contains("tray-available: 0"));
        QTest::qWait(1000);
        QCOMPARE(host.state(), QProcess::Running);
        // Finds the main window by its title. IsViewable together with the fixed width and height
        // shows it was mapped at its set size.
        const QString info = run(QStringLiteral("xwininfo"),
                                 {QStringLiteral("-name"), QStringLiteral("Tarnwick VPN")});
        QVERIFY2(info.contains(QLatin1String("IsViewable")), qPrintable(info));
        QVERIFY(info.contains(QLatin1String("Width: 290")));
        QVERIFY(info.contains(QLatin1String("Height: 474")));
        stop(host);
    }
};

QTEST_GUILESS_MAIN(TestTray)
#include "tst_tray.moc"
