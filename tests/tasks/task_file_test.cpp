#include "core/app_error.h"
#include "core/locale_codec.h"
#include "support/fifo_release.h"
#include "support/state_home.h"
#include "support/temp_work_dir.h"
#include "support/unprivileged.h"
#include "tasks/task_file.h"
#include "tasks/task_file_keeper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string_view>

#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kBackupLine = u"backup|0,30|8||||是|http://10.0.0.5/run.php"_s;

QStringList folderEntries(const TempWorkDir &dir)
{
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The message of step's error, taken where file permissions apply (empty when it succeeds).
QString errorAsUnprivileged(const std::function<void()> &step)
{
    return runUnprivileged([&] { return errorOf(step); });
}

// The folder must let "nobody" in (and, unless writable is false, create files).
void openFolderToEveryone(const TempWorkDir &dir, bool writable = true)
{
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), writable ? 0777 : 0555), 0);
}

void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

mode_t modeOf(const QString &path)
{
    struct stat status { };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

struct stat statusOf(const QString &path)
{
    struct stat status { };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return status;
}

// Runs step with a file-size limit of limit bytes, which makes a write fail part way as a full
// disk would, and returns the message of its error (empty when it succeeds).
QString errorUnderFileSizeLimit(rlim_t limit, const std::function<void()> &step)
{
    struct rlimit previous { };
    if (::getrlimit(RLIMIT_FSIZE, &previous) != 0)
        return u"getrlimit failed"_s;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0)
        return u"setrlimit failed"_s;
    const QString message = errorOf(step);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    return message;
}

const QStringList kBigList(2000, u"a-long-task-name|0,5,10,15,20,25,30,35,40,45,50,55|||||是|http://10.0.0.5/x"_s);

// ---- the exact bytes

TEST(SaveTaskFile, WritesTheExample49ByteFile)
{
    TempWorkDir dir;
    SaveTaskFile({kBackupLine});
    const QByteArray expected
        = QByteArray("\xEF\xBB\xBF") + "backup|0,30|8||||" + "\xE6\x98\xAF" + "|http://10.0.0.5/run.php" + "\r\n";
    EXPECT_EQ(expected.size(), 49);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), expected);

    SaveTaskFile({u"backup|0,30|8||||否|http://10.0.0.5/run.php"_s});
    EXPECT_EQ(dir.readFile(u"task.txt"_s), QByteArray(expected).replace("\xE6\x98\xAF", "\xE5\x90\xA6"));
}

TEST(SaveTaskFile, EmptyListIsTheByteOrderMarkAloneAndLoadsBackEmpty)
{
    TempWorkDir dir;
    SaveTaskFile({});
    EXPECT_EQ(dir.readFile(u"task.txt"_s), QByteArray("\xEF\xBB\xBF"));
    QStringList list {u"stale"_s};
    LoadTaskFile(list);
    EXPECT_TRUE(list.isEmpty());
}

TEST(SaveTaskFile, EveryLineEndsInCrLfAndLoadsBackInOrder)
{
    TempWorkDir dir;
    const QStringList lines {u"b|1|||||是|http://b"_s, QString(), u"a|2|||||否|http://a"_s};
    SaveTaskFile(lines);
    EXPECT_EQ(dir.readFile(u"task.txt"_s),
        QByteArray("\xEF\xBB\xBF") + "b|1|||||\xE6\x98\xAF|http://b\r\n\r\na|2|||||\xE5\x90\xA6|http://a\r\n");
    QStringList loaded;
    LoadTaskFile(loaded);
    EXPECT_EQ(loaded, lines);
}

TEST(SaveTaskFile, NamesTheFileRelativeToTheWorkingDirectoryAtEachAccess)
{
    TempWorkDir first;
    SaveTaskFile({kBackupLine});
    TempWorkDir second;
    EXPECT_FALSE(second.exists(u"task.txt"_s));
    SaveTaskFile({u"other|1|||||是|http://o"_s});
    EXPECT_EQ(first.readFile(u"task.txt"_s).size(), 49);
    QStringList loaded;
    LoadTaskFile(loaded);
    EXPECT_EQ(loaded, QStringList {u"other|1|||||是|http://o"_s});
}

// ---- reading: decoding and lines

struct LoadCase {
    const char *name;
    QByteArray bytes;
    QStringList lines;
};

const QByteArray kBom("\xEF\xBB\xBF");

