#include "app/processsetup.h"

#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QtGlobal>

Q_LOGGING_CATEGORY(lcStartup, "tarnwick.startup")

namespace {

// Mesa's rasterisers on the processor, as their OpenGL renderer strings name them.
bool isSoftwareRasteriser(const QByteArray &renderer)
{
    for (const char *name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (renderer.contains(name))
            return true;
    return false;
}

} // namespace

void ProcessSetup::chooseSceneGraph()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return;
    QByteArray renderer;
    {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (context.create() && context.makeCurrent(&surface)) {
            if (const GLubyte *name = context.functions()->glGetString(GL_RENDERER))
                renderer = reinterpret_cast<const char *>(name);
            context.doneCurrent();
        }
    }
    if (renderer.isEmpty() || isSoftwareRasteriser(renderer)) {
        qCInfo(lcStartup, "drawing with Qt Quick's software renderer (OpenGL renderer: %s)",
               renderer.isEmpty() ? "none" : renderer.constData());
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        return;
    }
    // The answer is kept by the platform; Qt Quick's own question later finds it.
    QOpenGLContext::supportsThreadedOpenGL();
}
