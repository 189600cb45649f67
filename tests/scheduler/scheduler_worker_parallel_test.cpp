#include "core/time_text.h"
#include "core/ui_handover.h"
#include "log/run_log.h"
#include "net/cancel_signal.h"
#include "records/run_record.h"
#include "records/run_texts.h"
#include "scheduler/manual_run.h"
#include "scheduler/missed_run_watch.h"
#include "scheduler/scheduler.h"
#include "scheduler/visit_limits.h"
#include "scheduler/visit_page.h"
#include "support/collecting_recorder.h"
#include "support/event_pump.h"
#include "support/fake_clock.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Outcome = RunRecord::Outcome;

QString dueLine(const QString &name, const QString &address)
{
    return name + u"||||||是|"_s + address;
}

QString runLine(const QString &name, const QDateTime &when)
{
    return u"执行任务:"_s + name + u",最后执行时间"_s + displayTime(LocalTime::fromDateTime(when));
}

// Visits that count how many are in flight, in all and per server, and can be held at a gate.
class GatedVisits {
public:
    VisitFunction function()
    {
        return [this](const QString &address, const CancelSignal *cancel) { visit(address, cancel); };
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_wake.notify_all();
    }
    void setLength(std::chrono::milliseconds length)
    {
        std::lock_guard lock(m_mutex);
        m_length = length;
    }
    int inFlight() const
    {
        std::lock_guard lock(m_mutex);
        return m_total;
    }
    int maxInFlight() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxTotal;
    }
    int maxPerHost() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxPerHost;
    }
    QStringList addresses() const
    {
        std::lock_guard lock(m_mutex);
        return m_addresses;
    }

private:
    void visit(const QString &address, const CancelSignal *cancel)
    {
        const QString host = hostKeyOf(address);
        std::unique_lock lock(m_mutex);
        m_addresses.append(address);
        m_maxTotal = std::max(m_maxTotal, ++m_total);
        m_maxPerHost = std::max(m_maxPerHost, ++m_perHost[host]);
        const auto until = std::chrono::steady_clock::now() + m_length;
        while ((!m_open || std::chrono::steady_clock::now() < until) && !(cancel != nullptr && cancel->isCancelled()))
            m_wake.wait_for(lock, 2ms);
        --m_total;
        --m_perHost[host];
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_open = true;
    std::chrono::milliseconds m_length {0};
    int m_total = 0;
    int m_maxTotal = 0;
    int m_maxPerHost = 0;
    QHash<QString, int> m_perHost;
    QStringList m_addresses;
};

class ParallelWorkerTest : public ::testing::Test {
protected:
    ParallelWorkerTest()
    {
        reopenUiHandover();
        setLogView([this](const QString &line) { view.append(line); });
    }

    ~ParallelWorkerTest() override
    {
        closeUiHandover();
        if (scheduler)
            scheduler->shutdown();
        scheduler.reset();
        setLogView({});
        setTraceEnabled(false);
        reopenUiHandover();
    }

    void makeScheduler(VisitFunction visit, std::optional<VisitLimits> limits, std::chrono::milliseconds wait = 5ms,
        RunRecorder *recorder = nullptr)
    {
        WorkerSetup setup {stamps, clock, std::move(visit), wait};
        setup.recorder = recorder;
        setup.visitsInFlight = visitsInFlight;
        if (limits)
            setup.visitLimits = [limits] { return *limits; };
        scheduler = std::make_unique<Scheduler>(runFlag, setup);
    }

    void writeTasks(const QStringList &lines) const { dir.writeFile(u"task.txt"_s, taskFileBytes(lines)); }

    bool stopAndWait(std::chrono::milliseconds within = 20s)
    {
        scheduler->stop();
        return pumpUntil([this] { return scheduler->liveWorkers() == 0; }, within.count());
    }

