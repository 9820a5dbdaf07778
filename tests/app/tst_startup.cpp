// Start-up of the real binary: under Xvfb with the empty qt.conf compiled in it finds its
// platform plug-in and QML modules, maps its window and ends with 0 when a second start sends
// "--exit", drawing with Qt Quick's software renderer (no GPU behind Xvfb) without loading the
// OpenGL driver, or, when asked, through OpenGL; a root view that does not load gives -1 and the
// component's error; an unusable run directory stops it with a clear message.
#include "settings/settingskeys.h"
#include "tests/support/testsupport.h"
#include "tests/support/xvfbdisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:54645"));

QString binary(const QString &name)
{
    return TestSupport::binaryDir() + QLatin1Char('/') + name;
}

// The ids of the viewable windows titled "Tarnwick VPN" on `display`.
QStringList visibleWindows(const PrivateNetwork &network, QProcessEnvironment env,
                           const QString &display)
{
    env.insert(QStringLiteral("DISPLAY"), display);
    QProcess search;
    search.setProcessEnvironment(env);
    network.startIn(search, QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Tarnwick VPN")});
    if (!search.waitForFinished(5000)) {
        search.kill();
        search.waitForFinished(2000);
        return {};
    }
    return QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QString mapState(const PrivateNetwork &network, QProcessEnvironment env, const QString &display,
                 const QString &window)
{
    env.insert(QStringLiteral("DISPLAY"), display);
    QProcess info;
    info.setProcessEnvironment(env);
    network.startIn(info, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    info.waitForFinished(5000);
    const QRegularExpression state(QStringLiteral("Map State: (\\w+)"));
    return state.match(QString::fromLatin1(info.readAllStandardOutput())).captured(1);
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void showsWindowAndExits_data();
    void showsWindowAndExits();
    void brokenRootView();
    void unusableRunDirectory_data();
    void unusableRunDirectory();
};

void StartupTest::showsWindowAndExits_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("softwareRenderer");
    QTest::newRow("as it starts") << QString() << true;
    QTest::newRow("OpenGL asked for") << QStringLiteral("none") << false;
}

void StartupTest::showsWindowAndExits()
{
    QFETCH(QString, backend);
    QFETCH(bool, softwareRenderer);
    PrivateNetwork network;
    QString why;
    if (!network.start(&why))
        QSKIP(qPrintable(why));
    TestHome home;
    QProcessEnvironment env = home.clientEnvironment();
    XvfbDisplay xvfb;
    QVERIFY2(xvfb.start(network, env, &why), qPrintable(why));
    env.insert(QStringLiteral("DISPLAY"), xvfb.display());
    // No plug-in or import path from the environment: only what the binary sets itself.
    env.remove(QStringLiteral("QT_PLUGIN_PATH"));
    env.remove(QStringLiteral("QML2_IMPORT_PATH"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QMLSCENE_DEVICE"));
    if (backend.isEmpty())
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    else
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), backend);

    QProcess client;
    OutputWatcher output(client);
    client.setProcessEnvironment(env);
    network.startIn(client, binary(QStringLiteral("tarnwick-vpn")), {});
    QVERIFY2(output.waitFor(listening, 30000), qPrintable(output.text()));

    QStringList windows;
    for (int i = 0; i < 100 && windows.isEmpty(); ++i) {
        windows = visibleWindows(network, env, xvfb.display());
        if (windows.isEmpty())
            QTest::qWait(100);
    }
    QVERIFY2(!windows.isEmpty(), qPrintable(output.text()));
    QCOMPARE(mapState(network, env, xvfb.display(), windows.first()), QStringLiteral("IsViewable"));
    QVERIFY2(!output.text().contains(QLatin1String("Could not find the Qt platform plugin")),
             qPrintable(output.text()));
    // Xvfb has no GPU behind it (nor has this machine a render node): the choice needs no
    // OpenGL, and a client that draws without it never loads the OpenGL driver.
    QCOMPARE(output.text().contains(QLatin1String("drawing with Qt Quick's software renderer (")),
             softwareRenderer);
    const QString pid = QString::number(client.processId());
    QVERIFY(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid))
                .symLinkTarget()
                .endsWith(QLatin1String("/tarnwick-vpn")));
    const auto mapped = [&pid] {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    };
    const auto driverLoaded = [&mapped] {
        const QByteArray libraries = mapped();
        return libraries.contains("/dri/") || libraries.contains("libGLX_mesa") ||
               libraries.contains("libLLVM");
    };
    QCOMPARE(driverLoaded(), !softwareRenderer);

    // Without a code nothing is asked of the service; the User-Agent of this start is still
    // built (once the window is drawn) and stored while the client runs.
    const QString settingsPath = home.configDir() + QLatin1Char('/') + SettingsKey::organisation() +
                                 QLatin1Char('/') + SettingsKey::application() +
                                 QStringLiteral(".conf");
    QString userAgent;
    for (int i = 0; i < 150 && !userAgent.startsWith(QLatin1String("Corvane/1.4 (")); ++i) {
        QTest::qWait(100);
        userAgent = QSettings(settingsPath, QSettings::IniFormat)
                        .value(SettingsKey::userAgent())
                        .toString();
    }
    QVERIFY2(userAgent.startsWith(QLatin1String("Corvane/1.4 (")), qPrintable(userAgent));
    // The secret store's message (there is no session bus here) is a window of the widgets: it
    // does not bring the OpenGL driver in either.
    QVERIFY2(output.text().contains(QLatin1String("keyring")) || !softwareRenderer,
             qPrintable(output.text()));
    QCOMPARE(driverLoaded(), !softwareRenderer);
    // Nor does the first screen load the TLS library or the network plug-ins: they load while a
    // code is typed.
    QVERIFY(!mapped().contains("libssl.so"));
    QVERIFY(!mapped().contains("/bearer/"));

    QProcess second;
    second.setProcessEnvironment(env);
    network.startIn(second, binary(QStringLiteral("tarnwick-vpn")), {QStringLiteral("--exit")});
    QVERIFY(second.waitForFinished(15000));
    // Delivered: the running client took it.
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(client.waitForFinished(10000), "--exit did not end the client");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
}

