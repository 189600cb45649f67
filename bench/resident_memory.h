#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The process's resident set size in KiB (VmRSS of /proc/self/status), or -1.
inline long residentKilobytes()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kilobytes = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kilobytes;
}