const LoadCase kLoadCases[] = {
    {"crlf", kBom + "a|1\r\nb|2\r\n", {u"a|1"_s, u"b|2"_s}},
    {"lf", kBom + "a|1\nb|2\n", {u"a|1"_s, u"b|2"_s}},
    {"cr_alone", kBom + "a|1\rb|2\r", {u"a|1"_s, u"b|2"_s}},
    {"no_end_after_last_line", kBom + "a|1\r\nb|2", {u"a|1"_s, u"b|2"_s}},
    {"two_crlf_give_an_empty_line", kBom + "a\r\n\r\nb\r\n", {u"a"_s, QString(), u"b"_s}},
    {"lf_then_cr_is_two_ends", kBom + "a\n\rb", {u"a"_s, QString(), u"b"_s}},
    {"cr_then_crlf_is_two_ends", kBom + "a\r\r\nb", {u"a"_s, QString(), u"b"_s}},
    {"lf_then_crlf_is_two_ends", kBom + "a\n\r\nb\n", {u"a"_s, QString(), u"b"_s}},
    {"ends_mixed_in_one_file", kBom + "a\nb\r\nc\rd\r\n\ne", {u"a"_s, u"b"_s, u"c"_s, u"d"_s, QString(), u"e"_s}},
    {"text_ends_in_cr", kBom + "a\nb\r", {u"a"_s, u"b"_s}},
    {"final_empty_line_kept", kBom + "a\r\n\r\n", {u"a"_s, QString()}},
    {"nul_ends_the_text", kBom + QByteArray("a\r\nb\0c\r\nd\r\n", 11), {u"a"_s, u"b"_s}},
    {"byte_order_mark_only", kBom, {}},
    {"empty_file", QByteArray(), {}},
    {"second_mark_is_text", kBom + kBom + "a", {u"\uFEFFa"_s}},
    {"utf8_text", kBom + "\xE6\x98\xAF\r\n", {u"是"_s}},
    {"utf16_little_endian",
        QByteArray("\xFF\xFE"
                   "a\0|\0\x2F\x66\r\0\n\0b\0",
            14),
        {u"a|是"_s, u"b"_s}},
    {"utf16_big_endian", QByteArray("\xFE\xFF\0a\0|\x66\x2F\0\n", 10), {u"a|是"_s}},
    {"utf16_odd_last_byte_dropped",
        QByteArray("\xFF\xFE"
                   "a\0b",
            5),
        {u"a"_s}},
    {"utf16_mark_only", QByteArray("\xFF\xFE"), {}},
};

class LoadTaskFileCases : public ::testing::TestWithParam<LoadCase> { };

TEST_P(LoadTaskFileCases, DecodesByMarkAndCutsLines)
{
    TempWorkDir dir;
    dir.writeFile(u"task.txt"_s, GetParam().bytes);
    QStringList list {u"stale"_s};
    LoadTaskFile(list);
    EXPECT_EQ(list, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadTaskFileCases, ::testing::ValuesIn(kLoadCases),
    [](const auto &row) { return std::string(row.param.name); });

TEST(LoadTaskFile, TextWithoutMarkIsReadInTheLocaleCodePageAndNeverFails)
{
    TempWorkDir dir;
    const QByteArray bytes = "caf\xE9|\xE6\x98\xAF|\xFF\r\nnext\n";
    dir.writeFile(u"task.txt"_s, bytes);
    QStringList list;
    LoadTaskFile(list);
    const QString text = decodeLocaleText(bytes);
    EXPECT_EQ(list, (QStringList {text.section(u"\r\n"_s, 0, 0), u"next"_s}));
    // The same bytes behind a UTF-8 mark are refused, so the mark decides the decoding.
    dir.writeFile(u"task.txt"_s, kBom + bytes);
    EXPECT_TRUE(errorOf([] {
        QStringList other;
        LoadTaskFile(other);
    }).startsWith(u"Cannot decode file"_s));
}

struct BadUtf8Case {
    const char *name;
    QByteArray bytes;
};

const BadUtf8Case kBadUtf8Cases[] = {
    {"stray_continuation_byte", "a\x80"},
    {"invalid_byte",
        "a\xFF"
        "b"},
    {"truncated_at_end", "\xE6\x98"},
    {"truncated_in_middle",
        "\xE6\x98"
        "a"},
    {"overlong_slash", "\xC0\xAF"},
    {"encoded_surrogate", "\xED\xA0\x80"},
    {"above_unicode", "\xF4\x90\x80\x80"},
};

class LoadTaskFileBadUtf8 : public ::testing::TestWithParam<BadUtf8Case> { };

TEST_P(LoadTaskFileBadUtf8, FailsWithPathAndReasonAndKeepsTheList)
{
    TempWorkDir dir;
    dir.writeFile(u"task.txt"_s, kBom + "ok\r\n" + GetParam().bytes + "\r\n");
    QStringList list {u"kept|1"_s};
    const QString message = errorOf([&] { LoadTaskFile(list); });
    EXPECT_EQ(message,
        u"Cannot decode file \""_s + dir.filePath(u"task.txt"_s)
            + u"\". Invalid or incomplete multibyte or wide character"_s);
    EXPECT_EQ(list, QStringList {u"kept|1"_s});
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadTaskFileBadUtf8, ::testing::ValuesIn(kBadUtf8Cases),
    [](const auto &row) { return std::string(row.param.name); });

TEST(LoadTaskFile, MissingOrUnreadableFileNamesFullPathAndReason)
{
    TempWorkDir dir;
    QStringList list {u"kept|1"_s};
    EXPECT_EQ(errorOf([&] { LoadTaskFile(list); }),
        u"Cannot open file \""_s + dir.filePath(u"task.txt"_s) + u"\". No such file or directory"_s);
    EXPECT_EQ(list, QStringList {u"kept|1"_s});

    dir.writeFile(u"task.txt"_s, kBom + "a\r\n");
    openFolderToEveryone(dir);
    setMode(dir.filePath(u"task.txt"_s), 0);
    EXPECT_EQ(errorAsUnprivileged([] {
        QStringList other;
        LoadTaskFile(other);
    }),
        u"Cannot open file \""_s + dir.filePath(u"task.txt"_s) + u"\". Permission denied"_s);
}

TEST(LoadTaskFile, FolderNamedLikeTheFileFailsToLoad)
{
    TempWorkDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"task.txt"_s));
    QStringList list {u"kept|1"_s};
    EXPECT_EQ(errorOf([&] { LoadTaskFile(list); }),
        u"Cannot open file \""_s + dir.filePath(u"task.txt"_s) + u"\". Is a directory"_s);
    EXPECT_EQ(list, QStringList {u"kept|1"_s});
}

