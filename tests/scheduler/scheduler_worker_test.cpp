#include "core/app_error.h"
#include "core/time_text.h"
#include "core/ui_handover.h"
#include "log/run_log.h"
#include "log/trace_file.h"
#include "net/cancel_signal.h"
#include "scheduler/folder_lock.h"
#include "scheduler/manual_run.h"
#include "scheduler/scheduler.h"
#include "scheduler/visit_page.h"
#include "support/event_pump.h"
#include "support/fake_clock.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "support/unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A line due in every minute: all four lists empty, enabled.
QString dueLine(const QString &name, const QString &address)
{
    return name + u"||||||是|"_s + address;
}

QString runLine(const QString &name, const QDateTime &when)
{
    return u"执行任务:"_s + name + u",最后执行时间"_s + displayTime(LocalTime::fromDateTime(when));
}

struct TraceRecord {
    quint64 thread = 0;
    QString message;
};

// Stands in for the page visit: records each address, and can fail a visit or hold it
// until the test lets it go (or the visit is cancelled).
class FakeVisits {
public:
    VisitFunction function()
    {
        return [this](const QString &address, const CancelSignal *cancel) { visit(address, cancel); };
    }

    void holdAt(const QString &address)
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = address;
        m_holding = true;
    }
    void failAt(const QString &address, const QString &message)
    {
        std::lock_guard lock(m_mutex);
        m_failAt = address;
        m_failMessage = message;
        m_failing = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }
    bool isHeld() const
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    bool sawCancel() const
    {
        std::lock_guard lock(m_mutex);
        return m_sawCancel;
    }
    QStringList addresses() const
    {
        std::lock_guard lock(m_mutex);
        return m_addresses;
    }

private:
    void visit(const QString &address, const CancelSignal *cancel)
    {
        std::unique_lock lock(m_mutex);
        m_addresses.append(address);
        if (m_failing && address == m_failAt)
            throw AppError(m_failMessage);
        if (!m_holding || address != m_holdAt)
            return;
        m_held = true;
        // The cancel signal cannot wake a condition variable; look at it now and then.
        while (!m_released && !(cancel != nullptr && cancel->isCancelled()))
            m_wake.wait_for(lock, 5ms);
        m_sawCancel = cancel != nullptr && cancel->isCancelled();
        m_held = false;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QStringList m_addresses;
    QString m_holdAt;
    QString m_failAt;
    QString m_failMessage;
    bool m_failing = false;
    bool m_holding = false;
    bool m_released = false;
    bool m_held = false;
    bool m_sawCancel = false;
};

} // namespace

class SchedulerWorkerTest : public ::testing::Test {
protected:
    SchedulerWorkerTest()
    {
        reopenUiHandover();
        setTraceEnabled(true);
        setLogView([this](const QString &line) {
            if (failViewLine && failViewLine(line))
                throw AppError(u"view refused the line"_s);
            view.append(line);
        });
    }

    ~SchedulerWorkerTest() override
    {
        // As the window's close path does: a worker that a failed test left waiting in a
        // hand-over is freed before it is joined.
        closeUiHandover();
        scheduler.reset();
        setLogView({});
        setTraceEnabled(false);
        reopenUiHandover();
    }

    void makeScheduler(std::chrono::milliseconds wait, int cycleLimit = 10'000'000, VisitFunction visit = {},
        std::shared_ptr<VisitsInFlight> visitsInFlight = {})
    {
        if (!visit)
            visit = visits.function();
        WorkerSetup setup {stamps, clock, visit, wait, cycleLimit};
        setup.visitsInFlight = std::move(visitsInFlight);
        scheduler = std::make_unique<Scheduler>(runFlag, setup);
    }

    // The Start button; the scheduler sets the run flag.
    void start() { scheduler->start(); }

    void writeTasks(const QStringList &lines) const { dir.writeFile(u"task.txt"_s, taskFileBytes(lines)); }

    // Runs the UI thread's event loop, which the workers hand their log lines to, until the
    // condition holds; false after a generous limit.

    bool workersEnded()
    {
        return pumpUntil([this] { return scheduler->liveWorkers() == 0; });
    }

