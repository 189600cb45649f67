#include "core/app_error.h"
#include "core/ui_handover.h"
#include "support/event_pump.h"

#include <QCoreApplication>
#include <QThread>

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
