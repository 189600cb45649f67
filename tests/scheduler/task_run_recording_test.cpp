#include "core/app_error.h"
#include "core/time_text.h"
#include "core/ui_handover.h"
#include "log/run_log.h"
#include "scheduler/manual_run.h"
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
        EXPECT_TRUE(runPollingCycle(setup, control, lines, watch));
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
    qint64 body = 0; // of the last answer the server gave
    if (const qsizetype answered = server.requests().size(); answered > 0) {
        const QByteArray &last = c.answers.at(answered - 1);
        body = last.size() - (last.indexOf("\r\n\r\n") + 4);
    }
    EXPECT_EQ(run.bytesReceived, body);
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

// --- Run now -----------------------------------------------------------------------------

class ManualRunTest : public RunRecordingTest {
protected:
    ManualRuns::Setup manualSetup()
    {
        return {clock, visitOrRaise, &recorder, [this](const RunRecord &run) { finished.append(run); }, &times};
    }

    QList<RunRecord> finished; // UI thread only
};

TEST_F(ManualRunTest, LogsLikeAScheduledRunAndRecordsOnceAsManual)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({kNotFound, kOk}));
    ManualRuns runs(manualSetup());
    ASSERT_EQ(runs.start(u"Job"_s, server.url(u"/nf")), ManualRuns::Start::Started);
    ASSERT_TRUE(pumpUntil([&] { return finished.size() == 1; }));

    EXPECT_EQ(view,
        (QStringList {runLine(u"Job"_s, at(2026, 12, 16, 12, 0, 30)),
            u"网页访问错误："_s + server.url(u"/nf") + u";HTTP/1.1 404 Not Found"_s}));
    const QList<RunRecord> recorded = recorder.runs();
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].trigger, RunRecord::Trigger::Manual);
    EXPECT_EQ(recorded[0].plannedMinute, u"2026-12-16-12-00"_s);
    EXPECT_EQ(recorded[0].outcome, Outcome::HttpFailure);
    EXPECT_EQ(recorded[0].statusCode, 404);
    EXPECT_EQ(recorded[0].message, view[1]);
    EXPECT_EQ(finished[0].message, recorded[0].message);
    EXPECT_EQ(stamps.size(), 0);

    // The name is free again once the notice came.
    EXPECT_FALSE(runs.isRunning(u"Job"_s));
    ASSERT_EQ(runs.start(u"Job"_s, server.url(u"/ok")), ManualRuns::Start::Started);
    ASSERT_TRUE(pumpUntil([&] { return finished.size() == 2; }));
    EXPECT_EQ(recorder.runs().size(), 2);
    EXPECT_EQ(finished[1].outcome, Outcome::Success);
    EXPECT_EQ(view.size(), 3);
}

TEST_F(ManualRunTest, ASecondStartOfARunningTaskIsRefusedAndExitCancelsEveryRun)
{
    std::atomic<int> requested {0};
    // Never answers; the second connection waits in the backlog until the first one ends.
    ScriptedHttpServer silent([&requested](ScriptedConnection &connection) {
        connection.readRequest();
        ++requested;
        connection.waitForPeerClose();
    });
    ManualRuns runs(manualSetup());
    ASSERT_EQ(runs.start(u"Job"_s, silent.url(u"/hang")), ManualRuns::Start::Started);
    ASSERT_TRUE(pumpUntil([&] { return requested.load() == 1 && view.size() == 1; }));
    EXPECT_EQ(runs.start(u"Job"_s, silent.url(u"/again")), ManualRuns::Start::AlreadyRunning);
    EXPECT_EQ(runs.start(u"JOB"_s, silent.url(u"/again")), ManualRuns::Start::AlreadyRunning);
    EXPECT_TRUE(runs.isRunning(u"job"_s));
    ASSERT_EQ(runs.start(u"Other"_s, silent.url(u"/other")), ManualRuns::Start::Started);
    ASSERT_TRUE(pumpUntil([&] { return view.size() == 2; }));

    const auto start = std::chrono::steady_clock::now();
    runs.abort();
    closeUiHandover();
    runs.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s); // the read time-out is 30 s

    EXPECT_EQ(runs.start(u"Job"_s, silent.url(u"/late")), ManualRuns::Start::Closed);
    const QList<RunRecord> recorded = recorder.runs();
    ASSERT_EQ(recorded.size(), 2);
    for (const RunRecord &run : recorded) {
        EXPECT_EQ(run.outcome, Outcome::Cancelled);
        EXPECT_EQ(run.trigger, RunRecord::Trigger::Manual);
    }
    EXPECT_EQ(view,
        (QStringList {
            runLine(u"Job"_s, at(2026, 12, 16, 12, 0, 30)), runLine(u"Other"_s, at(2026, 12, 16, 12, 0, 30))}));
    EXPECT_TRUE(finished.isEmpty());
    // The refused starts sent nothing.
    for (const QByteArray &request : silent.requests())
        EXPECT_FALSE(request.contains("/again"));
}

