#pragma once

// Settings of the whole process that the start-up makes before and beside Qt's own.
namespace ProcessSetup {

// First thing in main, before Qt starts a thread: all threads share one malloc arena. The
// client has a handful of threads (the scene graph's, the QML loader's, D-Bus and workers)
// that hardly allocate at the same time; a fresh arena for each costs the start-up its set-up
// and page faults, and keeps memory that the others cannot reuse.
void shareOneHeap();

// Reads the font configuration (its files and caches) on a thread of its own, while the
// platform and the views load, so that the first text laid out finds it ready.
void readFontConfigurationAhead();

// Loads the OpenGL driver now, as Qt Quick would before its first window. Qt Quick asks the
// platform whether OpenGL can render on a thread of its own, and on X11 the answer takes a
// probe context, which loads the driver: the longest single step of the start-up. Called
// while the views load on the QML engine's thread, so that the two overlap. Nothing is done
// when another scene-graph back-end (the software one) is asked for.
void bringUpOpenGL();

} // namespace ProcessSetup
