// Preloaded into a program under measurement: records the monotonic time of its first
// glXSwapBuffers (its first frame on screen) in the file named by TARNWICK_BENCH_FRAME_FILE,
// then hands every call on to the real function.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

typedef void (*SwapFn)(void *display, unsigned long drawable);

extern "C" void glXSwapBuffers(void *display, unsigned long drawable)
{
    static SwapFn real;
    static int stamped;
    if (!real)
        real = reinterpret_cast<SwapFn>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    if (real)
        real(display, drawable);
    if (!stamped) {
        stamped = 1;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const char *path = std::getenv("TARNWICK_BENCH_FRAME_FILE");
        FILE *f = path ? std::fopen(path, "w") : nullptr;
        if (f) {
            std::fprintf(f, "%lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fclose(f);
        }
    }
}
