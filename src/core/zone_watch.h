#pragma once

#include <optional>
#include <string>

// Tells whether the C library's time zone may have changed since the last look: the text of
// the TZ variable, or the zone file (the machine's zone, /etc/localtime, unless another path is
// given) created, replaced, re-pointed or rewritten. The file's changes arrive as kernel
// notifications (inotify), so a look reads one non-blocking descriptor instead of walking the
// file's path as a stat() would. Without inotify every look reports a change. Not thread-safe.
class ZoneWatch {
public:
    explicit ZoneWatch(std::string zoneFile = "/etc/localtime");
    ~ZoneWatch();
    ZoneWatch(const ZoneWatch &) = delete;
    ZoneWatch &operator=(const ZoneWatch &) = delete;

    // True on the first look, and when something changed since the previous one.
    bool changed();

private:
    bool fileEventsArrived();
    void watchFile();

    std::string m_zoneFile;
    std::string m_fileName; // the zone file's name within its folder
    int m_fd = -1;
    int m_folderWatch = -1;
    int m_fileWatch = -1;
    bool m_looked = false;
    std::optional<std::string> m_tz;
};
