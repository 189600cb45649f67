#include "launcher/sibling_program.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void becomeSiblingProgram(const char *name, char *const argv[])
{
    char self[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0)
        return;
    self[size] = '\0';
    char *slash = strrchr(self, '/');
    if (slash == NULL)
        return;
    slash[1] = '\0';

    static const char *const kFolders[] = {"", "../libexec/chengyu-tasks/"};
    int reason = ENOENT;
    for (size_t i = 0; i < sizeof kFolders / sizeof kFolders[0]; ++i) {
        char candidate[PATH_MAX];
        if (snprintf(candidate, sizeof candidate, "%s%s%s", self, kFolders[i], name) >= (int)sizeof candidate)
            continue;
        execv(candidate, argv);
        /* The first folder's reason is the useful one when the second does not exist either. */
        if (i == 0 || errno != ENOENT)
            reason = errno;
    }
    errno = reason;
}

int siblingProgramMissing(void)
{
    /* The launcher has one thread, so strerror's shared buffer is its alone. */
    fprintf(stderr, "chengyu-tasks: 无法启动程序（%s）\n", strerror(errno)); /* NOLINT(concurrency-mt-unsafe) */
    return 127;
}
