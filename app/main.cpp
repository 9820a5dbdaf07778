#include "app/processsetup.h"
#include "app/resources.h"
#include "app/tcpconnection.h"
#include "app/translations.h"
#include "app/viewcontext.h"
#include "app/windowmanager.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"
#include "settings/appsettings.h"
#include "settings/settingskeys.h"
#include "system/killswitchscripts.h"
#include "system/systemmanager.h"

#include <QApplication>
#include <QEventLoop>
#include <QLockFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QTimer>

#include <cstdio>

namespace {

// A second instance passes "Show" (no argument) or "Exit" ("--exit") to the running one of
// this user. "--exit" ends with 0 once the running instance has taken it, else with 1 and a
// line on standard error.
int runSecondInstance(const QApplication &app, TcpConnection *channel, const QLockFile &lock)
{
    qDebug("Application already running...");
    qDebug("%d", int(lock.error()));

    const QStringList args = app.arguments();
    QString message;
    if (args.size() < 2)
        message = QStringLiteral("Show");
    else if (args.at(1) == QLatin1String("--exit"))
        message = QStringLiteral("Exit");
    else
        return 1;

    QEventLoop loop;
    bool done = false;
    QObject::connect(channel, &TcpConnection::finishWork, &loop, [&] {
        done = true;
        loop.quit();
    });
    channel->send(message);
    // The write itself is bounded by the channel; this bounds a connection that never settles.
    QTimer::singleShot(35000, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    if (message == QLatin1String("Show"))
        return 1;
    if (channel->delivered())
        return 0;
    std::fprintf(stderr, "Tarnwick VPN: the running instance could not be told to exit\n");
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    ProcessSetup::choosePatternMatcher();
    initTarnwickResources();

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    useQtInstallationPaths();

    QString runDirError;
    if (!RunDirectory::ensure(&runDirError)) {
        std::fprintf(stderr, "Tarnwick VPN cannot start: %s\n", qPrintable(runDirError));
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.4"));
    QApplication::setApplicationName(QStringLiteral("Tarnwick VPN"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwick VPN"));
    // Only Quit and "Exit" end the program; closing windows leaves it in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    auto *channel = new TcpConnection(nullptr);

    // One instance per user: the lock lies in the user's own run directory.
    QLockFile lock(RunDirectory::filePath(RunFiles::instanceLock()));
    if (!lock.tryLock(100))
        return runSecondInstance(app, channel, lock);
    // "--exit" with no instance running: there is nothing to end, and nothing starts.
    if (argc >= 2 && qstrcmp(argv[1], "--exit") == 0)
        return 0;
    KillSwitchScripts::write();

    QApplication::setOrganizationName(SettingsKey::organisation());
    QApplication::setOrganizationDomain(QStringLiteral("tarnwick-vpn.com"));
    QApplication::setApplicationName(SettingsKey::application());

    // The views start loading on the QML engine's loader thread while this thread chooses how
    // they are drawn and makes the back-end; the second, synchronous load waits for the first.
    ProcessSetup::chooseScriptEngine();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
    auto *component = new QQmlComponent(&engine);
    const QUrl rootView(QStringLiteral("qrc:/mainQml/main.qml"));
    component->loadUrl(rootView, QQmlComponent::Asynchronous);
    ProcessSetup::chooseSceneGraph();
    ProcessSetup::forgetOwnVariables();

    auto *windowManager = new WindowManager(nullptr);
    QObject::connect(channel, &TcpConnection::messageRecived, windowManager,
                     &WindowManager::interProcessAction);

    QSettings settings;
    QString language;
    if (settings.contains(SettingsKey::lang()))
        language = settings.value(SettingsKey::lang()).toString();
    else
        language = SystemManager::systemLanguage().trimmed();
    AppSettings::setStartLanguage(language);
    Translations::install(language, &app);

    auto *context = new QQmlContext(engine.rootContext());
    setViewContext(context);
    component->loadUrl(rootView);
    QObject *root = component->isReady() ? component->create(context) : nullptr;
    if (!root) {
        qWarning("%s", qPrintable(component->errorString()));
        return -1;
    }
    windowManager->setup(root, &engine);
    channel->listen();
    const int status = app.exec();
    delete component;
    return status;
}
