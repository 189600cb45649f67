#include "core/app_error.h"
#include "core/locale_codec.h"
#include "log/trace_file.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/temp_work_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool localeIsUtf8()
{
    return localeCodePageName().compare("UTF-8", Qt::CaseInsensitive) == 0;
}

TEST(TraceRecord, IsTimeCommaThreadIdCommaBlankMessage)
{
    const LocalTime time = LocalTime::fromDateTime(at(2026, 3, 7, 9, 5, 4));
    EXPECT_EQ(TraceFile::composeRecord(time, 4242, u"当前循环num:1"_s), u"0307 09:05:04,4242, 当前循环num:1"_s);
    EXPECT_EQ(TraceFile::composeRecord(time, 4294967296ull, QString()), u"0307 09:05:04,4294967296, "_s);
}

class TraceFileTest : public ::testing::Test {
protected:
    TempWorkDir dir;
    FakeClock clock {at(2026, 12, 16, 23, 59, 58)};
    TraceFile trace {u"log.txt"_s, clock};
};

TEST_F(TraceFileTest, TheFirstRecordCreatesTheFileWithoutByteOrderMark)
{
    ASSERT_FALSE(dir.exists(u"log.txt"_s));
    trace.append(u"开始访问网页:http://127.0.0.1/"_s);

    const QByteArray expected = "1216 23:59:58," + QByteArray::number(currentThreadId()) + ", "
        + encodeLocaleText(u"开始访问网页:"_s) + "http://127.0.0.1/\r\n";
    EXPECT_EQ(dir.readFile(u"log.txt"_s), expected);
}

TEST_F(TraceFileTest, RecordsGoAfterTheLastByteOfAnExistingFile)
{
    const QByteArray earlier("earlier run\r\nno line end at the end", 35);
    dir.writeFile(u"log.txt"_s, earlier);

    trace.append(u"a"_s);
    clock.set(at(2027, 1, 2, 3, 4, 5));
    trace.append(u"b"_s);

    const QByteArray id = QByteArray::number(currentThreadId());
    EXPECT_EQ(dir.readFile(u"log.txt"_s), earlier + "1216 23:59:58," + id + ", a\r\n0102 03:04:05," + id + ", b\r\n");
}

TEST_F(TraceFileTest, ARegisterTextSpansSeveralLinesAndLeavesAnEmptyLine)
{
    trace.append(u"当前循环st.count,i:0lasttimest:job"_s + u"job=2026-12-16-23-59\r\nother=2026-12-16-23-58\r\n"_s);

    const QList<QByteArray> lines = dir.readFile(u"log.txt"_s).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("lasttimest:jobjob=2026-12-16-23-59\r")) << lines[0].constData();
    EXPECT_EQ(lines[1], "other=2026-12-16-23-58\r");
    EXPECT_EQ(lines[2], "\r");
    EXPECT_EQ(lines[3], "");
}

TEST_F(TraceFileTest, ChineseTextFollowsTheLocaleCodePage)
{
    trace.append(u"任务结束"_s);
    const QByteArray written = dir.readFile(u"log.txt"_s);
    if (localeIsUtf8())
        EXPECT_TRUE(written.endsWith(", \xe4\xbb\xbb\xe5\x8a\xa1\xe7\xbb\x93\xe6\x9d\x9f\r\n")) << written.constData();
    else
        EXPECT_TRUE(written.endsWith(", ????\r\n")) << written.constData();
}

TEST_F(TraceFileTest, AWriteCutByAFullDiskLeavesTheFileAtItsLastWholeRecord)
{
    const QByteArray earlier = "earlier\r\n";
    dir.writeFile(u"log.txt"_s, earlier);

    QString message;
    {
        // Room for only part of the next record.
        const FileSizeLimit limit(static_cast<rlim_t>(earlier.size()) + 10);
        ASSERT_TRUE(limit.active());
        try {
            trace.append(u"cut short by the full disk"_s);
        } catch (const AppError &error) {
            message = error.message();
        }
    }
    // The box says what it said before: the write's own error (EFBIG here, ENOSPC on a full disk).
    EXPECT_EQ(message, u"I/O error %1"_s.arg(EFBIG));
    EXPECT_EQ(dir.readFile(u"log.txt"_s), earlier);

    // Once there is room again the next record starts a line of its own.
    trace.append(u"next"_s);
    EXPECT_EQ(
        dir.readFile(u"log.txt"_s), earlier + "1216 23:59:58," + QByteArray::number(currentThreadId()) + ", next\r\n");
}

struct FailureCase {
    const char *name;
    void (*prepare)(const TempWorkDir &dir, int &heldFd);
    QString message;
};

class TraceFileFailure : public TraceFileTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(TraceFileFailure, RaisesTheRuntimeLibrarysTextAndWritesNothing)
{
    int heldFd = -1;
    GetParam().prepare(dir, heldFd);
    try {
        trace.append(u"lost"_s);
        ADD_FAILURE() << "no error";
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), GetParam().message);
    }
    if (heldFd >= 0) {
        ::close(heldFd);
        EXPECT_EQ(dir.readFile(u"log.txt"_s), "held\r\n");
        // Once the other writer is gone the next record goes in.
        trace.append(u"next"_s);
        EXPECT_TRUE(dir.readFile(u"log.txt"_s).endsWith(", next\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, TraceFileFailure,
    ::testing::Values(FailureCase {"HeldOpenByAnotherWriter",
                          [](const TempWorkDir &dir, int &heldFd) {
                              dir.writeFile(u"log.txt"_s, "held\r\n");
                              heldFd = ::open(QFile::encodeName(dir.filePath(u"log.txt"_s)).constData(), O_WRONLY);
                              ASSERT_GE(heldFd, 0);
                              ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);
                          },
                          u"I/O error 32"_s},
        FailureCase {"NameTakenByAFolder",
            [](const TempWorkDir &dir, int &) { ASSERT_TRUE(QDir(dir.path()).mkdir(u"log.txt"_s)); },
            u"I/O error 21"_s}),
    [](const ::testing::TestParamInfo<FailureCase> &row) { return std::string(row.param.name); });

} // namespace
