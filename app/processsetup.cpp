#include "app/processsetup.h"

#include <QByteArrayList>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtGlobal>

#include <malloc.h>

Q_LOGGING_CATEGORY(lcStartup, "tarnwick.startup")

namespace {

// The variables the set-up put into the environment for Qt, which programs the client starts
// (a browser, through xdg-open) must not inherit.
QByteArrayList &ownVariables()
{
    static QByteArrayList names;
    return names;
}

// Kernel drivers that make a render node without a GPU behind it.
bool isVirtualDriver(const QString &driver)
{
    return driver == QLatin1String("vgem") || driver == QLatin1String("vkms");
}

// Platforms whose windows a GPU can draw; the others (offscreen, minimal, vnc, linuxfb) only
// ever get OpenGL from the processor.
bool platformMayUseGpu(const QString &platform)
{
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")) ||
           platform.startsWith(QLatin1String("eglfs"));
}

} // namespace

QString ProcessSetup::gpuRenderNode(const QString &devices, const QString &classes)
{
    const QStringList nodes = QDir(devices).entryList({QStringLiteral("renderD*")},
                                                      QDir::System | QDir::Files, QDir::Name);
    for (const QString &node : nodes) {
        const QString driver = QFileInfo(QFileInfo(classes + QLatin1Char('/') + node +
                                                   QStringLiteral("/device/driver"))
                                             .symLinkTarget())
                                   .fileName();
        if (!isVirtualDriver(driver))
            return driver.isEmpty() ? node
                                    : node + QStringLiteral(" (") + driver + QLatin1Char(')');
    }
    return QString();
}

void ProcessSetup::chooseScriptEngine()
{
    if (qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER") ||
        qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
        return;
    qputenv("QV4_FORCE_INTERPRETER", "1");
    ownVariables().append("QV4_FORCE_INTERPRETER");
}

void ProcessSetup::choosePatternMatcher()
{
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) {
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
        ownVariables().append("QT_ENABLE_REGEXP_JIT");
    }
    QRegularExpression(QStringLiteral("x")).match(QStringLiteral("x"));
}

void ProcessSetup::returnFreedMemory()
{
    malloc_trim(0);
}

void ProcessSetup::forgetOwnVariables()
{
    for (const QByteArray &name : qAsConst(ownVariables()))
        qunsetenv(name.constData());
    ownVariables().clear();
}

void ProcessSetup::chooseSceneGraph()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return;
    const QString platform = QGuiApplication::platformName();
    const QString gpu = gpuRenderNode();
    const QByteArray software = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    const bool softwareAsked = !software.isEmpty() && software != "0" && software != "false";
    if (!gpu.isEmpty() && platformMayUseGpu(platform) && !softwareAsked) {
        qCInfo(lcStartup, "drawing through OpenGL (GPU render node %s)", qPrintable(gpu));
        // Loads the driver now, while the views load; Qt Quick's own question later finds the
        // answer kept.
        QOpenGLContext::supportsThreadedOpenGL();
        return;
    }
    qCInfo(lcStartup, "drawing with Qt Quick's software renderer (%s)",
           gpu.isEmpty()   ? "no GPU render node"
           : softwareAsked ? "LIBGL_ALWAYS_SOFTWARE set"
                           : qPrintable(QStringLiteral("platform ") + platform));
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    // Widget windows (the message box, the tray menu) would otherwise make the X platform load
    // its OpenGL integration, and with it the software rasteriser, for windows that draw with
    // the processor anyway.
    if (platform == QLatin1String("xcb") && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        ownVariables().append("QT_XCB_GL_INTEGRATION");
        // The platform reads it when first asked about OpenGL: now, so that it may go again.
        QOpenGLContext::supportsThreadedOpenGL();
    }
}