// --- Missed runs -------------------------------------------------------------------------

// One timeline for the local wall clock and the three clocks of the records: the test moves
// them together or apart as a sleep, a stall or a clock change would.
class Timeline final : public Clock, public RunTimes {
public:
    explicit Timeline(const QDateTime &local) : m_local(local) { }

    LocalTime now() const override { return LocalTime::fromDateTime(m_local); }
    qint64 utcMs() const override { return m_utc; }
    qint64 steadyMs() const override { return m_steady; }
    qint64 bootMs() const override { return m_boot; }

    // Time passing while the process runs.
    void pass(qint64 ms) { move(ms, ms, ms, ms); }
    void move(qint64 local, qint64 utc, qint64 boot, qint64 steady)
    {
        m_local = m_local.addMSecs(local);
        m_utc += utc;
        m_boot += boot;
        m_steady += steady;
    }

private:
    QDateTime m_local;
    qint64 m_utc = 1'797'000'000'000;
    qint64 m_boot = 1'000'000;
    qint64 m_steady = 1'000'000;
};

struct GapCase {
    const char *label;
    std::function<void(Timeline &)> between; // what happens between the two cycles
    QString reason; // empty: nothing is missed
};

class MissedRuns : public RunRecordingTest, public ::testing::WithParamInterface<GapCase> { };

constexpr qint64 kMinute = 60'000;

TEST_P(MissedRuns, RecordedWithTheirReasonAndNothingRunsInTheirPlace)
{
    Timeline timeline(at(2026, 12, 16, 12, 0, 10));
    QStringList visited;
    const VisitFunction visit = [&visited](const QString &address, const CancelSignal *) { visited.append(address); };
    const QStringList lines {dueLine(u"Every"_s, u"http://user:pw@127.0.0.1:9/e"_s),
        u"AtThree|3|||||是|http://127.0.0.1:9/three"_s, u"Off||||||否|http://127.0.0.1:9/off"_s,
        dueLine(u"EVERY"_s, u"http://127.0.0.1:9/same-name"_s), u""_s};
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, timeline, visit, 20s, 1, &recorder, &timeline};
    MissedRunWatch watch(timeline, timeline);

    ASSERT_TRUE(runPollingCycle(setup, control, lines, &watch));
    GetParam().between(timeline);
    ASSERT_TRUE(runPollingCycle(setup, control, lines, &watch));

    QStringList missed; // name and planned minute
    for (const RunRecord &run : recorder.runs()) {
        if (run.outcome != Outcome::Missed)
            continue;
        missed.append(run.taskName + u' ' + run.plannedMinute);
        EXPECT_EQ(run.message, GetParam().reason);
        EXPECT_EQ(run.trigger, RunRecord::Trigger::Schedule);
        EXPECT_FALSE(run.finalAddress.contains(u":pw@"_s));
    }
    const QString minuteOfSecond = minuteStamp(timeline.now());
    if (GetParam().reason.isEmpty()) {
        EXPECT_TRUE(missed.isEmpty()) << missed.join(u", "_s).toStdString();
    } else {
        EXPECT_EQ(missed,
            (QStringList {u"Every 2026-12-16-12-01"_s, u"Every 2026-12-16-12-02"_s, u"Every 2026-12-16-12-03"_s,
                u"Every 2026-12-16-12-04"_s, u"AtThree 2026-12-16-12-03"_s}));
    }
    // Each cycle ran the every-minute task once and nothing else: no run in a missed one's place.
    EXPECT_EQ(visited, (QStringList {u"http://user:pw@127.0.0.1:9/e"_s, u"http://user:pw@127.0.0.1:9/e"_s}));
    EXPECT_EQ(view.size(), 2);
    EXPECT_EQ(stamps.lookup(u"Every"_s), minuteOfSecond);
}

