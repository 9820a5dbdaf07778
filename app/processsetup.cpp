#include "app/processsetup.h"

#include <QOpenGLContext>
#include <QtGlobal>

#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include <thread>

void ProcessSetup::shareOneHeap()
{
    mallopt(M_ARENA_MAX, 1);
}

void ProcessSetup::readFontConfigurationAhead()
{
    // fontconfig keeps one current configuration for the process and sets it atomically, so
    // Qt's own first use either finds this one or loads its own beside it.
    std::thread([] { FcInit(); }).detach();
}

void ProcessSetup::bringUpOpenGL()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return;
    // The answer is kept by the platform; Qt Quick's own question later finds it.
    QOpenGLContext::supportsThreadedOpenGL();
}