    // The trace records' messages without their time and thread.
    QStringList traceMessages() const
    {
        QStringList messages;
        if (!dir.exists(u"log.txt"_s))
            return messages;
        static const QRegularExpression head(uR"(^\d{4} \d\d.\d\d.\d\d,\d+, )"_s);
        QStringList records = QString::fromUtf8(dir.readFile(u"log.txt"_s)).split(u"\r\n"_s);
        records.removeLast();
        for (QString record : records)
            messages.append(record.remove(head));
        return messages;
    }

    qsizetype countTrace(const QString &prefix) const
    {
        const QStringList messages = traceMessages();
        return std::count_if(
            messages.cbegin(), messages.cend(), [&](const QString &m) { return m.startsWith(prefix); });
    }

    TempWorkDir dir;
    FakeClock clock {at(2026, 12, 16, 12, 0, 10)};
    LastRunRegister stamps;
    std::atomic<bool> runFlag {false};
    std::shared_ptr<VisitsInFlight> visitsInFlight = std::make_shared<VisitsInFlight>();
    QStringList view;
    std::unique_ptr<Scheduler> scheduler;
};

// At one visit at a time the worker is the one it always was: the same log lines and trace
// records in the same order, on the worker's own thread, whether the limits are set or not.
TEST_F(ParallelWorkerTest, OneVisitAtATimeKeepsEveryLineAndTraceRecordAsTheyWere)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget([](const QByteArray &target) {
        return target == "/missing" ? httpAnswer("HTTP/1.1 404 Not Found", {"Connection: close"}, "x")
                                    : httpAnswer("HTTP/1.1 200 OK", {"Connection: close"}, "ok");
    }));
    writeTasks({dueLine(u"Ok"_s, server.url(u"/ok")), u""_s, dueLine(u"Missing"_s, server.url(u"/missing")),
        u"Off||||||否|http://127.0.0.1:9/off"_s, dueLine(u"Ok"_s, server.url(u"/again"))});
    const VisitFunction visit
        = [](const QString &address, const CancelSignal *cancel) { return VisitPage(address, {.cancel = cancel}); };
    setTraceEnabled(true);

    struct Run {
        QStringList view;
        QStringList trace;
    };
    const auto runOnce = [&](std::optional<VisitLimits> limits) {
        QFile::remove(dir.filePath(u"log.txt"_s));
        view.clear();
        stamps.clear();
        makeScheduler(visit, limits, 60s);
        scheduler->start();
        EXPECT_TRUE(pumpUntil([&] { return countTrace(u"当前循环st.count,i:4"_s) >= 1; }));
        EXPECT_TRUE(stopAndWait());
        scheduler.reset();
        return Run {view, traceMessages()};
    };
    const Run specified = runOnce(std::nullopt);
    const Run atOne = runOnce(VisitLimits {.parallelVisits = 1, .visitsPerHost = 6, .visitTimeLimitSeconds = 0});

    EXPECT_EQ(specified.view,
        (QStringList {runLine(u"Ok"_s, at(2026, 12, 16, 12, 0, 10)), runLine(u"Missing"_s, at(2026, 12, 16, 12, 0, 10)),
            u"网页访问错误："_s + server.url(u"/missing") + u";HTTP/1.1 404 Not Found"_s}));
    EXPECT_TRUE(specified.trace.contains(u"访问网页结束2:"_s + server.url(u"/missing")));
    EXPECT_EQ(specified.trace.last(), u"当前循环st.count,i:4"_s);
    EXPECT_EQ(atOne.view, specified.view);
    EXPECT_EQ(atOne.trace, specified.trace);
}