    // The complete records of log.txt; a record whose message holds CR LF spans lines.
    QList<TraceRecord> traces() const
    {
        QList<TraceRecord> records;
        if (!dir.exists(u"log.txt"_s))
            return records;
        static const QRegularExpression head(uR"(^\d{4} \d\d.\d\d.\d\d,(\d+), (.*)$)"_s);
        QStringList lines = QString::fromUtf8(dir.readFile(u"log.txt"_s)).split(u"\r\n"_s);
        lines.removeLast(); // the part after the last line end is not complete yet
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = head.match(line);
            if (match.hasMatch())
                records.append({match.captured(1).toULongLong(), match.captured(2)});
            else if (!records.isEmpty())
                records.last().message += u"\r\n"_s + line;
        }
        return records;
    }

    QStringList traceMessages() const
    {
        QStringList messages;
        for (const TraceRecord &record : traces())
            messages.append(record.message);
        return messages;
    }

    qsizetype countTrace(const QString &message) const { return traceMessages().count(message); }

    qsizetype cycles() const
    {
        const QList<TraceRecord> records = traces();
        return std::count_if(records.cbegin(), records.cend(),
            [](const TraceRecord &r) { return r.message.startsWith(u"当前循环num:"_s); });
    }

    bool waitForCycles(qsizetype count)
    {
        return pumpUntil([&] { return cycles() >= count; });
    }

    TempWorkDir dir;
    FakeClock clock {at(2026, 12, 16, 12, 0)};
    LastRunRegister stamps;
    std::atomic<bool> runFlag {false};
    FakeVisits visits;
    QStringList view; // UI thread only
    std::function<bool(const QString &)> failViewLine;
    std::unique_ptr<Scheduler> scheduler;
};

TEST_F(SchedulerWorkerTest, ADueTaskLeavesEveryTraceAndItsRunLineInOrder)
{
    writeTasks(
        {dueLine(u"Job"_s, u"http://127.0.0.1:9/run"_s), u""_s, u" \t"_s, u"Off||||||否|http://127.0.0.1:9/off"_s});
    makeScheduler(60s);
    start();
    ASSERT_TRUE(pumpUntil([&] { return countTrace(u"当前循环st.count,i:3"_s) == 1; }));
    // The worker now sleeps for a minute; Stop must wake it.
    scheduler->stop();
    ASSERT_TRUE(workersEnded());

    EXPECT_EQ(traceMessages(),
        (QStringList {
            u"当前循环num:1"_s,
            u"当前循环st.count,i:0"_s,
            u"当前循环st.count,i:0lasttimest:JobJob=2026-12-16-12-00\r\n"_s,
            u"当前循环st.count,i:0开始执行任务"_s,
            u"当前循环st.count,i:0任务结束"_s,
            u"当前循环st.count,i:1"_s,
            u"当前循环st.count,i:2"_s,
            u"当前循环st.count,i:3"_s,
        }));
    EXPECT_EQ(view, QStringList {runLine(u"Job"_s, at(2026, 12, 16, 12, 0))});
    EXPECT_EQ(visits.addresses(), QStringList {u"http://127.0.0.1:9/run"_s});
    std::set<quint64> threads;
    for (const TraceRecord &record : traces())
        threads.insert(record.thread);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), currentThreadId());
}

struct NameCase {
    const char *label;
    QStringList names;
    QStringList runsPerMinute; // addresses, in line order
};

class OncePerNameAndMinuteTest : public SchedulerWorkerTest, public ::testing::WithParamInterface<NameCase> { };

TEST_P(OncePerNameAndMinuteTest, EachNameRunsOnceInEveryMinute)
{
    QStringList lines;
    for (qsizetype i = 0; i < GetParam().names.size(); ++i)
        lines.append(dueLine(GetParam().names[i], u"http://127.0.0.1:9/"_s + QString::number(i)));
    writeTasks(lines);
    makeScheduler(5ms);
    // Several cycles in each of two minutes. The minute changes while no worker runs: a
    // change in the middle of a cycle would rightly let a later line of a shared name run.
    for (const QDateTime &minute : {at(2026, 12, 16, 12, 0), at(2026, 12, 16, 12, 1)}) {
        clock.set(minute);
        const qsizetype before = cycles();
        start();
        ASSERT_TRUE(waitForCycles(before + 4));
        scheduler->stop();
        ASSERT_TRUE(workersEnded());
    }

    EXPECT_EQ(visits.addresses(), GetParam().runsPerMinute + GetParam().runsPerMinute);
    // One register entry per name that ran, letter case ignored, however often it ran.
    EXPECT_EQ(stamps.size(), GetParam().runsPerMinute.size());
}

