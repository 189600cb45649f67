#include "gui/process_values.h"
#include "gui/tform3.h"
#include "support/fifo_release.h"
#include "support/file_size_limit.h"
#include "support/qstring_printer.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "tasks/task_file.h"
#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Makes a file unwritable for as long as it lives. Permission bits do not stop root, so
// under root the file is also marked immutable (and unmarked at the end).
class UnwritableFile {
public:
    explicit UnwritableFile(const QString &path) : m_path(QFile::encodeName(path))
    {
        ::chmod(m_path.constData(), 0444);
        if (::geteuid() != 0) {
            m_ok = true;
            return;
        }
        m_ok = setImmutable(true);
    }
    ~UnwritableFile()
    {
        if (::geteuid() == 0)
            setImmutable(false);
        ::chmod(m_path.constData(), 0644);
    }
    UnwritableFile(const UnwritableFile &) = delete;
    UnwritableFile &operator=(const UnwritableFile &) = delete;

    bool ok() const { return m_ok; }

private:
    bool setImmutable(bool on) const
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QByteArray m_path;
    bool m_ok = false;
};

} // namespace

class TaskEditorTest : public ::testing::Test {
protected:
    ~TaskEditorTest() override
    {
        form.reset();
        EditMode = 0;
        EditedTaskName.clear();
    }

    // The window as start-up leaves it, over a task file holding these lines.
    void open(const QStringList &lines)
    {
        dir.writeFile(u"task.txt"_s, taskFileBytes(lines));
        openWithoutWriting();
    }
    void openWithoutWriting()
    {
        EditMode = 0;
        EditedTaskName.clear();
        form = std::make_unique<TForm3>();
    }

    TForm3 &w() { return *form; }

    QStringList tableNames() const
    {
        QStringList names;
        const QAbstractItemModel *model = form->ListView1->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names.append(model->index(row, 1).data().toString());
        return names;
    }

    void selectRow(int row) { form->ListView1->setCurrentIndex(form->ListView1->model()->index(row, 0)); }

    QList<int> selectedMinutes() const
    {
        QList<int> minutes;
        for (int i = 0; i < form->ListBox1->count(); ++i) {
            if (form->ListBox1->item(i)->isSelected())
                minutes.append(i);
        }
        return minutes;
    }

    void selectMinutes(const QList<int> &minutes)
    {
        for (int minute : minutes)
            form->ListBox1->item(minute)->setSelected(true);
    }

    bool onEditorPage() const { return form->PageControl1->currentWidget() == form->TabSheet1; }

    void fillNewTask(const QString &name, const QString &address, const QList<int> &minutes)
    {
        form->Button3->click();
        form->Edit1->setText(name);
        form->Edit5->setText(address);
        selectMinutes(minutes);
    }

    QByteArray fileBytes() const { return dir.readFile(u"task.txt"_s); }

    TempWorkDir dir;
    MessageBoxRecorder boxes;
    std::unique_ptr<TForm3> form;
};

TEST_F(TaskEditorTest, NewAndDeleteAreRefusedWhileTheSchedulerRuns)
{
    open({u"A|0|||||是|http://127.0.0.1:9/a"_s, u"B|5|||||是|http://127.0.0.1:9/b"_s});
    selectRow(0);
    w().Button5->setEnabled(true); // the running state, as Start leaves it

    w().Button3->click();
    w().Button2->click();
    EXPECT_EQ(boxes.texts(), (QStringList {u"请先停止任务！."_s, u"请先停止任务！."_s}));
    EXPECT_EQ(EditMode, 2);
    EXPECT_TRUE(onEditorPage());
    EXPECT_EQ(w().Edit1->text(), u"A"_s);
    EXPECT_EQ(TaskLines.size(), 2);
    EXPECT_EQ(tableNames(), (QStringList {u"A"_s, u"B"_s}));

    // Loading a task is not refused.
    boxes.clear();
    selectRow(1);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(w().Edit1->text(), u"B"_s);
}

