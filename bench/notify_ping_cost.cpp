// What one watchdog ping costs the thread that sends it: notifyServiceManager("WATCHDOG=1") as
// the headless service calls it after each cycle, each call after a sleep, so that the caches are
// as cold as the worker finds them between its cycles. Beside it, in the same rounds: a bare
// system call (getppid) and the two clock reads alone. The manager's socket is a datagram socket
// of this program with a thread blocked in recv, as systemd waits on its own, so each ping also
// wakes a reader. scripts/bench_headless.sh runs it during its idle measurement.
// Usage: notify_ping_cost [sleep seconds, default 10] [rounds, default 8]
#include "service/service_notifier.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long long threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

double medianUs(std::vector<long long> values)
{
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[values.size() / 2]) / 1000.0;
}

} // namespace

int main(int argc, char *argv[])
{
    const int sleepSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 8);

    // The manager's side: a socket in the abstract namespace, named after this process.
    const std::string name = "@chengyu-notify-ping-cost-" + std::to_string(::getpid());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, name.size() - 1, 1);
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (manager < 0 || ::bind(manager, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        std::perror("notify_ping_cost: socket");
        return 2;
    }
    std::thread reader([manager] {
        char message[64];
        while (::recv(manager, message, sizeof message, 0) >= 0) { }
    });
    reader.detach();
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    notifyServiceManager("READY=1"); // connects once, as the service's first cycle does

    enum Kind { kClockReads, kGetppid, kPing, kKinds };
    const char *const labels[kKinds] = {"the clock reads alone", "a bare system call (getppid)", "a watchdog ping"};
    std::vector<long long> costs[kKinds];
    for (int round = 0; round < rounds; ++round) {
        for (int kind = 0; kind < kKinds; ++kind) {
            std::this_thread::sleep_for(std::chrono::seconds(sleepSeconds));
            const long long before = threadCpuNs();
            if (kind == kGetppid)
                ::getppid();
            else if (kind == kPing)
                notifyServiceManager("WATCHDOG=1");
            costs[kind].push_back(threadCpuNs() - before);
        }
    }
    for (int kind = 0; kind < kKinds; ++kind) {
        const auto [least, most] = std::minmax_element(costs[kind].begin(), costs[kind].end());
        std::printf("%s, cold (after %d s asleep): median %.1f us CPU (min %.1f, max %.1f, %d rounds)\n", labels[kind],
            sleepSeconds, medianUs(costs[kind]), static_cast<double>(*least) / 1000.0,
            static_cast<double>(*most) / 1000.0, rounds);
    }
    return 0;
}
