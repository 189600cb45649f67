#include "ui/app_icon.h"

#include <QString>

using namespace Qt::StringLiterals;

// The resources live in this static library; Q_INIT_RESOURCE must not sit in a namespace.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

QIcon applicationIcon()
{
    initIconResources();
    return QIcon(u":/icons/chengyu-tasks.png"_s);
}