TEST_F(TaskEditorTest, NewOpensAnEmptyEnabledEditor)
{
    open({u"A|0,30|8|1|15||否|http://127.0.0.1:9/a"_s});
    selectRow(0);
    w().Button6->click();

    w().Button3->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(EditMode, 1);
    EXPECT_EQ(EditedTaskName, u"A"_s);
    EXPECT_TRUE(onEditorPage());
    for (const QLineEdit *edit : {w().Edit1, w().Edit2, w().Edit3, w().Edit4, w().Edit5})
        EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(w().CheckBox1->isChecked());
    EXPECT_TRUE(selectedMinutes().isEmpty());
}

TEST_F(TaskEditorTest, SelectingARowLoadsItsTask)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s, u"T|0,30|8||15||否|http://127.0.0.1:9/t "_s});
    selectRow(0);
    selectRow(1); // A loses the selection, then T gains it

    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(EditMode, 2);
    EXPECT_EQ(EditedTaskName, u"T"_s);
    EXPECT_TRUE(onEditorPage());
    EXPECT_EQ(w().Edit1->text(), u"T"_s);
    EXPECT_EQ(w().Edit2->text(), u"15"_s); // day list
    EXPECT_EQ(w().Edit3->text(), QString()); // weekday list
    EXPECT_EQ(w().Edit4->text(), u"8"_s); // hour list
    EXPECT_EQ(w().Edit5->text(), u"http://127.0.0.1:9/t "_s);
    EXPECT_FALSE(w().CheckBox1->isChecked());
    EXPECT_EQ(selectedMinutes(), (QList<int> {0, 30}));
}

TEST_F(TaskEditorTest, AnEnabledTextOtherThanYesShowsUncheckedAndSavesAsNo)
{
    open({u"A|5|||||yes|http://127.0.0.1:9/a"_s});
    selectRow(0);
    EXPECT_FALSE(w().CheckBox1->isChecked());
    w().Button1->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(TaskLines, QStringList {u"A|5|||||否|http://127.0.0.1:9/a"_s});
}

struct BadMinuteCase {
    const char *label;
    QString minutes;
    QString message;
};

class BadMinuteListTest : public TaskEditorTest, public ::testing::WithParamInterface<BadMinuteCase> { };

TEST_P(BadMinuteListTest, LoadingStopsWithTheErrorAndKeepsWhatWasFilledIn)
{
    open({u"Hand|"_s + GetParam().minutes + u"|8||||是|http://127.0.0.1:9/h"_s});
    selectRow(0);
    EXPECT_EQ(boxes.texts(), QStringList {GetParam().message});
    EXPECT_EQ(EditMode, 2);
    EXPECT_EQ(EditedTaskName, u"Hand"_s);
    EXPECT_FALSE(onEditorPage());
    EXPECT_EQ(w().Edit1->text(), u"Hand"_s);
    EXPECT_EQ(w().Edit4->text(), u"8"_s);
    EXPECT_EQ(selectedMinutes(), QList<int> {5});
}

INSTANTIATE_TEST_SUITE_P(Pieces, BadMinuteListTest,
    ::testing::Values(BadMinuteCase {"NotAnInteger", u"5,x"_s, u"'x' is not a valid integer value."_s},
        BadMinuteCase {"NoSuchItem", u"5,60"_s, u"List index out of bounds (60)"_s},
        BadMinuteCase {"Negative", u"5,-1"_s, u"List index out of bounds (-1)"_s}),
    [](const ::testing::TestParamInfo<BadMinuteCase> &row) { return std::string(row.param.label); });

TEST_F(TaskEditorTest, SavingANewTaskAppendsItsRowAndItsLine)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s});
    fillNewTask(u"  B "_s, u"http://127.0.0.1:9/b"_s, {30, 0});
    w().Edit2->setText(u"3,1"_s);
    w().Button1->click();

    EXPECT_TRUE(boxes.texts().isEmpty());
    const QStringList expected {u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B|0,30|||1,3||是|http://127.0.0.1:9/b"_s};
    EXPECT_EQ(TaskLines, expected);
    EXPECT_EQ(tableNames(), (QStringList {u"A"_s, u"B"_s}));
    EXPECT_EQ(fileBytes(), taskFileBytes(expected));
    EXPECT_FALSE(onEditorPage());
}

