// The real program as a headless service: runs a due task once with the exact head, stops on
// SIGTERM and SIGINT also while a visit waits, reads task.txt again on SIGHUP, refuses a folder
// another copy runs, tells a fake systemd through NOTIFY_SOCKET, and says on standard error what
// became of a runs.db it could not use.
#include "support/event_pump.h"
#include "support/qstring_printer.h"
#include "support/runs_fixture.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <iostream>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// systemd's side of sd_notify: a datagram socket bound in a folder of the test's own.
class FakeNotifySocket {
public:
    explicit FakeNotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~FakeNotifySocket() { ::close(m_fd); }
    FakeNotifySocket(const FakeNotifySocket &) = delete;
    FakeNotifySocket &operator=(const FakeNotifySocket &) = delete;

    bool isBound() const { return m_bound; }
    QString path() const { return m_path; }

    // Every message received so far, in order.
    QStringList messages()
    {
        char buffer[4096];
        ssize_t size = 0;
        while ((size = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            m_messages.append(QString::fromUtf8(buffer, size));
        return m_messages;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QStringList m_messages;
};

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_program = QString::fromLocal8Bit(std::getenv("CHENGYU_PROGRAM"));
        ASSERT_FALSE(m_program.isEmpty()) << "CHENGYU_PROGRAM names the program";
    }

    void TearDown() override
    {
        for (QProcess *process : {&m_service, &m_second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    void writeTasks(const QStringList &lines) const { m_dir.writeFile(u"task.txt"_s, taskFileBytes(lines)); }

    // Starts `process` as a headless service, without any display, from the root folder with
    // --dir naming the test's folder.
    void start(QProcess &process, const QStringList &extra = {}, const QString &notifySocket = {}) const
    {
        startAs(process, false, extra, notifySocket);
    }

    // The same, as the user "nobody" when unprivileged is true (the test runs as root then).
    void startAs(
        QProcess &process, bool unprivileged, const QStringList &extra = {}, const QString &notifySocket = {}) const
    {
        if (unprivileged) {
            process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(126);
            });
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"NOTIFY_SOCKET"_s);
        environment.remove(u"WATCHDOG_USEC"_s);
        environment.remove(u"WATCHDOG_PID"_s);
        // The settings file of the test's own folder, never the user's.
        environment.insert(u"XDG_CONFIG_HOME"_s, m_dir.filePath(u"config"_s));
        if (!notifySocket.isEmpty()) {
            environment.insert(u"NOTIFY_SOCKET"_s, notifySocket);
            // A watchdog of 2 s: pinged at the end of every cycle (20 s apart), past half of it.
            environment.insert(u"WATCHDOG_USEC"_s, u"2000000"_s);
        }
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QDir::rootPath());
        process.start(m_program, QStringList {u"--headless"_s, u"--dir"_s, m_dir.path()} + extra);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // What the service has written to standard output so far, line by line.
    QStringList outputLines()
    {
        // QProcess takes in the pipe's bytes only within its waits.
        if (m_service.state() == QProcess::Running)
            m_service.waitForReadyRead(50);
        m_out += m_service.readAllStandardOutput();
        return QString::fromUtf8(m_out).split(u'\n', Qt::SkipEmptyParts);
    }

    // Sends the signal and returns how long the service took to end, or -1 when it did not
    // end within a generous limit.
    qint64 stopWith(int signal)
    {
        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(m_service.processId()), signal);
        if (!m_service.waitForFinished(20000))
            return -1;
        return timer.elapsed();
    }

    TempWorkDir m_dir;
    QString m_program;
    QProcess m_service;
    QProcess m_second;
    QByteArray m_out;
};

TEST_F(HeadlessTest, RunsADueTaskOnceInItsMinuteAndTellsSystemd)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerInTurn({httpAnswer("HTTP/1.1 200 OK", {}, "ok")}));
    writeTasks({u"每分钟||||||是|"_s + server.url(u"/run?task=1")});
    FakeNotifySocket notify(m_dir.filePath(u"notify.socket"_s));
    ASSERT_TRUE(notify.isBound());

    // The second cycle comes 20 s after the first: both must fall into one minute.
    ASSERT_TRUE(waitUntil([] { return QTime::currentTime().second() <= 30; }, 40000));
    const int minute = QTime::currentTime().minute();
    start(m_service, {}, notify.path());

    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 10000)) << "no request came";
    EXPECT_EQ(server.requests().first(), loopbackGetHead("/run?task=1", server.port()));
    // Two completed cycles: the second has looked at the task in the same minute. The watchdog
    // (2 s) is pinged at the end of a cycle once half of it has passed since the service began
    // or last pinged: not after the first cycle, which ends at once, but after the second.
    ASSERT_TRUE(waitUntil([&] { return notify.messages().count(u"WATCHDOG=1"_s) >= 1; }, 30000))
        << notify.messages().join(u' ').toStdString();
    EXPECT_EQ(QTime::currentTime().minute(), minute) << "the check ran late; the minute has changed";
    EXPECT_EQ(server.requests().size(), 1) << "the task ran again in its minute";

    const qint64 stopMs = stopWith(SIGTERM);
    ASSERT_GE(stopMs, 0) << "the service did not end on SIGTERM";
    EXPECT_EQ(m_service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_service.exitCode(), 0) << m_service.readAllStandardError().toStdString();

    const QStringList messages = notify.messages();
    ASSERT_GE(messages.size(), 3);
    EXPECT_EQ(messages.first(), u"READY=1"_s);
    EXPECT_EQ(messages.mid(1, messages.size() - 2), QStringList(messages.size() - 2, u"WATCHDOG=1"_s));
    EXPECT_EQ(messages.last(), u"STOPPING=1"_s);

    const QStringList lines = outputLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"任务已开始!"_s)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"执行任务:每分钟,最后执行时间"_s)) << lines[1].toStdString();
    EXPECT_FALSE(m_dir.exists(u"log.txt"_s)) << "no trace without --trace";
}