INSTANTIATE_TEST_SUITE_P(Names, OncePerNameAndMinuteTest,
    ::testing::Values(
        NameCase {"DistinctNames", {u"Job"_s, u"Other"_s}, {u"http://127.0.0.1:9/0"_s, u"http://127.0.0.1:9/1"_s}},
        NameCase {"SameNameTwice", {u"Job"_s, u"Job"_s}, {u"http://127.0.0.1:9/0"_s}},
        NameCase {"NamesDifferingInCase", {u"Job"_s, u"JOB"_s}, {u"http://127.0.0.1:9/0"_s}},
        NameCase {"NameWithEqualsSign", {u"a=b"_s}, {u"http://127.0.0.1:9/0"_s}},
        NameCase {"NamesEqualBeforeTheirEqualsSign", {u"a=b"_s, u"a=c"_s},
            {u"http://127.0.0.1:9/0"_s, u"http://127.0.0.1:9/1"_s}}),
    [](const ::testing::TestParamInfo<NameCase> &row) { return std::string(row.param.label); });

TEST_F(SchedulerWorkerTest, AStopAndAStartInTheSameMinuteDoNotRunATaskAgain)
{
    writeTasks({dueLine(u"Job"_s, u"http://127.0.0.1:9/a"_s)});
    makeScheduler(5ms);
    const auto runTwoCycles = [&](qsizetype worker) {
        start();
        ASSERT_TRUE(pumpUntil([&] { return countTrace(u"当前循环num:2"_s) == worker; }));
        scheduler->stop();
        ASSERT_TRUE(workersEnded());
    };
    runTwoCycles(1);
    runTwoCycles(2);
    EXPECT_EQ(visits.addresses(), QStringList {u"http://127.0.0.1:9/a"_s});

    clock.set(at(2026, 12, 16, 12, 1));
    runTwoCycles(3);
    EXPECT_EQ(visits.addresses(), (QStringList {u"http://127.0.0.1:9/a"_s, u"http://127.0.0.1:9/a"_s}));
    EXPECT_EQ(
        view, (QStringList {runLine(u"Job"_s, at(2026, 12, 16, 12, 0)), runLine(u"Job"_s, at(2026, 12, 16, 12, 1))}));
}

TEST_F(SchedulerWorkerTest, AMalformedLineFailsEveryCycleAndKeepsTheLinesAfterItFromRunning)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s), u"Bad|x|||||是|http://127.0.0.1:9/bad"_s,
        dueLine(u"C"_s, u"http://127.0.0.1:9/c"_s)});
    makeScheduler(5ms);
    start();
    ASSERT_TRUE(pumpUntil([&] { return view.size() >= 4; }));
    scheduler->stop();
    ASSERT_TRUE(workersEnded());

    ASSERT_FALSE(view.isEmpty());
    EXPECT_EQ(view.first(), runLine(u"A"_s, at(2026, 12, 16, 12, 0)));
    const QStringList errors = view.mid(1);
    for (const QString &line : errors)
        EXPECT_EQ(line, u"产生错误'x' is not a valid integer value"_s);
    EXPECT_EQ(errors.size(), cycles());
    EXPECT_EQ(countTrace(u"当前循环st.count,i:2"_s), 0);
    EXPECT_EQ(visits.addresses(), QStringList {u"http://127.0.0.1:9/a"_s});
}

TEST_F(SchedulerWorkerTest, AnErrorOutOfTheVisitIsReportedAndTheCycleGoesOn)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s), dueLine(u"B"_s, u"http://127.0.0.1:9/b"_s)});
    visits.failAt(u"http://127.0.0.1:9/a"_s, u"client broke"_s);
    makeScheduler(5ms);
    start();
    ASSERT_TRUE(waitForCycles(3));
    scheduler->stop();
    ASSERT_TRUE(workersEnded());

    const QDateTime noon = at(2026, 12, 16, 12, 0);
    EXPECT_EQ(view, (QStringList {runLine(u"A"_s, noon), u"产生错误2client broke"_s, runLine(u"B"_s, noon)}));
    EXPECT_EQ(visits.addresses(), (QStringList {u"http://127.0.0.1:9/a"_s, u"http://127.0.0.1:9/b"_s}));
    EXPECT_EQ(countTrace(u"当前循环st.count,i:0任务结束"_s), 1);
}

TEST_F(SchedulerWorkerTest, AFailedRunLineEndsTheCycleAndTheTaskIsNotRetriedInThatMinute)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s), dueLine(u"B"_s, u"http://127.0.0.1:9/b"_s)});
    failViewLine = [](const QString &line) { return line.startsWith(u"执行任务:A,"_s); };
    makeScheduler(5ms);
    start();
    ASSERT_TRUE(waitForCycles(3));
    scheduler->stop();
    ASSERT_TRUE(workersEnded());

    EXPECT_EQ(view, (QStringList {u"产生错误view refused the line"_s, runLine(u"B"_s, at(2026, 12, 16, 12, 0))}));
    EXPECT_EQ(visits.addresses(), QStringList {u"http://127.0.0.1:9/b"_s});
    EXPECT_EQ(stamps.lookup(u"A"_s), u"2026-12-16-12-00"_s);
}

