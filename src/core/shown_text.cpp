#include "core/shown_text.h"

QString shownOnOneLine(QStringView text)
{
    QString shown = text.toString();
    for (QChar &c : shown) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            c = u'?';
    }
    return shown;
}