// Above one, due tasks are visited side by side within both limits, each once in its minute
// however many cycles test it, each with its usual lines and trace records in their order.
TEST_F(ParallelWorkerTest, ParallelVisitsRunEachDueTaskOnceWithinTheLimits)
{
    QStringList lines;
    QStringList names;
    for (int i = 0; i < 24; ++i) {
        names.append(u"T%1"_s.arg(i));
        lines.append(dueLine(names.back(), u"http://127.0.0.%1:9/t%2"_s.arg(1 + i % 3).arg(i)));
    }
    writeTasks(lines);
    GatedVisits visits;
    visits.setLength(60ms);
    CollectingRecorder recorder;
    setTraceEnabled(true);
    makeScheduler(visits.function(), VisitLimits {.parallelVisits = 8, .visitsPerHost = 3, .visitTimeLimitSeconds = 0},
        5ms, &recorder);
    scheduler->start();
    ASSERT_TRUE(pumpUntil([&] { return countTrace(u"当前循环num:6"_s) >= 1 && visits.addresses().size() == 24; }));
    ASSERT_TRUE(pumpUntil([&] { return recorder.runs().size() == 24; }));
    ASSERT_TRUE(stopAndWait());

    EXPECT_EQ(visits.maxInFlight(), 8);
    EXPECT_EQ(visits.maxPerHost(), 3);
    QStringList sortedView = view;
    sortedView.sort();
    QStringList expectedView;
    for (const QString &name : names)
        expectedView.append(runLine(name, at(2026, 12, 16, 12, 0, 10)));
    expectedView.sort();
    EXPECT_EQ(sortedView, expectedView) << "each run line once and whole";

    const QStringList trace = traceMessages();
    for (int i = 0; i < 24; ++i) {
        const QString prefix = u"当前循环st.count,i:"_s + QString::number(i);
        const auto stampedAt = std::find_if(
            trace.cbegin(), trace.cend(), [&](const QString &m) { return m.startsWith(prefix + u"lasttimest:"_s); });
        const qsizetype stamped = stampedAt == trace.cend() ? -1 : stampedAt - trace.cbegin();
        const qsizetype begun = trace.indexOf(prefix + u"开始执行任务"_s);
        const qsizetype ended = trace.indexOf(prefix + u"任务结束"_s);
        EXPECT_TRUE(stamped >= 0 && stamped < begun && begun < ended)
            << i << ' ' << stamped << ' ' << begun << ' ' << ended << ' ' << trace.size();
        EXPECT_EQ(trace.count(prefix + u"开始执行任务"_s), 1) << i;
    }
    const QList<RunRecord> all = recorder.runs();
    for (const RunRecord &run : all) {
        EXPECT_EQ(run.outcome, Outcome::Success);
        EXPECT_EQ(run.plannedMinute, u"2026-12-16-12-00"_s);
    }
}