TEST_F(SchedulerWorkerTest, TheStampComesFromTheReadingAfterTheLookup)
{
    // The minute turns between the lookup and the store: the task then counts as run in the
    // new minute and does not run again in it.
    clock.setSequence({at(2026, 12, 16, 12, 0, 59, 999), at(2026, 12, 16, 12, 1)});
    writeTasks({dueLine(u"Job"_s, u"http://127.0.0.1:9/a"_s)});
    makeScheduler(5ms);
    start();
    ASSERT_TRUE(waitForCycles(3));
    scheduler->stop();
    ASSERT_TRUE(workersEnded());

    EXPECT_EQ(stamps.text(), u"Job=2026-12-16-12-01\r\n"_s);
    EXPECT_EQ(visits.addresses(), QStringList {u"http://127.0.0.1:9/a"_s});
    EXPECT_EQ(view, QStringList {runLine(u"Job"_s, at(2026, 12, 16, 12, 1))});
}

TEST_F(SchedulerWorkerTest, StopDuringAVisitLetsTheCycleFinishItsRuns)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s), dueLine(u"B"_s, u"http://127.0.0.1:9/b"_s)});
    visits.holdAt(u"http://127.0.0.1:9/a"_s);
    makeScheduler(60s);
    start();
    ASSERT_TRUE(pumpUntil([&] { return visits.isHeld(); }));
    scheduler->stop();
    view.append(u"stopped"_s);
    visits.release();
    ASSERT_TRUE(workersEnded());

    const QDateTime noon = at(2026, 12, 16, 12, 0);
    EXPECT_EQ(view, (QStringList {runLine(u"A"_s, noon), u"stopped"_s, runLine(u"B"_s, noon)}));
    EXPECT_EQ(visits.addresses(), (QStringList {u"http://127.0.0.1:9/a"_s, u"http://127.0.0.1:9/b"_s}));
    EXPECT_EQ(countTrace(u"当前循环num:2"_s), 0);
}

TEST_F(SchedulerWorkerTest, AStartRightAfterAStopLeavesOneWorkerPolling)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s)});
    visits.holdAt(u"http://127.0.0.1:9/a"_s);
    makeScheduler(5ms);
    start();
    ASSERT_TRUE(pumpUntil([&] { return visits.isHeld(); }));
    scheduler->stop();
    start(); // sets the run flag again while the first worker is still in its cycle
    EXPECT_EQ(scheduler->liveWorkers(), 2);
    // Give a second worker that did not wait time to show itself.
    pumpEventsFor(200);
    visits.release();

    const quint64 first = traces().first().thread;
    ASSERT_TRUE(pumpUntil([&] {
        const QList<TraceRecord> records = traces();
        return std::any_of(records.cbegin(), records.cend(),
            [&](const TraceRecord &r) { return r.thread != first && r.message == u"当前循环num:4"_s; });
    }));
    EXPECT_EQ(scheduler->liveWorkers(), 1);
    scheduler->stop();
    ASSERT_TRUE(workersEnded());

    // The first worker ends after its cycle, and the second polls only after that.
    const QList<TraceRecord> records = traces();
    qsizetype lastOfFirst = -1;
    std::set<quint64> threads;
    for (qsizetype i = 0; i < records.size(); ++i) {
        threads.insert(records[i].thread);
        if (records[i].thread == first) {
            lastOfFirst = i;
            EXPECT_NE(records[i].message, u"当前循环num:2"_s);
        }
    }
    ASSERT_GE(lastOfFirst, 0);
    EXPECT_EQ(records[lastOfFirst].message, u"当前循环st.count,i:0任务结束"_s);
    for (qsizetype i = 0; i < lastOfFirst; ++i)
        EXPECT_EQ(records[i].thread, first) << "record " << i << " came from the second worker";
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(visits.addresses(), QStringList {u"http://127.0.0.1:9/a"_s});
}

TEST_F(SchedulerWorkerTest, WithoutATaskFileTheWorkerEndsSilently)
{
    makeScheduler(60s);
    start();
    ASSERT_TRUE(workersEnded());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.isEmpty());
    EXPECT_FALSE(dir.exists(u"log.txt"_s));
    EXPECT_TRUE(runFlag.load()); // the window stays in its running state until Stop
}

