#include "interchange/kubernetes_export.h"
#include "interchange/unique_names.h"

#include "fake_commands.h"
#include "hostile_texts.h"
#include "oracle_support.h"

#include "support/qstring_printer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const KubernetesOptions kOptions {u"Asia/Kolkata"_s, u"chengyu-tasks:1.0.0.0"_s};

class KubernetesExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!pythonHasModule(u"yaml"_s) || !pythonHasModule(u"croniter"_s))
            skipProgram(u"Debian's python3-yaml or python3-croniter missing"_s);
    }
};

// The CronJobs of the export as PyYAML reads them, in file order.
QJsonArray readCronJobs(const ExportResult &result)
{
    QTemporaryDir dir;
    QStringList paths {scriptPath(u"read_cronjobs.py"_s)};
    for (const ExportFile &file : result.files) {
        if (!file.name.endsWith(u".yaml"_s))
            continue;
        QFile out(dir.filePath(file.name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.content);
        paths.append(out.fileName());
    }
    const std::optional<ToolResult> read = runTool(kDebianPython, paths);
    EXPECT_TRUE(read && read->exitCode == 0) << (read ? read->err.toStdString() : std::string("not started"));
    return read ? QJsonDocument::fromJson(read->out).array() : QJsonArray();
}

QStringList stringsOf(const QJsonValue &value)
{
    QStringList strings;
    for (const QJsonValue &item : value.toArray())
        strings.append(item.toString());
    return strings;
}

// The weekdays the container's script tests, "1|5", or the empty text.
QString testedWeekdays(const QStringList &command)
{
    static const QRegularExpression test(u"^case \\$\\(date \\+%u\\) in ([0-9|]+)\\) "_s);
    return command.size() > 2 ? test.match(command[2]).captured(1) : QString();
}

TEST_F(KubernetesExportTest, CronJobHoldsTheSettings)
{
    const QJsonArray jobs = readCronJobs(exportToKubernetes({u"日报|0|8|1,5|13||是|http://h/"_s}, kOptions));
    ASSERT_EQ(jobs.size(), 1);
    const QJsonObject job = jobs.first().toObject();
    EXPECT_EQ(job[u"apiVersion"].toString(), u"batch/v1"_s);
    EXPECT_EQ(job[u"kind"].toString(), u"CronJob"_s);
    EXPECT_EQ(job[u"taskName"].toString(), u"日报"_s);
    EXPECT_EQ(job[u"timeZone"].toString(), u"Asia/Kolkata"_s);
    EXPECT_EQ(job[u"concurrencyPolicy"].toString(), u"Forbid"_s);
    EXPECT_EQ(job[u"startingDeadlineSeconds"].toInt(), 60);
    EXPECT_EQ(job[u"restartPolicy"].toString(), u"Never"_s);
    EXPECT_EQ(job[u"image"].toString(), u"chengyu-tasks:1.0.0.0"_s);
    // The weekday test reads the container's clock: it must be in the schedule's zone.
    EXPECT_EQ(job[u"env"].toObject()[u"TZ"].toString(), u"Asia/Kolkata"_s);
    EXPECT_EQ(job[u"schedule"].toString(), u"0 8 13 * *"_s);
    EXPECT_EQ(testedWeekdays(stringsOf(job[u"command"])), u"1|5"_s);
}

// For each schedule, zone and base instant: croniter on the CronJob's schedule, on days that
// pass its container's weekday test, gives the next 50 runs of our rule.
TEST_F(KubernetesExportTest, ScheduleRunsWhenTheTaskRuns)
{
    constexpr int kRuns = 50;
    QStringList lines;
    for (const ScheduleCase &schedule : exportableSchedules())
        lines.append(taskLine(QString::fromLatin1(schedule.name).replace(u'_', u'-'), schedule));
    const QJsonArray jobs = readCronJobs(exportToKubernetes(lines, kOptions));
    ASSERT_EQ(jobs.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QJsonObject job = jobs[i].toObject();
        const QString schedule = job[u"schedule"].toString();
        const QString weekdays = testedWeekdays(stringsOf(job[u"command"]));
        for (const QString &zone : comparisonZones()) {
            for (const qint64 base : comparisonBases()) {
                const QList<qint64> expected = ourNextRuns(lines[i], zone, base, kRuns);
                const QList<qint64> actual = croniterRuns(schedule, weekdays, zone, base, kRuns);
                EXPECT_EQ(actual, expected)
                    << lines[i].toStdString() << " in " << zone.toStdString() << " from " << base
                    << "\n  schedule: " << schedule.toStdString() << " weekdays " << weekdays.toStdString()
                    << "\n  croniter: " << describeInstants(actual).toStdString()
                    << "\n  ours:     " << describeInstants(expected).toStdString();
            }
        }
    }
}

// The container's command, run as the kubelet runs it (an argument list, no shell around it),
// visits the address exactly as typed, only on the weekdays of the list.
TEST_F(KubernetesExportTest, ContainerVisitsTheAddressWholeOnTheRightWeekdays)
{
    const FakeCommands fake;
    for (const QString &weekdays : {QString(), u"1,5"_s}) {
        QStringList lines;
        for (const QString &address : hostileTexts())
            lines.append(
                QStringList {u"t"_s, u"0"_s, u"8"_s, weekdays, u"13"_s, QString(), u"是"_s, address}.join(u'|'));
        const QJsonArray jobs = readCronJobs(exportToKubernetes(lines, kOptions));
        ASSERT_EQ(jobs.size(), lines.size());
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            const QStringList command = stringsOf(jobs[i].toObject()[u"command"]);
            for (int weekday = 1; weekday <= 7; ++weekday) {
                const bool runs = weekdays.isEmpty() || weekday == 1 || weekday == 5;
                // env finds the program on the PATH the stand-ins lead, as the container's does.
                const std::optional<QStringList> visited = fake.run(QStringList {u"/usr/bin/env"_s} + command, weekday);
                if (runs)
                    EXPECT_EQ(visited, (QStringList {u"--visit"_s, hostileTexts()[i]}))
                        << command.join(u' ').toStdString();
                else
                    EXPECT_FALSE(visited.has_value()) << "ran on weekday " << weekday;
            }
        }
    }
}