void StartupTest::brokenRootView()
{
    PrivateNetwork network;
    QString why;
    if (!network.start(&why))
        QSKIP(qPrintable(why));
    TestHome home;
    QProcessEnvironment env = home.clientEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // The same start-up over a resource set whose root view has an error.
    QProcess client;
    OutputWatcher output(client);
    client.setProcessEnvironment(env);
    network.startIn(client, binary(QStringLiteral("tests/app/tarnwick-vpn-brokenview")), {});
    QVERIFY(client.waitForFinished(20000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 255);
    QVERIFY2(output.text().contains(
                 QLatin1String("qrc:/mainQml/main.qml:7 Cannot assign to non-existent property "
                               "\"noSuchProperty\"")),
             qPrintable(output.text()));
    QVERIFY(!listening.match(output.text()).hasMatch());
    QVERIFY2(!QFile::exists(home.path() + QStringLiteral("/tmp/tarnwick.lock")),
             "the lock is released on return");
}

void StartupTest::unusableRunDirectory_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    QTest::newRow("symlink") << "symlink"
                             << "is a symbolic link";
    QTest::newRow("file") << "file"
                          << "is not a directory";
    QTest::newRow("foreign owner") << "foreign"
                                   << "not to this user";
}

void StartupTest::unusableRunDirectory()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    if (setup == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("needs root to give the folder to another user");

    TestHome home;
    const QString dir = home.runtimeDir() + QStringLiteral("/tarnwick-vpn");
    if (setup == QLatin1String("symlink")) {
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/elsewhere")));
        QVERIFY(QFile::link(home.path() + QStringLiteral("/elsewhere"), dir));
    } else if (setup == QLatin1String("file")) {
        QFile f(dir);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(::chown(QFile::encodeName(dir).constData(), 65534, 65534) == 0);
    }
    QProcessEnvironment env = home.clientEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess client;
    OutputWatcher output(client);
    client.setProcessEnvironment(env);
    client.start(binary(QStringLiteral("tarnwick-vpn")), QStringList());
    QVERIFY(client.waitForFinished(20000));
    QCOMPARE(client.exitCode(), 2);
    QVERIFY2(
        output.text().contains(QStringLiteral("Tarnwick VPN cannot start: run directory ") + dir) &&
            output.text().contains(reason),
        qPrintable(output.text()));
    // The folder goes back to this user, so that the test's home can be removed.
    if (setup == QLatin1String("foreign"))
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), ::geteuid(), ::getegid()), 0);
}

TARNWICK_TEST_MAIN(StartupTest)
#include "tst_startup.moc"