TEST(LoadTaskFile, RefusesWhatIsNotARegularFileWithoutWaitingOnIt)
{
    // A FIFO would hold the load until some writer came; a device may never end.
    // The reason says what stands there instead of a file.
    struct Case {
        const char *name;
        std::function<bool(const QString &)> make;
        QString reason;
    };
    const Case cases[] = {
        {"fifo", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0; },
            u"Is a FIFO, not a regular file"_s},
        {"device", [](const QString &path) { return QFile::link(u"/dev/null"_s, path); },
            u"Is a device, not a regular file"_s},
        {"socket",
            [](const QString &path) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                const QByteArray name = QFile::encodeName(path);
                if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
                    return false;
                std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
                const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
                ::close(fd);
                return bound;
            },
            u"Is a socket, not a regular file"_s},
    };
    for (const Case &kind : cases) {
        SCOPED_TRACE(kind.name);
        TempWorkDir dir;
        const QString path = dir.filePath(u"task.txt"_s);
        ASSERT_TRUE(kind.make(path));
        const FifoRelease release(path);
        QStringList list {u"kept|1"_s};
        EXPECT_EQ(errorOf([&] { LoadTaskFile(list); }), u"Cannot open file \""_s + path + u"\". "_s + kind.reason);
        EXPECT_EQ(list, QStringList {u"kept|1"_s});
    }
}

struct LossCase {
    const char *name;
    QByteArray bytes;
    bool whole;
};

const LossCase kLossCases[] = {
    {"nul_then_text", kBom + QByteArray("a|1\r\n\0b|2\r\n", 12), false},
    {"nul_at_the_end", kBom + QByteArray("a|1\r\n\0", 7), false},
    {"byte_without_character_in_the_code_page", "a|1\r\n\xFF|2\r\n", false},
    {"utf16_odd_last_byte",
        QByteArray("\xFF\xFE"
                   "a\0b",
            5),
        false},
    {"utf16_unpaired_surrogate",
        QByteArray("\xFF\xFE"
                   "a\0\x00\xD8",
            6),
        false},
    {"replacement_character_written_as_text", kBom + "a|\xEF\xBF\xBD\r\n", true},
    {"text_without_mark", "a|1\nb|2", true},
    {"utf16", QByteArray("\xFE\xFF\0a\0|\x66\x2F", 8), true},
    {"empty", QByteArray(), true},
};

class ReadTaskFileLosses : public ::testing::TestWithParam<LossCase> { };

TEST_P(ReadTaskFileLosses, TellWhetherTheLinesHoldAllTheFileHeldAndLoadAsBefore)
{
    bool replaced = false;
    decodeLocaleText("\xFF", &replaced);
    if (std::string_view(GetParam().name) == "byte_without_character_in_the_code_page" && !replaced)
        GTEST_SKIP() << "the locale's code page has a character for every byte";
    TempWorkDir dir;
    dir.writeFile(u"task.txt"_s, GetParam().bytes);
    const TaskFileContent content = readTaskFile();
    EXPECT_EQ(content.whole, GetParam().whole);
    EXPECT_EQ(content.bytes, GetParam().bytes);
    QStringList loaded;
    LoadTaskFile(loaded);
    EXPECT_EQ(content.lines, loaded);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTaskFileLosses, ::testing::ValuesIn(kLossCases),
    [](const auto &row) { return std::string(row.param.name); });

// ---- the atomic save
// ---- the atomic save

TEST(SaveTaskFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile)
{
    TempWorkDir dir;
    dir.writeFile(u"task.txt"_s, QByteArray(5000, 'x'));
    SaveTaskFile({kBackupLine});
    EXPECT_EQ(dir.readFile(u"task.txt"_s).size(), 49);
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

TEST(SaveTaskFile, FailedWriteKeepsTheOldFile)
{
    TempWorkDir dir;
    const QByteArray old = kBom + "old|1|||||\xE6\x98\xAF|http://old\r\n";
    dir.writeFile(u"task.txt"_s, old);
    const QStringList big(2000, u"a-long-task-name|0,5,10,15,20,25,30,35,40,45,50,55|||||是|http://10.0.0.5/x"_s);

    // A file-size limit makes the write fail part way, as a full disk would.
    struct rlimit previous { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString message = errorOf([&] { SaveTaskFile(big); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, u"Cannot write file \""_s + dir.filePath(u"task.txt"_s) + u"\". File too large"_s);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), old);
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

TEST(SaveTaskFile, ReadOnlyFileFailsWithTheCreationErrorAndKeepsItsContent)
{
    TempWorkDir dir;
    const QByteArray old = kBom + "old\r\n";
    dir.writeFile(u"task.txt"_s, old);
    openFolderToEveryone(dir);
    setMode(dir.filePath(u"task.txt"_s), 0444);
    EXPECT_EQ(errorAsUnprivileged([] { SaveTaskFile({u"new"_s}); }),
        u"Cannot create file \""_s + dir.filePath(u"task.txt"_s) + u"\". Permission denied"_s);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), old);
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

TEST(SaveTaskFile, FolderNamedLikeTheFileFailsWithTheCreationError)
{
    TempWorkDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"task.txt"_s));
    EXPECT_EQ(errorOf([] { SaveTaskFile({u"new"_s}); }),
        u"Cannot create file \""_s + dir.filePath(u"task.txt"_s) + u"\". Is a directory"_s);
    EXPECT_TRUE(QFileInfo(dir.filePath(u"task.txt"_s)).isDir());
}

