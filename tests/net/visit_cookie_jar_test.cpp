#include "net/http_address.h"
#include "net/visit_cookie_jar.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

HttpAddress at(const QString &address)
{
    return HttpAddress::parse(address);
}

TEST(VisitCookieJar, DefaultPathIsTheRequestDirectory)
{
    const struct {
        QString requestPath;
        QString path;
    } cases[] = {
        {u"/"_s, u"/"_s},
        {u"/auth"_s, u"/"_s},
        {u"/auth/step1"_s, u"/auth"_s},
        {u"/a/b/"_s, u"/a/b"_s},
        {u""_s, u"/"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VisitCookieJar::defaultPath(c.requestPath), c.path) << c.requestPath.toStdString();
}

TEST(VisitCookieJar, CookieWithoutPathMatchesItsDirectory)
{
    VisitCookieJar jar;
    jar.storeFromAnswer({"sid=1"}, at(u"http://site.test/auth/step1"_s));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/auth"_s)), QByteArray("sid=1"));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/auth/step2"_s)), QByteArray("sid=1"));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/authx"_s)), QByteArray());
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/"_s)), QByteArray());
}

TEST(VisitCookieJar, LongerPathFirstThenOlderFirst)
{
    VisitCookieJar jar;
    jar.storeFromAnswer(
        {"b=1; Path=/", "a=1; Path=/", "deep=1; Path=/x/y", "mid=1; Path=/x"}, at(u"http://site.test/"_s));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/x/y/z"_s)), QByteArray("deep=1; mid=1; b=1; a=1"));

    // Replaced, "b" keeps its creation and so its place; a new value for it is sent.
    jar.storeFromAnswer({"b=2; Path=/"}, at(u"http://site.test/"_s));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/"_s)), QByteArray("b=2; a=1"));

    // Deleted and set again, it is a new cookie and goes last.
    jar.storeFromAnswer({"b=gone; Path=/; Max-Age=0"}, at(u"http://site.test/"_s));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/"_s)), QByteArray("a=1"));
    jar.storeFromAnswer({"b=3; Path=/"}, at(u"http://site.test/"_s));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/"_s)), QByteArray("a=1; b=3"));
}

TEST(VisitCookieJar, DomainAndSecureRules)
{
    VisitCookieJar jar;
    jar.storeFromAnswer({"host=1", "wide=1; Domain=example.test", "safe=1; Secure"}, at(u"http://www.example.test/"_s));
    // A host-only cookie stays with its host; a domain cookie reaches the siblings; a secure
    // cookie never goes over plain HTTP.
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://www.example.test/"_s)), QByteArray("host=1; wide=1"));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://api.example.test/"_s)), QByteArray("wide=1"));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://other.test/"_s)), QByteArray());
}

TEST(VisitCookieJar, RefusesADomainTheHostIsNotIn)
{
    VisitCookieJar jar;
    jar.storeFromAnswer({"evil=1; Domain=other.test"}, at(u"http://www.example.test/"_s));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://www.other.test/"_s)), QByteArray());
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://www.example.test/"_s)), QByteArray());
}

// A cookie whose line holds a control character (a tab apart), or whose name or value holds a
// tab or a byte outside 7-bit ASCII, is ignored whole; the others of the same answer are kept.
// A tab as blank space between the parts of the line is no reason.
TEST(VisitCookieJar, IgnoresCookiesThatCannotGoIntoAHeadLine)
{
    VisitCookieJar jar;
    jar.storeFromAnswer({"cr=a\rX-Injected: 1", QByteArray("nul=a\0b", 7), "bell=a\x07", "del=a\x7f", "na\x01me=1",
                            "attr=1; Path=/\x02", "zh=\xe4\xb8\xad", "\xe5\x90\x8d=1", "tab=a\tb", "t\tab=1", "ok=1",
                            "spaced=1;\tPath=/"},
        at(u"http://site.test/"_s));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://site.test/"_s)), QByteArray("ok=1; spaced=1"));
}

TEST(VisitCookieJar, LoopbackAddressAndPortDoNotMatter)
{
    VisitCookieJar jar;
    jar.storeFromAnswer({"k=v; Path=/"}, at(u"http://127.0.0.1:8081/a"_s));
    EXPECT_EQ(jar.cookieHeaderFor(at(u"http://127.0.0.1:8082/b"_s)), QByteArray("k=v"));
}

} // namespace

namespace {

TEST(VisitCookieJar, SecureCookiesGoOnlyOverHttps)
{
    const auto atHttps = [](const QString &address) { return HttpAddress::parse(address, true); };
    VisitCookieJar jar;
    jar.storeFromAnswer({"safe=1; Secure", "open=1"}, atHttps(u"https://www.example.test/"_s));
    EXPECT_EQ(jar.cookieHeaderFor(atHttps(u"https://www.example.test/"_s)), QByteArray("safe=1; open=1"));
    EXPECT_EQ(jar.cookieHeaderFor(atHttps(u"http://www.example.test/"_s)), QByteArray("open=1"));
}

} // namespace