INSTANTIATE_TEST_SUITE_P(Gaps, MissedRuns,
    ::testing::Values(GapCase {"NextMinute", [](Timeline &line) { line.pass(kMinute); }, QString()},
        GapCase {"ClockSetForward", [](Timeline &line) { line.move(5 * kMinute, 5 * kMinute, 20'000, 20'000); },
            MissedReason::kClockChange},
        GapCase {"Asleep", [](Timeline &line) { line.move(5 * kMinute, 5 * kMinute, 5 * kMinute, 20'000); },
            MissedReason::kAsleep},
        GapCase {"Stalled", [](Timeline &line) { line.pass(5 * kMinute); }, MissedReason::kAsleep},
        GapCase {"ZoneChanged", [](Timeline &line) { line.move(5 * kMinute, 20'000, 20'000, 20'000); },
            MissedReason::kClockChange},
        GapCase {
            "ClockSetBack", [](Timeline &line) { line.move(-5 * kMinute, -5 * kMinute, 20'000, 20'000); }, QString()}),
    [](const ::testing::TestParamInfo<GapCase> &row) { return std::string(row.param.label); });

TEST_F(RunRecordingTest, SlowVisitsMakeTheLinesBehindThemLate)
{
    // Every visit takes 50 s, so a cycle over three due lines lasts 2.5 minutes.
    Timeline timeline(at(2026, 12, 16, 12, 0, 0));
    const VisitFunction visit = [&timeline](const QString &, const CancelSignal *) { timeline.pass(50'000); };
    const QStringList lines {dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s), dueLine(u"B"_s, u"http://127.0.0.1:9/b"_s),
        dueLine(u"C"_s, u"http://127.0.0.1:9/c"_s)};
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, timeline, visit, 20s, 1, &recorder, &timeline};
    MissedRunWatch watch(timeline, timeline);

    ASSERT_TRUE(runPollingCycle(setup, control, lines, &watch)); // A 12:00:00, B 12:00:50, C 12:01:40
    timeline.pass(20'000);
    ASSERT_TRUE(runPollingCycle(setup, control, lines, &watch)); // A 12:02:50, B 12:03:40, C 12:04:30

    QStringList missed;
    for (const RunRecord &run : recorder.runs()) {
        if (run.outcome == Outcome::Missed) {
            missed.append(run.taskName + u' ' + run.plannedMinute);
            EXPECT_EQ(run.message, MissedReason::kLate);
        }
    }
    // C missed the minute the worker began in, before its first test; each gap is recorded as
    // soon as the line's next test shows it.
    EXPECT_EQ(missed,
        (QStringList {u"C 2026-12-16-12-00"_s, u"A 2026-12-16-12-01"_s, u"B 2026-12-16-12-01"_s,
            u"B 2026-12-16-12-02"_s, u"C 2026-12-16-12-02"_s, u"C 2026-12-16-12-03"_s}));
}

// --- Every due minute accounted for -------------------------------------------------------

struct AccountingCase {
    const char *label;
    int everyMinuteTasks; // plus one task due in even minutes only
    qint64 visitMs;
    int startSecond;
    int cycles;
};

class EveryDueMinute : public RunRecordingTest, public ::testing::WithParamInterface<AccountingCase> { };

// While the worker runs, every (task, minute) in which the task was due is exactly one row: its
// run, or a missed row. Visits are slow enough that cycles run long and minutes fall between the
// tests of a line; the worker's own loop (the 20 s wait, the Stop) is played on the timeline.
TEST_P(EveryDueMinute, HasExactlyOneRow)
{
    const AccountingCase &c = GetParam();
    Timeline timeline(at(2026, 12, 16, 12, 0, c.startSecond));
    const VisitFunction visit = [&](const QString &, const CancelSignal *) { timeline.pass(c.visitMs); };
    QStringList lines;
    for (int t = 0; t < c.everyMinuteTasks; ++t)
        lines.append(dueLine(u"T%1"_s.arg(t), u"http://127.0.0.1:9/%1"_s.arg(t)));
    QStringList evenMinutes;
    for (int m = 0; m < 60; m += 2)
        evenMinutes.append(QString::number(m));
    lines.append(u"Even|"_s + evenMinutes.join(u',') + u"|||||是|http://127.0.0.1:9/even"_s);
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, timeline, visit, 20s, 1, &recorder, &timeline};
    MissedRunWatch watch(timeline, timeline);

    const QDateTime begin = timeline.now().toDateTime();
    for (int cycle = 0; cycle < c.cycles; ++cycle) {
        if (cycle > 0)
            timeline.pass(20'000);
        ASSERT_TRUE(runPollingCycle(setup, control, lines, &watch));
    }
    const QDateTime end = timeline.now().toDateTime();
    // The Stop comes in the wait after the last cycle.
    timeline.pass(5'000);
    watch.finish();

    QHash<QString, int> rows; // "name stamp" -> rows
    for (const RunRecord &run : recorder.runs()) {
        ++rows[run.taskName + u' ' + run.plannedMinute];
        if (run.outcome == Outcome::Missed) {
            EXPECT_EQ(run.message, MissedReason::kLate) << run.taskName.toStdString();
        }
    }
    // From the minute the worker began in to the last whole minute before the last cycle ended.
    int expected = 0;
    for (QDateTime minute = begin.addSecs(-begin.time().second()); minute.addSecs(60) <= end;
         minute = minute.addSecs(60)) {
        const QString stamp = minuteStamp(LocalTime::fromDateTime(minute));
        for (int t = 0; t < c.everyMinuteTasks; ++t) {
            const QString key = u"T%1 "_s.arg(t) + stamp;
            EXPECT_EQ(rows.value(key), 1) << key.toStdString();
            ++expected;
        }
        const QString even = u"Even "_s + stamp;
        EXPECT_EQ(rows.value(even), minute.time().minute() % 2 == 0 ? 1 : 0) << even.toStdString();
    }
    EXPECT_GT(expected, c.everyMinuteTasks * 2);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

INSTANTIATE_TEST_SUITE_P(SlowVisits, EveryDueMinute,
    ::testing::Values(AccountingCase {"FortyTasksTwoSecondsEach", 40, 2000, 0, 4},
        AccountingCase {"FortyTasksStartLateInTheMinute", 40, 2000, 45, 4},
        AccountingCase {"ThreeTasksFiftySecondsEach", 3, 50'000, 10, 5},
        AccountingCase {"ShortCyclesMissNothing", 5, 100, 30, 12}),
    [](const ::testing::TestParamInfo<AccountingCase> &row) { return std::string(row.param.label); });

TEST_F(RunRecordingTest, AStartMinuteTheTaskRanInBeforeThisWorkerIsNotMissed)
{
    // The task ran at 12:00:05 under an earlier worker; this one begins at 12:00:40 and reaches
    // it only at 12:01:30, behind a slow visit.
    Timeline timeline(at(2026, 12, 16, 12, 0, 40));
    stamps.store(u"Late"_s, u"2026-12-16-12-00"_s);
    const VisitFunction visit = [&](const QString &, const CancelSignal *) { timeline.pass(50'000); };
    const QStringList lines {
        dueLine(u"Slow"_s, u"http://127.0.0.1:9/slow"_s), dueLine(u"Late"_s, u"http://127.0.0.1:9/late"_s)};
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, timeline, visit, 20s, 1, &recorder, &timeline};
    MissedRunWatch watch(timeline, timeline);
    ASSERT_TRUE(runPollingCycle(setup, control, lines, &watch));
    for (const RunRecord &run : recorder.runs())
        EXPECT_NE(run.outcome, Outcome::Missed) << run.taskName.toStdString() << ' ' << run.plannedMinute.toStdString();
}

TEST_F(RunRecordingTest, AGapPastTheRowCapSaysHowManyMoreAndTheLast)
{
    Timeline timeline(at(2026, 12, 16, 12, 0, 10));
    const VisitFunction visit = [](const QString &, const CancelSignal *) {};
    const QStringList lines {dueLine(u"Every"_s, u"http://127.0.0.1:9/e"_s)};
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, timeline, visit, 20s, 1, &recorder, &timeline};
    MissedRunWatch watch(timeline, timeline);
    ASSERT_TRUE(runPollingCycle(setup, control, lines, &watch));
    timeline.move(101 * kMinute, 101 * kMinute, 101 * kMinute, 20'000); // asleep until 13:41:10
    ASSERT_TRUE(runPollingCycle(setup, control, lines, &watch));

    QList<RunRecord> missed;
    for (const RunRecord &run : recorder.runs()) {
        if (run.outcome == Outcome::Missed)
            missed.append(run);
    }
    ASSERT_EQ(missed.size(), MissedRunWatch::kRowsPerLine);
    EXPECT_EQ(missed.front().plannedMinute, u"2026-12-16-12-01"_s);
    EXPECT_EQ(missed.front().missedInGap, 100);
    EXPECT_EQ(missed.front().lastMissedMinute, u"2026-12-16-13-40"_s);
    EXPECT_EQ(missed.front().message, MissedReason::kAsleep);
    EXPECT_EQ(missed.back().plannedMinute, u"2026-12-16-13-00"_s);
    EXPECT_EQ(missed.back().missedInGap, 0);
    EXPECT_EQ(missed.back().message,
        MissedReason::kAsleep + u"（此后另有 40 次错过未逐条记录，最后一次在 2026-12-16 13:40）"_s);
}

TEST_F(RunRecordingTest, TheWorkerWatchesForMissedMinutesWhenItRecords)
{
    dir.writeFile(u"task.txt"_s, (dueLine(u"Job"_s, u"http://127.0.0.1:9/j"_s) + u"\r\n"_s).toUtf8());
    std::atomic<bool> runFlag {false};
    // During the first visit the wall clock jumps three minutes ahead, while the real clocks of
    // the records do not.
    std::atomic<bool> jumped {false};
    const VisitFunction visit = [this, &jumped](const QString &, const CancelSignal *) {
        if (!jumped.exchange(true))
            clock.set(at(2026, 12, 16, 12, 3, 30));
    };
    Scheduler scheduler(runFlag, WorkerSetup {stamps, clock, visit, 5ms, 10'000'000, &recorder});
    scheduler.start();
    ASSERT_TRUE(pumpUntil([&] { return view.size() == 2; }));
    scheduler.stop();
    ASSERT_TRUE(pumpUntil([&] { return scheduler.liveWorkers() == 0; }));

    QStringList missed;
    for (const RunRecord &run : recorder.runs()) {
        if (run.outcome == Outcome::Missed) {
            missed.append(run.plannedMinute);
            EXPECT_EQ(run.message, MissedReason::kClockChange);
        }
    }
    EXPECT_EQ(missed, (QStringList {u"2026-12-16-12-01"_s, u"2026-12-16-12-02"_s}));
}

} // namespace
