// The real program under a virtual display: Start runs a due task once, and closing the window
// ends the process, also while a visit waits on a server that never answers; the file dialogs
// leave SQLite's locks on runs.db in place.
#include "support/event_pump.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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

// The first visible window whose title matches the pattern, or "" when none shows within the limit.
QString waitForWindow(const QString &titlePattern, qint64 limitMs = 20000)
{
    QString window;
    waitUntil(
        [&] {
            window = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, titlePattern}).section(u'\n', 0, 0);
            return !window.isEmpty();
        },
        limitMs);
    return window;
}

bool windowGone(const QString &titlePattern)
{
    return waitUntil(
        [&] {
            return xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, titlePattern}).isEmpty();
        },
        10000);
}

// The POSIX locks process pid holds on the file, as /proc/locks lists them (pid, then
// major:minor:inode of the file).
int locksHeld(qint64 pid, const QString &path)
{
    struct stat file { };
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return 0;
    const auto hex = [](unsigned value) { return QString::number(value, 16).rightJustified(2, u'0'); };
    const QString id = hex(major(file.st_dev)) + u':' + hex(minor(file.st_dev)) + u':' + QString::number(file.st_ino);
    QFile locks(u"/proc/locks"_s);
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    int held = 0;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(u' ');
        const qsizetype at = fields.indexOf(QString::number(pid));
        held += at > 0 && at + 1 < fields.size() && fields.at(1) == u"POSIX"_s && fields.at(at + 1) == id ? 1 : 0;
    }
    return held;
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
        m_app.setProcessEnvironment(m_environment);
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
    QProcessEnvironment m_environment = programEnvironment();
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

// The window's file dialogs in the folder of runs.db (设置 → 浏览…, then 执行记录 → 导出 CSV…,
// each left with Esc) leave the locks SQLite holds on runs.db and runs.db-shm in place: a file
// dialog that opened and closed one of them would drop them all. An outside reader then sees
// the window's connection, and a run made afterwards is in runs.db whole after kill -9.
TEST_F(EndToEndTest, FileDialogsLeaveTheLocksOnRunsDbAndARunAfterThemSurvivesAKill)
{
    ScriptedHttpServer server([](ScriptedConnection &connection) {
        if (connection.readRequest().isEmpty())
            return;
        connection.send(httpAnswer("HTTP/1.1 200 OK", {}, "ok"));
        connection.waitForPeerClose(5000);
    });
    writeTask(server.url(u"/after-dialogs"));
    // Settings and Qt's remembered folders of its own: the dialogs start in the working folder.
    m_environment.insert(u"XDG_CONFIG_HOME"_s, m_dir.filePath(u"config"_s));
    launchProgram();
    const qint64 pid = m_app.processId();
    const QString database = m_dir.filePath(u"runs.db"_s);
    const QString sharedMemory = m_dir.filePath(u"runs.db-shm"_s);
    const auto locked = [&] { return locksHeld(pid, database) > 0 && locksHeld(pid, sharedMemory) > 0; };
    ASSERT_TRUE(waitUntil(locked, 10000)) << "the window holds no locks on runs.db to begin with";

    // 设置… on the row menu, then its 浏览… (the sixth control in the dialog's tab order: the
    // alerts switch, the two number fields, the https switch, the CA file, its button).
    pickFromRowMenu(2);
    const QString settings = waitForWindow(u"^设置$"_s);
    ASSERT_FALSE(settings.isEmpty()) << "the settings dialog did not appear";
    xdotool({u"windowactivate"_s, u"--sync"_s, settings});
    xdotool({u"key"_s, u"--clearmodifiers"_s, u"Tab"_s, u"Tab"_s, u"Tab"_s, u"Tab"_s, u"Tab"_s, u"space"_s});
    const QString caDialog = waitForWindow(u"^选择 CA 证书文件$"_s);
    EXPECT_FALSE(caDialog.isEmpty()) << "the CA file dialog did not appear";
    // The start of a name, so that the completer lists runs.db and its files too.
    xdotool({u"type"_s, u"--delay"_s, u"50"_s, u"runs"_s});
    QThread::msleep(1500);
    xdotool({u"key"_s, u"Escape"_s});
    QThread::msleep(300);
    xdotool({u"key"_s, u"Escape"_s});
    EXPECT_TRUE(windowGone(u"^选择 CA 证书文件$"_s));
    xdotool({u"windowactivate"_s, u"--sync"_s, settings});
    xdotool({u"key"_s, u"Escape"_s});
    EXPECT_TRUE(windowGone(u"^设置$"_s));
    EXPECT_TRUE(locked()) << "the CA file dialog dropped the locks on runs.db";

    // 执行记录, then 导出 CSV… (Ctrl+S in the history window).
    pickFromRowMenu(1);
    const QString history = waitForWindow(u"^执行记录$"_s);
    ASSERT_FALSE(history.isEmpty()) << "the history window did not appear";
    xdotool({u"windowactivate"_s, u"--sync"_s, history});
    xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+s"_s});
    const QString exportDialog = waitForWindow(u"^导出执行记录$"_s);
    EXPECT_FALSE(exportDialog.isEmpty()) << "the export dialog did not appear";
    QThread::msleep(1500);
    xdotool({u"key"_s, u"Escape"_s});
    EXPECT_TRUE(windowGone(u"^导出执行记录$"_s));
    EXPECT_TRUE(locked()) << "the export dialog dropped the locks on runs.db";

    // An outside reader, as `sqlite3 runs.db 'select …'` from a shell: a connection that may write,
    // which as the last one to close would fold the write-ahead file in and delete it and
    // runs.db-shm, so it must see the window's locks.
    const auto manualRuns = [&]() -> qint64 {
        qint64 count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"outside"_s);
            db.setDatabaseName(database);
            if (db.open()) {
                QSqlQuery query(uR"(SELECT count(*) FROM runs WHERE task = 'e2e' AND "trigger" = 1)"_s, db);
                count = query.next() ? query.value(0).toLongLong() : -1;
            }
        }
        QSqlDatabase::removeDatabase(u"outside"_s);
        return count;
    };
    EXPECT_EQ(manualRuns(), 0);
    EXPECT_TRUE(QFile::exists(sharedMemory)) << "the outside reader removed the window's runs.db-shm";

    pickFromRowMenu(0); // 立即执行
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 20000)) << "no request came";
    EXPECT_TRUE(waitUntil([&] { return manualRuns() == 1; }, 10000)) << "an outside reader does not see the run";

    m_app.kill(); // SIGKILL: no close, no checkpoint
    ASSERT_TRUE(m_app.waitForFinished(10000));
    EXPECT_EQ(manualRuns(), 1) << "the run is not in runs.db after the kill";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"check"_s);
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery check(u"PRAGMA integrity_check"_s, db);
        ASSERT_TRUE(check.next());
        EXPECT_EQ(check.value(0).toString(), u"ok"_s);
    }
    QSqlDatabase::removeDatabase(u"check"_s);
}