TEST_F(TaskEditorTest, SavingUnderANewNameKeepsTheRow)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B|6|||||是|http://127.0.0.1:9/b"_s,
        u"C|7|||||是|http://127.0.0.1:9/c"_s});
    selectRow(1);
    w().Edit1->setText(u"B2"_s);
    w().Button1->click();

    EXPECT_TRUE(boxes.texts().isEmpty());
    const QStringList expected {u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B2|6|||||是|http://127.0.0.1:9/b"_s,
        u"C|7|||||是|http://127.0.0.1:9/c"_s};
    EXPECT_EQ(TaskLines, expected);
    EXPECT_EQ(tableNames(), (QStringList {u"A"_s, u"B2"_s, u"C"_s}));
    EXPECT_EQ(fileBytes(), taskFileBytes(expected));
    EXPECT_EQ(EditedTaskName, u"B"_s);
    EXPECT_FALSE(onEditorPage());
}

TEST_F(TaskEditorTest, ANewTaskNamedLikeAnExistingOneIsRefused)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s});
    fillNewTask(u"A"_s, u"http://127.0.0.1:9/other"_s, {1});
    w().Edit4->setText(u"9,8"_s);
    w().Button1->click();

    EXPECT_EQ(boxes.texts(), QStringList {u"任务名不能重复."_s});
    EXPECT_EQ(w().Edit4->text(), u"8,9"_s); // normalised before the name check failed
    EXPECT_EQ(TaskLines, QStringList {u"A|5|||||是|http://127.0.0.1:9/a"_s});
    EXPECT_EQ(fileBytes(), taskFileBytes({u"A|5|||||是|http://127.0.0.1:9/a"_s}));
    EXPECT_TRUE(onEditorPage());
}

TEST_F(TaskEditorTest, ClickingEmptySpaceShowsTheRowAgainAndItsSaveMeetsTheDuplicateCheck)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B|6|||||是|http://127.0.0.1:9/b"_s});
    selectRow(1);
    w().Edit1->setText(u"other"_s);
    w().ListView1->clearSelection();

    EXPECT_EQ(w().Edit1->text(), u"B"_s);
    EXPECT_FALSE(w().ListView1->selectionModel()->hasSelection());
    w().Button1->click();
    EXPECT_EQ(boxes.texts(), QStringList {u"任务名不能重复."_s});
}

TEST_F(TaskEditorTest, DeletingTheTaskInTheEditorLeavesASaveThatStoresNothing)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B|6|||||是|http://127.0.0.1:9/b"_s});
    selectRow(0);
    w().Button2->click();

    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(TaskLines, QStringList {u"B|6|||||是|http://127.0.0.1:9/b"_s});
    EXPECT_EQ(tableNames(), QStringList {u"B"_s});
    EXPECT_EQ(fileBytes(), taskFileBytes({u"B|6|||||是|http://127.0.0.1:9/b"_s}));
    EXPECT_TRUE(onEditorPage());
    EXPECT_EQ(w().Edit1->text(), u"A"_s);

    w().Button1->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(TaskLines, QStringList {u"B|6|||||是|http://127.0.0.1:9/b"_s});
    EXPECT_EQ(fileBytes(), taskFileBytes({u"B|6|||||是|http://127.0.0.1:9/b"_s}));
    EXPECT_FALSE(onEditorPage());
}

