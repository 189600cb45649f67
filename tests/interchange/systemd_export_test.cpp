#include "interchange/systemd_export.h"

#include "hostile_texts.h"
#include "oracle_support.h"

#include "support/qstring_printer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kAnalyze = u"/usr/bin/systemd-analyze"_s;
const QString kEscape = u"/usr/bin/systemd-escape"_s;

class SystemdExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QFile::exists(kAnalyze) || !QFile::exists(kEscape))
            skipProgram(u"systemd-analyze or systemd-escape missing"_s);
    }
};

QString fileText(const ExportResult &result, const QString &suffix)
{
    for (const ExportFile &file : result.files) {
        if (file.name.endsWith(suffix))
            return QString::fromUtf8(file.content);
    }
    return QString();
}

QString settingOf(const QString &unitText, const QString &key)
{
    for (const QString &line : unitText.split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return QString();
}

// The runs systemd's own calendar gives for the expression, in the zone: the "(in UTC)" lines
// when the zone is not UTC, the elapse lines themselves when it is.
QList<qint64> systemdRuns(const QString &calendar, const QString &zone, qint64 from, int count)
{
    const std::optional<ToolResult> result = runTool(kAnalyze,
        {u"calendar"_s, u"--iterations="_s + QString::number(count), u"--base-time=@"_s + QString::number(from),
            calendar},
        {u"TZ="_s + zone});
    if (!result || result->exitCode != 0) {
        ADD_FAILURE() << "systemd-analyze calendar failed on " << calendar.toStdString() << ": "
                      << (result ? result->err.toStdString() : std::string("not started"));
        return {};
    }
    const QString out = QString::fromUtf8(result->out);
    static const QRegularExpression elapse(uR"((Next elapse|Iter\. #\d+|\(in UTC\)): \w+ (\S+ \S+) UTC)"_s);
    QList<qint64> runs;
    const bool inUtcLines = out.contains(u"(in UTC)"_s);
    for (const QString &line : out.split(u'\n')) {
        const QRegularExpressionMatch match = elapse.match(line);
        if (!match.hasMatch() || (match.captured(1) == u"(in UTC)") != inUtcLines)
            continue;
        QDateTime instant = QDateTime::fromString(match.captured(2), u"yyyy-MM-dd HH:mm:ss"_s);
        instant.setTimeSpec(Qt::UTC);
        runs.append(instant.toSecsSinceEpoch());
    }
    return runs;
}

TEST_F(SystemdExportTest, UnitNamesAreEscapedAsSystemdEscapeDoes)
{
    QList<QString> names = hostileTexts();
    names += {u"日报"_s, u".hidden"_s, u"a.b:c_d"_s, u"path/to/task"_s, u"-leading-dash"_s, u"Ünïcödé ✓ 🚀"_s};
    for (const QString &name : names) {
        const std::optional<ToolResult> oracle = runTool(kEscape, {u"--"_s, name});
        ASSERT_TRUE(oracle && oracle->exitCode == 0) << name.toStdString();
        EXPECT_EQ(systemdEscape(name), QString::fromUtf8(oracle->out).chopped(1)) << name.toStdString();
    }
}

// Equal names and names too long for systemd still give one valid pair of units per task, named
// the same way on every export; systemd loads each of them.
TEST_F(SystemdExportTest, EveryTaskGetsItsOwnValidUnits)
{
    const QStringList names {
        u"report"_s, u"report"_s, u"report-2"_s, QString(100, u'日'), QString(100, u'日') + u'x', QString(300, u'a')};
    QStringList lines;
    for (const QString &name : names)
        lines.append(name + u"|0|||||是|http://h/"_s);
    const ExportResult result = exportToSystemd(lines);
    ASSERT_EQ(result.files.size(), 2 * names.size());
    QStringList units;
    QTemporaryDir dir;
    for (const ExportFile &file : result.files) {
        EXPECT_LE(file.name.size(), 255) << file.name.toStdString();
        EXPECT_FALSE(units.contains(file.name)) << file.name.toStdString();
        units.append(dir.filePath(file.name));
        QFile out(units.last());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.content);
    }
    EXPECT_EQ(result.files[0].name, u"chengyu-report.timer"_s);
    EXPECT_EQ(result.files[2].name, u"chengyu-report-2.timer"_s);
    // "report-2" escapes to "report\x2d2", so the second "report" takes nobody's name.
    EXPECT_EQ(result.files[4].name, u"chengyu-report\\x2d2.timer"_s);
    EXPECT_EQ(exportToSystemd(lines).files[6].name, result.files[6].name);
    const std::optional<ToolResult> verify = runTool(kAnalyze, QStringList {u"verify"_s, u"--man=no"_s} + units);
    ASSERT_TRUE(verify.has_value());
    for (const QString &line : QString::fromUtf8(verify->out + verify->err).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.contains(u"is not executable"_s))
            ADD_FAILURE() << line.toStdString();
    }
}

