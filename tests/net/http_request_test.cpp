#include "net/http_address.h"
#include "net/http_request.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kFixedLines = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                               "Accept-Encoding: identity\r\n"
                               "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 5.1; SV1; Maxthon; .NET CLR "
                               "1.1.4322)\r\n";

QByteArray requestFor(const QString &address, QByteArrayView cookie = {})
{
    return buildGetRequest(HttpAddress::parse(address), cookie);
}

TEST(GetRequest, ExactHead)
{
    EXPECT_EQ(requestFor(u"http://example.com/run.php?a=1#top"_s),
        "GET /run.php?a=1 HTTP/1.1\r\nHost: example.com\r\n" + kFixedLines + "\r\n");
    EXPECT_EQ(requestFor(u"http://user:pw@example.com:8080"_s),
        "GET / HTTP/1.1\r\nHost: example.com:8080\r\n" + kFixedLines + "\r\n");
}

TEST(GetRequest, CookieLineAfterUserAgent)
{
    EXPECT_EQ(requestFor(u"http://example.com/next"_s, "a=1; b=2"),
        "GET /next HTTP/1.1\r\nHost: example.com\r\n" + kFixedLines + "Cookie: a=1; b=2\r\n\r\n");
}

TEST(GetRequest, SevenBitText)
{
    // One "?" per character of the Basic Multilingual Plane, two beyond it; host alike.
    const auto marks = [](int count) { return QByteArray(count, '?'); };
    EXPECT_EQ(requestFor(u"http://例子.cn:8080/路径/😀?名=值"_s),
        "GET /" + marks(2) + '/' + marks(4) + '=' + marks(1) + " HTTP/1.1\r\nHost: " + marks(2) + ".cn:8080\r\n"
            + kFixedLines + "\r\n");
    EXPECT_EQ(toSevenBitText(u"a\u007fb\u0080c"_s),
        QByteArray("a\x7f"
                   "b?c"));
}

TEST(GetRequest, LineBreaksInTheAddressCannotAddHeaderLines)
{
    EXPECT_EQ(requestFor(u"http://example.com/a\r\nX-Injected: 1"_s),
        "GET /a??X-Injected: 1 HTTP/1.1\r\nHost: example.com\r\n" + kFixedLines + "\r\n");
    EXPECT_EQ(toSevenBitText(QStringView(u"a\0b\tc", 5)), QByteArray("a?b\tc"));
}

// Whatever the cookie jar hands over, the Cookie line stays one 7-bit line.
TEST(GetRequest, CookieValueCannotAddHeaderLines)
{
    const QByteArray cookie = QByteArray("a=1\r\nX-Injected: 1\rb=") + '\0' + "\xe4\tc";
    EXPECT_EQ(requestFor(u"http://example.com/next"_s, cookie),
        "GET /next HTTP/1.1\r\nHost: example.com\r\n" + kFixedLines + "Cookie: a=1??X-Injected: 1?b=??\tc\r\n\r\n");
}

TEST(PostRequest, ExactHeadThenBody)
{
    const PostRequest post {"text/plain; charset=utf-8", {{"Title", u"=?UTF-8?B?5rWL?="_s}, {"Priority", u"high"_s}},
        QByteArray("\xe4\xbb\xbb\xe5\x8a\xa1 a\r\nb")};
    EXPECT_EQ(buildPostRequest(HttpAddress::parse(u"http://ntfy.example:8080/alerts?x=1"_s), post),
        QByteArray("POST /alerts?x=1 HTTP/1.1\r\n"
                   "Host: ntfy.example:8080\r\n"
                   "User-Agent: chengyu-tasks\r\n"
                   "Accept: */*\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n"
                   "Content-Length: 11\r\n"
                   "Title: =?UTF-8?B?5rWL?=\r\n"
                   "Priority: high\r\n"
                   "Connection: close\r\n"
                   "\r\n"
                   "\xe4\xbb\xbb\xe5\x8a\xa1 a\r\nb"));
}

// A header value cannot add lines of its own, nor can the content type.
TEST(PostRequest, HeaderValuesCannotAddHeaderLines)
{
    const PostRequest post {"a/b\r\nX-Injected: 1", {{"Tags", u"x\r\nX-Injected: 2\u4efb"_s}}, {}};
    const QByteArray request = buildPostRequest(HttpAddress::parse(u"http://example.com/"_s), post);
    EXPECT_TRUE(request.contains("Content-Type: a/b??X-Injected: 1\r\n"));
    EXPECT_TRUE(request.contains("Tags: x??X-Injected: 2?\r\n"));
    EXPECT_FALSE(request.contains("\nX-Injected"));
}

} // namespace
