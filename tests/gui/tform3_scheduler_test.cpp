#include "core/ui_handover.h"
#include "gui/process_values.h"
#include "gui/tform3.h"
#include "log/run_log.h"
#include "scheduler/folder_lock.h"
#include "support/event_pump.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kPlainCaption = u"澄屿定时执行计划任务"_s;

QStringList logLines(const TForm3 &window)
{
    return window.RichEdit1->toPlainText().split(u'\n');
}

// A display time as the locale writes it: "yyyy-mm-dd hh:nn:ss", any time separator.
const QRegularExpression &displayTimePattern()
{
    static const QRegularExpression pattern(uR"(\d{4}-\d\d-\d\d \d\d\D\d\d\D\d\d)"_s);
    return pattern;
}

bool isLineWithTime(const QString &line, const QString &literal)
{
    return line.startsWith(literal)
        && displayTimePattern().match(line.mid(literal.size())).capturedLength() == line.size() - literal.size();
}

} // namespace

// Each window owns its scheduler; closing or destroying one closes the process-wide hand-over,
// which every test opens again afterwards.
class SchedulerButtonsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        setTraceEnabled(false);
        reopenUiHandover();
    }

    TempWorkDir dir;
    MessageBoxRecorder boxes;
};

TEST_F(SchedulerButtonsTest, StartAndStopSwitchTheWindowAndLogIt)
{
    TForm3 window; // no task.txt: the worker ends at once, the window stays running
    window.Button3->click();
    ASSERT_EQ(window.PageControl1->currentWidget(), window.TabSheet1);

    window.Button4->click();
    EXPECT_EQ(window.windowTitle(), kPlainCaption + u"  - 任务执行中"_s);
    EXPECT_EQ(window.PageControl1->currentWidget(), window.TabSheet2);
    EXPECT_FALSE(window.Button4->isEnabled());
    EXPECT_TRUE(window.Button5->isEnabled());
    EXPECT_TRUE(RunFlag.load());
    QStringList lines = logLines(window);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], u"运行日志："_s);
    EXPECT_TRUE(isLineWithTime(lines[1], u"任务已开始!"_s)) << lines[1].toStdString();

    // Time for the worker to run: it finds no task file and logs nothing.
    pumpEventsFor(100);
    window.Button5->click();
    EXPECT_FALSE(RunFlag.load());
    EXPECT_EQ(window.windowTitle(), kPlainCaption);
    EXPECT_TRUE(window.Button4->isEnabled());
    EXPECT_FALSE(window.Button5->isEnabled());
    lines = logLines(window);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(isLineWithTime(lines[2], u"任务已停止!"_s)) << lines[2].toStdString();
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(SchedulerButtonsTest, ClosingTheWindowEndsAWorkerWhoseVisitWaitsOnASilentServer)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.pause(60000); // never answers; ends when the server stops
    });
    dir.writeFile(u"task.txt"_s, taskFileBytes({u"Silent||||||是|"_s + server.url(u"/wait")}));
    TForm3 window; // not shown: the close event and FormClose do not depend on it
    window.Button4->click();
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    QStringList lines = logLines(window);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(isLineWithTime(lines[2], u"执行任务:Silent,最后执行时间"_s)) << lines[2].toStdString();

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(window.close());
    EXPECT_LT(timer.elapsed(), 10000); // it does not hang; it normally takes milliseconds
    EXPECT_TRUE(isUiHandoverClosed());
    EXPECT_FALSE(RunFlag.load());
    // A cancelled visit reports nothing, and nothing reaches the window any more.
    pumpEventsFor(100);
    EXPECT_EQ(logLines(window), lines);
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(SchedulerButtonsTest, AWindowDestroyedWithoutClosingEndsAWorkerThatWaitsForIt)
{
    dir.writeFile(u"task.txt"_s, "\xEF\xBB\xBF" + u"Job||||||是|http://127.0.0.1:9/"_s.toUtf8() + "\r\n");
    auto window = std::make_unique<TForm3>();
    window->CheckBox2->setChecked(true); // the trace tells when the worker has stamped the task
    window->Button4->click();
    // This thread runs no events here, so the worker stays in the hand-over of its run line.
    QElapsedTimer timer;
    timer.start();
    while (!(dir.exists(u"log.txt"_s) && dir.readFile(u"log.txt"_s).contains("lasttimest:")) && timer.elapsed() < 20000)
        QThread::msleep(5);
    QThread::msleep(50);

    timer.restart();
    window.reset();
    EXPECT_LT(timer.elapsed(), 10000); // it does not hang; it normally takes milliseconds
    EXPECT_TRUE(isUiHandoverClosed());
    EXPECT_FALSE(RunFlag.load());
    // The run line's step, still queued, finds the hand-over closed and does nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(SchedulerButtonsTest, AWindowAfterAClosedOneStartsAWorkerOfItsOwn)
{
    {
        TForm3 first;
        EXPECT_TRUE(first.close());
    }
    reopenUiHandover(); // process-wide; the program itself has only the one window
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({httpAnswer("HTTP/1.1 200 OK", {}, "done")}));
    dir.writeFile(u"task.txt"_s, "\xEF\xBB\xBF" + (u"Job||||||是|"_s + server.url(u"/run")).toUtf8() + "\r\n");
    TForm3 second;
    second.Button4->click();
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    const QStringList lines = logLines(second);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(isLineWithTime(lines[2], u"执行任务:Job,最后执行时间"_s)) << lines[2].toStdString();
    second.Button5->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(SchedulerButtonsTest, AStartWhileAnotherCopyRunsTheFolderShowsTheErrorAndStaysStopped)
{
    FolderLock otherCopy; // its own open lock file: to the kernel, another process
    ASSERT_TRUE(otherCopy.acquire());
    TForm3 window;
    window.Button3->click(); // the editor page, which a Start would leave
    const QString logBefore = window.RichEdit1->toPlainText();

    window.Button4->click();
    EXPECT_EQ(boxes.texts(),
        QStringList {u"另一个程序已在此文件夹中执行任务（锁文件 "_s + dir.filePath(u"task.txt.lock"_s)
            + u"），不能再次开始！."_s});
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, MessageBoxKind::Error);
    EXPECT_EQ(window.windowTitle(), kPlainCaption);
    EXPECT_EQ(window.PageControl1->currentWidget(), window.TabSheet1);
    EXPECT_TRUE(window.Button4->isEnabled());
    EXPECT_FALSE(window.Button5->isEnabled());
    EXPECT_EQ(window.RichEdit1->toPlainText(), logBefore);
    EXPECT_FALSE(RunFlag.load());

    // Once the other copy has gone, Start works.
    otherCopy.release();
    boxes.clear();
    window.Button4->click();
    EXPECT_EQ(window.windowTitle(), kPlainCaption + u"  - 任务执行中"_s);
    EXPECT_TRUE(RunFlag.load());
    EXPECT_TRUE(boxes.texts().isEmpty());
    window.Button5->click();
}
