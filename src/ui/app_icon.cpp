#include "ui/app_icon.h"

#include <QImageReader>
#include <QPixmap>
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
    // The same pixels as QIcon(file) gives, read by Qt's own PNG reader: a file icon would first
    // load every image format plugin (and libjpeg) only to ask whether one of them reads PNG.
    QImageReader reader(u":/icons/chengyu-tasks.png"_s, "png");
    reader.setAutoDetectImageFormat(false);
    QIcon icon;
    const QImage image = reader.read();
    if (!image.isNull())
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}
