// Types keys into the shown window of a process, as a person does, and prints when each was
// pressed ("key NANOSECONDS", the monotonic clock), for the key benchmark:
//
//   bench-sendkey PID KEYS [INTERVAL_MS]
//
// The window (the viewable top-level window whose _NET_WM_PID is PID) gets the pointer and the
// input focus; half a second later each key of KEYS (letters or digits) is pressed and released
// through the XTEST extension, INTERVAL_MS (default 300) apart.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// XTestFakeKeyEvent of libXtst, loaded at run time (its development files are not needed).
typedef int (*FakeKeyFn)(Display *, unsigned int keycode, int isPress, unsigned long delay);

long long nowNs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long windowPid(Display *display, Window window)
{
    static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

Window shownWindowOf(Display *display, long pid)
{
    Window root;
    Window parent;
    Window *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && windowPid(display, children[i]) == pid)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PID KEYS [INTERVAL_MS]\n", argv[0]);
        return 2;
    }
    const long pid = std::atol(argv[1]);
    const std::string keys = argv[2];
    const int intervalMs = argc > 3 ? std::atoi(argv[3]) : 300;
    void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
    const auto fakeKey =
        xtst ? reinterpret_cast<FakeKeyFn>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
    Display *display = XOpenDisplay(nullptr);
    if (!fakeKey || !display) {
        std::fprintf(stderr, "no display, or no libXtst.so.6\n");
        return 1;
    }
    Window window = 0;
    for (int i = 0; i < 200 && !window; ++i) {
        window = shownWindowOf(display, pid);
        if (!window)
            usleep(20000);
    }
    if (!window) {
        std::fprintf(stderr, "no shown window of process %ld\n", pid);
        return 1;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XWarpPointer(display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    usleep(500000);
    for (const char c : keys) {
        const char name[2] = {c, 0};
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
        const long long at = nowNs();
        fakeKey(display, code, True, 0);
        fakeKey(display, code, False, 0);
        XFlush(display);
        std::printf("key %lld\n", at);
        std::fflush(stdout);
        usleep(intervalMs * 1000);
    }
    XCloseDisplay(display);
    return 0;
}
