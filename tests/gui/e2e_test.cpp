// The real program under a virtual display: Start runs a due task once, and closing the window
// ends the process, also while a visit waits on a server that never answers.
#include "support/event_pump.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString kWindowTitle = u"澄屿定时执行计划任务"_s;

// The middle of the Start button (Button4: 437, 266, 75 x 25) in the window's client area.
constexpr int kStartX = 437 + 75 / 2;
constexpr int kStartY = 266 + 25 / 2;

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"QT_QPA_PLATFORM"_s); // the program on the real display, not offscreen
    return environment;
}

// Runs xdotool on the display to its end; its standard output.
QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(u"xdotool"_s, arguments);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

// ctest runs this program under scripts/virtual_display.sh, which starts Xvfb with the openbox
// window manager and the trayer tray host, sets DISPLAY and stops them all afterwards.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display: run it under scripts/virtual_display.sh, as ctest does";
        m_program = QString::fromLocal8Bit(std::getenv("CHENGYU_PROGRAM"));
        ASSERT_FALSE(m_program.isEmpty()) << "CHENGYU_PROGRAM names the program";
    }

    void TearDown() override
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    void writeTask(const QString &address) const
    {
        m_dir.writeFile(u"task.txt"_s, taskFileBytes({u"e2e||||||是|"_s + address}));
    }

    // Starts the program in the temporary working folder and waits for its window.
    void launchProgram()
    {
        m_app.setProcessEnvironment(programEnvironment());
        m_app.setWorkingDirectory(m_dir.path());
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(m_program, {});
        ASSERT_TRUE(m_app.waitForStarted(10000));
        ASSERT_TRUE(waitUntil(
            [&] {
                m_window = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle}).section(u'\n', 0, 0);
                return !m_window.isEmpty();
            },
            30000))
            << "the window did not appear: " << m_app.readAll().toStdString();
    }

    void clickStart() const
    {
        xdotool({u"windowactivate"_s, u"--sync"_s, m_window});
        xdotool({u"mousemove"_s, u"--window"_s, m_window, QString::number(kStartX), QString::number(kStartY),
            u"click"_s, u"1"_s});
    }

    // Opens the task table's context menu on the first row and picks its entry'th item with the
    // keyboard, as an operator may.
    void pickFromRowMenu(int entry) const
    {
        xdotool({u"windowactivate"_s, u"--sync"_s, m_window});
        // The first row of ListView1 (0, 19, 609 x 241), below its header.
        xdotool({u"mousemove"_s, u"--window"_s, m_window, u"120"_s, u"46"_s, u"click"_s, u"3"_s});
        QThread::msleep(700);
        // The menu opens below and right of the pointer, one entry about 22 px high.
        xdotool({u"mousemove_relative"_s, u"--"_s, u"30"_s, QString::number(12 + 22 * entry), u"click"_s, u"1"_s});
    }

    // Closes the window as an operator does (Alt+F4 through the window manager) and returns how
    // long the process took to end, or -1 when it did not end within a generous limit.
    qint64 closeWindow()
    {
        QElapsedTimer timer;
        xdotool({u"windowactivate"_s, u"--sync"_s, m_window});
        timer.start();
        xdotool({u"key"_s, u"--clearmodifiers"_s, u"alt+F4"_s});
        if (!m_app.waitForFinished(20000))
            return -1;
        return timer.elapsed();
    }

    TempWorkDir m_dir;
    QString m_program;
    QProcess m_app;
    QString m_window;
};

