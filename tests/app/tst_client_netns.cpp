// The whole path through the real client: tarnwick-vpn on the launcher's display (with its
// session bus and secret store) with a tray host, driven by real input events (xdotool): the code
// typed and Enter, the server window, a server picked from the list, Connect, the password
// dialog, "Connected" with traffic through the tunnel (UDP), an exit address picked from the
// gateway's list, Disable, Logout, the code again, Connect (TCP), Quit from the tray menu. Kill
// switch in mode "connect". The bed gives the stand-in web API, the OpenVPN servers and the
// gateway stand-in; screenshots of every state go to the bed's artifacts. Run by
// tests/support/netns/bed.py as the test user inside the client namespace.

#include "tests/fixtures/standin.h"
#include "tests/support/netns/bedsession.h"
#include "tests/support/testsupport.h"
#include "tests/support/xwindows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

using namespace BedSession;
using namespace XWindows;

namespace {

// The visible top-level windows of process pid: their X window ids and their geometry on the
// screen.
QList<QPair<QString, QRect>> windowsWithIds(qint64 pid)
{
    const QStringList ids =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(pid), QStringLiteral("--name"), QStringLiteral(".*")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    static const QRegularExpression geometry(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    QList<QPair<QString, QRect>> windows;
    for (const QString &id : ids) {
        const QString text =
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
        const auto p = position.match(text);
        const auto g = geometry.match(text);
        if (p.hasMatch() && g.hasMatch())
            windows.append({id.trimmed(), QRect(p.captured(1).toInt(), p.captured(2).toInt(),
                                                g.captured(1).toInt(), g.captured(2).toInt())});
    }
    return windows;
}

QList<QRect> windowsOf(qint64 pid)
{
    QList<QRect> windows;
    for (const auto &window : windowsWithIds(pid))
        windows << window.second;
    return windows;
}

// The client's visible window of this size.
QRect clientWindow(qint64 pid, const QSize &size)
{
    for (const QRect &r : windowsOf(pid)) {
        if (r.size() == size)
            return r;
    }
    return QRect();
}

// True when the X server sends the keyboard to the client's window of this size: keys that
// xdotool sends before then go elsewhere.
bool hasInputFocus(qint64 pid, const QSize &size)
{
    const QString focused =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
    for (const auto &window : windowsWithIds(pid)) {
        if (window.second.size() == size && window.first == focused)
            return true;
    }
    return false;
}

void clickAt(const QRect &window, int x, int y, int button = 1)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(window.x() + x),
         QString::number(window.y() + y), QStringLiteral("click"), QString::number(button)});
}

void key(const QString &keys)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

void type(const QString &text)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

QImage shoot(const QRect &r, const QString &name)
{
    const QString dir = qEnvironmentVariable("TARNWICK_ARTIFACTS_DIR", QDir::tempPath());
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    run(QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
         QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()), path});
    return QImage(path);
}

// True when the area holds pixels of the colour the state text uses.
bool holdsColour(const QImage &image, const QRect &area, const std::function<bool(QColor)> &is)
{
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            if (is(image.pixelColor(x, y)))
                return true;
    return false;
}

// The password dialog's field (399 x 210 dialog, the field 21..378 x 85..110) as a user sees
// it: empty when nothing but its text cursor, a line one or two pixels wide, is drawn dark in
// it; every masked character is a dot several pixels wide.
bool passwordFieldEmpty(const QImage &dialog)
{
    const QRect inside(24, 88, 351, 19);
    int darkColumns = 0;
    for (int x = inside.left(); x <= inside.right() && x < dialog.width(); ++x) {
        for (int y = inside.top(); y <= inside.bottom() && y < dialog.height(); ++y) {
            if (qGray(dialog.pixel(x, y)) < 128) {
                ++darkColumns;
                break;
            }
        }
    }
    return !dialog.isNull() && darkColumns <= 2;
}

bool green(QColor c)
{
    return c.green() > 100 && c.red() < 80 && c.blue() < 80;
}

bool red(QColor c)
{
    return c.red() > 150 && c.green() < 80 && c.blue() < 80;
}

// The client copied beside the driver.
QString clientProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwick-vpn");
}

QString golden(const QString &name)
{
    return goldenWithWebApiStandIn(name);
}

} // namespace

class ClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NETNS_REQUIRE_CLIENT_NAMESPACE();
        QVERIFY2(!env("TARNWICK_WEBAPI_HOST").isEmpty(), "the bed has no web API stand-in");
        for (const char *tool : {"xdotool", "xwininfo", "trayer", "import"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
    }

    void wholePath()
    {
        const QString pwd = NetnsBed::password();
        const QString gatewayAddress = env("TARNWICK_GATEWAY_ADDRESS");
        QVERIFY2(!gatewayAddress.isEmpty(), "the bed has no gateway stand-in");
        GatewayStandIn gateway(gatewayAddress);
        QVERIFY(gateway.reset());
        QSettings settings;
        resetSettings(QStringLiteral("connect"), QStringLiteral("udp"));
        settings.setValue(QStringLiteral("webApiHost"), env("TARNWICK_WEBAPI_HOST"));
        // Names resolve through the tunnel while connected: the UDP server's side of it.
        settings.setValue(QStringLiteral("DNS address"), env("TARNWICK_OVPN_UDP_PEER"));
        settings.setValue(QStringLiteral("gatewayHost"), gatewayAddress);
        // The gateway answers inside the tunnel.
        settings.setValue(QStringLiteral("routingString"),
                          QString::fromLatin1(NetnsBed::outsideAddress()) + QLatin1Char(',') +
                              gatewayAddress);
        settings.sync();
        const QByteArray resolver = readFile(QStringLiteral("/etc/resolv.conf"));

        QProcess trayer;
        QVERIFY(startTrayer(trayer));

        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        client.setProcessEnvironment(environment);
        client.start(clientProgram(), QStringList());
        QVERIFY2(client.waitForStarted(5000), qPrintable(client.errorString()));
        const qint64 pid = client.processId();
        auto dumpOnFailure = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << "the client's output:\n" << client.readAll();
        });

        // The code window: the code typed into its field, then Enter.
        QRect window;
        QVERIFY(waitFor([&] { return (window = clientWindow(pid, QSize(290, 474))).isValid(); }));
        QTest::qWait(500);
        shoot(window, QStringLiteral("e2e-01-code-window"));
        clickAt(window, 148, 170);
        type(QStringLiteral("12345678"));
        shoot(window, QStringLiteral("e2e-02-code-typed"));
        key(QStringLiteral("Return"));

        // The server window; the server picked from its list.
        QVERIFY(waitFor([&] { return (window = clientWindow(pid, QSize(290, 414))).isValid(); },
                        30000));
        QTest::qWait(500);
        shoot(window, QStringLiteral("e2e-03-server-window"));
        clickAt(window, 148, 196);
        QTest::qWait(500);
        shoot(window, QStringLiteral("e2e-04-server-list"));
        // The list opens over the window, its one entry at the top.
        clickAt(window, 100, 150);
        QTest::qWait(500);
        shoot(window, QStringLiteral("e2e-04b-server-picked"));

        // Connect: no password is saved, so the dialog asks for it.
        const auto connectOnce = [&](const QString &golden_, const QString &peer,
                                     const QString &shotPrefix) {
            clickAt(window, 148, 250);
            // xdotool types the password's non-ASCII letters through a keyboard map it changes
            // for each, which the client may read a moment late: a password it took wrongly is
            // typed again into the dialog that asks again, as a user would.
            QImage image;
            bool connected = false;
            for (int attempt = 1; attempt <= 3 && !connected; ++attempt) {
                QRect dialog;
                QVERIFY(waitFor(
                    [&] { return (dialog = clientWindow(pid, QSize(399, 210))).isValid(); }));
                QTest::qWait(300);
                // The field keeps what was typed the last time: emptied as a user would, and
                // typed into only once it shows no character (a loaded client may still be
                // working through the keys that empty it).
                clickAt(dialog, 199, 97);
                QVERIFY2(waitFor([&] { return hasInputFocus(pid, QSize(399, 210)); }),
                         "the password dialog did not get the keyboard");
                key(QStringLiteral("ctrl+a"));
                key(QStringLiteral("BackSpace"));
                QVERIFY2(waitFor(
                             [&] {
                                 return passwordFieldEmpty(shoot(
                                     dialog, shotPrefix + QStringLiteral("-password-emptied")));
                             },
                             15000),
                         "the password field was not emptied");
                type(pwd);
                QTest::qWait(300);
                shoot(dialog, shotPrefix + QStringLiteral("-password-dialog"));
                clickAt(dialog, 90, 190);
                QVERIFY(waitFor([&] { return !clientWindow(pid, QSize(399, 210)).isValid(); }));

                // Connected: the window says so (or the dialog asks again).
                QVERIFY(waitFor(
                    [&] {
                        image = shoot(window, shotPrefix + QStringLiteral("-connected"));
                        connected = holdsColour(image, QRect(20, 50, 120, 20), green);
                        return connected || clientWindow(pid, QSize(399, 210)).isValid();
                    },
                    30000));
                if (!connected)
                    qWarning("the password was taken wrongly (attempt %d)", attempt);
            }
            QVERIFY(connected);
            // The tunnel carries the traffic.
            QCOMPARE(openVpnProcesses().size(), 1);
            QVERIFY(!tapAddress().isEmpty());
            // OpenVPN adds the tunnel's routes after its up-command has run.
            QVERIFY(waitFor([] {
                return seenAddress(QString::fromLatin1(NetnsBed::outsideAddress()), 2000) ==
                       tapAddress();
            }));
            QVERIFY(tcpReachable(peer, 80));
            QCOMPARE(tables(), golden(golden_));
            QVERIFY(
                readFile(QStringLiteral("/etc/resolv.conf"))
                    .contains("\nnameserver " + env("TARNWICK_OVPN_UDP_PEER").toLatin1() + '\n'));
        };
        connectOnce(QStringLiteral("base-udp1195"), env("TARNWICK_OVPN_UDP_PEER"),
                    QStringLiteral("e2e-05"));
        if (QTest::currentTestFailed())
            return;

        // The exit address: the gateway's list in the combo box once signed in, one chosen.
        QVERIFY(waitFor(
            [&] { return gateway.requests(QStringLiteral("action=stat&out=xml")).size() >= 1; },
            20000));
        QTest::qWait(1000);
        clickAt(window, 148, 331);
        QTest::qWait(500);
        shoot(QRect(window.x(), window.y(), window.width(), window.height() + 120),
              QStringLiteral("e2e-06-exit-addresses"));
        key(QStringLiteral("Down"));
        key(QStringLiteral("Return"));
        QVERIFY(waitFor([&] { return !gateway.requests(QStringLiteral("action=set")).isEmpty(); },
                        10000));
        const QString chosen = gateway.state().value(QStringLiteral("exit")).toString();
        QVERIFY2(chosen.startsWith(QStringLiteral("198.51.100.20")), qPrintable(chosen));
        QTest::qWait(500);
        shoot(window, QStringLiteral("e2e-07-exit-chosen"));

        // Disable.
        clickAt(window, 148, 250);
        QVERIFY(waitFor([] { return openVpnProcesses().isEmpty() && tapDevices().isEmpty(); }));
        QImage image;
        QVERIFY(waitFor([&] {
            image = shoot(window, QStringLiteral("e2e-08-disabled"));
            return holdsColour(image, QRect(20, 50, 120, 20), red);
        }));
        QCOMPARE(tables(), golden(QStringLiteral("open")));
        QCOMPARE(readFile(QStringLiteral("/etc/resolv.conf")), resolver);

        // Logout: the code window again.
        clickAt(window, 255, 22);
        QVERIFY(waitFor([&] { return (window = clientWindow(pid, QSize(290, 474))).isValid(); }));
        QTest::qWait(500);
        shoot(window, QStringLiteral("e2e-09-logged-out"));
        QCOMPARE(tables(), golden(QStringLiteral("open")));

        // The next session over TCP (the settings file, as the settings window writes it).
        settings.setValue(QStringLiteral("protocolType"), QStringLiteral("tcp"));
        settings.sync();
        clickAt(window, 148, 170);
        key(QStringLiteral("ctrl+a"));
        type(QStringLiteral("12345678"));
        key(QStringLiteral("Return"));
        QVERIFY(waitFor([&] { return (window = clientWindow(pid, QSize(290, 414))).isValid(); },
                        30000));
        QTest::qWait(500);
        shoot(window, QStringLiteral("e2e-10-server-window-again"));
        connectOnce(QStringLiteral("base-tcp1196"), env("TARNWICK_OVPN_TCP_PEER"),
                    QStringLiteral("e2e-11"));
        if (QTest::currentTestFailed())
            return;

        // Quit from the tray menu ("Show window", "Quit") while connected.
        QRect icon;
        QVERIFY(waitFor([&] { return (icon = trayIcon(QStringLiteral("0x"))).isValid(); }));
        clickAt(icon, icon.width() / 2, icon.height() / 2, 3);
        QRect menu;
        QVERIFY(waitFor([&] {
            for (const QRect &r : windowsOf(pid)) {
                // Not the icon, not the panel that embeds it: wider than the one, lower than
                // the other.
                if (r.height() > 20 && r.height() < 120 && r.width() > 60 && r.width() < 400 &&
                    r.height() != 40)
                    menu = r;
            }
            return menu.isValid();
        }));
        shoot(QRect(0, 0, 400, 200), QStringLiteral("e2e-12-tray-menu"));
        clickAt(menu, menu.width() / 2, menu.height() * 3 / 4);
        QVERIFY2(client.waitForFinished(15000), "Quit did not end the client");
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(openVpnProcesses(), QList<qint64>());
        QCOMPARE(tapDevices(), QStringList());
        QCOMPARE(tables(), golden(QStringLiteral("open")));
        shoot(QRect(0, 0, 640, 480), QStringLiteral("e2e-13-after-quit"));
        QVERIFY(!client.readAll().contains(pwd.toUtf8()));
        stop(trayer);
    }
};

// The display and the secret store are the launcher's (inside the bed).
TARNWICK_TEST_MAIN(ClientTest)

#include "tst_client_netns.moc"
