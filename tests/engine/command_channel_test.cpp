#include "engine/command_channel.h"

#include "support/event_pump.h"
#include "support/temp_work_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// A shell script in the folder, executable.
QString script(const TempWorkDir &dir, const QString &name, const QByteArray &body)
{
    dir.writeFile(name, "#!/bin/sh\n" + body);
    QFile::setPermissions(dir.filePath(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir.filePath(name);
}

AlertMessage message(const QString &task, const QString &address = u"http://admin:***@host/job"_s)
{
    return AlertMessage {
        .events = {{.event = u"failure"_s,
            .taskName = task,
            .address = address,
            .message = u"任务“%1”执行失败。"_s.arg(task),
            .timeMs = 1797561000000}},
        .text = u"任务“%1”执行失败。\n网页访问错误：x"_s.arg(task),
        .timeMs = 1797561000000,
    };
}

struct Outcomes {
    QStringList errors;
    QStringList said;
    CommandChannel::Done done()
    {
        return [this](const QString &error) { errors.append(error); };
    }
    CommandChannel::Say say()
    {
        return [this](const QString &line) { said.append(line); };
    }
};

// The alert reaches the program through its environment only; a task's text that would be a
// command to a shell is a plain value, and the command's own words keep their quoting.
TEST(CommandChannel, AlertInTheEnvironmentNeverInACommandLine)
{
    const TempWorkDir dir;
    const QString dump = script(dir, u"dump.sh"_s,
        "out=\"$1\"\n"
        "printf '%s' \"$CHENGYU_EVENT\" > \"$out/event\"\n"
        "printf '%s' \"$CHENGYU_TASK\" > \"$out/task\"\n"
        "printf '%s' \"$CHENGYU_ADDRESS\" > \"$out/address\"\n"
        "printf '%s' \"$CHENGYU_MESSAGE\" > \"$out/message\"\n"
        "printf '%s' \"$CHENGYU_TIME\" > \"$out/time\"\n"
        "printf '%s' \"$CHENGYU_COUNT\" > \"$out/count\"\n"
        "printf '%s' \"$#\" > \"$out/argc\"\n");
    QDir(dir.path()).mkdir(u"out dir"_s);
    const QString hostile = u"$(touch pwned); rm -rf x `touch pwned2`"_s;
    Outcomes outcomes;
    CommandChannel channel({.command = u"\"%1\" \"%2\""_s.arg(dump, dir.filePath(u"out dir"_s))}, outcomes.say());
    channel.send(message(hostile), outcomes.done());
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.errors.isEmpty(); }));
    EXPECT_EQ(outcomes.errors, QStringList {QString()});
    const auto read = [&](const QString &name) { return QString::fromUtf8(dir.readFile(u"out dir/"_s + name)); };
    EXPECT_EQ(read(u"event"_s), u"failure"_s);
    EXPECT_EQ(read(u"task"_s), hostile);
    EXPECT_EQ(read(u"address"_s), u"http://admin:***@host/job"_s);
    EXPECT_EQ(read(u"message"_s), u"任务“%1”执行失败。\n网页访问错误：x"_s.arg(hostile));
    EXPECT_FALSE(read(u"time"_s).isEmpty());
    EXPECT_TRUE(read(u"time"_s).startsWith(u"2026-12-1"_s));
    EXPECT_EQ(read(u"count"_s), u"1"_s);
    EXPECT_EQ(read(u"argc"_s), u"1"_s);
    EXPECT_FALSE(dir.exists(u"pwned"_s));
    EXPECT_FALSE(dir.exists(u"pwned2"_s));
    EXPECT_TRUE(outcomes.said.isEmpty());
}

TEST(CommandChannel, SeveralTasksOnePerLine)
{
    AlertMessage several = message(u"甲"_s, u"http://a/"_s);
    several.events.append(message(u"乙"_s, u"http://b/"_s).events);
    const QProcessEnvironment environment = commandEnvironment(several, QProcessEnvironment());
    EXPECT_EQ(environment.value(u"CHENGYU_TASK"_s), u"甲\n乙"_s);
    EXPECT_EQ(environment.value(u"CHENGYU_ADDRESS"_s), u"http://a/\nhttp://b/"_s);
    EXPECT_EQ(environment.value(u"CHENGYU_COUNT"_s), u"2"_s);
}

