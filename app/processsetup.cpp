#include "app/processsetup.h"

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

