// 立即执行 in the real window while the scheduled worker visits the same task: the window's
// scheduler and run now share one registry of visits in flight.
#include "core/ui_handover.h"
#include "gui/process_values.h"
#include "gui/tform3.h"
#include "scheduler/manual_run.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "ui/desktop_alert.h"
#include "ui/message_boxes.h"

#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

TEST(RunNowWhileScheduled, IsRefusedWithTheRunNowMessageWhileTheTasksScheduledVisitIsInFlight)
{
    TempWorkDir dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    setDesktopAlertHook([](AlertChannel, const QString &, const QString &) {});
    MessageBoxRecorder boxes;
    std::atomic<bool> release {false};
    ScriptedHttpServer server([&release](ScriptedConnection &connection) {
        if (connection.readRequest().isEmpty())
            return;
        for (int waited = 0; !release && waited < 20000; waited += 20)
            connection.pause(20);
        connection.send(httpAnswer("HTTP/1.1 200 OK", {"Connection: close"}, "ok"));
        connection.waitForPeerClose(5000);
    });
    // Due in every minute.
    dir.writeFile(u"task.txt"_s, taskFileBytes({u"甲||||||是|"_s + server.url(u"/due")}));
    {
        TForm3 window;
        window.Button4Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 20000)) << "no scheduled visit";

        window.runNowClick(TaskLines.first());
        EXPECT_EQ(boxes.texts(), QStringList {ManualRuns::refusalText(u"甲"_s)});

        release = true;
        // The scheduled run's end frees the task for run now.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                boxes.clear();
                window.runNowClick(TaskLines.first());
                return boxes.boxes().empty();
            },
            20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, 20000)) << "no run now visit";
        window.Button5Click();
    }
    EXPECT_EQ(server.requests().size(), 2);
    reopenUiHandover();
    setDesktopAlertHook({});
}

} // namespace