TEST(CommandChannel, KilledAtTheLimit)
{
    const TempWorkDir dir;
    const QString hang = script(dir, u"hang.sh"_s, "exec sleep 30\n");
    Outcomes outcomes;
    CommandChannel channel({.command = hang, .limitMs = 300}, outcomes.say());
    const auto start = Clock::now();
    channel.send(message(u"甲"_s), outcomes.done());
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.errors.isEmpty(); }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(outcomes.errors.front(), u"1 秒内未结束，已终止"_s);
    ASSERT_EQ(outcomes.said.size(), 1);
    EXPECT_EQ(outcomes.said.front(), u"告警命令发送失败：1 秒内未结束，已终止；一小时内不再重复提示"_s);
}

// Never two at once: each run finds no other running; the queue keeps its bound.
TEST(CommandChannel, OneAtATimeInABoundedQueue)
{
    const TempWorkDir dir;
    const QString slow = script(dir, u"slow.sh"_s,
        "cd \"$(dirname \"$0\")\"\n"
        "if [ -e running ]; then echo overlap >> log; fi\n"
        "touch running\n"
        "sleep 0.2\n"
        "rm running\n"
        "echo \"$CHENGYU_TASK\" >> log\n");
    Outcomes outcomes;
    CommandChannel channel({.command = slow, .queueLimit = 3}, outcomes.say());
    QList<bool> accepted;
    for (int i = 0; i < 6; ++i)
        accepted.append(channel.send(message(QString::number(i)), outcomes.done()));
    // The first starts at once; three wait; two dropped at once.
    EXPECT_EQ(accepted, (QList<bool> {true, true, true, true, false, false}));
    ASSERT_TRUE(pumpUntil([&] { return outcomes.errors.size() == 6; }));
    EXPECT_EQ(outcomes.errors.count(QString()), 4);
    EXPECT_EQ(dir.readFile(u"log"_s), QByteArray("0\n1\n2\n3\n"));
    EXPECT_EQ(outcomes.said.size(), 1); // the drops, said once
}

TEST(CommandChannel, FailuresSaidOnceAnHour)
{
    const TempWorkDir dir;
    const QString failing = script(dir, u"fail.sh"_s, "exit 3\n");
    qint64 now = 0;
    Outcomes outcomes;
    CommandChannel channel({.command = failing, .nowMs = [&now] { return now; }}, outcomes.say());
    for (int i = 0; i < 3; ++i)
        channel.send(message(u"甲"_s), outcomes.done());
    ASSERT_TRUE(pumpUntil([&] { return outcomes.errors.size() == 3; }));
    EXPECT_EQ(outcomes.errors, (QStringList {u"退出码 3"_s, u"退出码 3"_s, u"退出码 3"_s}));
    EXPECT_EQ(outcomes.said, QStringList {u"告警命令发送失败：退出码 3；一小时内不再重复提示"_s});
    now = ChannelTrouble::kIntervalMs;
    channel.send(message(u"甲"_s), outcomes.done());
    ASSERT_TRUE(pumpUntil([&] { return outcomes.errors.size() == 4; }));
    ASSERT_EQ(outcomes.said.size(), 2);
    EXPECT_EQ(
        outcomes.said.back(), u"告警命令发送失败：退出码 3（上次提示以来共 3 条告警未送达）；一小时内不再重复提示"_s);
}

TEST(CommandChannel, ProgramThatCannotStart)
{
    Outcomes outcomes;
    CommandChannel channel({.command = u"/nonexistent/alert-program"_s}, outcomes.say());
    channel.send(message(u"甲"_s), outcomes.done());
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.errors.isEmpty(); }));
    EXPECT_TRUE(outcomes.errors.front().startsWith(u"无法启动 /nonexistent/alert-program："_s))
        << outcomes.errors.front().toStdString();
}

} // namespace
