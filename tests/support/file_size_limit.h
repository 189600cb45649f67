#pragma once

#include <sys/resource.h>

// Lowers the file-size limit for as long as it lives, so that a write fails part way as on a
// full disk; the signal the limit raises is ignored so that the write reports the error instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // False when the limit could not be set (the test then cannot show what it means to).
    bool active() const { return m_active; }

private:
    struct rlimit m_previous { };
    void (*m_previousHandler)(int);
    bool m_active = false;
};
