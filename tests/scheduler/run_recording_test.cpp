#include "core/app_error.h"
#include "core/time_text.h"
#include "core/ui_handover.h"
#include "log/run_log.h"
#include "scheduler/missed_run_watch.h"
#include "scheduler/scheduler.h"
#include "scheduler/visit_page.h"
#include "support/collecting_recorder.h"
#include "support/event_pump.h"
#include "support/fake_clock.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/temp_work_dir.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Outcome = RunRecord::Outcome;

const QByteArray kOk = httpAnswer("HTTP/1.1 200 OK", {}, "done");
const QByteArray kNotFound = httpAnswer("HTTP/1.1 404 Not Found", {}, "missing");

QString dueLine(const QString &name, const QString &address)
{
    return name + u"||||||是|"_s + address;
}

QString runLine(const QString &name, const QDateTime &when)
{
    return u"执行任务:"_s + name + u",最后执行时间"_s + displayTime(LocalTime::fromDateTime(when));
}

// Fixed readings for the record's start; each steady reading is 5 ms after the one before.
class SteppingRunTimes final : public RunTimes {
public:
    static constexpr qint64 kUtc = 1'797'000'000'000;
    qint64 utcMs() const override { return kUtc; }
    qint64 steadyMs() const override { return m_steady += 5; }
    qint64 bootMs() const override { return m_steady; }

private:
    mutable std::atomic<qint64> m_steady {0};
};

// The real visit, except that an address of host "raise" raises from it.
VisitResult visitOrRaise(const QString &address, const CancelSignal *cancel)
{
    if (address.startsWith(u"http://raise/"_s))
        throw AppError(u"boom"_s);
    return VisitPage(address, {.cancel = cancel});
}

quint16 closedPort()
{
    ScriptedHttpServer closedSoon(ScriptedHttpServer::answerInTurn({}));
    return closedSoon.port();
}

class RunRecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("LC_ALL", "C.UTF-8", 1); }

    RunRecordingTest()
    {
        reopenUiHandover();
        setLogView([this](const QString &line) { view.append(line); });
    }

    ~RunRecordingTest() override
    {
        closeUiHandover();
        setLogView({});
        setTraceEnabled(false);
        reopenUiHandover();
    }

    // One cycle on this (the UI) thread, where the hand-over runs its steps at once.
    void runCycle(const QStringList &lines, RunRecorder *to, MissedRunWatch *watch = nullptr)
    {
        std::atomic<bool> runFlag {true};
        WorkerControl control(runFlag);
        const WorkerSetup setup {stamps, clock, visitOrRaise, 20s, 1, to, &times};
        EXPECT_TRUE(RunPollingCycle(setup, control, lines, watch));
    }

    // The trace records without their time and thread.
    QStringList traceMessages() const
    {
        QStringList messages;
        if (!dir.exists(u"log.txt"_s))
            return messages;
        static const QRegularExpression head(uR"(^\d{4} \d\d.\d\d.\d\d,\d+, )"_s);
        for (QString record : QString::fromUtf8(dir.readFile(u"log.txt"_s)).split(u"\r\n"_s))
            messages.append(record.remove(head));
        return messages;
    }

    TempWorkDir dir;
    FakeClock clock {at(2026, 12, 16, 12, 0, 30)};
    SteppingRunTimes times;
    LastRunRegister stamps;
    CollectingRecorder recorder;
    QStringList view;
};

// --- Scheduled runs ----------------------------------------------------------------------

struct RecordCase {
    const char *label;
    QList<QByteArray> answers; // in turn; none: nothing listens
    QString path; // with %1 for the server's port in front of it
    Outcome outcome;
    int statusCode;
    QString statusLine;
    int redirects;
    QString finalAddress; // %1: the port
    bool failureLine; // the record's message is the log view's failure line
};

class ScheduledRunRecord : public RunRecordingTest, public ::testing::WithParamInterface<RecordCase> { };

TEST_P(ScheduledRunRecord, KeepsWhatTheVisitDid)
{
    const RecordCase &c = GetParam();
    const bool listening = !c.answers.isEmpty();
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn(c.answers));
    const quint16 port = listening ? server.port() : closedPort();
    const QString address = c.path.arg(port);

    runCycle({dueLine(u"Job"_s, address)}, &recorder);

    const QList<RunRecord> runs = recorder.runs();
    ASSERT_EQ(runs.size(), 1);
    const RunRecord &run = runs.front();
    EXPECT_EQ(run.taskName, u"Job"_s);
    EXPECT_EQ(run.trigger, RunRecord::Trigger::Schedule);
    EXPECT_EQ(run.plannedMinute, stamps.lookup(u"Job"_s));
    EXPECT_EQ(run.plannedMinute, u"2026-12-16-12-00"_s);
    EXPECT_EQ(run.startedUtcMs, SteppingRunTimes::kUtc);
    EXPECT_EQ(run.durationMs, 5);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.statusCode, c.statusCode);
    EXPECT_EQ(run.statusLine, c.statusLine);
    EXPECT_EQ(run.redirects, c.redirects);
    EXPECT_EQ(run.finalAddress, c.finalAddress.arg(port));
    EXPECT_FALSE(run.finalAddress.contains(u"secret"_s));
    qint64 sent = 0; // every answer the server gave, in full
    for (qsizetype i = 0; i < server.requests().size(); ++i)
        sent += c.answers.at(i).size();
    EXPECT_EQ(run.bytesReceived, sent);
    ASSERT_EQ(view.size(), c.failureLine ? 2 : 1);
    EXPECT_EQ(run.message, c.failureLine ? view.last() : QString());
}

