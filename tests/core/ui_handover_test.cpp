#include "core/app_error.h"
#include "core/ui_handover.h"
#include "support/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

TEST(UiHandover, RunsDirectlyOnTheUiThread)
{
    bool ran = false;
    runOnUiThread([&] {
        ran = true;
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    });
    EXPECT_TRUE(ran);
}

TEST(UiHandover, WorkerStepsRunOnTheUiThreadInOrderAndErrorsComeBack)
{
    std::vector<int> order;
    std::atomic<bool> done {false};
    QString caught;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            runOnUiThread([&order, i] {
                ASSERT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                order.push_back(i);
            });
        try {
            runOnUiThread([] { throw AppError(u"step failed"_s); });
        } catch (const AppError &error) {
            caught = error.message();
        }
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 10000));
    worker.join();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(caught, u"step failed"_s);
}

TEST(UiHandover, ClosingWakesAWaitingWorkerAndTheStepNeverRuns)
{
    std::atomic<bool> stepRan {false};
    std::atomic<bool> failed {false};
    std::thread worker([&] {
        try {
            runOnUiThread([&] { stepRan = true; });
        } catch (const AppError &) {
            failed = true;
        }
    });
    // The UI thread does not pump: the worker is blocked in the hand-over until it closes.
    QThread::msleep(50);
    closeUiHandover();
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(stepRan);
    std::atomic<bool> lateFailed {false};
    std::thread late([&] {
        try {
            runOnUiThread([] {});
        } catch (const AppError &) {
            lateFailed = true;
        }
    });
    late.join();
    EXPECT_TRUE(lateFailed);
    bool ranOnUiThread = false;
    runOnUiThread([&] { ranOnUiThread = true; }); // the UI thread itself still runs directly
    EXPECT_TRUE(ranOnUiThread);
    reopenUiHandover();
}

TEST(UiHandover, StepsPostedWhileTheUiThreadIsBusyEachRunOnceAndEveryWorkerGoesOn)
{
    // Several workers hand over while the UI thread does not pump: their steps queue up. Each
    // step must run exactly once, a worker's steps in its order, and every worker return.
    constexpr int kWorkers = 4;
    constexpr int kSteps = 100;
    std::vector<std::vector<int>> seen(kWorkers);
    std::atomic<int> finished {0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kSteps; ++i)
                runOnUiThread([&seen, w, i] { seen[w].push_back(i); });
            ++finished;
        });
    QThread::msleep(50); // busy: every worker is waiting with a step queued
    EXPECT_EQ(finished.load(), 0);
    EXPECT_TRUE(pumpUntil([&] { return finished.load() == kWorkers; }, 20000));
    for (std::thread &worker : workers)
        worker.join();
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_EQ(seen[w].size(), std::size_t(kSteps)) << "worker " << w;
        for (int i = 0; i < kSteps; ++i)
            EXPECT_EQ(seen[w][i], i) << "worker " << w;
    }
    // Nothing is left over for a later pump to run twice.
    pumpEventsFor(50);
    for (int w = 0; w < kWorkers; ++w)
        EXPECT_EQ(seen[w].size(), std::size_t(kSteps));
}

TEST(UiHandover, ClosingDuringAStepsNestedEventLoopLetsItsWorkerGo)
{
    // A step may run an event loop of its own (a message box). The window closing inside it
    // joins the workers, so the worker whose step it is must be let go at once, not when the
    // nested loop ends, or the close would wait for itself.
    std::atomic<bool> workerReturned {false};
    std::atomic<bool> failed {false};
    bool returnedWhileTheStepRan = false;
    bool stepEnded = false;
    std::thread worker([&] {
        try {
            runOnUiThread([&] {
                QEventLoop loop;
                QTimer::singleShot(0, &loop, [&] {
                    closeUiHandover(); // as the window's close, from within the nested loop
                    // Waits without pumping, as a join would.
                    returnedWhileTheStepRan = waitUntil([&] { return workerReturned.load(); }, 10000);
                    loop.quit();
                });
                loop.exec();
                stepEnded = true;
            });
        } catch (const AppError &) {
            failed = true;
        }
        workerReturned = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return stepEnded; }, 20000));
    worker.join();
    EXPECT_TRUE(returnedWhileTheStepRan);
    EXPECT_TRUE(failed);
    reopenUiHandover();
}
