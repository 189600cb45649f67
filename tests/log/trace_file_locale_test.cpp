// The log line's time and a trace record under legacy locales, each made with localedef and
// run in a child process of this program, since the locale is read once per process.

#include "core/locale_codec.h"
#include "core/time_text.h"
#include "log/trace_file.h"
#include "support/built_locales.h"
#include "support/fake_clock.h"
#include "support/temp_work_dir.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const char kChildVariable[] = "CHENGYU_TRACE_LOCALE_CHILD";

// Chinese characters Shift_JIS has (任, 束) and lacks (务, 结), and U+FFFD.
const QString kMessage = u"任务结束\uFFFD"_s;

} // namespace

// Not a test of its own: the child of the test below. Prints the log line's time, then writes
// one trace record to log.txt in the working directory.
TEST(TraceFileLocaleChild, DISABLED_WritesUnderTheEnvironmentsLocale)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs as the child of TraceFileLocale tests";
    FakeClock clock {at(2026, 3, 7, 21, 32, 34)};
    const TraceFile trace(u"log.txt"_s, clock);
    trace.append(kMessage);
    std::printf("code page %s\ndisplay %s\n", localeCodePageName().constData(),
        displayTime(clock.now()).toUtf8().toHex().constData());
    std::fflush(stdout);
}

namespace {

struct LocaleCase {
    const char *name;
    const char *source;
    const char *charmap;
    QByteArray message; // kMessage in the locale's code page
};

void PrintTo(const LocaleCase &row, std::ostream *out)
{
    *out << row.name;
}

class TraceFileLocale : public ::testing::TestWithParam<LocaleCase> { };

TEST_P(TraceFileLocale, TheTimeIsReadAndTheRecordWrittenInTheLocalesOwnCodePage)
{
    const LocaleCase &c = GetParam();
    BuiltLocales locales;
    if (!locales.build(QString::fromLatin1(c.name), QString::fromLatin1(c.source), QString::fromLatin1(c.charmap)))
        GTEST_SKIP() << "localedef cannot make " << c.name;
    const TempWorkDir dir;

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), u"1"_s);
    environment.insert(u"LOCPATH"_s, locales.path());
    environment.insert(u"LC_ALL"_s, QString::fromLatin1(c.name));
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(dir.path());
    child.start(QCoreApplication::applicationFilePath(),
        {u"--gtest_filter=TraceFileLocaleChild.DISABLED_WritesUnderTheEnvironmentsLocale"_s,
            u"--gtest_also_run_disabled_tests"_s});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
    const QByteArray output = child.readAllStandardOutput();

    EXPECT_TRUE(output.contains("code page " + QByteArray(c.charmap) + "\n")) << output.constData();
    // The hour is followed by a word (時, 时) in these locales: the usual colon.
    EXPECT_TRUE(output.contains("display " + QByteArray("2026-03-07 21:32:34").toHex() + "\n")) << output.constData();
    const QByteArray record = dir.readFile(u"log.txt"_s);
    EXPECT_TRUE(record.startsWith("0307 21:32:34,")) << record.toHex(' ').constData();
    EXPECT_TRUE(record.endsWith(", " + c.message + "\r\n")) << record.toHex(' ').constData();
}

INSTANTIATE_TEST_SUITE_P(Locales, TraceFileLocale,
    ::testing::Values(LocaleCase {"ja_JP.SJIS", "ja_JP", "SHIFT_JIS", "\x94\x43??\x91\xA9?"},
        LocaleCase {"ja_JP.EUC-JP", "ja_JP", "EUC-JP", "\xC7\xA4??\xC2\xAB?"},
        LocaleCase {"zh_CN.GBK", "zh_CN", "GBK", "\xC8\xCE\xCE\xF1\xBD\xE1\xCA\xF8?"}),
    [](const ::testing::TestParamInfo<LocaleCase> &row) {
        std::string name = row.param.name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