// Stop, like the exit, cancels every visit in flight at once, also visits waiting on a server
// that never answers; the runs that had not begun are recorded as cancelled, never lost.
TEST_F(ParallelWorkerTest, StopAndExitCancelEveryVisitInFlightWithinASecond)
{
    ScriptedHttpServer silent([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.pause(20'000);
    });
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines.append(dueLine(u"S%1"_s.arg(i), silent.url(u"/s%1"_s.arg(i))));
    writeTasks(lines);
    const VisitFunction visit
        = [](const QString &address, const CancelSignal *cancel) { return VisitPage(address, {.cancel = cancel}); };
    for (const bool atExit : {false, true}) {
        SCOPED_TRACE(atExit ? "exit" : "stop");
        CollectingRecorder recorder;
        stamps.clear();
        view.clear();
        makeScheduler(
            visit, VisitLimits {.parallelVisits = 8, .visitsPerHost = 8, .visitTimeLimitSeconds = 0}, 60s, &recorder);
        scheduler->start();
        ASSERT_TRUE(pumpUntil([&] { return view.size() == 8; }));
        pumpEventsFor(100);
        const auto begin = std::chrono::steady_clock::now();
        if (atExit) {
            scheduler->abort();
            closeUiHandover();
            scheduler->shutdown();
            reopenUiHandover();
        } else {
            ASSERT_TRUE(stopAndWait(5s));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
        const QList<RunRecord> runs = recorder.runs();
        EXPECT_EQ(runs.size(), 12);
        for (const RunRecord &run : runs)
            EXPECT_EQ(run.outcome, Outcome::Cancelled) << run.taskName.toStdString();
        scheduler.reset();
    }
}

int entriesIn(const char *folder)
{
    return int(
        QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

TEST_F(ParallelWorkerTest, StartStopStormsKeepThreadsAndDescriptorsBounded)
{
    QStringList lines;
    for (int i = 0; i < 16; ++i)
        lines.append(dueLine(u"S%1"_s.arg(i), u"http://127.0.0.1:9/s%1"_s.arg(i)));
    writeTasks(lines);
    GatedVisits visits;
    visits.close(); // every visit hangs until cancelled
    makeScheduler(visits.function(), VisitLimits {.parallelVisits = 8, .visitsPerHost = 8, .visitTimeLimitSeconds = 0});
    const int threadsBefore = entriesIn("/proc/self/task");
    const int descriptorsBefore = entriesIn("/proc/self/fd");
    for (int round = 0; round < 30; ++round) {
        scheduler->start();
        pumpEventsFor(5);
        scheduler->stop();
    }
    ASSERT_TRUE(pumpUntil([&] { return scheduler->liveWorkers() == 0; }));
    clock.set(at(2026, 12, 16, 12, 1, 10)); // the storm's workers ran some tasks in 12:00
    scheduler->start(); // joins the ended workers' threads
    ASSERT_TRUE(pumpUntil([&] { return visits.inFlight() == 8; }));
    // One worker and its pool of eight at most, and each visit's own descriptors.
    EXPECT_LE(entriesIn("/proc/self/task"), threadsBefore + 1 + 8 + 2);
    EXPECT_LE(entriesIn("/proc/self/fd"), descriptorsBefore + 8);
    ASSERT_TRUE(stopAndWait(5s));
    scheduler->start();
    ASSERT_TRUE(stopAndWait(5s));
    EXPECT_LE(entriesIn("/proc/self/task"), threadsBefore + 1);
    EXPECT_LE(entriesIn("/proc/self/fd"), descriptorsBefore + 1);
}

// A task whose earlier visit is still in flight when it is due again is not run beside it:
// that minute is recorded as missed behind the earlier visit, and the next one runs.
TEST_F(ParallelWorkerTest, AMinuteLostToTheTasksOwnVisitInFlightIsMissedAsLate)
{
    writeTasks({dueLine(u"Slow"_s, u"http://127.0.0.1:9/slow"_s), dueLine(u"Quick"_s, u"http://127.0.0.2:9/quick"_s)});
    std::mutex mutex;
    std::condition_variable released;
    bool hold = true;
    const VisitFunction visit = [&](const QString &address, const CancelSignal *cancel) {
        if (!address.endsWith(u"/slow"_s))
            return;
        std::unique_lock lock(mutex);
        while (hold && !cancel->isCancelled())
            released.wait_for(lock, 2ms);
    };
    CollectingRecorder recorder;
    makeScheduler(
        visit, VisitLimits {.parallelVisits = 4, .visitsPerHost = 4, .visitTimeLimitSeconds = 0}, 5ms, &recorder);
    scheduler->start();
    const auto runsOf = [&](const QString &name) {
        QStringList minutes;
        // A const copy: iterating the recorder's list while its writer appends must not detach it.
        const QList<RunRecord> runs = recorder.runs();
        for (const RunRecord &run : runs) {
            if (run.taskName == name)
                minutes.append(run.plannedMinute + u' ' + outcomeText(run.outcome));
        }
        return minutes;
    };
    ASSERT_TRUE(pumpUntil([&] { return runsOf(u"Quick"_s).size() == 1; }));
    clock.set(at(2026, 12, 16, 12, 1, 10));
    ASSERT_TRUE(pumpUntil([&] { return runsOf(u"Quick"_s).size() == 2; }));
    pumpEventsFor(50);
    clock.set(at(2026, 12, 16, 12, 2, 10));
    ASSERT_TRUE(pumpUntil([&] { return runsOf(u"Quick"_s).size() == 3; }));
    {
        std::lock_guard lock(mutex);
        hold = false;
    }
    released.notify_all();
    ASSERT_TRUE(pumpUntil([&] { return runsOf(u"Slow"_s).size() == 3; }));
    ASSERT_TRUE(stopAndWait());

    QStringList slow = runsOf(u"Slow"_s);
    slow.sort(); // the missed minute is recorded before the held visit ends
    EXPECT_EQ(slow, (QStringList {u"2026-12-16-12-00 成功"_s, u"2026-12-16-12-01 错过"_s, u"2026-12-16-12-02 成功"_s}));
    const QList<RunRecord> all = recorder.runs();
    for (const RunRecord &run : all) {
        if (run.outcome == Outcome::Missed) {
            EXPECT_EQ(run.message, MissedReason::kLate);
        }
    }
}

// Run now takes a slot like any visit: with the worker's visits holding every slot, its run
// line comes only once one is free.
TEST_F(ParallelWorkerTest, RunNowSharesTheLimit)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s), dueLine(u"B"_s, u"http://127.0.0.1:9/b"_s)});
    GatedVisits visits;
    visits.close();
    const VisitLimits limits {.parallelVisits = 2, .visitsPerHost = 2, .visitTimeLimitSeconds = 0};
    makeScheduler(visits.function(), limits);
    ManualRuns runs(ManualRuns::Setup {.clock = clock,
        .visit = visits.function(),
        .finished = {},
        .visitsInFlight = visitsInFlight,
        .visitLimits = [limits] { return limits; }});
    scheduler->start();
    ASSERT_TRUE(pumpUntil([&] { return visits.inFlight() == 2; }));
    ASSERT_EQ(runs.start(u"Now"_s, u"http://127.0.0.3:9/now"_s), ManualRuns::Start::Started);
    pumpEventsFor(100);
    EXPECT_EQ(view.size(), 2) << "the run now waits for a slot";
    EXPECT_EQ(visits.inFlight(), 2);
    visits.open();
    ASSERT_TRUE(pumpUntil([&] { return view.size() == 3; }));
    EXPECT_EQ(view.back(), runLine(u"Now"_s, at(2026, 12, 16, 12, 0, 10)));
    EXPECT_LE(visits.maxInFlight(), 2);
    ASSERT_TRUE(stopAndWait());
    closeUiHandover();
    runs.shutdown();
    reopenUiHandover();
}

