#pragma once

#include <QObject>
#include <QString>

class QQmlEngine;
class SystemManager;

// The UI controller between the QML views and the back-end.
class WindowManager : public QObject
{
    Q_OBJECT
public:
    // Creates the back-end managers; the application's names and version must be set already.
    explicit WindowManager(QObject *parent = nullptr);

    // Called once after the root view exists: keeps the root and connects it by name.
    void setup(QObject *root, QQmlEngine *engine);

signals:
    void showWindow();

public slots:
    // Messages of a second instance: "Exit" quits at once, "Show" shows the window.
    void interProcessAction(QString message);

private:
    QObject *root = nullptr;
    SystemManager *systemManager = nullptr;
};