TEST(SaveTaskFile, MissingFolderFailsWithTheCreationError)
{
    TempWorkDir dir;
    EXPECT_TRUE(errorOf([] {
        SaveTaskFile({u"new"_s}, u"absent/task.txt"_s);
    }).startsWith(u"Cannot create file \""_s + dir.filePath(u"absent/task.txt"_s) + u"\". "_s));
}

TEST(SaveTaskFile, WritableFileInReadOnlyFolderIsStillSavedInPlaceThroughAJournalThatThenGoes)
{
    TempWorkDir dir;
    const StateHome state;
    dir.writeFile(u"task.txt"_s, kBom + "old\r\n");
    setMode(dir.filePath(u"task.txt"_s), 0666);
    const ino_t inode = statusOf(dir.filePath(u"task.txt"_s)).st_ino;
    openFolderToEveryone(dir, false);
    EXPECT_EQ(errorAsUnprivileged([] { SaveTaskFile({u"new"_s}); }), QString());
    openFolderToEveryone(dir);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), kBom + "new\r\n");
    EXPECT_EQ(statusOf(dir.filePath(u"task.txt"_s)).st_ino, inode);
    // The journal's folder holds task lists: private, and empty once the rewrite is done.
    EXPECT_EQ(modeOf(state.journalFolder()), mode_t(0700));
    EXPECT_EQ(state.journalFolderEntries(), QStringList());
}

TEST(SaveTaskFile, InPlaceRewriteWithoutRoomForItsJournalKeepsTheOldContent)
{
    // The folder refuses new files, so the file is rewritten where it stands; the journal,
    // written first, needs room for the old and the new content.
    TempWorkDir dir;
    const StateHome state;
    QByteArray old = kBom;
    for (int i = 0; i < 30; ++i)
        old += "old-" + QByteArray::number(i) + "|0|||||\xE6\x98\xAF|http://10.0.0.5/old\r\n";
    dir.writeFile(u"task.txt"_s, old);
    setMode(dir.filePath(u"task.txt"_s), 0666);
    openFolderToEveryone(dir, false);

    const QString tooBig = errorAsUnprivileged([] {
        const QString message = errorUnderFileSizeLimit(4096, [] { SaveTaskFile(kBigList); });
        if (!message.isEmpty())
            throw AppError(message);
    });
    EXPECT_TRUE(tooBig.startsWith(u"Cannot write file \""_s + state.journalFolder() + u"/task-file-rewrite-"_s))
        << tooBig.toStdString();
    EXPECT_TRUE(tooBig.endsWith(u"\". File too large"_s)) << tooBig.toStdString();
    EXPECT_EQ(dir.readFile(u"task.txt"_s), old);
    EXPECT_EQ(state.journalFolderEntries(), QStringList());

    // A shorter list leaves nothing of the old content's tail.
    EXPECT_EQ(errorAsUnprivileged([] { SaveTaskFile({kBackupLine}); }), QString());
    openFolderToEveryone(dir);
    EXPECT_EQ(dir.readFile(u"task.txt"_s).size(), 49);
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

TEST(SaveTaskFile, InPlaceRewriteIsRefusedWhenItsJournalCannotBeMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to close the journal folder to another user";
    // Without a journal a kill during the rewrite could tear the file: no rewrite then.
    TempWorkDir dir;
    const StateHome state;
    ASSERT_TRUE(QDir(state.path()).mkdir(u"chengyu-tasks"_s)); // root's, 0755: closed to "nobody"
    dir.writeFile(u"task.txt"_s, kBom + "old\r\n");
    setMode(dir.filePath(u"task.txt"_s), 0666);
    openFolderToEveryone(dir, false);
    const QString message = errorAsUnprivileged([] { SaveTaskFile({u"new"_s}); });
    openFolderToEveryone(dir);
    EXPECT_TRUE(message.startsWith(u"Cannot create file \""_s + state.journalFolder() + u"/task-file-rewrite-"_s))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(u"\". Permission denied"_s)) << message.toStdString();
    EXPECT_EQ(dir.readFile(u"task.txt"_s), kBom + "old\r\n");
}

TEST(SaveTaskFile, KeepsTheOwnerAndGroupWhereTheSystemAllows)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can save a file that belongs to another user";
    // Root saving a user's task file leaves it the user's.
    TempWorkDir dir;
    const QString path = dir.filePath(u"task.txt"_s);
    dir.writeFile(u"task.txt"_s, kBom);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    setMode(path, 0660);
    SaveTaskFile({kBackupLine});
    EXPECT_EQ(statusOf(path).st_uid, uid_t(65534));
    EXPECT_EQ(statusOf(path).st_gid, gid_t(65534));
    EXPECT_EQ(modeOf(path), mode_t(0660));
    EXPECT_EQ(dir.readFile(u"task.txt"_s).size(), 49);
}

