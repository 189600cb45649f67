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
#include <QProcess>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sys/socket.h>
#include <sys/un.h>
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"NOTIFY_SOCKET"_s);
        environment.remove(u"WATCHDOG_USEC"_s);
        environment.remove(u"WATCHDOG_PID"_s);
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

TEST_F(HeadlessTest, RefusesAFolderWithoutATaskFile)
{
    start(m_service);
    ASSERT_TRUE(m_service.waitForFinished(10000));
    EXPECT_EQ(m_service.exitCode(), 66);
    EXPECT_TRUE(QString::fromUtf8(m_service.readAllStandardError()).startsWith(u"Cannot open file"_s));
    EXPECT_FALSE(m_dir.exists(u"task.txt.lock"_s));
}

} // namespace
