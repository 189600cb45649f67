#include "net/http_client.h"
#include "support/nginx_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

using Outcome = FetchResult::Outcome;

// One nginx for the whole suite; it fails every test when nginx is missing or does not start.
class HttpClientAgainstNginx : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            s_nginx = std::make_unique<NginxServer>(uR"(
        location = /ok { return 200 "fine\n"; }
        location = /hop/1 { return 302 /hop/2; }
        location = /hop/2 { return 301 /hop/3; }
        location = /hop/3 { return 307 /static/page.html; }
        location = /login {
            add_header Set-Cookie "sid=nginx42; Path=/" always;
            return 302 /account;
        }
        location = /account {
            if ($cookie_sid = "nginx42") { return 200 "welcome\n"; }
            return 403;
        }
        location = /loop { return 302 /loop; }
)"_s,
                true);
            s_nginx->writeFile(u"static/page.html"_s, QByteArray(100000, 'p'));
        } catch (const std::exception &error) {
            s_startError = error.what();
        }
    }
    static void TearDownTestSuite() { s_nginx.reset(); }

    void SetUp() override { ASSERT_TRUE(s_nginx) << s_startError; }

    static FetchResult fetch(QStringView path)
    {
        HttpClient client;
        return client.get(s_nginx->url(path));
    }

    // The requests nginx logged whose request line starts with one of the prefixes. nginx logs
    // a request after its answer went out, so this waits (boundedly) for the expected count.
    static QList<QByteArray> logged(std::initializer_list<QByteArrayView> prefixes, qsizetype expected)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QList<QByteArray> lines;
        do {
            lines.clear();
            for (const QByteArray &line : s_nginx->loggedRequests()) {
                for (const QByteArrayView prefix : prefixes) {
                    if (line.startsWith(prefix))
                        lines.append(line);
                }
            }
            if (lines.size() < expected)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (lines.size() < expected && std::chrono::steady_clock::now() < limit);
        return lines;
    }

    static std::unique_ptr<NginxServer> s_nginx;
    static std::string s_startError;
};

std::unique_ptr<NginxServer> HttpClientAgainstNginx::s_nginx;
std::string HttpClientAgainstNginx::s_startError;

TEST_F(HttpClientAgainstNginx, Ok)
{
    const FetchResult result = fetch(u"/ok");
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
}

TEST_F(HttpClientAgainstNginx, NotFoundCarriesItsRealStatusLine)
{
    const FetchResult result = fetch(u"/missing");
    EXPECT_EQ(result.outcome, Outcome::Failure);
    EXPECT_EQ(result.message, u"HTTP/1.1 404 Not Found"_s);
}

TEST_F(HttpClientAgainstNginx, RedirectChainToAFile)
{
    const FetchResult result = fetch(u"/hop/1");
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    EXPECT_EQ(logged({"GET /hop/", "GET /static/"}, 4),
        (QList<QByteArray> {"GET /hop/1 HTTP/1.1 \"-\" 302", "GET /hop/2 HTTP/1.1 \"-\" 301",
            "GET /hop/3 HTTP/1.1 \"-\" 307", "GET /static/page.html HTTP/1.1 \"-\" 200"}));
}

TEST_F(HttpClientAgainstNginx, RedirectThatSetsACookie)
{
    // /account answers 403 unless the cookie set by the redirect comes back.
    const FetchResult result = fetch(u"/login");
    EXPECT_EQ(result.outcome, Outcome::Success) << result.message.toStdString();
    EXPECT_EQ(logged({"GET /login", "GET /account"}, 2),
        (QList<QByteArray> {"GET /login HTTP/1.1 \"-\" 302", "GET /account HTTP/1.1 \"sid=nginx42\" 200"}));
}

TEST_F(HttpClientAgainstNginx, FirstRequestCarriesNoCookie)
{
    const FetchResult result = fetch(u"/account");
    EXPECT_EQ(result.message, u"HTTP/1.1 403 Forbidden"_s);
}

TEST_F(HttpClientAgainstNginx, EndlessRedirectEndsAsSuccess)
{
    EXPECT_EQ(fetch(u"/loop").outcome, Outcome::Success);
    EXPECT_EQ(logged({"GET /loop"}, 15).size(), 15);
}

} // namespace
