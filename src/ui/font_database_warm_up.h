#pragma once

#include <thread>

// Fills Qt's font database (fontconfig's configuration and the list of installed fonts: the
// largest fixed cost of the window's start-up) on a thread of its own while the window builds
// its first controls, which need no font yet. The first control that measures text then finds
// the database filled, or waits inside Qt until it is: the database is the same as without,
// it is only filled earlier. Needs the application object; joins the thread when destroyed.
class FontDatabaseWarmUp {
public:
    FontDatabaseWarmUp();
    ~FontDatabaseWarmUp();
    FontDatabaseWarmUp(const FontDatabaseWarmUp &) = delete;
    FontDatabaseWarmUp &operator=(const FontDatabaseWarmUp &) = delete;

private:
    std::thread m_thread;
};
