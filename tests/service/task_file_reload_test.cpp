// What SIGHUP takes: a task file read whole, the same twice, ending with its line end.
#include "service/task_file_reload.h"
#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

ReloadRead readBytes(const TempWorkDir &work, const QByteArray &bytes)
{
    work.writeFile(u"task.txt"_s, bytes);
    return readForReload();
}

TEST(TaskFileReload, TakesOnlyAFileReadWholeAndTheSameTwice)
{
    const TempWorkDir work;
    const QByteArray good = "\xEF\xBB\xBF"
                            "a|0|||||\xE6\x98\xAF|http://h/a\r\nb|5|||||\xE6\x98\xAF|http://h/b\r\n";
    const struct {
        const char *title;
        QByteArray first;
        QByteArray second; // empty: no file
        std::optional<QString> refusal;
    } cases[] = {
        {"the window's file", good, good, std::nullopt},
        {"a hand-written file with LF", "a|0|||||\xE6\x98\xAF|http://h/a\n", "a|0|||||\xE6\x98\xAF|http://h/a\n",
            std::nullopt},
        {"an empty file: no tasks", "", "", std::nullopt},
        {"only the byte-order mark", "\xEF\xBB\xBF", "\xEF\xBB\xBF", std::nullopt},
        {"UTF-16 with its line end",
            QByteArray("\xFF\xFE"
                       "a\0\r\0\n\0",
                8),
            QByteArray("\xFF\xFE"
                       "a\0\r\0\n\0",
                8),
            std::nullopt},
        {"cut off inside the last line", good.chopped(9), good.chopped(9), u"最后一行没有换行符，文件可能还没有写完"_s},
        {"UTF-16 cut off",
            QByteArray("\xFF\xFE"
                       "a\0b\0",
                6),
            QByteArray("\xFF\xFE"
                       "a\0b\0",
                6),
            u"最后一行没有换行符，文件可能还没有写完"_s},
        {"still growing between the reads", good.left(40), good, u"文件在两次读取之间有变化，可能正在被写入"_s},
        {"a NUL in it", "a|0|||||\xE6\x98\xAF|http://h/a\n\0junk\n"_ba, "a|0|||||\xE6\x98\xAF|http://h/a\n\0junk\n"_ba,
            u"文件中有读不进来的内容（NUL 字符或无法解码的字节）"_s},
    };
    for (const auto &c : cases) {
        const ReloadRead first = readBytes(work, c.first);
        const ReloadRead second = readBytes(work, c.second);
        EXPECT_EQ(reloadRefusal(first, second), c.refusal) << c.title;
    }
}

TEST(TaskFileReload, SaysWhyWhenTheFileCannotBeRead)
{
    const TempWorkDir work;
    const ReloadRead missing = readForReload();
    ASSERT_FALSE(missing.content.has_value());
    const std::optional<QString> refusal = reloadRefusal(missing, missing);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->startsWith(u"Cannot open file \""_s)) << refusal->toStdString();
    EXPECT_EQ(refusedReloadLine(*refusal), u"重新读取 task.txt 失败，继续执行原来的任务："_s + *refusal);
}

} // namespace
