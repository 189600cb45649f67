#include "core/peer_text.h"

QString shownPeerText(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte >= 0x20 && byte < 0x7f ? QChar(static_cast<char16_t>(byte)) : QChar(u'?');
    }
    return text;
}

namespace {

bool isShown(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Other_Control: // C0, DEL, C1: CR, LF, NUL, ESC, NEL...
    case QChar::Other_Format: // bidirectional overrides and isolates, zero-width characters
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned: // noncharacters among them
    case QChar::Separator_Line: // U+2028: Qt's text layout breaks the line there
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

} // namespace

QString shownPeerText(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
            if (isShown(code)) {
                shown.append(c);
                shown.append(text[i + 1]);
            } else {
                shown.append(u'?');
            }
            ++i;
            continue;
        }
        shown.append(isShown(c.unicode()) ? c : QChar(u'?'));
    }
    return shown;
}
