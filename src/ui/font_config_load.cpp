#include "ui/font_config_load.h"

#include <QtGlobal>

// The same condition as the link to fontconfig in this folder's CMakeLists.txt.
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <fontconfig/fontconfig.h>

#include <thread>

namespace {

// Main thread only. Joined at exit too, should no window ever have waited for it.
struct Loader {
    std::thread thread;
    ~Loader()
    {
        if (thread.joinable())
            thread.join();
    }
} g_loader;

} // namespace

void startFontConfigLoad()
{
    if (!g_loader.thread.joinable())
        g_loader.thread = std::thread([] { FcInit(); });
}

void finishFontConfigLoad()
{
    if (g_loader.thread.joinable())
        g_loader.thread.join();
}
#else
void startFontConfigLoad() { }
void finishFontConfigLoad() { }
#endif