TEST_F(SchedulerWorkerTest, TheWorkerEndsByItselfAfterItsLastCycle)
{
    writeTasks({dueLine(u"Job"_s, u"http://127.0.0.1:9/a"_s)});
    makeScheduler(5ms, 3);
    start();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(cycles(), 3);
    EXPECT_EQ(countTrace(u"当前循环num:3"_s), 1);
    EXPECT_EQ(visits.addresses(), QStringList {u"http://127.0.0.1:9/a"_s});
}

TEST_F(SchedulerWorkerTest, ShutdownCancelsAVisitAndTheWorkerNeverReachesTheViewAgain)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s), dueLine(u"B"_s, u"http://127.0.0.1:9/b"_s)});
    visits.holdAt(u"http://127.0.0.1:9/a"_s);
    makeScheduler(60s);
    start();
    ASSERT_TRUE(pumpUntil([&] { return visits.isHeld(); }));

    QElapsedTimer timer;
    timer.start();
    scheduler->shutdown();
    EXPECT_LT(timer.elapsed(), 10000); // it does not hang; it normally takes milliseconds
    EXPECT_EQ(scheduler->liveWorkers(), 0);
    EXPECT_TRUE(visits.sawCancel());
    EXPECT_FALSE(runFlag.load());
    EXPECT_FALSE(isUiHandoverClosed()); // the UI layer's hand-over is not the scheduler's to close
    QCoreApplication::processEvents();
    EXPECT_EQ(view, QStringList {runLine(u"A"_s, at(2026, 12, 16, 12, 0))});
    EXPECT_EQ(visits.addresses(), QStringList {u"http://127.0.0.1:9/a"_s});
}

TEST_F(SchedulerWorkerTest, ShutdownEndsAWorkerThatWaitsForTheUiThread)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s)});
    makeScheduler(60s);
    start();
    // The UI thread does not run its event loop here, so the worker stays in the hand-over
    // of its run line.
    QElapsedTimer timer;
    timer.start();
    while (countTrace(u"当前循环st.count,i:0lasttimest:AA=2026-12-16-12-00\r\n"_s) == 0 && timer.elapsed() < 20000)
        QThread::msleep(5);
    QThread::msleep(50);

    // The window's close path: the scheduler does not close the hand-over, its owner does.
    scheduler->abort();
    closeUiHandover();
    scheduler->shutdown();
    EXPECT_EQ(scheduler->liveWorkers(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.isEmpty());
    EXPECT_TRUE(visits.addresses().isEmpty());
}

// --- One visit of a task at a time: the worker and run now share the visits in flight --------

class OneVisitPerTaskTest : public SchedulerWorkerTest {
protected:
    ManualRuns::Setup manualSetup()
    {
        return {.clock = clock, .visit = visits.function(), .finished = {}, .visitsInFlight = visitsInFlight};
    }

    // The traces of one cycle over the line of `name` (stamped in the fake clock's minute).
    static QStringList cycleTraces(const QString &name)
    {
        return {
            u"当前循环num:1"_s,
            u"当前循环st.count,i:0"_s,
            u"当前循环st.count,i:0lasttimest:"_s + name + name + u"=2026-12-16-12-00\r\n"_s,
            u"当前循环st.count,i:0开始执行任务"_s,
            u"当前循环st.count,i:0任务结束"_s,
        };
    }

    const QString scheduled = u"http://127.0.0.1:9/scheduled"_s;
    const QString now = u"http://127.0.0.1:9/now"_s;
    std::shared_ptr<VisitsInFlight> visitsInFlight = std::make_shared<VisitsInFlight>();
};

TEST_F(OneVisitPerTaskTest, RunNowIsRefusedWhileTheTasksScheduledVisitIsInFlight)
{
    writeTasks({dueLine(u"Job"_s, scheduled)});
    visits.holdAt(scheduled);
    makeScheduler(60s, 1, {}, visitsInFlight);
    ManualRuns runs(manualSetup());
    start();
    ASSERT_TRUE(pumpUntil([&] { return visits.isHeld(); }));

    for (const QString &name : {u"Job"_s, u"JOB"_s, u"job"_s})
        EXPECT_EQ(runs.start(name, now), ManualRuns::Start::AlreadyRunning) << name.toStdString();
    EXPECT_EQ(runs.start(u"Other"_s, u"http://127.0.0.1:9/other"_s), ManualRuns::Start::Started);
    ASSERT_TRUE(pumpUntil([&] { return !runs.isRunning(u"Other"_s); }));

    visits.release();
    ASSERT_TRUE(workersEnded());
    // Free again once the scheduled visit has ended.
    EXPECT_EQ(runs.start(u"Job"_s, now), ManualRuns::Start::Started);
    ASSERT_TRUE(pumpUntil([&] { return !runs.isRunning(u"Job"_s); }));

    EXPECT_EQ(visits.addresses(), (QStringList {scheduled, u"http://127.0.0.1:9/other"_s, now}));
    EXPECT_EQ(view,
        (QStringList {runLine(u"Job"_s, at(2026, 12, 16, 12, 0)), runLine(u"Other"_s, at(2026, 12, 16, 12, 0)),
            runLine(u"Job"_s, at(2026, 12, 16, 12, 0))}));
    EXPECT_EQ(traceMessages(), cycleTraces(u"Job"_s));
}

