#include "log/trace_file.h"

#include "core/app_error.h"
#include "core/locale_codec.h"
#include "core/time_text.h"
#include "core/unique_fd.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <tuple>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The run-time library's wording for file errors, which the operator sees in the box.
// 32 is the code of a file that another program holds open.
constexpr int kSharingViolation = 32;

AppError fileError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return AppError(u"File access denied"_s);
    case EMFILE:
    case ENFILE:
        return AppError(u"Too many open files"_s);
    case EWOULDBLOCK:
        return AppError(u"I/O error %1"_s.arg(kSharingViolation));
    default:
        return AppError(u"I/O error %1"_s.arg(error));
    }
}

} // namespace

quint64 currentThreadId()
{
    return static_cast<quint64>(::gettid());
}

TraceFile::TraceFile(QString path, const Clock &clock) : m_path(std::move(path)), m_clock(clock) { }

QString TraceFile::composeRecord(const LocalTime &time, quint64 threadId, const QString &message)
{
    return traceTime(time) + u',' + QString::number(threadId) + u", "_s + message;
}

void TraceFile::append(const QString &message) const
{
    write([&message](const QString &recordHead) { return encodeLocaleText(recordHead + message); });
}

void TraceFile::append(const QString &head, const EncodedTraceText &tail) const
{
    write([&head, &tail](const QString &recordHead) {
        const QString start = recordHead + head;
        // A surrogate pair split between the two parts is one character only when encoded whole.
        if (!start.isEmpty() && !tail.text.isEmpty() && start.back().isHighSurrogate()
            && tail.text.front().isLowSurrogate())
            return encodeLocaleText(start + tail.text);
        return encodeLocaleText(start) + tail.bytes;
    });
}

void TraceFile::write(const std::function<QByteArray(const QString &recordHead)> &makeRecord) const
{
    const QByteArray path = QFile::encodeName(m_path);
    UniqueFd fd(::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.isOpen())
        throw fileError(errno);
    // Advisory on Linux, but every copy of this program takes it: records never interleave.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw fileError(errno);

    // Under the lock the end stays put, so this is where the record begins.
    const off_t recordStart = ::lseek(fd.get(), 0, SEEK_END);
    if (recordStart < 0)
        throw fileError(errno);

    QByteArray bytes = makeRecord(composeRecord(m_clock.now(), currentThreadId(), QString()));
    bytes.append("\r\n");
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd.get(), data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            // A full disk may have taken part of the record: cut it off, or the next record
            // would go on the same line. Should that fail too, the write's error is still the one
            // to show.
            if (left < bytes.size())
                std::ignore = ::ftruncate(fd.get(), recordStart);
            throw fileError(error);
        }
        data += written;
        left -= written;
    }
}
