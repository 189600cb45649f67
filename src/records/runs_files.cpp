#include "records/runs_files.h"

#include "records/run_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The path with its folder resolved (links followed), so that two spellings of one place
// compare equal even when the file itself does not exist.
QString placeOf(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : QDir(folder).filePath(info.fileName());
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat first { };
    struct stat second { };
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

} // namespace

bool isRunsDatabaseFile(const QString &path, const QString &folder)
{
    if (path.isEmpty())
        return false;
    const QString database = QDir(folder).filePath(RunStore::fileName());
    const QString place = placeOf(path);
    for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s, u"-journal"_s}) {
        const QString file = database + suffix;
        if (place == placeOf(file) || sameFile(path, file))
            return true;
    }
    return false;
}