TEST(SaveTaskFile, AFileTheSaverCannotGiveBackToItsOwnerAndGroupIsRewrittenInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to save as another user";
    // Saved by "nobody" (group nogroup) in a folder open to all. A new file could only be
    // nobody's: the file is rewritten in place where it would change hands, renamed over
    // where nobody keeps both.
    struct Case {
        const char *what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool inPlace;
    };
    const Case cases[] = {
        {"root:nogroup 664, written through the group", 0, 65534, 0664, true},
        {"root:root 666, written by all", 0, 0, 0666, true},
        {"nobody:root 664, a group nobody is not in", 65534, 0, 0664, true},
        {"nobody:nogroup 640, nobody's own", 65534, 65534, 0640, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        const StateHome state;
        const QString path = dir.filePath(u"task.txt"_s);
        dir.writeFile(u"task.txt"_s, kBom + "old\r\n");
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.owner, c.group), 0);
        setMode(path, c.mode);
        openFolderToEveryone(dir);
        const ino_t inode = statusOf(path).st_ino;

        EXPECT_EQ(errorAsUnprivileged([] { SaveTaskFile({kBackupLine}); }), QString());
        EXPECT_EQ(dir.readFile(u"task.txt"_s).size(), 49);
        const struct stat after = statusOf(path);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_ino == inode, c.inPlace);
        EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
        EXPECT_EQ(state.journalFolderEntries(), QStringList());
    }
}

TEST(SaveTaskFile, AFileThatWouldChangeHandsIsNotSavedWithoutAJournal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to save as another user";
    TempWorkDir dir;
    const StateHome state;
    ASSERT_TRUE(QDir(state.path()).mkdir(u"chengyu-tasks"_s)); // root's, 0755: closed to "nobody"
    const QString path = dir.filePath(u"task.txt"_s);
    dir.writeFile(u"task.txt"_s, kBom + "old\r\n");
    setMode(path, 0666);
    openFolderToEveryone(dir);
    const QString message = errorAsUnprivileged([] { SaveTaskFile({kBackupLine}); });
    EXPECT_TRUE(message.startsWith(u"Cannot create file \""_s + state.journalFolder() + u"/task-file-rewrite-"_s))
        << message.toStdString();
    EXPECT_EQ(dir.readFile(u"task.txt"_s), kBom + "old\r\n");
    EXPECT_EQ(statusOf(path).st_uid, uid_t(0));
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

TEST(SaveTaskFile, KeepsPermissionsAndSymbolicLinks)
{
    TempWorkDir dir;
    dir.writeFile(u"real.txt"_s, kBom);
    setMode(dir.filePath(u"real.txt"_s), 0640);
    ASSERT_TRUE(QFile::link(u"real.txt"_s, dir.filePath(u"task.txt"_s)));
    SaveTaskFile({kBackupLine});
    EXPECT_TRUE(QFileInfo(dir.filePath(u"task.txt"_s)).isSymLink());
    EXPECT_EQ(dir.readFile(u"real.txt"_s).size(), 49);
    EXPECT_EQ(modeOf(dir.filePath(u"real.txt"_s)), mode_t(0640));
}

// ---- protection of a file that was never loaded

// The keeper's load, whose error a test expects.
void loadExpectingFailure(TaskFileKeeper &keeper)
{
    QStringList list;
    EXPECT_FALSE(errorOf([&] { keeper.load(list); }).isEmpty());
}

// One prepared and committed write: the full path of the file it kept aside (empty when none),
// or the message of its error.
QString writeThrough(TaskFileKeeper &keeper, const QStringList &lines)
{
    QString kept;
    const QString message = errorOf([&] {
        TaskFileWrite write = keeper.prepareWrite();
        write.commit(lines);
        kept = write.keptPath();
    });
    return message.isEmpty() ? kept : message;
}

TEST(TaskFileKeeper, LeavesAFileItLoadedOrWroteToBeReplaced)
{
    TempWorkDir dir;
    TaskFileKeeper keeper;
    QStringList list;
    keeper.load(list);
    EXPECT_EQ(writeThrough(keeper, {kBackupLine}), QString());
    EXPECT_EQ(writeThrough(keeper, {}), QString());
    EXPECT_EQ(writeThrough(keeper, {kBackupLine}), QString());

    TaskFileKeeper next;
    next.load(list);
    EXPECT_EQ(list, QStringList {kBackupLine});
    EXPECT_EQ(writeThrough(next, {}), QString());
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

TEST(TaskFileKeeper, AReadOnlyFileThatLoadedIsNeverSetAsideAndKeepsFailingToBeCreated)
{
    // The last task deleted while task.txt is read-only: the write fails and the list is
    // empty. That alone is no reason to move a file the program holds.
    TempWorkDir dir;
    const QByteArray old = kBom + kBackupLine.toUtf8() + "\r\n";
    dir.writeFile(u"task.txt"_s, old);
    openFolderToEveryone(dir);
    setMode(dir.filePath(u"task.txt"_s), 0444);
    const QString messages = errorAsUnprivileged([] {
        TaskFileKeeper keeper;
        QStringList list;
        keeper.load(list);
        throw AppError(writeThrough(keeper, {}) + u"\n"_s + writeThrough(keeper, {u"new"_s}));
    });
    const QString refused = u"Cannot create file \""_s + dir.filePath(u"task.txt"_s) + u"\". Permission denied"_s;
    EXPECT_EQ(messages, refused + u"\n"_s + refused);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), old);
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

TEST(TaskFileKeeper, SetsAsideAFileThatFailedToLoadTogetherWithTheWriteUnderAFreeName)
{
    TempWorkDir dir;
    const QByteArray broken = kBom + "task|0|||||\xE6\x98\xAF|http://a\r\n\xFF\r\n";
    dir.writeFile(u"task.txt"_s, broken);
    TaskFileKeeper keeper;
    loadExpectingFailure(keeper);

    {
        TaskFileWrite write = keeper.prepareWrite();
        EXPECT_EQ(write.kept(), TaskFileKept::LoadFailed);
        EXPECT_EQ(write.keptPath(), dir.filePath(u"task.txt.unreadable"_s));
        // Until the new file is in place, the old one keeps its name too.
        EXPECT_EQ(dir.readFile(u"task.txt"_s), broken);
        write.commit({kBackupLine});
    }
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s), broken);
    EXPECT_EQ(dir.readFile(u"task.txt"_s).size(), 49);

    // Later writes replace the file the program now holds.
    EXPECT_EQ(writeThrough(keeper, {kBackupLine}), QString());

    // A file that does not load now is kept too, and kept files are never overwritten.
    dir.writeFile(u"task.txt"_s, broken + "again");
    EXPECT_EQ(writeThrough(keeper, {kBackupLine}), dir.filePath(u"task.txt.unreadable.2"_s));
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s), broken);
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable.2"_s), broken + "again");
    EXPECT_EQ(dir.readFile(u"task.txt"_s).size(), 49);
}

