#include "app/windowmanager.h"

#include "app/signalwiring.h"
#include "connection/systemmanager.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcWindowManager, "tarnwick.windowmanager")

WindowManager::WindowManager(QObject *parent) : QObject(parent)
{
    // Builds and stores the User-Agent under the application's names.
    systemManager = new SystemManager(nullptr);
}

void WindowManager::setup(QObject *rootObject, QQmlEngine *engine)
{
    Q_UNUSED(engine)
    root = rootObject;

    // The view connections, in this order (where a signal has two receivers they run in the
    // order of the rows). Signatures are normalised; each failure is logged in tarnwick.wiring.
    const QVector<SignalWiring::Row> rows = {
        /* 4 */ {this, "showWindow()", root, "showWindow()"},
    };
    SignalWiring::connectAll(rows);
}

void WindowManager::interProcessAction(QString message)
{
    qCDebug(lcWindowManager, "message from another instance: %s", qPrintable(message));
    if (message == QLatin1String("Exit"))
        QCoreApplication::quit();
    else if (message == QLatin1String("Show"))
        emit showWindow();
}