TEST_F(HeadlessTest, StopsOnSigtermAndSigintWhileAVisitWaitsOnASilentServer)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        ScriptedHttpServer server([](ScriptedConnection &connection) {
            connection.readRequest();
            connection.pause(60000); // never answers; ends when the server stops
        });
        writeTasks({u"silent||||||是|"_s + server.url(u"/silent")});
        start(m_service, {u"--trace"_s});
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 10000)) << "no request came";

        const qint64 stopMs = stopWith(signal);
        ASSERT_GE(stopMs, 0) << "the service did not end";
        // Far below the client's 30 s read time-out: the visit was cancelled, not waited out.
        EXPECT_LT(stopMs, 5000);
        EXPECT_EQ(m_service.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_service.exitCode(), 0) << m_service.readAllStandardError().toStdString();
        EXPECT_TRUE(m_dir.exists(u"log.txt"_s)) << "--trace writes the trace file in the folder";
        std::cout << "service ended " << stopMs << " ms after the signal" << std::endl;
        m_dir.writeFile(u"log.txt"_s, {});
    }
}

TEST_F(HeadlessTest, SighupReadsTheEditedTaskFile)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget(
        [](const QByteArray &) { return httpAnswer("HTTP/1.1 200 OK", {u"Connection: close"_s.toLatin1()}, "ok"); }));
    writeTasks({u"first||||||是|"_s + server.url(u"/first")});
    start(m_service);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 10000)) << "no request came";

    writeTasks({u"second||||||是|"_s + server.url(u"/second")});
    ::kill(pid_t(m_service.processId()), SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }, 10000)) << "the edited task did not run";
    EXPECT_EQ(server.requests().at(1), loopbackGetHead("/second", server.port()));

    const QStringList lines = outputLines();
    ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"任务已开始!"_s));
    EXPECT_TRUE(lines[1].startsWith(u"执行任务:first,"_s));
    EXPECT_TRUE(lines[2].startsWith(u"任务已停止!"_s));
    EXPECT_TRUE(lines[3].startsWith(u"任务已开始!"_s));
    EXPECT_TRUE(lines[4].startsWith(u"执行任务:second,"_s));

    ASSERT_GE(stopWith(SIGTERM), 0);
    EXPECT_EQ(m_service.exitCode(), 0);
}