TEST(TaskFileKeeper, KeepsAFileThatFailedToLoadAtStartUpEvenWhenItLoadsNow)
{
    TempWorkDir dir;
    dir.writeFile(u"task.txt"_s, kBom + "\xFF");
    TaskFileKeeper keeper;
    loadExpectingFailure(keeper);
    SaveTaskFile({kBackupLine}); // mended by hand since
    EXPECT_EQ(writeThrough(keeper, {}), dir.filePath(u"task.txt.unreadable"_s));
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s).size(), 49);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), kBom);
}

TEST(TaskFileKeeper, AFailedWriteTakesTheAsideBack)
{
    // A full disk must not leave the file under its kept name with nothing written.
    TempWorkDir dir;
    const QByteArray broken = kBom + "\xFF\r\n";
    dir.writeFile(u"task.txt"_s, broken);
    TaskFileKeeper keeper;
    loadExpectingFailure(keeper);

    EXPECT_EQ(errorUnderFileSizeLimit(4096, [&] { throw AppError(writeThrough(keeper, kBigList)); }),
        u"Cannot write file \""_s + dir.filePath(u"task.txt"_s) + u"\". File too large"_s);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), broken);
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});

    // A write prepared but never committed leaves no aside either.
    {
        const TaskFileWrite abandoned = keeper.prepareWrite();
        EXPECT_TRUE(dir.exists(u"task.txt.unreadable"_s));
    }
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});

    // The next write that succeeds keeps the file, once.
    EXPECT_EQ(writeThrough(keeper, {kBackupLine}), dir.filePath(u"task.txt.unreadable"_s));
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s), broken);
    EXPECT_EQ(writeThrough(keeper, {}), QString());
}

TEST(TaskFileKeeper, RenamesAsideAFileItMayNotLinkAndRenamesItBackWhenTheWriteFails)
{
    // Another user's file without read rights: no hard link for us (protected_hardlinks), so
    // the file is renamed aside, and back after a failed write.
    TempWorkDir dir;
    const QByteArray old = kBom + "a\r\n";
    dir.writeFile(u"task.txt"_s, old);
    openFolderToEveryone(dir);
    setMode(dir.filePath(u"task.txt"_s), 0);
    const QString messages = errorAsUnprivileged([] {
        TaskFileKeeper keeper;
        loadExpectingFailure(keeper);
        bool renamed = false;
        {
            const TaskFileWrite abandoned = keeper.prepareWrite();
            renamed = !QFileInfo::exists(u"task.txt"_s) && QFileInfo::exists(u"task.txt.unreadable"_s);
        }
        if (!renamed)
            throw AppError(u"not renamed aside"_s);
        const QString failed = errorUnderFileSizeLimit(4096, [&] { throw AppError(writeThrough(keeper, kBigList)); });
        const bool restored = QFileInfo::exists(u"task.txt"_s) && !QFileInfo::exists(u"task.txt.unreadable"_s);
        throw AppError(
            failed + (restored ? u"\nrestored\n"_s : u"\nnot restored\n"_s) + writeThrough(keeper, {u"new"_s}));
    });
    EXPECT_EQ(messages,
        u"Cannot write file \""_s + dir.filePath(u"task.txt"_s) + u"\". File too large\nrestored\n"_s
            + dir.filePath(u"task.txt.unreadable"_s));
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s), old);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), kBom + "new\r\n");
}

TEST(TaskFileKeeper, KeepsTheOriginalOfALoadThatDroppedContentOnceBeforeTheFirstWrite)
{
    TempWorkDir dir;
    const QByteArray original = kBom + QByteArray("a|1\r\n\0b|2\r\n", 12);
    dir.writeFile(u"task.txt"_s, original);
    TaskFileKeeper keeper;
    QStringList list;
    keeper.load(list);
    EXPECT_EQ(list, QStringList {u"a|1"_s});
    {
        TaskFileWrite write = keeper.prepareWrite();
        EXPECT_EQ(write.kept(), TaskFileKept::LoadDroppedContent);
        EXPECT_EQ(write.keptPath(), dir.filePath(u"task.txt.unreadable"_s));
        write.commit(list);
    }
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s), original);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), encodeTaskFile({u"a|1"_s}));
    EXPECT_EQ(writeThrough(keeper, list), QString());
}