TEST_F(TaskEditorTest, DeleteWithoutASelectedRowChangesNothing)
{
    // Written by hand: no byte-order mark, LF line ends. A rewrite would change the bytes.
    const QByteArray handWritten = "A|5|||||\xE6\x98\xAF|http://127.0.0.1:9/a\n";
    dir.writeFile(u"task.txt"_s, handWritten);
    openWithoutWriting();
    w().Button2->click();

    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(TaskLines.size(), 1);
    EXPECT_EQ(tableNames(), QStringList {u"A"_s});
    EXPECT_EQ(fileBytes(), handWritten);
}

TEST_F(TaskEditorTest, AFailedSaveKeepsTheTableInStepSoASecondSaveAddsNoDuplicate)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s});
    const QByteArray before = fileBytes();
    const UnwritableFile unwritable(dir.filePath(u"task.txt"_s));
    if (!unwritable.ok())
        GTEST_SKIP() << "this file system cannot make a file unwritable for root";

    fillNewTask(u"B"_s, u"http://127.0.0.1:9/b"_s, {1});
    w().Button1->click();
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().first().startsWith(u"Cannot create file \""_s + dir.filePath(u"task.txt"_s)))
        << boxes.texts().first().toStdString();
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(onEditorPage());
    // The line stays in TaskLines, and the table shows it.
    EXPECT_EQ(TaskLines.size(), 2);
    EXPECT_EQ(tableNames(), (QStringList {u"A"_s, u"B"_s}));

    boxes.clear();
    w().Button1->click();
    EXPECT_EQ(boxes.texts(), QStringList {u"任务名不能重复."_s});
    EXPECT_EQ(TaskLines.size(), 2);
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(TaskEditorTest, AFailedDeleteTakesTheRowAwayWithTheLine)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B|6|||||是|http://127.0.0.1:9/b"_s});
    const QByteArray before = fileBytes();
    const UnwritableFile unwritable(dir.filePath(u"task.txt"_s));
    if (!unwritable.ok())
        GTEST_SKIP() << "this file system cannot make a file unwritable for root";

    selectRow(0);
    w().Button2->click();
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().first().startsWith(u"Cannot create file"_s)) << boxes.texts().first().toStdString();
    EXPECT_EQ(TaskLines, QStringList {u"B|6|||||是|http://127.0.0.1:9/b"_s});
    EXPECT_EQ(tableNames(), QStringList {u"B"_s});
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(TaskEditorTest, ATaskFileThatFailedToLoadIsKeptAsideBeforeTheFirstSave)
{
    const QByteArray broken = "\xEF\xBB\xBF"
                              "A|5|||||\xFF\xFE|http://127.0.0.1:9/a\r\n";
    dir.writeFile(u"task.txt"_s, broken);
    openWithoutWriting();
    ASSERT_EQ(boxes.texts().size(), 1); // the failed load at start-up
    boxes.clear();

    fillNewTask(u"B"_s, u"http://127.0.0.1:9/b"_s, {1});
    w().Button1->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s), broken);
    EXPECT_EQ(fileBytes(), taskFileBytes({u"B|1|||||是|http://127.0.0.1:9/b"_s}));
}

TEST_F(TaskEditorTest, AReadOnlyTaskFileStaysAndKeepsRefusingWritesAfterItsLastTaskIsDeleted)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s});
    const QByteArray before = fileBytes();
    const UnwritableFile unwritable(dir.filePath(u"task.txt"_s));
    if (!unwritable.ok())
        GTEST_SKIP() << "this file system cannot make a file unwritable for root";

    selectRow(0);
    w().Button2->click();
    EXPECT_TRUE(TaskLines.isEmpty());
    // The list is empty and the file holds a task, yet the program read that file: the next
    // change fails as this one did, and the file stays where and as it is.
    fillNewTask(u"B"_s, u"http://127.0.0.1:9/b"_s, {1});
    w().Button1->click();
    const QString refused = u"Cannot create file \""_s + dir.filePath(u"task.txt"_s) + u"\". "_s;
    ASSERT_EQ(boxes.texts().size(), 2);
    for (const QString &text : boxes.texts())
        EXPECT_TRUE(text.startsWith(refused)) << text.toStdString();
    EXPECT_EQ(fileBytes(), before);
    EXPECT_FALSE(dir.exists(u"task.txt.unreadable"_s));
}

