#pragma once

// Choices for the whole process that the start-up makes beside Qt's own.
namespace ProcessSetup {

// Chooses how Qt Quick draws the windows. Called once the application object exists and before
// the first window is made, while the views load on the QML engine's thread, so that loading
// the OpenGL driver (the longest single step of the start-up) overlaps their load.
//
// Qt Quick draws through OpenGL. Where the only OpenGL is a software rasteriser (Mesa's
// llvmpipe, softpipe or swrast, on a machine without a GPU such as most virtual machines) or
// none at all, Qt Quick's own software renderer draws the client's small windows instead:
// with far less work and memory, no shaders to compile and no code generated per drawing
// state. Otherwise OpenGL stays, and Qt Quick's own question whether it can render on a
// thread of its own finds its answer kept. A back-end asked for through QT_QUICK_BACKEND or
// QMLSCENE_DEVICE ("none" keeps OpenGL) is left to Qt.
void chooseSceneGraph();

} // namespace ProcessSetup
