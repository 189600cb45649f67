#include "scheduler/run_times.h"

#include <ctime>

namespace {

qint64 readMs(clockid_t id)
{
    timespec now {};
    clock_gettime(id, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

class SystemRunTimes final : public RunTimes {
public:
    qint64 utcMs() const override { return readMs(CLOCK_REALTIME); }
    qint64 steadyMs() const override { return readMs(CLOCK_MONOTONIC); }
    qint64 bootMs() const override { return readMs(CLOCK_BOOTTIME); }
};

} // namespace

const RunTimes &systemRunTimes()
{
    static const SystemRunTimes times;
    return times;
}
