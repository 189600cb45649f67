#include "core/peer_text.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Bytes as a peer sent them: printable 7-bit ASCII kept, every other byte one "?".
TEST(ShownPeerText, BytesKeepPrintableAsciiOnly)
{
    const struct {
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", u"HTTP/1.1 404 Not Found"_s},
        {QByteArray(" !~"), u" !~"_s},
        {QByteArray("a\rb\nc\0d\x1b[2Je\tf\x7fg", 16), u"a?b?c?d?[2Je?f?g"_s},
        {"caf\xc3\xa9", u"caf??"_s}, // UTF-8: two bytes, two "?"
        {"\x80\xff", u"??"_s},
        {{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shownPeerText(QByteArrayView(c.bytes)), c.shown) << c.bytes.toHex().toStdString();
}

// Decoded text: what could end, break, reorder or hide a line becomes "?", letters stay.
TEST(ShownPeerText, TextKeepsLettersOfAnyScript)
{
    const struct {
        const char *name;
        QString text;
        QString shown;
    } cases[] = {
        {"plain", u"http://127.0.0.1:8080/a?b=c#d"_s, u"http://127.0.0.1:8080/a?b=c#d"_s},
        {"Chinese and an emoji", u"http://例子.测试/路径/😀"_s, u"http://例子.测试/路径/😀"_s},
        {"bare CR", u"http://h/a\rFORGED"_s, u"http://h/a?FORGED"_s},
        {"LF, NUL, ESC, TAB, DEL", QString::fromUtf16(u"a\nb\0c\x1b[2Jd\te\x7f", 13), u"a?b?c?[2Jd?e?"_s},
        {"C1 NEL", u"a\u0085b"_s, u"a?b"_s},
        {"line and paragraph separators", u"a\u2028b\u2029c"_s, u"a?b?c"_s},
        {"bidirectional override and isolate", u"a\u202Egnp.exe\u2066b\u2069"_s, u"a?gnp.exe?b?"_s},
        {"zero-width space and BOM", u"a\u200Bb\uFEFFc"_s, u"a?b?c"_s},
        {"lone surrogates", QString(QChar(0xD800)) + u'x' + QChar(0xDC00), u"?x?"_s},
        {"noncharacter", u"a\uFFFFb"_s, u"a?b"_s},
        {"replacement character kept", u"a\uFFFDb"_s, u"a\uFFFDb"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shownPeerText(QStringView(c.text)), c.shown) << c.name;
}

// Cleaning a text twice changes nothing more: outputs may clean again what they show.
TEST(ShownPeerText, CleaningAgainChangesNothing)
{
    for (const QString &text : {u"a\r\nb\u202Ec"_s, u"plain"_s, u"例子"_s}) {
        const QString once = shownPeerText(QStringView(text));
        EXPECT_EQ(shownPeerText(QStringView(once)), once);
    }
    const QString fromBytes = shownPeerText(QByteArrayView("x\r\x1by"));
    EXPECT_EQ(shownPeerText(QStringView(fromBytes)), fromBytes);
}

} // namespace