// A service whose standard output and error go into pipes nobody reads: the worker's lines soon
// fill them, and still every task is visited and SIGTERM ends the service at once.
TEST_F(HeadlessTest, AStandardOutputNobodyReadsHoldsUpNeitherTheTasksNorSigterm)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget(
        [](const QByteArray &) { return httpAnswer("HTTP/1.1 200 OK", {u"Connection: close"_s.toLatin1()}, "ok"); }));
    // Each due every minute: their run lines alone are more than a pipe holds.
    constexpr int kTasks = 1500;
    QStringList lines;
    for (int i = 0; i < kTasks; ++i)
        lines.append(u"任务%1||||||是|"_s.arg(i, 4, 10, QChar(u'0')) + server.url(u"/t"_s + QString::number(i)));
    writeTasks(lines);

    int out[2] = {-1, -1};
    int errors[2] = {-1, -1};
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    const QByteArray program = QFile::encodeName(m_program);
    const QByteArray folder = QFile::encodeName(m_dir.path());
    char *const argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("--headless"),
        const_cast<char *>("--dir"), const_cast<char *>(folder.constData()), nullptr};
    // No display, no manager: what the test's own environment names is left out.
    std::vector<QByteArray> keep;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const QByteArray entry(*variable);
        if (!entry.startsWith("DISPLAY=") && !entry.startsWith("WAYLAND_DISPLAY=")
            && !entry.startsWith("NOTIFY_SOCKET="))
            keep.push_back(entry);
    }
    std::vector<char *> environment;
    for (QByteArray &entry : keep)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environment.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(errors[1]);
    const auto closeReadEnds = qScopeGuard([&] {
        ::close(out[0]);
        ::close(errors[0]);
    });
    const auto reap = qScopeGuard([&] {
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    });

    const bool allVisited = waitUntil([&] { return server.requests().size() >= kTasks; }, 120000);
    EXPECT_TRUE(allVisited) << server.requests().size() << " of " << kTasks << " tasks visited";
    int pipeBytes = 0;
    ASSERT_EQ(::ioctl(out[0], FIONREAD, &pipeBytes), 0);
    EXPECT_GT(pipeBytes, 60000) << "the pipe was not full; the test shows nothing";

    QElapsedTimer timer;
    timer.start();
    ::kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000)) << "SIGTERM did not end it";
    const qint64 stopMs = timer.elapsed();
    EXPECT_LT(stopMs, 1000) << "the service took " << stopMs << " ms to end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::cout << "service ended " << stopMs << " ms after SIGTERM, its output unread" << std::endl;

    // What it wrote before the pipe filled is its first lines, whole and in order.
    QByteArray start(4096, '\0');
    const ssize_t got = ::read(out[0], start.data(), size_t(start.size()));
    ASSERT_GT(got, 0);
    EXPECT_TRUE(start.startsWith("任务已开始!")) << start.left(200).constData();
    EXPECT_TRUE(start.contains("\n执行任务:任务0000,最后执行时间")) << start.left(200).constData();
}