// The whole-visit limit ends a visit to a server that trickles its answer: one failure line
// that says the limit was reached, recorded as a network failure.
TEST_F(ParallelWorkerTest, AWholeVisitLimitEndsATricklingVisitWithAFailureThatSaysSo)
{
    ScriptedHttpServer trickling([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        for (int i = 0; i < 100; ++i) {
            connection.send("x");
            connection.pause(100);
        }
    });
    writeTasks({dueLine(u"Trickle"_s, trickling.url(u"/slow"))});
    const VisitFunction visit
        = [](const QString &address, const CancelSignal *cancel) { return VisitPage(address, {.cancel = cancel}); };
    for (const int parallel : {1, 4}) {
        SCOPED_TRACE(parallel);
        CollectingRecorder recorder;
        stamps.clear();
        view.clear();
        makeScheduler(visit, VisitLimits {.parallelVisits = parallel, .visitsPerHost = 6, .visitTimeLimitSeconds = 1},
            60s, &recorder);
        const auto begin = std::chrono::steady_clock::now();
        scheduler->start();
        ASSERT_TRUE(pumpUntil([&] { return view.size() == 2; }));
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 5s);
        EXPECT_EQ(view.back(), u"网页访问错误："_s + trickling.url(u"/slow") + u";访问时长已达上限（1 秒）"_s);
        ASSERT_TRUE(stopAndWait());
        ASSERT_EQ(recorder.runs().size(), 1);
        EXPECT_EQ(recorder.runs().front().outcome, Outcome::NetworkFailure);
        scheduler.reset();
    }
}

} // namespace