TEST(TaskFileKeeper, CopiesAsideWhatAnotherWriterChangedBeforeReplacingItAndNeverOverwritesACopy)
{
    TempWorkDir dir;
    const QByteArray mine = kBom + kBackupLine.toUtf8() + "\r\n";
    dir.writeFile(u"task.txt"_s, mine);
    TaskFileKeeper keeper;
    QStringList list;
    keeper.load(list);

    // A hand edit.
    const QByteArray edited = mine + "hand|1|||||\xE6\x98\xAF|http://hand\r\n";
    dir.writeFile(u"task.txt"_s, edited);
    {
        TaskFileWrite write = keeper.prepareWrite();
        EXPECT_EQ(write.kept(), TaskFileKept::ChangedOnDisk);
        EXPECT_EQ(write.keptPath(), dir.filePath(u"task.txt.changed"_s));
        write.commit({kBackupLine, u"mine|2"_s});
    }
    EXPECT_EQ(dir.readFile(u"task.txt.changed"_s), edited);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), encodeTaskFile({kBackupLine, u"mine|2"_s}));
    // What the program wrote itself is no change; a touch or a chmod changes no task either.
    EXPECT_EQ(writeThrough(keeper, {kBackupLine}), QString());
    ASSERT_EQ(::utimes(QFile::encodeName(dir.filePath(u"task.txt"_s)).constData(), nullptr), 0);
    setMode(dir.filePath(u"task.txt"_s), 0600);
    EXPECT_EQ(writeThrough(keeper, {kBackupLine}), QString());

    // A second copy of the program in the same folder: each keeps the other's last list.
    TaskFileKeeper second;
    second.load(list);
    EXPECT_EQ(writeThrough(second, {u"second|3"_s}), QString());
    EXPECT_EQ(writeThrough(keeper, {u"first|4"_s}), dir.filePath(u"task.txt.changed.2"_s));
    EXPECT_EQ(writeThrough(second, {u"second|5"_s}), dir.filePath(u"task.txt.changed.3"_s));
    EXPECT_EQ(dir.readFile(u"task.txt.changed"_s), edited);
    EXPECT_EQ(dir.readFile(u"task.txt.changed.2"_s), encodeTaskFile({u"second|3"_s}));
    EXPECT_EQ(dir.readFile(u"task.txt.changed.3"_s), encodeTaskFile({u"first|4"_s}));
    EXPECT_EQ(dir.readFile(u"task.txt"_s), encodeTaskFile({u"second|5"_s}));
}

// The keeper holds a digest of the content, not the content: a change that keeps the file's
// length, or only swaps two of its bytes, must still count as a change, after a load as after
// a write of its own.
TEST(TaskFileKeeper, ACopyIsTakenOfAnyChangedByteAlsoWhenTheLengthStays)
{
    const QByteArray mine = kBom + "a|1|||||\xE6\x98\xAF|http://a\r\n";
    struct Case {
        const char *what;
        QByteArray theirs;
    };
    QByteArray lastByte = mine;
    lastByte[lastByte.size() - 3] = 'b';
    QByteArray swapped = mine;
    std::swap(swapped[3], swapped[4]);
    const Case cases[] = {{"one byte other, same length", lastByte}, {"two bytes swapped", swapped}};
    for (const Case &c : cases) {
        for (const bool afterOwnWrite : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (afterOwnWrite ? " after a write" : " after the load"));
            TempWorkDir dir;
            dir.writeFile(u"task.txt"_s, mine);
            TaskFileKeeper keeper;
            QStringList list;
            keeper.load(list);
            if (afterOwnWrite) {
                ASSERT_EQ(writeThrough(keeper, list), QString());
                ASSERT_EQ(dir.readFile(u"task.txt"_s), mine);
            }
            dir.writeFile(u"task.txt"_s, c.theirs);
            EXPECT_EQ(writeThrough(keeper, {u"mine|2"_s}), dir.filePath(u"task.txt.changed"_s));
            EXPECT_EQ(dir.readFile(u"task.txt.changed"_s), c.theirs);
        }
    }
}

TEST(TaskFileKeeper, KeepsWhatIsNoLongerARegularFileAsideAndSaysWhatItIs)
{
    // Put in the file's place between the load and the save: not another program's list, and
    // never opened (a FIFO would block the reader).
    struct Case {
        const char *name;
        std::function<bool(const QString &)> make;
        QString kind;
    };
    const Case cases[] = {
        {"fifo", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0; },
            u"命名管道"_s},
        {"folder", [](const QString &path) { return QDir().mkdir(path); }, u"文件夹"_s},
        {"device", [](const QString &path) { return QFile::link(u"/dev/null"_s, path); }, u"设备文件"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        const QString path = dir.filePath(u"task.txt"_s);
        dir.writeFile(u"task.txt"_s, encodeTaskFile({kBackupLine}));
        TaskFileKeeper keeper;
        QStringList list;
        keeper.load(list);
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(c.make(path));
        {
            TaskFileWrite write = keeper.prepareWrite();
            EXPECT_EQ(write.kept(), TaskFileKept::NotARegularFile);
            EXPECT_EQ(write.keptKind(), c.kind);
            EXPECT_EQ(write.keptPath(), dir.filePath(u"task.txt.unreadable"_s));
            write.commit({kBackupLine, u"mine|2"_s});
        }
        EXPECT_EQ(dir.readFile(u"task.txt"_s), encodeTaskFile({kBackupLine, u"mine|2"_s}));
        struct stat kept { };
        ASSERT_EQ(::lstat(QFile::encodeName(dir.filePath(u"task.txt.unreadable"_s)).constData(), &kept), 0);
        EXPECT_FALSE(S_ISREG(kept.st_mode));
        // A changed regular file is still a changed file.
        dir.writeFile(u"task.txt"_s, encodeTaskFile({u"theirs|3"_s}));
        TaskFileWrite next = keeper.prepareWrite();
        EXPECT_EQ(next.kept(), TaskFileKept::ChangedOnDisk);
        EXPECT_TRUE(next.keptKind().isEmpty());
    }
}