TEST_F(TaskEditorTest, AnUndecodableTaskFileIsKeptAsideOnlyTogetherWithAWriteThatSucceeds)
{
    const QByteArray broken = "\xEF\xBB\xBF"
                              "A|5|||||\xFF|http://127.0.0.1:9/a\r\n";
    dir.writeFile(u"task.txt"_s, broken);
    openWithoutWriting();
    ASSERT_EQ(boxes.texts().size(), 1); // the failed load at start-up
    boxes.clear();

    // The disk fills up during the first save.
    const QString longAddress = u"http://127.0.0.1:9/"_s + QString(6000, u'b');
    fillNewTask(u"B"_s, longAddress, {1});
    {
        const FileSizeLimit full(4096);
        ASSERT_TRUE(full.active());
        w().Button1->click();
    }
    EXPECT_EQ(boxes.texts(),
        QStringList {u"Cannot write file \""_s + dir.filePath(u"task.txt"_s) + u"\". File too large."_s});
    EXPECT_EQ(fileBytes(), broken);
    EXPECT_FALSE(dir.exists(u"task.txt.unreadable"_s));
    boxes.clear();

    // With space again, the next save keeps the file aside and writes the list.
    fillNewTask(u"C"_s, u"http://127.0.0.1:9/c"_s, {2});
    w().Button1->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s), broken);
    EXPECT_EQ(fileBytes(), taskFileBytes({u"B|1|||||是|"_s + longAddress, u"C|2|||||是|http://127.0.0.1:9/c"_s}));
}

TEST_F(TaskEditorTest, AnotherWritersChangeIsKeptAsideAtTheNextChangeAndTheOperatorIsToldOnce)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s});
    // A hand edit (or a second copy of the program) while the window runs.
    const QByteArray edited
        = taskFileBytes({u"A|5|||||是|http://127.0.0.1:9/a"_s, u"X|9|||||是|http://127.0.0.1:9/x"_s});
    dir.writeFile(u"task.txt"_s, edited);

    fillNewTask(u"B"_s, u"http://127.0.0.1:9/b"_s, {1});
    w().Button1->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, MessageBoxKind::Message);
    EXPECT_EQ(
        boxes.boxes()[0].text, u"任务文件已被其他程序修改，原文件已另存为："_s + dir.filePath(u"task.txt.changed"_s));
    EXPECT_EQ(dir.readFile(u"task.txt.changed"_s), edited);
    // The list is not read again: the window writes what it shows.
    const QStringList shown {u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B|1|||||是|http://127.0.0.1:9/b"_s};
    EXPECT_EQ(TaskLines, shown);
    EXPECT_EQ(fileBytes(), taskFileBytes(shown));

    boxes.clear();
    selectRow(1);
    w().Button2->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_FALSE(dir.exists(u"task.txt.changed.2"_s));
    EXPECT_EQ(fileBytes(), taskFileBytes({u"A|5|||||是|http://127.0.0.1:9/a"_s}));
}

