#include "core/locale_codec.h"
#include "log/run_log.h"
#include "net/cancel_signal.h"
#include "scheduler/visit_page.h"
#include "support/event_pump.h"
#include "support/scripted_http_server.h"
#include "support/temp_work_dir.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kOk = httpAnswer("HTTP/1.1 200 OK", {}, "done");
const QByteArray kNotFound = httpAnswer("HTTP/1.1 404 Not Found", {}, "missing");

class VisitPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The trace file is written in the locale's code page; Chinese must survive it here.
        setenv("LC_ALL", "C.UTF-8", 1);
    }

    void SetUp() override
    {
        setLogView([this](const QString &line) { m_lines.append(line); });
        setTraceEnabled(true);
    }

    void TearDown() override
    {
        setTraceEnabled(false);
        setLogView({});
    }

    // Runs the visit on a worker thread, as the scheduler does, while this (UI) thread takes
    // the log lines it hands over.
    void visitFromWorker(const QString &address, const HttpClientSettings &settings = {})
    {
        std::atomic<bool> done {false};
        std::thread worker([&] {
            VisitPage(address, settings);
            done = true;
        });
        pumpUntil([&] { return done.load(); }, 60000);
        worker.join();
    }

    // The messages of the trace records, in order.
    QStringList traces() const
    {
        if (!m_dir.exists(u"log.txt"_s))
            return {};
        QStringList messages;
        const QStringList records = decodeLocaleText(m_dir.readFile(u"log.txt"_s)).split(u"\r\n"_s);
        for (const QString &record : records) {
            if (!record.isEmpty())
                messages.append(record.sliced(record.indexOf(u", "_s) + 2));
        }
        return messages;
    }

    TempWorkDir m_dir;
    QStringList m_lines;
};

TEST_F(VisitPageTest, SuccessTracesThreeLinesAndLogsNothing)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kOk}));
    const QString address = server.url(u"/cron.php?job=1");
    visitFromWorker(address);
    EXPECT_TRUE(m_lines.isEmpty()) << m_lines.join(u'\n').toStdString();
    EXPECT_EQ(traces(),
        (QStringList {u"开始访问网页:"_s + address, u"访问网页结束:"_s + address, u"访问网页结束2:"_s + address}));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(VisitPageTest, FailedRequestIsOneLogLine)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kNotFound}));
    const QString address = server.url(u"/gone");
    visitFromWorker(address);
    EXPECT_EQ(m_lines, QStringList {u"网页访问错误："_s + address + u";HTTP/1.1 404 Not Found"_s});
    EXPECT_EQ(traces(), (QStringList {u"开始访问网页:"_s + address, u"访问网页结束2:"_s + address}));
}

TEST_F(VisitPageTest, FailureMessages)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({}));
    const struct {
        QString address;
        QString message;
    } cases[] = {
        {u"https://127.0.0.1:%1/"_s.arg(server.port()), u"IOHandler value is not valid"_s},
        {u"127.0.0.1/run"_s, u"Unknown Protocol"_s},
        {u"http:///run"_s, QString()},
        // A network error's message holds CR LF: two lines in the log view.
        {u"http://no..such.host/run"_s, u"Socket Error # 11001\r\nHost not found."_s},
    };
    for (const auto &c : cases) {
        m_lines.clear();
        visitFromWorker(c.address);
        EXPECT_EQ(m_lines, QStringList {u"网页访问错误："_s + c.address + u';' + c.message});
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(VisitPageTest, ShortenedReadTimeout)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.waitForPeerClose();
    });
    const QString address = server.url(u"/slow");
    visitFromWorker(address, {.connectTimeoutMs = 30000, .readTimeoutMs = 300});
    EXPECT_EQ(m_lines, QStringList {u"网页访问错误："_s + address + u";Read timed out."_s});
}

