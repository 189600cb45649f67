#include "cli/export_folder_writer.h"

#include "core/file_name_codec.h"
#include "core/unique_fd.h"

#include <QDir>
#include <QSet>

#include <utility>

#include <cerrno>
#include <cstring>

#include <dirent.h>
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

QString filePathIn(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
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

// Whether the file `name` in the folder is a regular file (not followed through a link) whose
// first bytes are the mark.
bool startsWithMark(int dirFd, const QByteArray &name, const QByteArray &mark)
{
    const UniqueFd fd(::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status { };
    if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    QByteArray start(mark.size(), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < start.size()) {
        const ssize_t n = ::read(fd.get(), start.data() + got, size_t(start.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return start == mark;
}

// The names in the folder that are not folders, read once: an export writes thousands.
QSet<QString> listNames(const QByteArray &folder)
{
    QSet<QString> names;
    DIR *const dir = ::opendir(folder.constData());
    if (dir == nullptr)
        return names;
    // readdir keeps each folder stream apart; this one is the writer thread's alone.
    while (const dirent *entry = ::readdir(dir)) { // NOLINT(concurrency-mt-unsafe)
        if (entry->d_type == DT_DIR)
            continue;
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.insert(decodeFileName(name));
    }
    ::closedir(dir);
    return names;
}

// A folder and the folders above it, as `mkdir -p` makes them; false when one cannot be made.
bool makePath(const QByteArray &path)
{
    struct stat status { };
    if (path.isEmpty() || ::stat(path.constData(), &status) == 0)
        return path.isEmpty() || S_ISDIR(status.st_mode);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makePath(path.first(slash)))
        return false;
    return ::mkdir(path.constData(), 0777) == 0 || errno == EEXIST;
}

// Removes a hidden folder of ours with the files in it (it holds no folders).
void removeHidden(const QByteArray &path)
{
    DIR *const dir = ::opendir(path.constData());
    if (dir != nullptr) {
        while (const dirent *entry = ::readdir(dir)) { // NOLINT(concurrency-mt-unsafe): as in listNames
            const QByteArrayView name(entry->d_name);
            if (name != "." && name != "..")
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(path.constData());
}

// Where the files go: the folder itself when it exists, else a hidden folder beside it that
// becomes it at the end. Paths are kept as the system's bytes (core/file_name_codec.h), so a
// folder whose name is no UTF-8 works as any other.
class Destination {
public:
    explicit Destination(const QString &folder) : m_folder(folder), m_folderBytes(encodeFileName(folder))
    {
        struct stat status { };
        if (::stat(m_folderBytes.constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                m_failure = cannotMakeFolder(folder);
                return;
            }
            m_existing = listNames(m_folderBytes);
            open(m_folderBytes);
            return;
        }
        const qsizetype slash = m_folderBytes.lastIndexOf('/');
        const QByteArray parent = slash > 0 ? m_folderBytes.first(slash) : QByteArray(slash == 0 ? "/" : ".");
        if (!makePath(parent)) {
            m_failure = cannotMakeFolder(folder);
            return;
        }
        // Hidden, and in the same file system as the folder it becomes, so the rename is one step.
        m_hidden
            = parent + "/." + m_folderBytes.sliced(slash + 1) + ".chengyu-export-" + QByteArray::number(::getpid());
        // Left by an earlier run of a process with the same id that was killed.
        removeHidden(m_hidden);
        // As QDir::mkpath makes a folder: the umask decides its mode.
        if (::mkdir(m_hidden.constData(), 0777) != 0) {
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
            removeHidden(m_hidden);
    }
    // The empty text when the file is written whole, else the failure.
    QString write(const ExportFile &file)
    {
        const int error = writeFileAt(m_fd.get(), encodeFileName(file.name), file.content);
        return error == 0 ? QString() : cannotWrite(filePathIn(m_folder, file.name), error);
    }
    bool existed(const QString &name) const { return m_existing.contains(name); }
    // Puts a new folder in place; the empty text or the failure.
    QString complete()
    {
        if (m_hidden.isEmpty())
            return QString();
        if (::rename(m_hidden.constData(), m_folderBytes.constData()) != 0)
            return cannotMakeFolder(m_folder) + u" ("_s + systemReason(errno) + u')';
        m_hidden.clear();
        return QString();
    }
    // Removes each file that was there before, starts with the mark and was not written now, in
    // the order of their names; the empty text, or the failure of the first that stays.
    QString removeStale(const QByteArray &mark, const QSet<QString> &written, QStringList &removed)
    {
        QStringList candidates;
        for (const QString &name : m_existing) {
            if (!written.contains(name))
                candidates.append(name);
        }
        candidates.sort();
        for (const QString &name : candidates) {
            const QByteArray bytes = encodeFileName(name);
            if (!startsWithMark(m_fd.get(), bytes, mark))
                continue;
            if (::unlinkat(m_fd.get(), bytes.constData(), 0) != 0)
                return u"无法删除旧的导出文件: "_s + filePathIn(m_folder, name) + u" ("_s + systemReason(errno) + u')';
            removed.append(name);
        }
        return QString();
    }
    // Whether the files go to a hidden folder that is not yet in place.
    bool isNew() const { return !m_hidden.isEmpty(); }
    // Empty when the files can be written.
    const QString &failure() const { return m_failure; }

private:
    void open(const QByteArray &path)
    {
        m_fd.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd.isOpen())
            m_failure = cannotMakeFolder(m_folder);
    }

    QString m_folder;
    QByteArray m_folderBytes;
    QByteArray m_hidden;
    QSet<QString> m_existing;
    QString m_failure;
    UniqueFd m_fd;
};

} // namespace

ExportFolderWriter::ExportFolderWriter(const QString &folder, const QString &mark)
    : m_folder(folder), m_mark(mark.toUtf8()), m_thread([this] { run(); })
{
}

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
    QStringList removed;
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
    // What an earlier export left and this one did not make again goes only once all is written:
    // a failed export leaves the earlier one as it was.
    if (failure.isEmpty() && !destination.isNew() && !m_mark.isEmpty())
        failure = destination.removeStale(m_mark, QSet<QString>(written.begin(), written.end()), removed);
    if (failure.isEmpty())
        failure = destination.complete();
    // A new folder that failed is removed whole with the destination: none of it was written.
    if (!failure.isEmpty() && destination.isNew()) {
        written.clear();
        replaced.clear();
    }
    m_result = {written, replaced, removed, failure};
}
