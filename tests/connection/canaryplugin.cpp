// A shared object that only marks that it was loaded: beside itself it creates a file named
// like it with ".ran" appended. It has no OpenVPN plug-in interface; OpenVPN gives up on it
// after loading it, but by then its code has run.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoaded()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&markLoaded), &info) || !info.dli_fname)
        return;
    char path[4096];
    if (snprintf(path, sizeof path, "%s.ran", info.dli_fname) >= int(sizeof path))
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}
