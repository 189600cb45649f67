// The file dialogs list the folder of runs.db without opening runs.db or SQLite's files beside
// it: closing such a descriptor would drop SQLite's locks. An inotify watch on the folder sees
// every open of a file in it, by this process or any other.
#include "ui/file_dialogs.h"
#include "ui/name_only_icon_provider.h"

#include "support/event_pump.h"
#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The names of the files in a folder opened since the watch began (the folder's own listing
// has no name and is left out).
class FolderOpens {
public:
    explicit FolderOpens(const QString &folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) >= 0;
    }
    ~FolderOpens() { ::close(m_fd); }
    FolderOpens(const FolderOpens &) = delete;
    FolderOpens &operator=(const FolderOpens &) = delete;

    bool watching() const { return m_watching; }

    QStringList opened()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        while ((size = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0)
                    m_names.append(QFile::decodeName(event->name));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_names;
    }

    QStringList openedRunsFiles() { return opened().filter(QRegularExpression(u"^runs\\.db"_s)); }

private:
    int m_fd;
    bool m_watching = false;
    QStringList m_names;
};

// A folder as the window's: task.txt, and runs.db with SQLite's files beside it (bytes that
// tell a type sniffer what they are).
void makeWindowFolder(const TempWorkDir &dir)
{
    dir.writeFile(u"task.txt"_s, "\xEF\xBB\xBF甲|1||||||http://127.0.0.1:9/\r\n");
    dir.writeFile(u"runs.db"_s, QByteArray("SQLite format 3") + '\0' + QByteArray(4080, '\1'));
    dir.writeFile(u"runs.db-wal"_s, QByteArray("\x37\x7f\x06\x82") + QByteArray(4092, '\2'));
    dir.writeFile(u"runs.db-shm"_s, QByteArray(32768, '\0'));
    dir.writeFile(u"ca.pem"_s, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    dir.writeFile(u"执行记录.csv"_s, "\xEF\xBB\xBF时间\r\n");
    QDir(dir.path()).mkdir(u"旧记录"_s);
}

// Shows the dialog in its detail view (icons and types of every file), lets its model take in
// the folder, and types the start of "runs.db" into its file name so that its completer lists
// the names that pass the filter. Returns how many the completer offers.
int browse(QFileDialog &dialog, const QString &folder)
{
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto *model = dialog.findChild<QFileSystemModel *>();
    const QString wal = QDir(folder).filePath(u"runs.db-wal"_s);
    EXPECT_TRUE(pumpUntil([&] { return model->index(wal).isValid() && !model->type(model->index(wal)).isEmpty(); }))
        << "the dialog did not list the folder";
    auto *name = dialog.findChild<QLineEdit *>(u"fileNameEdit"_s);
    name->setFocus();
    name->clear();
    QTest::keyClicks(name, u"runs"_s);
    pumpEventsFor(300);
    return name->completer()->completionCount();
}

TEST(FileDialogs, ListTheFolderOfRunsDbWithoutOpeningAFileOfSqlites)
{
    TempWorkDir dir;
    makeWindowFolder(dir);
    struct Dialog {
        FileDialogKind kind;
        QString start;
        QString filter;
        int completions; // of "runs"
    };
    const Dialog dialogs[] = {
        {FileDialogKind::Save, dir.filePath(u"执行记录.csv"_s), u"CSV 文件 (*.csv)"_s, 0},
        // Every file passes, so the completer offers runs.db and both of SQLite's files.
        {FileDialogKind::Open, QString(), u"所有文件 (*);;PEM 证书 (*.pem *.crt *.cer)"_s, 3},
    };
    for (const Dialog &d : dialogs) {
        SCOPED_TRACE(d.filter.toStdString());
        FolderOpens opens(dir.path());
        ASSERT_TRUE(opens.watching());
        const std::unique_ptr<QFileDialog> dialog = makeFileDialog(d.kind, nullptr, u"选择"_s, d.start, d.filter);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        // The completer lists what the dialog's model holds, with the same icons and types.
        auto *model = dialog->findChild<QFileSystemModel *>();
        ASSERT_NE(model, nullptr);
        EXPECT_NE(dynamic_cast<const NameOnlyIconProvider *>(model->iconProvider()), nullptr);
        const QLineEdit *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(name->completer(), nullptr);
        EXPECT_EQ(name->completer()->model(), model);
        EXPECT_EQ(browse(*dialog, dir.path()), d.completions);
        // The types the dialog shows are the provider's, from the names.
        EXPECT_EQ(model->type(model->index(dir.filePath(u"runs.db-wal"_s))), u"DB-WAL 文件"_s);
        EXPECT_EQ(opens.openedRunsFiles(), QStringList()) << opens.opened().join(u' ').toStdString();
        dialog->reject();
    }
}

// The watch itself: Qt's own dialog, with Qt's own icons and types, guesses each file's type
// from its first bytes, so it opens runs.db, runs.db-wal and runs.db-shm.
TEST(FileDialogs, TheWatchSeesQtsOwnDialogOpenTheFilesItLists)
{
    TempWorkDir dir;
    makeWindowFolder(dir);
    FolderOpens opens(dir.path());
    ASSERT_TRUE(opens.watching());
    QFileDialog dialog(nullptr, u"选择"_s, dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(browse(dialog, dir.path()), 3);
    EXPECT_FALSE(opens.openedRunsFiles().isEmpty()) << opens.opened().join(u' ').toStdString();
}

TEST(NameOnlyIconProvider, NamesTypesByNameAndKind)
{
    TempWorkDir dir;
    makeWindowFolder(dir);
    const NameOnlyIconProvider provider;
    EXPECT_EQ(provider.type(QFileInfo(dir.filePath(u"旧记录"_s))), u"文件夹"_s);
    EXPECT_EQ(provider.type(QFileInfo(dir.filePath(u"runs.db-wal"_s))), u"DB-WAL 文件"_s);
    EXPECT_EQ(provider.type(QFileInfo(dir.filePath(u"noname"_s))), u"文件"_s);
    // A known pattern gives its type's name, as the system's MIME database has it.
    EXPECT_EQ(provider.type(QFileInfo(dir.filePath(u"执行记录.csv"_s))),
        QMimeDatabase().mimeTypeForName(u"text/csv"_s).comment());
    EXPECT_FALSE(provider.icon(QFileInfo(dir.filePath(u"旧记录"_s))).isNull());
    EXPECT_FALSE(provider.icon(QFileInfo(dir.filePath(u"runs.db"_s))).isNull());
}

} // namespace
