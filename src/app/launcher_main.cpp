// chengyu-tasks: the program users and the service unit start. It loads no library but the C
// library and becomes, in the same process (its id, so systemd's notifications, and its
// arguments stay), the command line chengyu-tasks-cli when given arguments, the window
// chengyu-tasks-window otherwise. A command or a headless service so never pays for loading the
// window's libraries, which cost more than the rest of its start. Each program is looked for
// beside this one (a build tree) and in ../libexec/chengyu-tasks/ (an installed copy).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string programFolder()
{
    char self[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0)
        return std::string();
    const std::string path(self, static_cast<size_t>(size));
    return path.substr(0, path.rfind('/') + 1);
}

// Returns only when the program is found in neither place.
void become(const std::string &folder, const char *program, char *argv[])
{
    for (const std::string relative : {std::string(), std::string("../libexec/chengyu-tasks/")}) {
        const std::string candidate = folder + relative + program;
        ::execv(candidate.c_str(), argv);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string folder = programFolder();
    // The window's program runs a command itself when the command-line program is missing.
    if (argc > 1)
        become(folder, "chengyu-tasks-cli", argv);
    become(folder, "chengyu-tasks-window", argv);
    std::fprintf(stderr, "chengyu-tasks: 无法启动程序（%s）\n", std::strerror(errno));
    return 127;
}
