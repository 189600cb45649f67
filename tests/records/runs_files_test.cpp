// Which paths name runs.db or SQLite's files beside it, by name or as the same file.
#include "records/runs_files.h"

#include "support/temp_work_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

TEST(RunsFiles, NamesRunsDbAndSqlitesFilesByNameOrAsTheSameFile)
{
    TempWorkDir dir;
    dir.writeFile(u"runs.db"_s, "db");
    dir.writeFile(u"runs.db-shm"_s, "shm");
    dir.writeFile(u"other.db"_s, "other");
    QDir(dir.path()).mkdir(u"sub"_s);
    ASSERT_TRUE(QFile::link(dir.filePath(u"runs.db"_s), dir.filePath(u"ca.pem"_s)));
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(u"sub/here"_s)));
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath(u"runs.db-shm"_s)).constData(),
                  QFile::encodeName(dir.filePath(u"sub/copy.pem"_s)).constData()),
        0);
    struct Case {
        QString path;
        bool runs;
    };
    const Case cases[] = {
        {dir.filePath(u"runs.db"_s), true},
        {u"runs.db"_s, true}, // relative to the working folder
        {dir.filePath(u"sub/../runs.db-wal"_s), true}, // not there (yet): by its name
        {dir.filePath(u"runs.db-shm"_s), true},
        {dir.filePath(u"runs.db-journal"_s), true},
        {dir.filePath(u"ca.pem"_s), true}, // a link to runs.db
        {dir.filePath(u"sub/copy.pem"_s), true}, // a hard link of runs.db-shm
        {dir.filePath(u"sub/here/runs.db"_s), true}, // through a linked folder
        {dir.filePath(u"runs.db.corrupt"_s), false},
        {dir.filePath(u"other.db"_s), false},
        {dir.filePath(u"sub/runs.db"_s), false},
        {QString(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isRunsDatabaseFile(c.path, dir.path()), c.runs) << c.path.toStdString();
}

} // namespace
