#include "ui/app_icon.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

using namespace Qt::StringLiterals;

// The resources live in this static library; Q_INIT_RESOURCE must not sit in a namespace.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

// Read once: the window, the application and the tray each ask for the icon at start-up.
const QImage &iconImage()
{
    static const QImage image = [] {
        initIconResources();
        // The same pixels as QIcon(file) gives, read by Qt's own PNG reader: a file icon would
        // first load every image format plugin (and libjpeg) only to ask whether one of them
        // reads PNG.
        QImageReader reader(u":/icons/chengyu-tasks.png"_s, "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }();
    return image;
}

} // namespace

QIcon applicationIcon()
{
    QIcon icon;
    const QImage &image = iconImage();
    if (!image.isNull())
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}
