#include "ui/light_style.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QStyle>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(LightStyle, IsFusionWithTheLightPaletteWhateverTheCase)
{
    for (const QString &name : {u"Light"_s, u"light"_s}) {
        QApplication::setStyle(u"Windows"_s);
        QApplication::setPalette(QPalette(Qt::darkGray));
        MessageBoxRecorder boxes;

        EXPECT_TRUE(TrySetStyle(name)) << name.toStdString();

        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(QApplication::style()->name().toLower(), u"fusion"_s);
        const QPalette palette = QApplication::palette();
        EXPECT_EQ(palette, lightPalette());
        EXPECT_EQ(palette.color(QPalette::Window), QColor(0xf0, 0xf0, 0xf0));
        EXPECT_EQ(palette.color(QPalette::Base), QColor(Qt::white));
        EXPECT_EQ(palette.color(QPalette::WindowText), QColor(Qt::black));
    }
}

TEST(LightStyle, AMissingStyleIsReportedAndTheLookStays)
{
    QApplication::setStyle(u"Windows"_s);
    const QPalette before = QApplication::palette();
    MessageBoxRecorder boxes;

    EXPECT_FALSE(TrySetStyle(u"Carbon"_s));

    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, MessageBoxKind::Error);
    // An error message like any other: the error box adds its full stop.
    EXPECT_EQ(boxes.boxes()[0].text, u"Style 'Carbon' not found."_s);
    EXPECT_EQ(QApplication::style()->name().toLower(), u"windows"_s);
    EXPECT_EQ(QApplication::palette(), before);
}

} // namespace