TEST_F(EndToEndTest, StartRunsADueTaskOnceInItsMinuteAndClosingEndsTheProgram)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        if (connection.readRequest().isEmpty())
            return;
        connection.send(httpAnswer("HTTP/1.1 200 OK", {}, "ok"));
        connection.waitForPeerClose(5000);
    });
    writeTask(server.url(u"/run?task=e2e"));
    launchProgram();

    // Start early in a minute, so that the later cycles of the worker, 20 s apart, fall into
    // the same minute as the first.
    ASSERT_TRUE(
        waitUntil([] { return QTime::currentTime().second() >= 1 && QTime::currentTime().second() <= 12; }, 70000));
    const int minute = QTime::currentTime().minute();
    QElapsedTimer sinceClick;
    sinceClick.start();
    clickStart();

    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 20000)) << "no request came";
    const qint64 firstRequestMs = sinceClick.elapsed();
    EXPECT_EQ(server.requests().first(), loopbackGetHead("/run?task=e2e", server.port()));

    waitUntil([&] { return QTime::currentTime().second() >= 57 || QTime::currentTime().minute() != minute; }, 70000);
    EXPECT_EQ(QTime::currentTime().minute(), minute) << "the check ran late; the minute has changed";
    EXPECT_EQ(server.requests().size(), 1) << "the task ran again in its minute";

    const qint64 closeMs = closeWindow();
    ASSERT_GE(closeMs, 0) << "the program did not end after its window was closed";
    EXPECT_EQ(m_app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_app.exitCode(), 0) << m_app.readAll().toStdString();
    std::cout << "first request " << firstRequestMs << " ms after the click; process ended " << closeMs
              << " ms after the close" << std::endl;
}

TEST_F(EndToEndTest, ClosingTheWindowEndsTheProgramWhileAVisitWaitsOnASilentServer)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        connection.readRequest();
        connection.pause(60000); // never answers; ends when the server stops
    });
    writeTask(server.url(u"/silent"));
    launchProgram();
    clickStart();
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 20000)) << "no request came";

    const qint64 closeMs = closeWindow();
    ASSERT_GE(closeMs, 0) << "the program did not end after its window was closed";
    EXPECT_EQ(m_app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_app.exitCode(), 0) << m_app.readAll().toStdString();
    std::cout << "process ended " << closeMs << " ms after the close" << std::endl;
}

TEST_F(EndToEndTest, RunNowFromTheRowMenuVisitsOnceAndTheHistoryWindowShowsTheRun)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        if (connection.readRequest().isEmpty())
            return;
        connection.send(httpAnswer("HTTP/1.1 200 OK", {}, "ok"));
        connection.waitForPeerClose(5000);
    });
    writeTask(server.url(u"/now?task=e2e"));
    launchProgram();

    pickFromRowMenu(0); // 立即执行
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 20000)) << "no request came";
    EXPECT_EQ(server.requests().first(), loopbackGetHead("/now?task=e2e", server.port()));

    pickFromRowMenu(1); // 执行记录
    QString history;
    ASSERT_TRUE(waitUntil(
        [&] {
            history = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^执行记录$"_s}).section(u'\n', 0, 0);
            return !history.isEmpty();
        },
        20000))
        << "the history window did not appear";

    // The row it shows is in runs.db, as the program wrote it.
    bool recorded = false;
    waitUntil(
        [&] {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"e2e"_s);
            db.setDatabaseName(m_dir.filePath(u"runs.db"_s));
            db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
            if (db.open()) {
                QSqlQuery query(uR"(SELECT task, "trigger", outcome FROM runs)"_s, db);
                recorded = query.next() && query.value(0).toString() == u"e2e"_s && query.value(1).toInt() == 1
                    && query.value(2).toInt() == 0 && !query.next();
            }
            db = {};
            QSqlDatabase::removeDatabase(u"e2e"_s);
            return recorded;
        },
        10000);
    EXPECT_TRUE(recorded) << "runs.db does not hold exactly the one manual run";
    EXPECT_EQ(server.requests().size(), 1);

    const qint64 closeMs = closeWindow();
    ASSERT_GE(closeMs, 0) << "the program did not end after its window was closed";
    EXPECT_EQ(m_app.exitCode(), 0) << m_app.readAll().toStdString();
}