// For each schedule, zone and base instant: the next 50 runs of the exported timer, by systemd's
// calendar, are the next 50 runs of the task line by our own due rule.
TEST_F(SystemdExportTest, TimerRunsWhenTheTaskRuns)
{
    constexpr int kRuns = 50;
    for (const ScheduleCase &schedule : exportableSchedules()) {
        const QString line = taskLine(u"t"_s, schedule);
        const ExportResult result = exportToSystemd({line});
        ASSERT_TRUE(result.skipped.isEmpty()) << schedule.name;
        const QString timer = fileText(result, u".timer"_s);
        const QString calendar = settingOf(timer, u"OnCalendar"_s);
        EXPECT_EQ(settingOf(timer, u"AccuracySec"_s), u"1s"_s);
        EXPECT_EQ(settingOf(timer, u"RandomizedDelaySec"_s), u"0"_s);
        EXPECT_EQ(settingOf(timer, u"Persistent"_s), u"false"_s);
        for (const QString &zone : comparisonZones()) {
            for (const qint64 base : comparisonBases()) {
                const QList<qint64> expected = ourNextRuns(line, zone, base, kRuns);
                const QList<qint64> actual = systemdRuns(calendar, zone, base, kRuns);
                EXPECT_EQ(actual, expected) << schedule.name << " in " << zone.toStdString() << " from " << base
                                            << "\n  OnCalendar=" << calendar.toStdString()
                                            << "\n  systemd: " << describeInstants(actual).toStdString()
                                            << "\n  ours:    " << describeInstants(expected).toStdString();
            }
        }
    }
}

// One word of the command line systemd-analyze prints: bare, or in double quotes with "\"
// escapes, C escapes such as \t and \ooo octal bytes.
QStringList commandWords(const QString &shown)
{
    QStringList words;
    const QByteArray bytes = shown.toUtf8();
    qsizetype i = 0;
    while (i < bytes.size()) {
        while (i < bytes.size() && bytes[i] == ' ')
            ++i;
        if (i >= bytes.size())
            break;
        QByteArray word;
        bool quoted = false;
        for (; i < bytes.size() && (quoted || bytes[i] != ' '); ++i) {
            const char c = bytes[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\' && i + 3 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '3') {
                word.append(char(bytes.mid(i + 1, 3).toInt(nullptr, 8)));
                i += 3;
            } else if (c == '\\' && i + 1 < bytes.size()) {
                static const QByteArray letters = "abfnrtv";
                static const QByteArray controls = "\a\b\f\n\r\t\v";
                const qsizetype letter = letters.indexOf(bytes[++i]);
                word.append(letter >= 0 ? controls[letter] : bytes[i]);
            } else {
                word.append(c);
            }
        }
        words.append(QString::fromUtf8(word));
    }
    return words;
}

// What systemd makes of a word when it starts the command: "$$" gives "$", and "$NAME" or
// "${NAME}" would be replaced by a variable (marked here, so that a test sees it happen).
QString afterVariableExpansion(const QString &word)
{
    static const QRegularExpression dollar(u"\\$(\\$|\\{|[A-Za-z_])"_s);
    QString result;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = dollar.globalMatch(word); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += word.mid(from, match.capturedStart() - from);
        result += match.captured(1) == u"$" ? u"$"_s : u"<expanded>"_s;
        from = match.capturedEnd();
    }
    return result + word.mid(from);
}

// systemd's own parser reads the exported ExecStart= back into the words the program gets:
// the address arrives as one argument, exactly as in the task file, also after systemd's
// variable expansion, which it applies after this dump, when it starts the command.
TEST_F(SystemdExportTest, ServiceCommandLineKeepsTheAddressWhole)
{
    for (const QString &address : hostileTexts()) {
        const ExportResult result
            = exportToSystemd({QStringList {u"t"_s, u"0"_s, u""_s, u""_s, u""_s, u""_s, u"是"_s, address}.join(u'|')});
        QTemporaryDir dir;
        for (const ExportFile &file : result.files) {
            QFile out(dir.filePath(file.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.content);
        }
        const QStringList units {dir.filePath(u"chengyu-t.timer"_s), dir.filePath(u"chengyu-t.service"_s)};
        // Beyond the program that is not installed here, systemd finds nothing to say.
        const std::optional<ToolResult> verify = runTool(kAnalyze, QStringList {u"verify"_s, u"--man=no"_s} + units);
        ASSERT_TRUE(verify.has_value());
        for (const QString &line : QString::fromUtf8(verify->out + verify->err).split(u'\n', Qt::SkipEmptyParts)) {
            if (!line.contains(u"is not executable"_s))
                ADD_FAILURE() << line.toStdString();
        }
        // At the debug level it shows the command line it has read.
        const std::optional<ToolResult> dump
            = runTool(kAnalyze, QStringList {u"verify"_s, u"--man=no"_s} + units, {u"SYSTEMD_LOG_LEVEL=debug"_s});
        ASSERT_TRUE(dump.has_value());
        const QString out = QString::fromUtf8(dump->out + dump->err);
        static const QRegularExpression commandLine(u"Command Line: (.*)"_s);
        const QRegularExpressionMatch match = commandLine.match(out);
        ASSERT_TRUE(match.hasMatch()) << out.toStdString();
        QStringList words = commandWords(match.captured(1));
        for (QString &word : words)
            word = afterVariableExpansion(word);
        EXPECT_EQ(words, (QStringList {u"chengyu-tasks"_s, u"--visit"_s, address})) << match.captured(1).toStdString();
    }
}

} // namespace
