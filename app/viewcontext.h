#pragma once

#include "speedtest/speedtestmodel.h"

#include <QQmlContext>

// What the views find in their context besides the root's own items: the speed-test table as
// "speedTestModel". Set on the context the root view is created in.
inline void setViewContext(QQmlContext *context)
{
    context->setContextProperty(QStringLiteral("speedTestModel"), SpeedTestModel::instance());
}
