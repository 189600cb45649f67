#pragma once

#include <string>

// Tells whether a zone file (the machine's zone, /etc/localtime, unless another path is given)
// was created, deleted, replaced, re-pointed or rewritten. The changes arrive as kernel
// notifications (inotify): the folder reports the name, and the file the name leads to
// (through symbolic links) reports its contents and its own replacement. Not thread-safe.
class ZoneFileWatch {
public:
    enum class Mode {
        Poll, // a look takes what has arrived and returns at once
        Wait, // a look sleeps until a change of the zone file arrives
    };

    explicit ZoneFileWatch(std::string zoneFile = "/etc/localtime", Mode mode = Mode::Poll);
    ~ZoneFileWatch();
    ZoneFileWatch(const ZoneFileWatch &) = delete;
    ZoneFileWatch &operator=(const ZoneFileWatch &) = delete;

    // False when inotify is not available here.
    bool isWatching() const { return m_fd >= 0; }

    // True when the zone file changed since the previous look (the file the name now leads to
    // is watched from then on), and always when nothing is watched.
    bool changed();

private:
    bool eventsAboutTheFile();
    void watchFile();

    std::string m_zoneFile;
    std::string m_fileName; // the zone file's name within its folder
    Mode m_mode;
    int m_fd = -1;
    int m_folderWatch = -1;
    int m_fileWatch = -1;
};