TEST_F(VisitPageTest, PasswordMaskedInLogAndTrace)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kNotFound}));
    const QString address = u"http://admin:s3cret@127.0.0.1:%1/job"_s.arg(server.port());
    const QString shown = u"http://admin:***@127.0.0.1:%1/job"_s.arg(server.port());
    visitFromWorker(address);
    EXPECT_EQ(m_lines, QStringList {u"网页访问错误："_s + shown + u";HTTP/1.1 404 Not Found"_s});
    EXPECT_EQ(traces(), (QStringList {u"开始访问网页:"_s + shown, u"访问网页结束2:"_s + shown}));
    EXPECT_FALSE(m_dir.readFile(u"log.txt"_s).contains("s3cret"));
    EXPECT_FALSE(server.receivedBytes().contains("s3cret"));
}

// A password holding "/" is masked too. The client reads such an address as RFC 3986 does:
// the authority ends at the first "/", so "pa" is taken for the port and nothing is sent.
TEST_F(VisitPageTest, PasswordWithSlashMaskedInLogAndTrace)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kNotFound}));
    const QString address = u"http://admin:pa/ss@127.0.0.1:%1/job"_s.arg(server.port());
    const QString shown = u"http://admin:***@127.0.0.1:%1/job"_s.arg(server.port());
    visitFromWorker(address);
    EXPECT_EQ(m_lines, QStringList {u"网页访问错误："_s + shown + u";Invalid Port"_s});
    EXPECT_EQ(traces(), (QStringList {u"开始访问网页:"_s + shown, u"访问网页结束2:"_s + shown}));
    EXPECT_FALSE(m_dir.readFile(u"log.txt"_s).contains("pa/ss"));
    EXPECT_EQ(server.connectionCount(), 0);
}

// A line break sent by the server shows as "?": the failure stays one line in the log view.
TEST_F(VisitPageTest, StatusLineCannotForgeALogLine)
{
    ScriptedHttpServer server(
        ScriptedHttpServer::answerInTurn({httpAnswer("HTTP/1.1 500 Oops\r2099-01-01 00:00:00 FORGED LINE\x1b[2J")}));
    const QString address = server.url(u"/job");
    visitFromWorker(address);
    EXPECT_EQ(m_lines,
        QStringList {u"网页访问错误："_s + address + u";HTTP/1.1 500 Oops?2099-01-01 00:00:00 FORGED LINE?[2J"_s});
}

TEST_F(VisitPageTest, TraceSwitchOffWritesNoFile)
{
    setTraceEnabled(false);
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kOk}));
    visitFromWorker(server.url());
    EXPECT_FALSE(m_dir.exists(u"log.txt"_s));
    EXPECT_TRUE(m_lines.isEmpty());
}

TEST_F(VisitPageTest, OnTheUiThreadToo)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kNotFound}));
    VisitPage(server.url(u"/x"));
    EXPECT_EQ(m_lines, QStringList {u"网页访问错误："_s + server.url(u"/x") + u";HTTP/1.1 404 Not Found"_s});
}

TEST_F(VisitPageTest, CancelledVisitReturnsPromptlyAndReportsNothing)
{
    std::atomic<bool> requested {false};
    ScriptedHttpServer server([&requested](ScriptedConnection &connection) {
        connection.readRequest();
        requested = true;
        connection.waitForPeerClose();
    });
    CancelSignal cancel;
    std::thread canceller([&] {
        while (!requested)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel.cancel();
    });
    const QString address = server.url(u"/hang");
    const auto start = std::chrono::steady_clock::now();
    visitFromWorker(address, {.cancel = &cancel});
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)); // the read time-out is 30 s
    EXPECT_TRUE(m_lines.isEmpty());
    EXPECT_EQ(traces(), QStringList {u"开始访问网页:"_s + address});

    // Once cancelled, a visit does not even start.
    visitFromWorker(address, {.cancel = &cancel});
    EXPECT_EQ(traces().size(), 1);
    EXPECT_EQ(server.connectionCount(), 1);
}

} // namespace