TEST_F(TaskEditorTest, AFileWhoseLoadDroppedTextIsKeptOnceBeforeTheFirstSaveAndTheOperatorIsTold)
{
    // Text after a NUL does not load, without an error.
    const QByteArray original = taskFileBytes({u"A|5|||||是|http://127.0.0.1:9/a"_s}) + QByteArray("\0X|9\r\n", 7);
    dir.writeFile(u"task.txt"_s, original);
    openWithoutWriting();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(tableNames(), QStringList {u"A"_s});

    fillNewTask(u"B"_s, u"http://127.0.0.1:9/b"_s, {1});
    w().Button1->click();
    EXPECT_EQ(boxes.texts(),
        QStringList {u"任务文件中有未能读入的内容，原文件已另存为："_s + dir.filePath(u"task.txt.unreadable"_s)});
    EXPECT_EQ(dir.readFile(u"task.txt.unreadable"_s), original);
    const QStringList shown {u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B|1|||||是|http://127.0.0.1:9/b"_s};
    EXPECT_EQ(fileBytes(), taskFileBytes(shown));

    boxes.clear();
    selectRow(1);
    w().Button2->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_FALSE(dir.exists(u"task.txt.unreadable.2"_s));
}

TEST_F(TaskEditorTest, AFifoNamedLikeTheTaskFileFailsToLoadAtOnceAndIsKeptAsideBeforeTheFirstSave)
{
    const QString path = dir.filePath(u"task.txt"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
    {
        const FifoRelease release(path);
        openWithoutWriting();
    }
    EXPECT_EQ(boxes.texts(), QStringList {u"Cannot open file \""_s + path + u"\". Is a FIFO, not a regular file."_s});
    EXPECT_TRUE(TaskLines.isEmpty());
    EXPECT_EQ(w().ListView1->model()->rowCount(), 0);
    boxes.clear();

    fillNewTask(u"B"_s, u"http://127.0.0.1:9/b"_s, {1});
    w().Button1->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    struct stat kept { };
    ASSERT_EQ(::lstat(QFile::encodeName(dir.filePath(u"task.txt.unreadable"_s)).constData(), &kept), 0);
    EXPECT_TRUE(S_ISFIFO(kept.st_mode));
    EXPECT_EQ(fileBytes(), taskFileBytes({u"B|1|||||是|http://127.0.0.1:9/b"_s}));
}

TEST_F(TaskEditorTest, AFifoPutInPlaceOfTheTaskFileAfterStartUpIsKeptAsideAndNamedForWhatItIs)
{
    open({u"A|5|||||是|http://127.0.0.1:9/a"_s});
    const QString path = dir.filePath(u"task.txt"_s);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
    const FifoRelease release(path);

    fillNewTask(u"B"_s, u"http://127.0.0.1:9/b"_s, {1});
    w().Button1->click();
    // Not "changed by another program": no program's content is in it.
    EXPECT_EQ(boxes.texts(),
        QStringList {
            u"任务文件已被换成命名管道（不是普通文件），它已改名为："_s + dir.filePath(u"task.txt.unreadable"_s)});
    struct stat kept { };
    ASSERT_EQ(::lstat(QFile::encodeName(dir.filePath(u"task.txt.unreadable"_s)).constData(), &kept), 0);
    EXPECT_TRUE(S_ISFIFO(kept.st_mode));
    const QStringList shown {u"A|5|||||是|http://127.0.0.1:9/a"_s, u"B|1|||||是|http://127.0.0.1:9/b"_s};
    EXPECT_EQ(fileBytes(), taskFileBytes(shown));
}

TEST_F(TaskEditorTest, TextsBeyondTheLineEditDefaultLimitRoundTripWhole)
{
    // QLineEdit cuts at 32,767 characters unless told otherwise. Compared by size and equality
    // only: a failure message with the whole text would be unreadable.
    const QString address = u"http://127.0.0.1:9/"_s + QString(40000, u'a');
    const QString line = u"Long|5|||||是|"_s + address;
    open({line});
    const QByteArray before = fileBytes();
    selectRow(0);
    EXPECT_EQ(w().Edit5->text().size(), address.size());
    w().Button1->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    ASSERT_EQ(TaskLines.size(), 1);
    EXPECT_TRUE(TaskLines.first() == line) << TaskLines.first().size();
    EXPECT_TRUE(fileBytes() == before) << fileBytes().size() << " bytes, not " << before.size();

    // A new task typed or pasted at that length keeps it too, in the name as in the address.
    const QString longName = QString(40000, u'n');
    fillNewTask(longName, address, {7});
    w().Button1->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    ASSERT_EQ(TaskLines.size(), 2);
    EXPECT_TRUE(TaskLines.last() == longName + u"|7|||||是|"_s + address) << TaskLines.last().size();
}