// SIGHUP with task.txt missing, cut off inside its last line or still changing keeps the tasks
// that run, says why on standard output and starts nothing; `--reload PID`, the unit's
// ExecReload, fails then and succeeds once the new tasks run. systemd hears RELOADING=1 and
// READY=1 around each reload.
TEST_F(HeadlessTest, AReloadThatCannotReadTheWholeFileKeepsTheTasksThatRun)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget(
        [](const QByteArray &) { return httpAnswer("HTTP/1.1 200 OK", {u"Connection: close"_s.toLatin1()}, "ok"); }));
    // Every task due only in the minute the test begins in: none runs twice.
    ASSERT_TRUE(waitUntil([] { return QTime::currentTime().second() <= 20; }, 40000));
    const QString thisMinute = QString::number(QTime::currentTime().minute());
    const auto task
        = [&](const QString &name) { return name + u'|' + thisMinute + u"|||||是|"_s + server.url(u"/"_s + name); };
    writeTasks({task(u"first"_s)});
    FakeNotifySocket notify(m_dir.filePath(u"notify.socket"_s));
    ASSERT_TRUE(notify.isBound());
    start(m_service, {}, notify.path());
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 10000)) << "no request came";

    const auto reload = [&] {
        QProcess asker;
        asker.start(m_program, {u"--reload"_s, QString::number(m_service.processId())});
        EXPECT_TRUE(asker.waitForFinished(60000));
        return std::pair {asker.exitCode(), QString::fromUtf8(asker.readAllStandardError())};
    };
    const auto lineCount = [&](const QString &start) {
        int count = 0;
        for (const QString &line : outputLines())
            count += line.startsWith(start) ? 1 : 0;
        return count;
    };

    QFile::remove(m_dir.filePath(u"task.txt"_s));
    const auto [missingCode, missingError] = reload();
    EXPECT_EQ(missingCode, 1);
    EXPECT_EQ(missingError, u"服务没有重新读取 task.txt，继续执行原来的任务（原因见服务的日志）\n"_s);
    ASSERT_TRUE(waitUntil([&] { return lineCount(u"重新读取 task.txt 失败"_s) == 1; }, 10000));

    // Cut off inside the address, as an editor writing in place leaves it for a moment.
    m_dir.writeFile(u"task.txt"_s, taskFileBytes({task(u"second"_s)}).chopped(6));
    ::kill(pid_t(m_service.processId()), SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return lineCount(u"重新读取 task.txt 失败"_s) == 2; }, 10000));

    writeTasks({task(u"second"_s)});
    const auto [doneCode, doneError] = reload();
    EXPECT_EQ(doneCode, 0) << doneError.toStdString();
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }, 10000)) << "the new task did not run";
    EXPECT_EQ(server.requests().at(1), loopbackGetHead("/second", server.port()));
    EXPECT_EQ(QString::number(QTime::currentTime().minute()), thisMinute) << "the test ran late";

    const QStringList lines = outputLines();
    ASSERT_EQ(lines.size(), 7) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"任务已开始!"_s));
    EXPECT_TRUE(lines[1].startsWith(u"执行任务:first,"_s));
    EXPECT_TRUE(lines[2].startsWith(u"重新读取 task.txt 失败，继续执行原来的任务：Cannot open file \""_s))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], u"重新读取 task.txt 失败，继续执行原来的任务：最后一行没有换行符，文件可能还没有写完"_s);
    EXPECT_TRUE(lines[4].startsWith(u"任务已停止!"_s));
    EXPECT_TRUE(lines[5].startsWith(u"任务已开始!"_s));
    EXPECT_TRUE(lines[6].startsWith(u"执行任务:second,"_s));

    // Each reload: RELOADING=1 with the monotonic time, then READY=1 once it has ended.
    QStringList states;
    for (const QString &message : notify.messages()) {
        if (message != u"WATCHDOG=1"_s)
            states.append(message.startsWith(u"RELOADING=1\nMONOTONIC_USEC="_s) ? u"RELOADING=1"_s : message);
    }
    EXPECT_EQ(states,
        (QStringList {u"READY=1"_s, u"RELOADING=1"_s, u"READY=1"_s, u"RELOADING=1"_s, u"READY=1"_s, u"RELOADING=1"_s,
            u"READY=1"_s}));

    ASSERT_GE(stopWith(SIGTERM), 0);
    EXPECT_EQ(m_service.exitCode(), 0);
    EXPECT_EQ(notify.messages().last(), u"STOPPING=1"_s);
}

