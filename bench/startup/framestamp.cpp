// Preloaded into a program under measurement: records the monotonic time of its first frame on
// screen in the file named by TARNWICK_BENCH_FRAME_FILE, then hands every call on to the real
// function. A frame reaches the screen through glXSwapBuffers (OpenGL) or through
// QBackingStore::flush (Qt's raster windows, which Qt Quick's software renderer draws into).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

void stampFirstFrame()
{
    static int stamped;
    if (stamped)
        return;
    stamped = 1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char *path = std::getenv("TARNWICK_BENCH_FRAME_FILE");
    FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (f) {
        std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(f);
    }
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
    stampFirstFrame();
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
    stampFirstFrame();
}