const QByteArray kRedirect = httpAnswer("HTTP/1.1 302 Found", {"Location: /next"});

INSTANTIATE_TEST_SUITE_P(Outcomes, ScheduledRunRecord,
    ::testing::Values(RecordCase {"Ok", {kOk}, u"http://127.0.0.1:%1/ok"_s, Outcome::Success, 200, u"HTTP/1.1 200 OK"_s,
                          0, u"http://127.0.0.1:%1/ok"_s, false},
        RecordCase {"NotFound", {kNotFound}, u"http://127.0.0.1:%1/nf"_s, Outcome::HttpFailure, 404,
            u"HTTP/1.1 404 Not Found"_s, 0, u"http://127.0.0.1:%1/nf"_s, true},
        RecordCase {"Refused", {}, u"http://127.0.0.1:%1/r"_s, Outcome::NetworkFailure, 0, QString(), 0,
            u"http://127.0.0.1:%1/r"_s, true},
        RecordCase {"RedirectsCounted", {kRedirect, kRedirect, kOk}, u"http://127.0.0.1:%1/first"_s, Outcome::Success,
            200, u"HTTP/1.1 200 OK"_s, 2, u"http://127.0.0.1:%1/next"_s, false},
        RecordCase {"PasswordMasked", {kNotFound}, u"http://user:secret@127.0.0.1:%1/p"_s, Outcome::HttpFailure, 404,
            u"HTTP/1.1 404 Not Found"_s, 0, u"http://user:***@127.0.0.1:%1/p"_s, true}),
    [](const ::testing::TestParamInfo<RecordCase> &row) { return std::string(row.param.label); });

TEST_F(RunRecordingTest, ARecorderChangesNoLogLineAndNoTraceRecord)
{
    ScriptedHttpServer server(
        ScriptedHttpServer::answerByTarget([](const QByteArray &target) { return target == "/nf" ? kNotFound : kOk; }));
    const quint16 refused = closedPort();
    const QStringList lines {dueLine(u"Ok"_s, server.url(u"/ok")), dueLine(u"Nf"_s, server.url(u"/nf")),
        dueLine(u"Refused"_s, u"http://127.0.0.1:%1/"_s.arg(refused)), dueLine(u"Raise"_s, u"http://raise/"_s),
        u"Off||||||否|http://raise/"_s};
    setTraceEnabled(true);

    runCycle(lines, nullptr);
    const QStringList viewWithout = view;
    const QStringList traceWithout = traceMessages();
    EXPECT_TRUE(recorder.runs().isEmpty());
    ASSERT_TRUE(traceWithout.contains(u"当前循环st.count,i:3开始执行任务"_s));

    view.clear();
    dir.writeFile(u"log.txt"_s, {});
    stamps.clear();
    runCycle(lines, &recorder);
    EXPECT_EQ(view, viewWithout);
    EXPECT_EQ(traceMessages(), traceWithout);
    ASSERT_EQ(viewWithout.size(), 7); // four run lines, three failure lines

    const QList<RunRecord> runs = recorder.runs();
    ASSERT_EQ(runs.size(), 4);
    EXPECT_EQ(runs[0].outcome, Outcome::Success);
    EXPECT_EQ(runs[1].outcome, Outcome::HttpFailure);
    EXPECT_EQ(runs[2].outcome, Outcome::NetworkFailure);
    EXPECT_EQ(runs[3].outcome, Outcome::NetworkFailure);
    // A record's message is its failure line, byte for byte.
    EXPECT_EQ(runs[1].message, view[2]);
    EXPECT_EQ(runs[2].message, view[4]);
    EXPECT_EQ(runs[3].message, u"产生错误2boom"_s);
    EXPECT_EQ(runs[3].message, view[6]);
}

TEST_F(RunRecordingTest, AVisitCancelledAtExitIsRecordedAsCancelled)
{
    std::atomic<bool> requested {false};
    ScriptedHttpServer silent([&requested](ScriptedConnection &connection) {
        connection.readRequest();
        requested = true;
        connection.waitForPeerClose();
    });
    dir.writeFile(u"task.txt"_s, (dueLine(u"Hang"_s, silent.url(u"/hang")) + u"\r\n"_s).toUtf8());
    std::atomic<bool> runFlag {false};
    Scheduler scheduler(runFlag, WorkerSetup {stamps, clock, visitOrRaise, 20s, 10, &recorder, &times});
    scheduler.start();
    ASSERT_TRUE(pumpUntil([&] { return requested.load(); }));
    const auto start = std::chrono::steady_clock::now();
    scheduler.abort();
    closeUiHandover();
    scheduler.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s); // the read time-out is 30 s

    const QList<RunRecord> runs = recorder.runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].outcome, Outcome::Cancelled);
    EXPECT_TRUE(runs[0].message.isEmpty());
    EXPECT_EQ(view, QStringList {runLine(u"Hang"_s, at(2026, 12, 16, 12, 0, 30))});
}

} // namespace
