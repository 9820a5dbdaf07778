// Preloaded into a program under measurement: appends the monotonic time of every frame it puts
// on screen to the file named by TARNWICK_BENCH_FRAME_FILE, one "NANOSECONDS KIND" line a frame,
// then hands the call on to the real function. A frame reaches the screen through glXSwapBuffers
// (OpenGL, KIND "gl") or through QBackingStore::flush (Qt's raster windows, which Qt Quick's
// software renderer draws into, KIND "software").
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

void stampFrame(const char *kind)
{
    static FILE *file;
    static int opened;
    if (!opened) {
        opened = 1;
        const char *path = std::getenv("TARNWICK_BENCH_FRAME_FILE");
        file = path ? std::fopen(path, "a") : nullptr;
    }
    if (!file)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(file, "%lld %s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                 kind);
    std::fflush(file);
}

} // namespace

typedef void (*SwapFn)(void *display, unsigned long drawable);

extern "C" void glXSwapBuffers(void *display, unsigned long drawable)
{
    static SwapFn real;
    if (!real)
        real = reinterpret_cast<SwapFn>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    if (real)
        real(display, drawable);
    stampFrame("gl");
}

// void QBackingStore::flush(const QRegion &region, QWindow *window, const QPoint &offset), by its
// mangled name, so that the shim needs no Qt headers.
typedef void (*FlushFn)(void *self, const void *region, void *window, const void *offset);

extern "C" void _ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint(void *self,
                                                                      const void *region,
                                                                      void *window,
                                                                      const void *offset)
{
    static FlushFn real;
    if (!real)
        real = reinterpret_cast<FlushFn>(
            dlsym(RTLD_NEXT, "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint"));
    if (real)
        real(self, region, window, offset);
    stampFrame("software");
}
