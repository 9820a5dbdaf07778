#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>

#include <memory>

// The real root view, loaded from the resources the way the client loads it, with helpers that
// drive it from C++ and look at what it shows.
class ViewSession
{
public:
    // language "ru" installs the Russian translations (the views' and Qt's) before the views
    // load, as the client does.
    explicit ViewSession(const QString &language = QString());
    ~ViewSession();

    bool loaded() const { return m_root != nullptr; }
    QObject *root() const { return m_root; }
    QQuickWindow *window(const QString &objectName) const;
    QObject *object(const QString &objectName) const;
    QQuickItem *item(QQuickWindow *window, const QString &objectName) const;

    QVariant call(const char *function, const QVariantList &args = {});
    // The settings window, which the root makes when it is first needed; this makes it.
    QQuickWindow *settingsWindow();
    // The same for a root that is not a ViewSession's.
    static QQuickWindow *settingsWindowOf(QObject *root);
    // What a root function that makes a window or dialog on first use returns ("serverWindow",
    // "passwordDialog", "closeDialog", "installerWindow", "messageBox"): made now if need be.
    QObject *made(const char *function) { return madeBy(m_root, function); }
    static QObject *madeBy(QObject *root, const char *function);
    static QQuickWindow *madeWindow(QObject *root, const char *function)
    {
        return qobject_cast<QQuickWindow *>(madeBy(root, function));
    }

    // Warnings the engine printed since the views loaded (QML errors, failed images...).
    QStringList warnings() const;

    static bool waitShown(QQuickWindow *window);
    // The item and every descendant of it that is shown, in the visual tree (popups included:
    // they live in the window's overlay), parents before children.
    static QList<QQuickItem *> drawnItems(QQuickItem *root);
    static QStringList visibleTexts(QQuickItem *item);
    static QImage grab(QQuickWindow *window);
    static QColor pixel(QQuickWindow *window, int x, int y);
    static bool near(const QColor &a, const QColor &b, int tolerance = 12);
    // Saves a screenshot as a test artefact under the build folder.
    static QString saveScreenshot(QQuickWindow *window, const QString &name);
    static void click(QQuickWindow *window, QQuickItem *item);

private:
    // Owns the translators of the session's language.
    std::unique_ptr<QObject> m_translations;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QObject> m_root;
};

// The base of the view tests: the root view and its two main windows, opened afresh per test.
class ViewTest : public QObject
{
protected:
    // Loads the views ("ru" with the Russian translation) and waits for the code window.
    bool openViews(const QString &language = QString());
    void closeViews();

    std::unique_ptr<ViewSession> s;
    QQuickWindow *conWindow = nullptr;
    QQuickWindow *userWindow = nullptr;
};

// Runs a Qt Test class on the launcher's private display with the resources registered and
// Qt's own plug-ins and QML modules in reach (the resource set carries an empty qt.conf).
int runViewTest(QObject *test, int argc, char **argv);

#define VIEWS_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestClass test;                                                                            \
        return runViewTest(&test, argc, argv);                                                     \
    }