TEST_F(OneVisitPerTaskTest, AScheduledVisitWaitsForTheTasksRunNowAndThenRunsWithItsUsualLines)
{
    writeTasks({dueLine(u"JOB"_s, scheduled), dueLine(u"Other"_s, u"http://127.0.0.1:9/other"_s)});
    visits.holdAt(now);
    makeScheduler(60s, 1, {}, visitsInFlight);
    ManualRuns runs(manualSetup());
    ASSERT_EQ(runs.start(u"Job"_s, now), ManualRuns::Start::Started);
    ASSERT_TRUE(pumpUntil([&] { return visits.isHeld(); }));

    start();
    // Stamped, then held before its run line: no line, no visit, and the lines after it wait.
    ASSERT_TRUE(pumpUntil([&] { return traceMessages().size() == 3; }));
    pumpEventsFor(200);
    EXPECT_EQ(traceMessages(), cycleTraces(u"JOB"_s).first(3));
    EXPECT_EQ(view, QStringList {runLine(u"Job"_s, at(2026, 12, 16, 12, 0))});
    EXPECT_EQ(visits.addresses(), QStringList {now});

    visits.release();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(visits.addresses(), (QStringList {now, scheduled, u"http://127.0.0.1:9/other"_s}));
    EXPECT_EQ(view,
        (QStringList {runLine(u"Job"_s, at(2026, 12, 16, 12, 0)), runLine(u"JOB"_s, at(2026, 12, 16, 12, 0)),
            runLine(u"Other"_s, at(2026, 12, 16, 12, 0))}));
    ASSERT_TRUE(pumpUntil([&] { return !runs.isRunning(u"Job"_s); }));
}

TEST_F(OneVisitPerTaskTest, ShutdownEndsAWorkerThatWaitsForARunNow)
{
    writeTasks({dueLine(u"Job"_s, scheduled)});
    visits.holdAt(now);
    makeScheduler(60s, 1, {}, visitsInFlight);
    ManualRuns runs(manualSetup());
    ASSERT_EQ(runs.start(u"Job"_s, now), ManualRuns::Start::Started);
    ASSERT_TRUE(pumpUntil([&] { return visits.isHeld(); }));
    start();
    ASSERT_TRUE(pumpUntil([&] { return traceMessages().size() == 3; }));

    // The scheduler alone first, the run now still in flight: the worker's wait ends all the same.
    QElapsedTimer timer;
    timer.start();
    scheduler->abort();
    closeUiHandover();
    scheduler->shutdown();
    EXPECT_LT(timer.elapsed(), 10000); // it does not hang; it normally takes milliseconds
    EXPECT_EQ(scheduler->liveWorkers(), 0);
    EXPECT_TRUE(visits.isHeld());
    runs.shutdown();
    EXPECT_TRUE(visits.sawCancel());
    EXPECT_EQ(visits.addresses(), QStringList {now});
    EXPECT_EQ(view, QStringList {runLine(u"Job"_s, at(2026, 12, 16, 12, 0))});
    EXPECT_FALSE(visitsInFlight->isInFlight(u"Job"_s));
}

namespace {

void realVisit(const QString &address, const CancelSignal *cancel)
{
    VisitPage(address, {.cancel = cancel});
}

} // namespace

TEST_F(SchedulerWorkerTest, StopDuringARealVisitStillRunsTheRestOfTheCycle)
{
    std::atomic<bool> answerSlow {false};
    ScriptedHttpServer server([&](ScriptedConnection &connection) {
        const QByteArray request = connection.readRequest();
        while (request.startsWith("GET /slow ") && !answerSlow)
            connection.pause(5);
        connection.send(httpAnswer("HTTP/1.1 200 OK", {}, "done"));
        connection.waitForPeerClose(5000);
    });
    writeTasks({dueLine(u"A"_s, server.url(u"/slow")), dueLine(u"B"_s, server.url(u"/fast"))});
    makeScheduler(60s, 10'000'000, realVisit);
    start();
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    scheduler->stop();
    view.append(u"stopped"_s);
    answerSlow = true;
    ASSERT_TRUE(workersEnded());

    EXPECT_EQ(server.requests(),
        (QList<QByteArray> {loopbackGetHead("/slow", server.port()), loopbackGetHead("/fast", server.port())}));
    const QDateTime noon = at(2026, 12, 16, 12, 0);
    EXPECT_EQ(view, (QStringList {runLine(u"A"_s, noon), u"stopped"_s, runLine(u"B"_s, noon)}));
    EXPECT_EQ(countTrace(u"当前循环num:2"_s), 0);
}

