// Runs the real root view the way the client's start-up does, without the back-end: the tray
// test drives it from outside through the X server.
#include "app/resources.h"
#include "app/viewcontext.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    initTarnwickResources();
    useQtInstallationPaths();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.4"));
    QApplication::setQuitOnLastWindowClosed(false);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
    setViewContext(engine.rootContext());
    QObject::connect(&engine, &QQmlApplicationEngine::quit, &app, &QCoreApplication::quit);
    engine.load(QUrl(QStringLiteral("qrc:/mainQml/main.qml")));
    if (engine.rootObjects().isEmpty())
        return 2;
    QTimer::singleShot(500, [] {
        std::printf("tray-available: %d\nready\n",
                    QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0);
        std::fflush(stdout);
    });
    const int rc = app.exec();
    std::printf("quit\n");
    return rc;
}
