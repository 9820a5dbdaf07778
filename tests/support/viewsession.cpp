/*
 * Runs the real QML views inside a test. runViewTest prepares the display, resources and
 * QApplication, then hands control to Qt Test. ViewSession loads the main QML file with the view
 * context and translations while collecting every warning-level message. ViewTest opens the
 * connection and server windows from that session. The other helpers find objects under the root,
 * call its functions, grab and probe pixels, list drawn items and texts, and click item centres.
 */
#include "tests/support/viewsession.h"

#include "app/resources.h"
#include "app/translations.h"
#include "app/viewcontext.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMutex>
#include <QQmlContext>
#include <QTest>

#include <cstdio>

namespace {
QMutex warningsMutex;
QStringList collectedWarnings;
QtMessageHandler previousHandler = nullptr;

void collectingHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Debug and info messages are dropped; warnings, criticals and fatals are kept for warnings().
    if (type != QtDebugMsg && type != QtInfoMsg) {
        QMutexLocker lock(&warningsMutex);
        collectedWarnings.append(text);
    }
    if (previousHandler)
        previousHandler(type, context, text);
}
} // namespace

ViewSession::ViewSession(const QString &language)
{
    {
        QMutexLocker lock(&warningsMutex);
        collectedWarnings.clear();
    }
    // Qt Test installs its own handler when it starts: chain to it.
    previousHandler = qInstallMessageHandler(collectingHandler);
    // The client's own loading: the views' catalogue and Qt's.
    m_translations = std::make_unique<QObject>();
    // Only Russian is installed here. The check looks for the views' catalogue in install()'s
    // result and only warns, so the test goes on.
    if (language == QLatin1String("ru") && !Translations::install(language, m_translations.get())
                                                .contains(QStringLiteral("TarnwickVPN")))
        qWarning("The Russian translation did not load");
    // The pointer stays in the screen's corner, away from every window.
    QCursor::setPos(0, 0);
    // The engine is made after the handler is installed, so load errors reach warnings().
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
    setViewContext(m_engine->rootContext());
    QObject::connect(m_engine.get(), &QQmlApplicationEngine::quit, qApp, &QCoreApplication::quit);
    m_engine->load(QUrl(QStringLiteral("qrc:/mainQml/main.qml")));
    // m_root stays null when loading fails, and object() and window() then return null.
    if (!m_engine->rootObjects().isEmpty())
        m_root = m_engine->rootObjects().constFirst();
}

ViewSession::~ViewSession()
{
    // The engine, and every view with it, is destroyed before the handler is restored, so
    // tear-down messages are still collected. The translations outlive the views that use them.
    m_engine.reset();
    qInstallMessageHandler(previousHandler);
    m_translations.reset();
}

QObject *ViewSession::object(const QString &objectName) const
{
    return m_root ? m_root->findChild<QObject *>(objectName) : nullptr;
}

QQuickWindow *ViewSession::window(const QString &objectName) const
{
    return m_root ? m_root->findChild<QQuickWindow *>(objectName) : nullptr;
}

QQuickItem *ViewSession::item(QQuickWindow *window, const QString &objectName) const
{
    return window ? window->findChild<QQuickItem *>(objectName) : nullptr;
}

QVariant ViewSession::call(const char *function, const QVariantList &args)
{
    QVariant result;
    // Up to four arguments are passed and any beyond four are dropped; unused slots stay empty.
    QGenericArgument a[4];
    for (int i = 0; i < args.size() && i < 4; ++i)
        a[i] = Q_ARG(QVariant, args.at(i));
    const bool ok = QMetaObject::invokeMethod(m_root, function, Q_RETURN_ARG(QVariant, result),
                                              a[0], a[1], a[2], a[3]);
    if (!ok)
        qWarning("Root function %s could not be called", function);
    return result;
}

QQuickWindow *ViewSession::settingsWindow()
{
    return settingsWindowOf(m_root);
}

QQuickWindow *ViewSession::settingsWindowOf(QObject *root)
{
    return madeWindow(root, "settingsWindow");
}