TEST_F(SchedulerWorkerTest, ShutdownEndsAVisitThatWaitsOnASilentServer)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.pause(60000); // never answers; ends when the server stops
    });
    writeTasks({dueLine(u"A"_s, server.url(u"/silent"))});
    makeScheduler(60s, 10'000'000, realVisit);
    start();
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));

    QElapsedTimer timer;
    timer.start();
    scheduler->shutdown();
    EXPECT_LT(timer.elapsed(), 10000); // it does not hang; it normally takes milliseconds
    EXPECT_EQ(scheduler->liveWorkers(), 0);
    QCoreApplication::processEvents();
    // A cancelled visit reports nothing.
    EXPECT_EQ(view, QStringList {runLine(u"A"_s, at(2026, 12, 16, 12, 0))});
}

TEST_F(SchedulerWorkerTest, ALineWithoutAnAddressRunsAndItsVisitFailsInTheLog)
{
    writeTasks({u"Short||||||是"_s});
    makeScheduler(60s, 10'000'000, realVisit);
    start();
    ASSERT_TRUE(pumpUntil([&] { return countTrace(u"当前循环st.count,i:0任务结束"_s) == 1; }));
    scheduler->stop();
    ASSERT_TRUE(workersEnded());

    EXPECT_EQ(view, (QStringList {runLine(u"Short"_s, at(2026, 12, 16, 12, 0)), u"网页访问错误：;Unknown Protocol"_s}));
}

namespace {

// Threads of this process, as the kernel counts them.
qsizetype processThreads()
{
    return QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

TEST_F(SchedulerWorkerTest, AStartStopStormWhileAVisitHangsKeepsAFewThreadsAndRunsEachNameOncePerMinute)
{
    std::atomic<bool> answerHung {false};
    ScriptedHttpServer server([&](ScriptedConnection &connection) {
        const QByteArray request = connection.readRequest();
        while (request.startsWith("GET /hang ") && !answerHung)
            connection.pause(5);
        connection.send(httpAnswer("HTTP/1.1 200 OK", {}, "done"));
        connection.waitForPeerClose(5000);
    });
    // A failed check must not leave the script waiting when the server stops.
    const auto releaseAtEnd = qScopeGuard([&] { answerHung = true; });
    writeTasks({dueLine(u"A"_s, server.url(u"/hang")), dueLine(u"B"_s, server.url(u"/b"))});
    makeScheduler(5ms, 10'000'000, realVisit);
    start();
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    const qsizetype threadsWhileHung = processThreads();

    // 200 clicks, the last a Start. A worker superseded while it waits leaves by itself; the
    // hung worker and the one waiting behind it stay.
    qsizetype mostThreads = 0;
    for (int pair = 0; pair < 100; ++pair) {
        scheduler->stop();
        start();
        ASSERT_TRUE(pumpUntil([&] { return scheduler->liveWorkers() <= 2; }, 5000)) << "after click pair " << pair;
        mostThreads = std::max(mostThreads, processThreads());
    }
    EXPECT_LE(mostThreads, threadsWhileHung + 3);
    EXPECT_EQ(server.requests().size(), 1);

    // Released, the hung worker ends its cycle (B runs there) and the last Start's worker polls
    // on: nothing more in this minute, each name once in the next.
    answerHung = true;
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 2 && scheduler->liveWorkers() == 1; }));
    ASSERT_TRUE(waitForCycles(cycles() + 3));
    clock.set(at(2026, 12, 16, 12, 1));
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 4; }));
    ASSERT_TRUE(waitForCycles(cycles() + 3));
    scheduler->stop();
    ASSERT_TRUE(workersEnded());

    const QByteArray hang = loopbackGetHead("/hang", server.port());
    const QByteArray b = loopbackGetHead("/b", server.port());
    EXPECT_EQ(server.requests(), (QList<QByteArray> {hang, b, hang, b}));
    const QDateTime noon = at(2026, 12, 16, 12, 0);
    const QDateTime next = at(2026, 12, 16, 12, 1);
    EXPECT_EQ(view,
        (QStringList {runLine(u"A"_s, noon), runLine(u"B"_s, noon), runLine(u"A"_s, next), runLine(u"B"_s, next)}));
}

