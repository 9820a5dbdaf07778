#pragma once

#include <QString>

// Choices for the whole process that the start-up makes beside Qt's own.
namespace ProcessSetup {

// Chooses how Qt Quick draws the windows. Called once the application object exists and before
// the first window is made, while the views load on the QML engine's thread.
//
// Qt Quick draws through OpenGL where a GPU can do it: the machine has a render node of a GPU
// (/dev/dri/renderD*, other than the kernel's virtual ones without a GPU behind them) and the
// windows go to a display server that may use it (xcb, Wayland, EGL), and LIBGL_ALWAYS_SOFTWARE
// does not ask for the processor. Otherwise (no GPU, as in most virtual machines; a platform
// such as offscreen) the only OpenGL would be a software rasteriser, and Qt Quick's own
// software renderer draws the client's small windows instead, with far less work and memory:
// the OpenGL driver is then never loaded, not even for the widget windows (the message box, the
// tray menu): on X the platform's OpenGL integration is turned off (QT_XCB_GL_INTEGRATION=none,
// unless it is set). Deciding needs no OpenGL context; where OpenGL is chosen, its driver is
// loaded at once, while the views load. A back-end asked for through QT_QUICK_BACKEND or
// QMLSCENE_DEVICE ("none" keeps OpenGL) is left to Qt.
void chooseSceneGraph();

// Chooses how the QML engine runs the views' scripts. Called before the engine is made.
//
// The views' scripts are small bindings and handlers that each run a few times: the engine's
// interpreter runs them at once, while its compiler to machine code, which starts on the third
// call of each, costs more than it saves here (the first frame comes about a tenth later with it)
// and keeps writable-then-executable code pages. So the interpreter runs them, unless
// QV4_FORCE_INTERPRETER or QV4_JIT_CALL_THRESHOLD in the environment asks otherwise.
void chooseScriptEngine();

// Chooses how the process matches its text patterns (host names, addresses, settings values).
// Called at the very start, before any pattern is matched.
//
// The patterns are short and each matches a few short texts: PCRE's compiler to machine code,
// which Qt runs at a pattern's first match, costs far more than it saves and keeps its code and
// pages for the life of the process. So patterns are interpreted, unless QT_ENABLE_REGEXP_JIT in
// the environment asks otherwise. Qt reads that variable once, at the process's first match:
// the choice makes that first match itself.
void choosePatternMatcher();

// Takes the variables that the choices above put into the environment out of it again, once
// Qt has read them (the engine is made and the first window not yet): programs the client
// starts, such as a browser through xdg-open, see the user's environment.
void forgetOwnVariables();

// Gives the memory that start-up used and freed (the views' compilation and loading, the
// secret store's first read) back to the system. Called from the event loop once the first
// screen and the tray icon are made: a tray program lives long, mostly idle.
void returnFreedMemory();

// The GPU render node the choice found, as "renderD128 (i915)"; empty when there is none. The
// folders are parameters for tests.
QString gpuRenderNode(const QString &devices = QStringLiteral("/dev/dri"),
                      const QString &classes = QStringLiteral("/sys/class/drm"));

} // namespace ProcessSetup
