#include "ui/app_icon.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The icon is read by Qt's PNG reader directly; it must be the very icon that QIcon made of the
// file: one 64 x 64 image, and the same pixels at every size the window and the tray ask for.
TEST(ApplicationIcon, IsTheIconQIconMakesOfTheFile)
{
    const QIcon icon = applicationIcon();
    const QIcon fromFile(u":/icons/chengyu-tasks.png"_s);
    ASSERT_FALSE(fromFile.isNull());
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), fromFile.availableSizes());
    EXPECT_EQ(icon.availableSizes(), QList<QSize> {QSize(64, 64)});
    for (const int side : {16, 22, 24, 32, 48, 64, 128}) {
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            const QImage ours = icon.pixmap(QSize(side, side), mode).toImage();
            const QImage theirs = fromFile.pixmap(QSize(side, side), mode).toImage();
            EXPECT_EQ(ours.size(), theirs.size()) << side;
            EXPECT_EQ(ours.format(), theirs.format()) << side;
            EXPECT_TRUE(ours == theirs) << "size " << side << " mode " << mode;
        }
    }
}

// The file is read once; every later icon is made of the same pixels.
TEST(ApplicationIcon, EveryCallGivesTheSamePixels)
{
    const QImage first = applicationIcon().pixmap(QSize(64, 64)).toImage();
    const QImage later = applicationIcon().pixmap(QSize(64, 64)).toImage();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(later.size(), QSize(64, 64));
    EXPECT_TRUE(later == first);
}

} // namespace
