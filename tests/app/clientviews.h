#pragma once

// The client's views and controller as start-up makes them, for the app drivers that
// tests/support/netns/bed.py runs: main.qml's root in an engine of its own, then the controller
// joined to it. A driver derives from ClientViews beside QObject and finds its windows in root.

#include "app/windowmanager.h"

#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <QUrl>

#include <memory>

class ClientViews
{
protected:
    std::unique_ptr<QQmlEngine> engine;
    QObject *root = nullptr;
    WindowManager *controller = nullptr;
    QQuickWindow *conWindow = nullptr;
    QQuickWindow *userWindow = nullptr;
    QObject *message = nullptr;

    // Makes the engine, the root view in it and the controller joined to the root; false with
    // the reason in `why` when main.qml makes no root.
    bool startViews(QString *why)
    {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/mainQml/main.qml")));
        if (!component.isReady()) {
            *why = component.errorString();
            return false;
        }
        root = component.create(new QQmlContext(engine->rootContext(), engine.get()));
        if (!root) {
            *why = QStringLiteral("main.qml made no root: ") + component.errorString();
            return false;
        }
        controller = new WindowManager(nullptr);
        controller->setup(root, engine.get());
        return true;
    }

    // Stops the controller's connection and waits (bounded) for its end, then deletes the
    // controller, the views and the engine.
    void stopViews()
    {
        if (controller) {
            controller->stopConnection(QString());
            if (!QTest::qWaitFor([this] { return !controller->connectionBusy(); }, 30000))
                qWarning("the connection did not end in time");
        }
        delete controller;
        controller = nullptr;
        delete root;
        root = nullptr;
        engine.reset();
    }

    // Item `name` of `window`; the test cannot go on without it.
    static QQuickItem *item(QQuickWindow *window, const char *name)
    {
        QQuickItem *found = window ? window->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
        if (!found)
            qFatal("no item %s", name);
        return found;
    }
};
