#include "tests/support/xvfbdisplay.h"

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
class TestTray : public QObject
{
    Q_OBJECT

private:
    struct Geometry
    {
        QRect rect;
        bool valid = false;
    };

    static QString run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(2000);
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    static QString tree()
    {
        return run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    }

    // Absolute geometry of the host's window that a line of the tree describes.
    static QRect geometryOf(const QString &line)
    {
        static const QRegularExpression re(
            QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
        const auto m = re.match(line);
        if (!m.hasMatch())
            return {};
        return QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                     m.captured(2).toInt());
    }

    // The host's window embedded in trayer's panel: the tray icon.
    static QRect trayIconWindow()
    {
        const QStringList lines = tree().split(QLatin1Char('\n'));
        bool inPanel = false;
        int panelIndent = 0;
        for (const QString &line : lines) {
            const int indent = line.indexOf(QRegularExpression(QStringLiteral("\\S")));
            if (line.contains(QLatin1String("\"panel\": (\"panel\" \"trayer\")"))) {
                inPanel = true;
                panelIndent = indent;
                continue;
            }
            if (inPanel && indent <= panelIndent && line.contains(QLatin1String("0x")))
                inPanel = false;
            if (inPanel &&
                line.contains(QLatin1String("(\"tarnwick_view_host\" \"tarnwick_view_host\")")))
                return geometryOf(line);
        }
        return {};
    }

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

    static bool waitFor(const std::function<bool()> &condition, int ms = 15000)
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

    static void startHost(QProcess &host)
    {
        host.setProcessChannelMode(QProcess::SeparateChannels);
        host.start(qEnvironmentVariable("TARNWICK_VIEW_HOST"), QStringList());
        QVERIFY2(host.waitForStarted(5000), qPrintable(host.errorString()));
    }

    static void stop(QProcess &p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(2000);
        }
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xwininfo", "xdotool", "trayer", "import"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        QVERIFY(QFile::exists(qEnvironmentVariable("TARNWICK_VIEW_HOST")));
    }

    void quitFromTheTrayMenu()
    {
        XvfbDisplay display;
        QVERIFY(display.start(800, 600));
        QProcess trayer;
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("left"), QStringLiteral("--widthtype"),
                      QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                      QStringLiteral("--heighttype"), QStringLiteral("pixel"),
                      QStringLiteral("--height"), QStringLiteral("40")});
        QVERIFY(trayer.waitForStarted(5000));
        QVERIFY(waitFor(
            [] { return tree().contains(QLatin1String("\"panel\": (\"panel\" \"trayer\")")); }));

        QProcess host;
        startHost(host);
        QVERIFY(waitFor([&] { return host.canReadLine() || host.state() != QProcess::Running; }));
        QVERIFY(waitFor([&] { return host.peek(200).contains("ready"); }));
        QVERIFY2(host.readAllStandardOutput().contains("tray-available: 1"),
                 "the tray host is not seen");

        QRect icon;
        QVERIFY(waitFor([&] {
            icon = trayIconWindow();
            return icon.isValid() && icon.width() > 4;
        }));
        // The icon is drawn in the panel: green pixels of the shield.
        QTemporaryDir dir;
        const QString shot = dir.filePath(QStringLiteral("tray.png"));
        bool green = false;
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
        const QString artefacts =
            qEnvironmentVariable("TARNWICK_BINARY_DIR") + QStringLiteral("/artifacts/screenshots");
        QDir().mkpath(artefacts);
        run(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
             QStringLiteral("200x40+0+0"), artefacts + QStringLiteral("/tray-icon.png")});

        // The context menu: "Show window" and "Quit".
        const QList<QRect> before = hostTopLevels();
        const QPoint centre = icon.center();
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
             QStringLiteral("click"), QStringLiteral("3")});
        QRect menu;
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
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(quit.x()), QString::number(quit.y()),
             QStringLiteral("click"), QStringLiteral("1")});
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
        QVERIFY(waitFor(
            [&] { return host.peek(200).contains("ready") || host.state() != QProcess::Running; }));
        QVERIFY(host.readAllStandardOutput().contains("tray-available: 0"));
        QTest::qWait(1000);
        QCOMPARE(host.state(), QProcess::Running);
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
