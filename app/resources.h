#pragma once

#include <QtGlobal>

// The resource set lives in the static library; referencing its initialiser keeps the
// linker from dropping it. Call once, before the first ":/" or "qrc:/" path is used.
inline void initTarnwickResources()
{
    Q_INIT_RESOURCE(tarnwick);
}