// Names are DNS-1123 labels of at most 52 characters, one per task even for equal names or
// names that differ only in what a label cannot hold, and the same on every export.
TEST_F(KubernetesExportTest, NamesAreValidAndDistinct)
{
    QStringList lines;
    const QStringList names = hostileTexts()
        + QStringList {u"report"_s, u"report"_s, u"Report"_s, u"report-2"_s, u"日报"_s, u"周报"_s, u"a_b"_s, u"a-b"_s,
            QString(300, u'x'), QString(300, u'x') + u'y', u"-"_s};
    for (const QString &name : names)
        lines.append(name + u"|0|||||是|http://h/"_s);
    const QJsonArray jobs = readCronJobs(exportToKubernetes(lines, kOptions));
    ASSERT_EQ(jobs.size(), names.size());
    static const QRegularExpression label(u"^[a-z0-9]([-a-z0-9]*[a-z0-9])?$"_s);
    QSet<QString> seen;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const QString name = jobs[i].toObject()[u"name"].toString();
        EXPECT_TRUE(label.match(name).hasMatch()) << name.toStdString();
        EXPECT_LE(name.size(), 52) << name.toStdString();
        EXPECT_FALSE(seen.contains(name)) << name.toStdString();
        seen.insert(name);
        EXPECT_EQ(jobs[i].toObject()[u"taskName"].toString(), names[i]);
    }
    const qsizetype report = hostileTexts().size();
    EXPECT_EQ(jobs[report].toObject()[u"name"].toString(), u"chengyu-report"_s);
    EXPECT_EQ(jobs[report + 1].toObject()[u"name"].toString(), u"chengyu-report-2"_s);
    EXPECT_EQ(jobs[report + 2].toObject()[u"name"].toString(), u"chengyu-report-"_s + shortHash(u"Report"_s));
    // The task really named "report-2" comes later and steps aside.
    EXPECT_EQ(jobs[report + 3].toObject()[u"name"].toString(), u"chengyu-report-2-2"_s);
    EXPECT_EQ(readCronJobs(exportToKubernetes(lines, kOptions)), jobs);
}

} // namespace
