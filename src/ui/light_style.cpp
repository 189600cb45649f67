#include "ui/light_style.h"

#include "ui/message_boxes.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <array>

using namespace Qt::StringLiterals;

namespace {

struct Look {
    QString name;
    QString baseStyle;
    QPalette (*palette)();
};

const std::array<Look, 1> &looks()
{
    static const std::array<Look, 1> table {{{u"Light"_s, u"Fusion"_s, &lightPalette}}};
    return table;
}

} // namespace

QPalette lightPalette()
{
    // Close to the classic Windows colours: button faces for windows, white fields.
    const QColor face(0xf0, 0xf0, 0xf0);
    const QColor black(0x00, 0x00, 0x00);
    const QColor white(0xff, 0xff, 0xff);
    const QColor disabledText(0x78, 0x78, 0x78);

    QPalette palette(black, face, white, QColor(0xa0, 0xa0, 0xa0), QColor(0xa0, 0xa0, 0xa0), black, white);
    palette.setColor(QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3));
    palette.setColor(QPalette::Shadow, QColor(0x69, 0x69, 0x69));
    palette.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    palette.setColor(QPalette::ToolTipText, black);
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xd7));
    palette.setColor(QPalette::HighlightedText, white);
    palette.setColor(QPalette::Link, QColor(0x00, 0x66, 0xcc));
    palette.setColor(QPalette::LinkVisited, QColor(0x80, 0x00, 0x80));
    palette.setColor(QPalette::PlaceholderText, disabledText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, face);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xcc, 0xcc, 0xcc));
    return palette;
}

bool TrySetStyle(const QString &name)
{
    for (const Look &look : looks()) {
        if (look.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QStyle *style = QStyleFactory::create(look.baseStyle);
        if (style == nullptr)
            break;
        QApplication::setStyle(style); // takes ownership
        QApplication::setPalette(look.palette());
        return true;
    }
    showErrorBox(u"Style '%1' not found"_s.arg(name));
    return false;
}
