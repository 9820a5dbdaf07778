#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The resource set lives in the static library; referencing its initialiser keeps the
// linker from dropping it. Call once, before the first ":/" or "qrc:/" path is used. The
// compiled views come with it: the engine takes a view's compiled unit instead of compiling
// its file. A build that replaces the views with resources of its own defines
// TARNWICK_VIEWS_FROM_FILES, so that the engine compiles whatever file it finds.
inline void initTarnwickResources()
{
    Q_INIT_RESOURCE(tarnwick);
#ifndef TARNWICK_VIEWS_FROM_FILES
    Q_INIT_RESOURCE(tarnwick_views);
#endif
}

// The resource set carries an empty qt.conf, which points Qt at the executable's own folder for
// plug-ins and QML modules. Replaces the plug-in search paths with Qt's installation: its base
// folder, the base's "plugins" and its "qml". Call before the application object exists. QML
// engines also need TARNWICK_QT_QML_DIR among their import paths.
inline void useQtInstallationPaths()
{
    const QString base = QStringLiteral(TARNWICK_QT_BASE_DIR);
    QCoreApplication::setLibraryPaths(
        {base, base + QStringLiteral("/plugins"), base + QStringLiteral("/qml")});
}
