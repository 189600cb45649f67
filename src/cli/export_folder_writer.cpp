#include "cli/export_folder_writer.h"

#include "core/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <utility>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString systemReason(int error)
{
    return qt_error_string(error);
}

QString cannotMakeFolder(const QString &folder)
{
    return u"无法创建输出文件夹: "_s + folder;
}

QString cannotWrite(const QString &path, int error)
{
    return u"无法写入文件: "_s + path + u" ("_s + systemReason(error) + u')';
}

// Writes the bytes as the whole content of the file `name` in the folder dirFd, creating or
// truncating it; 0 or the errno. Plain system calls relative to the folder: the path is not
// walked again for each of thousands of files, and QFile's extra steps cost more than the write
// of a small unit file. A file that fails part-way is emptied and removed, never left looking
// whole.
int writeFileAt(int dirFd, const QByteArray &name, const QByteArray &content)
{
    const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = 0;
    for (qsizetype done = 0; done < content.size() && error == 0;) {
        const ssize_t written = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (written >= 0)
            done += written;
        else if (errno != EINTR)
            error = errno;
    }
    if (error != 0) {
        // Emptied first, so a name that leads elsewhere (a link) keeps no part either; removed
        // below whatever this gives.
        [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlinkat(dirFd, name.constData(), 0);
    return error;
}

// Where the files go: the folder itself when it exists, else a hidden folder beside it that
// becomes it at the end.
class Destination {
public:
    explicit Destination(const QString &folder) : m_folder(folder)
    {
        struct stat status { };
        if (::stat(QFile::encodeName(folder).constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                m_failure = cannotMakeFolder(folder);
                return;
            }
            // One listing of the folder rather than a look-up per file: an export writes thousands.
            const QStringList listed = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
            m_existing = QSet<QString>(listed.begin(), listed.end());
            open(folder);
            return;
        }
        const QFileInfo info(folder);
        if (!QDir().mkpath(info.path())) {
            m_failure = cannotMakeFolder(folder);
            return;
        }
        // Hidden, and in the same file system as the folder it becomes, so the rename is one step.
        m_hidden = info.path() + u"/."_s + info.fileName() + u".chengyu-export-"_s + QString::number(::getpid());
        // Left by an earlier run of a process with the same id that was killed.
        QDir(m_hidden).removeRecursively();
        // As QDir::mkpath makes a folder: the umask decides its mode.
        if (::mkdir(QFile::encodeName(m_hidden).constData(), 0777) != 0) {
            m_failure = cannotMakeFolder(folder);
            m_hidden.clear();
            return;
        }
        open(m_hidden);
    }
    ~Destination()
    {
        // The folder is let go of before it is removed.
        m_fd.reset();
        if (!m_hidden.isEmpty())
            QDir(m_hidden).removeRecursively();
    }
    // The empty text when the file is written whole, else the failure.
    QString write(const ExportFile &file)
    {
        const int error = writeFileAt(m_fd.get(), QFile::encodeName(file.name), file.content);
        return error == 0 ? QString() : cannotWrite(QDir(m_folder).absoluteFilePath(file.name), error);
    }
    bool existed(const QString &name) const { return m_existing.contains(name); }
    // Puts a new folder in place; the empty text or the failure.
    QString complete()
    {
        if (m_hidden.isEmpty())
            return QString();
        if (::rename(QFile::encodeName(m_hidden).constData(), QFile::encodeName(m_folder).constData()) != 0)
            return cannotMakeFolder(m_folder) + u" ("_s + systemReason(errno) + u')';
        m_hidden.clear();
        return QString();
    }
    // Whether the files go to a hidden folder that is not yet in place.
    bool isNew() const { return !m_hidden.isEmpty(); }
    // Empty when the files can be written.
    const QString &failure() const { return m_failure; }

private:
    void open(const QString &path)
    {
        m_fd.reset(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd.isOpen())
            m_failure = cannotMakeFolder(m_folder);
    }

    QString m_folder;
    QString m_hidden;
    QSet<QString> m_existing;
    QString m_failure;
    UniqueFd m_fd;
};

} // namespace

ExportFolderWriter::ExportFolderWriter(const QString &folder) : m_folder(folder), m_thread([this] { run(); }) { }

ExportFolderWriter::~ExportFolderWriter()
{
    finish();
}

void ExportFolderWriter::add(ExportFile &&file)
{
    const std::scoped_lock lock(m_mutex);
    m_waiting.append(std::move(file));
    // Woken once per batch, not per file: the thread takes all that waits.
    if (m_waiting.size() == 1)
        m_wake.notify_one();
}

ExportFolderWrite ExportFolderWriter::finish()
{
    if (m_thread.joinable()) {
        {
            const std::scoped_lock lock(m_mutex);
            m_allAdded = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    return m_result;
}

void ExportFolderWriter::run()
{
    Destination destination(m_folder);
    QString failure = destination.failure();
    QStringList written;
    QList<bool> replaced;
    for (;;) {
        QList<ExportFile> batch;
        bool last = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_allAdded || !m_waiting.isEmpty(); });
            batch.swap(m_waiting);
            last = m_allAdded;
        }
        // After a failure the rest is taken and dropped: the export goes on making files.
        for (const ExportFile &file : batch) {
            if (!failure.isEmpty())
                break;
            failure = destination.write(file);
            if (failure.isEmpty()) {
                written.append(file.name);
                replaced.append(destination.existed(file.name));
            }
        }
        if (last)
            break;
    }
    if (failure.isEmpty())
        failure = destination.complete();
    // A new folder that failed is removed whole with the destination: none of it was written.
    if (!failure.isEmpty() && destination.isNew()) {
        written.clear();
        replaced.clear();
    }
    m_result = {written, replaced, failure};
}
