// The real program under a virtual display: Start runs a due task once, and closing the window
// ends the process, also while a visit waits on a server that never answers.
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kWindowTitle = u"澄屿定时执行计划任务"_s;

// The middle of the Start button (Button4: 437, 266, 75 x 25) in the window's client area.
constexpr int kStartX = 437 + 75 / 2;
constexpr int kStartY = 266 + 25 / 2;

bool waitUntil(const std::function<bool()> &condition, qint64 limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Xvfb with the openbox window manager and the trayer tray host, as the program meets them
// on a desktop. Everything started here is stopped when the object goes.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        auto *xvfb = launch(u"Xvfb"_s,
            {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s, u"-noreset"_s, u"-nolisten"_s, u"tcp"_s});
        if (xvfb == nullptr)
            return;
        // Xvfb picks a free display and writes its number once it accepts clients.
        if (!waitUntil([&] { return xvfb->canReadLine() || xvfb->waitForReadyRead(50); }, 20000))
            return;
        m_display = u":"_s + QString::fromLatin1(xvfb->readLine().trimmed());
        launch(u"openbox"_s, {});
        launch(u"trayer"_s,
            {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"pixel"_s, u"--width"_s, u"60"_s,
                u"--heighttype"_s, u"pixel"_s, u"--height"_s, u"24"_s});
        // The window manager must own the display before the program maps its window.
        waitUntil(
            [&] {
                return run(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s}).contains(u"window id"_s);
            },
            10000);
        QThread::msleep(300);
    }

    ~VirtualDisplay()
    {
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000))
                (*it)->kill();
            (*it)->waitForFinished(5000);
        }
    }

    bool isUp() const { return !m_display.isEmpty(); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_display);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        return environment;
    }

    // Runs an X client on the display to its end; its standard output.
    QString run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        process.waitForFinished(20000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QString xdotool(const QStringList &arguments) const { return run(u"xdotool"_s, arguments); }

private:
    QProcess *launch(const QString &program, const QStringList &arguments)
    {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return nullptr;
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess *process = m_processes.back().get();
        if (!m_display.isEmpty())
            process->setProcessEnvironment(environment());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        return process->waitForStarted(10000) ? process : nullptr;
    }

    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_display;
};

} // namespace

class EndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                s_missing = QString::fromLatin1(tool);
        }
        if (s_missing.isEmpty())
            s_display = new VirtualDisplay;
    }

    static void TearDownTestSuite()
    {
        delete s_display;
        s_display = nullptr;
    }

    void SetUp() override
    {
        if (!s_missing.isEmpty())
            GTEST_SKIP() << s_missing.toStdString() << " is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(s_display->isUp()) << "the virtual display did not start";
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
        m_app.setProcessEnvironment(s_display->environment());
        m_app.setWorkingDirectory(m_dir.path());
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(m_program, {});
        ASSERT_TRUE(m_app.waitForStarted(10000));
        ASSERT_TRUE(waitUntil(
            [&] {
                m_window = s_display->xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle})
                               .section(u'\n', 0, 0);
                return !m_window.isEmpty();
            },
            30000))
            << "the window did not appear: " << m_app.readAll().toStdString();
    }

    void clickStart() const
    {
        s_display->xdotool({u"windowactivate"_s, u"--sync"_s, m_window});
        s_display->xdotool({u"mousemove"_s, u"--window"_s, m_window, QString::number(kStartX), QString::number(kStartY),
            u"click"_s, u"1"_s});
    }

    // Closes the window as an operator does (Alt+F4 through the window manager) and returns how
    // long the process took to end, or -1 when it did not end within a generous limit.
    qint64 closeWindow()
    {
        QElapsedTimer timer;
        s_display->xdotool({u"windowactivate"_s, u"--sync"_s, m_window});
        timer.start();
        s_display->xdotool({u"key"_s, u"--clearmodifiers"_s, u"alt+F4"_s});
        if (!m_app.waitForFinished(20000))
            return -1;
        return timer.elapsed();
    }

    static inline VirtualDisplay *s_display = nullptr;
    static inline QString s_missing;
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
