#pragma once

// The client's views and controller as start-up makes them, for the app drivers that
// tests/support/netns/bed.py runs: main.qml's root in an engine of its own, then the controller
// joined to it; and the items of its windows.

#include "app/windowmanager.h"

#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>

#include <memory>

namespace ClientViews {

// Makes `engine` and the root view in it, and `controller` joined to the root. The root, or
// null with the reason in `why`.
inline QObject *start(std::unique_ptr<QQmlEngine> &engine, WindowManager *&controller, QString *why)
{
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/mainQml/main.qml")));
    if (!component.isReady()) {
        *why = component.errorString();
        return nullptr;
    }
    QObject *root = component.create(new QQmlContext(engine->rootContext(), engine.get()));
    if (!root) {
        *why = QStringLiteral("main.qml made no root: ") + component.errorString();
        return nullptr;
    }
    controller = new WindowManager(nullptr);
    controller->setup(root, engine.get());
    return root;
}

// Item `name` of `window`; the test cannot go on without it.
inline QQuickItem *item(QQuickWindow *window, const char *name)
{
    QQuickItem *found = window ? window->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
    if (!found)
        qFatal("no item %s", name);
    return found;
}

// Stops the controller's connection, then deletes the controller, the views and the engine.
inline void stop(std::unique_ptr<QQmlEngine> &engine, QObject *&root, WindowManager *&controller)
{
    if (controller)
        controller->stopConnection(QString());
    delete controller;
    controller = nullptr;
    delete root;
    root = nullptr;
    engine.reset();
}

} // namespace ClientViews
