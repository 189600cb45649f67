#include "support/fifo_release.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

FifoRelease::FifoRelease(const QString &path)
{
    m_thread = std::thread([this, name = QFile::encodeName(path)] {
        while (!m_stop) {
            // Without a reader this fails at once (ENXIO); with one blocked in open(2) it lets it go.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

FifoRelease::~FifoRelease()
{
    m_stop = true;
    m_thread.join();
}