TEST_F(HeadlessTest, ASecondServiceInTheSameFolderExitsWith75)
{
    writeTasks({u"never|0|0|1|31||否|http://127.0.0.1:9/"_s});
    start(m_service);
    ASSERT_TRUE(waitUntil([&] { return !outputLines().isEmpty(); }, 10000)) << "the first service did not start";

    start(m_second);
    ASSERT_TRUE(m_second.waitForFinished(10000));
    EXPECT_EQ(m_second.exitCode(), 75);
    EXPECT_EQ(m_second.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(QString::fromUtf8(m_second.readAllStandardError()),
        u"另一个程序已在此文件夹中执行任务（锁文件 %1），不能再次开始！\n"_s.arg(m_dir.filePath(u"task.txt.lock"_s)));
    EXPECT_EQ(m_service.state(), QProcess::Running) << "the first service goes on";
    // The service runs without the window's libraries (half its memory).
    QFile maps(u"/proc/%1/maps"_s.arg(m_service.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libQt6Widgets")) << "the window's library is loaded";
    EXPECT_TRUE(mapped.contains("libQt6Core")) << "the maps were not read";

    ASSERT_GE(stopWith(SIGTERM), 0);
    EXPECT_EQ(m_service.exitCode(), 0);
}

// A damaged runs.db is moved aside and the kept file named; a runs.db of a newer version is
// left alone and the fault said with its cause. Each once, on standard error, however many runs
// follow; standard output keeps only the log lines.
TEST_F(HeadlessTest, SaysOnceOnStandardErrorWhatBecameOfARunsDbItCouldNotUse)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget(
        [](const QByteArray &) { return httpAnswer("HTTP/1.1 200 OK", {u"Connection: close"_s.toLatin1()}, "ok"); }));
    struct Case {
        const char *what;
        std::function<void(const QString &path)> make;
        QString said;
    };
    const Case cases[] = {
        {"damaged",
            [](const QString &path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("task.txt is not this\n" + QByteArray(5000, 'x'));
            },
            u"runs.db 已损坏或不是本程序的记录文件，原文件已保留为 %1，执行记录从新建的 runs.db 开始。"_s.arg(
                m_dir.filePath(u"runs.db.corrupt"_s))},
        {"newer", [](const QString &path) { RunsFixture(path).scalar(u"PRAGMA user_version = 99"_s); },
            u"执行记录无法保存（runs.db 由较新版本的程序建立），目前尚未缺少记录。"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &name : QDir(m_dir.path()).entryList({u"runs.db*"_s}))
            QFile::remove(m_dir.filePath(name));
        c.make(m_dir.filePath(u"runs.db"_s));
        writeTasks({u"every||||||是|"_s + server.url(u"/"_s + QString::fromLatin1(c.what))});
        const qsizetype before = server.requests().size();
        m_out.clear();
        start(m_service);
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() == before + 1; }, 10000)) << "no request came";
        QThread::msleep(500); // the run is recorded, or counted missing
        ASSERT_GE(stopWith(SIGTERM), 0);
        EXPECT_EQ(m_service.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(m_service.readAllStandardError()), c.said + u'\n');
        const QStringList lines = outputLines();
        EXPECT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    }
}

TEST_F(HeadlessTest, ASecondServiceThatCannotMakeTheLockFileIsRefusedByTheFolderLock)
{
    // Two services as "nobody" in a folder of root's (0755): neither may create task.txt.lock,
    // and both ran the same tasks until the folder itself was locked.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the services as another user";
    writeTasks({u"never|0|0|1|31||否|http://127.0.0.1:9/"_s});
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    startAs(m_service, true);
    ASSERT_TRUE(waitUntil([&] { return !outputLines().isEmpty(); }, 10000)) << "the first service did not start";

    startAs(m_second, true);
    ASSERT_TRUE(m_second.waitForFinished(10000));
    EXPECT_EQ(m_second.exitCode(), 75);
    EXPECT_EQ(QString::fromUtf8(m_second.readAllStandardError()),
        u"另一个程序已在此文件夹中执行任务（它锁定了 %1），不能再次开始！\n"_s.arg(m_dir.path()));
    EXPECT_FALSE(m_dir.exists(u"task.txt.lock"_s));
    EXPECT_EQ(m_service.state(), QProcess::Running) << "the first service goes on";
    ASSERT_GE(stopWith(SIGTERM), 0);
    EXPECT_EQ(m_service.exitCode(), 0);
}

// A fingerprint line of the settings file that is none is named on standard error at the start;
// the service runs with the other lines' pins.
TEST_F(HeadlessTest, NamesABadPinLineOfTheSettingsFileAtStart)
{
    writeTasks({u"never|0|0|1|31||否|http://127.0.0.1:9/"_s});
    const QString pin(64, u'a');
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(u"config/chengyu-tasks"_s));
    m_dir.writeFile(u"config/chengyu-tasks/chengyu-tasks.conf"_s,
        "[https]\nenabled=true\npinnedSha256=" + pin.toLatin1() + " # web01\\n" + pin.toLatin1() + ", web02\n");
    start(m_service);
    ASSERT_TRUE(waitUntil([&] { return !outputLines().isEmpty(); }, 10000)) << "the service did not start";
    ASSERT_GE(stopWith(SIGTERM), 0);
    EXPECT_EQ(m_service.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(m_service.readAllStandardError()),
        m_dir.filePath(u"config/chengyu-tasks/chengyu-tasks.conf"_s) + u"：证书指纹第2行有误：“"_s + pin
            + u", web02”不是 SHA-256 指纹（64 位十六进制数字，字节之间可加冒号或空格；“#”后为注释），此行未生效\n"_s);
}