QObject *ViewSession::madeBy(QObject *root, const char *function)
{
    QVariant result;
    // Calls a root function that returns a QVariant and takes the object from it. A null root, a
    // failed call or a non-object result gives null.
    if (!root || !QMetaObject::invokeMethod(root, function, Q_RETURN_ARG(QVariant, result)))
        return nullptr;
    return result.value<QObject *>();
}

QStringList ViewSession::warnings() const
{
    QMutexLocker lock(&warningsMutex);
    return collectedWarnings;
}

bool ViewSession::waitShown(QQuickWindow *window)
{
    return window && QTest::qWaitForWindowExposed(window, 5000);
}

QList<QQuickItem *> ViewSession::drawnItems(QQuickItem *root)
{
    QList<QQuickItem *> drawn;
    // Breadth first, skipping invisible items and their whole subtrees; unlike visibleTexts,
    // opacity is not looked at.
    QList<QQuickItem *> next{root};
    while (!next.isEmpty()) {
        QQuickItem *item = next.takeFirst();
        if (!item || !item->isVisible())
            continue;
        drawn << item;
        next += item->childItems();
    }
    return drawn;
}

QStringList ViewSession::visibleTexts(QQuickItem *item)
{
    QStringList texts;
    if (!item || !item->isVisible() || item->opacity() == 0.0)
        return texts;
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        if (!text.isEmpty())
            texts.append(text);
    }
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        texts += visibleTexts(child);
    return texts;
}

QImage ViewSession::grab(QQuickWindow *window)
{
    // A short wait lets pending events, such as a repaint, run before the grab.
    QTest::qWait(50);
    return window->grabWindow();
}

QColor ViewSession::pixel(QQuickWindow *window, int x, int y)
{
    // No button under the pointer: probes see the normal colours, not the hover colours.
    QTest::mouseMove(window, QPoint(1, 1));
    const QImage image = grab(window);
    // Coordinates are logical pixels: at a ratio of 2, point (10, 5) reads image pixel (20, 10).
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(qRound(x * dpr), qRound(y * dpr));
}

bool ViewSession::near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

QString ViewSession::saveScreenshot(QQuickWindow *window, const QString &name)
{
    // Falls back to the working folder when the variable is unset.
    const QString dir = qEnvironmentVariable("TARNWICK_BINARY_DIR", QDir::currentPath()) +
                        QStringLiteral("/artifacts/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // Moving the pointer to the corner first keeps hover colours out of the screenshot.
    QTest::mouseMove(window, QPoint(1, 1));
    grab(window).save(path);
    return path;
}

void ViewSession::click(QQuickWindow *window, QQuickItem *item)
{
    // The centre is mapped into the window's scene coordinates, which mouseClick expects.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

bool ViewTest::openViews(const QString &language)
{
    s = std::make_unique<ViewSession>(language);
    if (!s->loaded())
        return false;
    conWindow = s->window(QStringLiteral("conWindow"));
    // The server window is made when the first screen is left; the tests drive it directly.
    userWindow = ViewSession::madeWindow(s->root(), "serverWindow");
    // Only the connection window has to be exposed; the server window only has to exist.
    return conWindow && userWindow && ViewSession::waitShown(conWindow);
}

void ViewTest::closeViews()
{
    s.reset();
    conWindow = userWindow = nullptr;
}

int runViewTest(QObject *test, int argc, char **argv)
{
    // The display is the launcher's (LAUNCHER display).
    TestSupport::requireLauncher();
    // Without a display the test returns 77 instead of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no display: the views cannot be shown\n");
        return 77;
    }
    // Forces the xcb platform and drops any scale override before the application object reads
    // them.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_SCALE_FACTOR");
    initTarnwickResources();
    useQtInstallationPaths();
    // The application lives in its own block, so it is destroyed before rc is returned.
    int rc;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationVersion(QStringLiteral("1.4"));
        QApplication::setApplicationName(QStringLiteral("Tarnwick VPN"));
        // Closing a window during a test does not end the application.
        QApplication::setQuitOnLastWindowClosed(false);
        rc = QTest::qExec(test, argc, argv);
    }
    return rc;
}
