#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

// The one owner of a POSIX file descriptor: closes it when it goes, moves but never copies, so
// a descriptor is closed exactly once. -1 means none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) { }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

    // Hands the descriptor to the caller, who closes it from then on.
    int release() { return std::exchange(m_fd, -1); }

    // Closes the descriptor held (its result ignored) and takes fd.
    void reset(int fd = -1)
    {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0 && old != fd)
            ::close(old);
    }

    // Closes now, for callers that report it: 0, or the error number of a close that tells of
    // a failed write (NFS does). Empty afterwards, also when the close failed: the descriptor
    // is gone either way.
    int close() { return ::close(release()) == 0 ? 0 : errno; }

private:
    int m_fd = -1;
};