// The service has no desktop: a failing task reaches the web hook and the command of the
// settings file, with the password masked, as the window's alerts would say it.
TEST_F(HeadlessTest, SendsAFailingTasksAlertThroughTheChannels)
{
    std::mutex mutex;
    QList<QJsonObject> posts;
    ScriptedHttpServer hook([&](ScriptedConnection &connection) {
        const QByteArray head = connection.readRequest();
        const QByteArray body = connection.readBodyOf(head);
        {
            const std::scoped_lock lock(mutex);
            posts.append(QJsonDocument::fromJson(body).object());
        }
        connection.sendAndClose(httpAnswer("HTTP/1.1 204 No Content"));
    });
    ScriptedHttpServer page(
        ScriptedHttpServer::answerInTurn({httpAnswer("HTTP/1.1 500 Internal Server Error", {"Connection: close"})}));
    const QString address = u"http://ops:s3cret@127.0.0.1:%1/job"_s.arg(page.port());
    writeTasks({u"坏任务||||||是|"_s + address});
    m_dir.writeFile(u"alert.sh"_s,
        "#!/bin/sh\nprintf '%s|%s|%s' \"$CHENGYU_EVENT\" \"$CHENGYU_TASK\" \"$CHENGYU_ADDRESS\" > \"$1\"\n");
    QFile::setPermissions(m_dir.filePath(u"alert.sh"_s), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(u"config/chengyu-tasks"_s));
    m_dir.writeFile(u"config/chengyu-tasks/chengyu-tasks.conf"_s,
        "[alerts]\nwebhookUrl=" + hook.url(u"/hook").toUtf8() + "\nwebhookFormat=json\ncommand="
            + m_dir.filePath(u"alert.sh"_s).toUtf8() + " " + m_dir.filePath(u"said"_s).toUtf8() + "\n");
    start(m_service);

    ASSERT_TRUE(waitUntil(
        [&] {
            const std::scoped_lock lock(mutex);
            return !posts.isEmpty();
        },
        15000))
        << "no alert came; stderr: " << m_service.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return m_dir.exists(u"said"_s); }, 10000));
    ASSERT_GE(stopWith(SIGTERM), 0);
    EXPECT_EQ(m_service.exitCode(), 0);

    const QString masked = u"http://ops:***@127.0.0.1:%1/job"_s.arg(page.port());
    const std::scoped_lock lock(mutex);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts.front().value(u"event"_s).toString(), u"failure"_s);
    EXPECT_EQ(posts.front().value(u"task"_s).toString(), u"坏任务"_s);
    EXPECT_EQ(posts.front().value(u"address"_s).toString(), masked);
    EXPECT_TRUE(posts.front().value(u"message"_s).toString().startsWith(u"任务“坏任务”执行失败。\n网页访问错误："_s));
    EXPECT_EQ(QString::fromUtf8(m_dir.readFile(u"said"_s)), u"failure|坏任务|"_s + masked);
    EXPECT_EQ(QString::fromUtf8(m_service.readAllStandardError()), QString());
    EXPECT_FALSE(QString::fromUtf8(m_dir.readFile(u"said"_s)).contains(u"s3cret"_s));
}

TEST_F(HeadlessTest, RefusesAFolderWithoutATaskFile)
{
    start(m_service);
    ASSERT_TRUE(m_service.waitForFinished(10000));
    EXPECT_EQ(m_service.exitCode(), 66);
    EXPECT_TRUE(QString::fromUtf8(m_service.readAllStandardError()).startsWith(u"Cannot open file"_s));
    EXPECT_FALSE(m_dir.exists(u"task.txt.lock"_s));
}

} // namespace