TEST(TaskFileKeeper, CopiesAsideAFileThatAppearedAfterStartUp)
{
    TempWorkDir dir;
    TaskFileKeeper keeper;
    QStringList list;
    keeper.load(list);
    SaveTaskFile({kBackupLine}); // another program
    EXPECT_EQ(writeThrough(keeper, {}), dir.filePath(u"task.txt.changed"_s));
    EXPECT_EQ(dir.readFile(u"task.txt.changed"_s).size(), 49);
}

TEST(TaskFileKeeper, TheCopyKeepsTheOwnerAndPermissionsAndGoesWhenTheWriteFails)
{
    TempWorkDir dir;
    const QString path = dir.filePath(u"task.txt"_s);
    TaskFileKeeper keeper;
    QStringList list;
    keeper.load(list);
    dir.writeFile(u"task.txt"_s, kBom + "theirs\r\n");
    setMode(path, 0640);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    // The write fails (a full disk): the copy goes with it, the file stays.
    EXPECT_EQ(errorUnderFileSizeLimit(4096, [&] { throw AppError(writeThrough(keeper, kBigList)); }),
        u"Cannot write file \""_s + path + u"\". File too large"_s);
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
    EXPECT_EQ(dir.readFile(u"task.txt"_s), kBom + "theirs\r\n");

    EXPECT_EQ(writeThrough(keeper, {kBackupLine}), dir.filePath(u"task.txt.changed"_s));
    const QString copy = dir.filePath(u"task.txt.changed"_s);
    EXPECT_EQ(dir.readFile(u"task.txt.changed"_s), kBom + "theirs\r\n");
    EXPECT_EQ(modeOf(copy), mode_t(0640));
    if (root) {
        EXPECT_EQ(statusOf(copy).st_uid, uid_t(65534));
        EXPECT_EQ(statusOf(copy).st_gid, gid_t(65534));
    }
}

TEST(TaskFileKeeper, RefusesToWriteWhenAChangedFileCannotBeCopiedAside)
{
    // The folder refuses new files; the file may be rewritten in place, but another writer's
    // content would have nowhere to go.
    TempWorkDir dir;
    dir.writeFile(u"task.txt"_s, kBom + "mine\r\n");
    setMode(dir.filePath(u"task.txt"_s), 0666);
    openFolderToEveryone(dir, false);
    const QString message = errorAsUnprivileged([&] {
        TaskFileKeeper keeper;
        QStringList list;
        keeper.load(list);
        dir.writeFile(u"task.txt"_s, kBom + "theirs\r\n");
        throw AppError(writeThrough(keeper, {u"new"_s}));
    });
    openFolderToEveryone(dir);
    EXPECT_EQ(message, u"Cannot create file \""_s + dir.filePath(u"task.txt.changed"_s) + u"\". Permission denied"_s);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), kBom + "theirs\r\n");
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

TEST(TaskFileKeeper, FailsWithoutTouchingTheFileWhenItCannotBeSetAside)
{
    TempWorkDir dir;
    const QByteArray broken = kBom + "\xFF";
    dir.writeFile(u"task.txt"_s, broken);
    openFolderToEveryone(dir, false);
    const QString message = errorAsUnprivileged([] {
        TaskFileKeeper keeper;
        QStringList list;
        errorOf([&] { keeper.load(list); });
        const TaskFileWrite write = keeper.prepareWrite();
    });
    openFolderToEveryone(dir);
    EXPECT_EQ(message,
        u"Cannot rename file \""_s + dir.filePath(u"task.txt"_s) + u"\" to \""_s
            + dir.filePath(u"task.txt.unreadable"_s) + u"\". Permission denied"_s);
    EXPECT_EQ(dir.readFile(u"task.txt"_s), broken);
    EXPECT_EQ(folderEntries(dir), QStringList {u"task.txt"_s});
}

} // namespace

TEST(SaveTaskFile, TextWithLoneSurrogatesStillSavesAsAFileThatLoads)
{
    // A UTF-16 task file can hold unpaired surrogates; what is saved from it must load again.
    const QStringList lines {QString(QChar(0xDE00)) + u"|a"_s, u"b"_s + QChar(0xD800), u"c"_s};
    const std::optional<QString> text = decodeTaskFileText(encodeTaskFile(lines));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(
        splitTaskFileLines(*text), (QStringList {QString(QChar(0xFFFD)) + u"|a"_s, u"b"_s + QChar(0xFFFD), u"c"_s}));
}
