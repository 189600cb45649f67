#include "core/zone_file_watch.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The folder sees the name created, deleted or renamed over (a re-pointed symbolic link); the
// file itself, followed through links, sees its contents rewritten or its inode replaced.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

ZoneFileWatch::ZoneFileWatch(std::string zoneFile, Mode mode) : m_zoneFile(std::move(zoneFile)), m_mode(mode)
{
    const std::string::size_type slash = m_zoneFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : m_zoneFile.substr(0, slash);
    m_fileName = slash == std::string::npos ? m_zoneFile : m_zoneFile.substr(slash + 1);
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_folderWatch = inotify_add_watch(m_fd, folder.c_str(), kFolderEvents);
    if (m_folderWatch < 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    watchFile();
}

ZoneFileWatch::~ZoneFileWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool ZoneFileWatch::changed()
{
    if (m_fd < 0)
        return true;
    for (;;) {
        if (m_mode == Mode::Wait) {
            pollfd ready {m_fd, POLLIN, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                return true;
            }
        }
        if (eventsAboutTheFile()) {
            watchFile();
            return true;
        }
        if (m_mode == Mode::Poll)
            return false;
    }
}

// Takes every event that has arrived.
bool ZoneFileWatch::eventsAboutTheFile()
{
    bool about = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return about;
        for (ssize_t at = 0; at < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char *name = buffer + at + sizeof event;
            // Events of a file watch given up earlier (its inode was replaced) are stale.
            if ((event.mask & IN_Q_OVERFLOW) || (event.wd == m_fileWatch && m_fileWatch >= 0)
                || (event.wd == m_folderWatch && event.len > 0 && m_fileName == name))
                about = true;
            at += ssize_t(sizeof event + event.len);
        }
    }
}

// Watches the file the zone's name now leads to; a file that replaced it gets a new watch.
void ZoneFileWatch::watchFile()
{
    const int watch = inotify_add_watch(m_fd, m_zoneFile.c_str(), kFileEvents);
    if (m_fileWatch >= 0 && watch != m_fileWatch)
        inotify_rm_watch(m_fd, m_fileWatch);
    m_fileWatch = watch;
}
