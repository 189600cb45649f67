#include "app/command_program.h"

#include <climits>
#include <string>
#include <unistd.h>

void becomeCommandLineProgram(char *argv[])
{
    char self[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0)
        return;
    const std::string path(self, static_cast<size_t>(size));
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    for (const char *relative : {"chengyu-tasks-cli", "../libexec/chengyu-tasks/chengyu-tasks-cli"}) {
        const std::string candidate = folder + relative;
        ::execv(candidate.c_str(), argv);
    }
}