TEST_F(SchedulerWorkerTest, ShutdownAfterAStormEndsTheHungVisitAndEveryWaitingWorker)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.pause(60000); // never answers; ends when the server stops
    });
    writeTasks({dueLine(u"A"_s, server.url(u"/silent"))});
    makeScheduler(60s, 10'000'000, realVisit);
    const qsizetype threadsBefore = processThreads();
    start();
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    for (int pair = 0; pair < 20; ++pair) {
        scheduler->stop();
        start();
    }

    QElapsedTimer timer;
    timer.start();
    scheduler->shutdown();
    EXPECT_LT(timer.elapsed(), 10000); // it does not hang; it normally takes milliseconds
    EXPECT_EQ(scheduler->liveWorkers(), 0);
    EXPECT_TRUE(pumpUntil([&] { return processThreads() <= threadsBefore; }));
    EXPECT_EQ(server.requests().size(), 1);
}

namespace {

QString folderBusyText(const TempWorkDir &dir)
{
    return u"另一个程序已在此文件夹中执行任务（锁文件 "_s + dir.filePath(u"task.txt.lock"_s) + u"），不能再次开始！"_s;
}

} // namespace

TEST_F(SchedulerWorkerTest, ASecondSchedulerInTheFolderIsRefusedUntilTheFirstOnesWorkersHaveEnded)
{
    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s)});
    visits.holdAt(u"http://127.0.0.1:9/a"_s);
    makeScheduler(5ms);
    // A second copy of the program: its own run flag and register; its own open lock file,
    // which the kernel treats as another process's.
    std::atomic<bool> otherRunFlag {false};
    LastRunRegister otherStamps;
    FakeVisits otherVisits;
    Scheduler other(otherRunFlag, WorkerSetup {otherStamps, clock, otherVisits.function(), 5ms});
    // After a failed check its worker may wait in a hand-over: free it before joining it.
    const auto endOther = qScopeGuard([&other] {
        other.abort();
        closeUiHandover();
        other.shutdown();
    });

    start();
    ASSERT_TRUE(pumpUntil([&] { return visits.isHeld(); }));
    EXPECT_EQ(errorOf([&] { other.start(); }), folderBusyText(dir));
    EXPECT_FALSE(otherRunFlag.load());
    EXPECT_EQ(other.liveWorkers(), 0);

    // Stopped, the first scheduler keeps the folder until its worker has left the hung visit,
    // and starts again itself meanwhile.
    scheduler->stop();
    EXPECT_EQ(errorOf([&] { other.start(); }), folderBusyText(dir));
    EXPECT_EQ(errorOf([&] { start(); }), QString());
    EXPECT_TRUE(runFlag.load());
    EXPECT_EQ(scheduler->liveWorkers(), 2);
    scheduler->stop();
    EXPECT_EQ(errorOf([&] { other.start(); }), folderBusyText(dir));

    visits.release();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(errorOf([&] { other.start(); }), QString());
    EXPECT_TRUE(otherRunFlag.load());
    ASSERT_TRUE(pumpUntil([&] { return !otherVisits.addresses().isEmpty(); }));
    // Now the first one is refused.
    EXPECT_EQ(errorOf([&] { start(); }), folderBusyText(dir));
    other.stop();
    ASSERT_TRUE(pumpUntil([&] { return other.liveWorkers() == 0; }));
    EXPECT_EQ(errorOf([&] { start(); }), QString());
}

TEST_F(SchedulerWorkerTest, TheFolderIsFreeOnceTheWorkerHasEndedOrTheSchedulerIsShutDown)
{
    FolderLock probe;
    // Without a task file the worker ends at once, though the run flag stays set.
    makeScheduler(5ms);
    start();
    ASSERT_TRUE(workersEnded());
    EXPECT_TRUE(runFlag.load());
    EXPECT_TRUE(probe.acquire());
    EXPECT_EQ(errorOf([&] { start(); }), folderBusyText(dir));
    probe.release();

    writeTasks({dueLine(u"A"_s, u"http://127.0.0.1:9/a"_s)});
    visits.holdAt(u"http://127.0.0.1:9/a"_s);
    start();
    ASSERT_TRUE(pumpUntil([&] { return visits.isHeld(); }));
    EXPECT_EQ(errorOf([&] { probe.acquire(); }), folderBusyText(dir));
    scheduler->shutdown();
    EXPECT_TRUE(probe.acquire());
}
