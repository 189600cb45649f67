// The anchor of the idle program's cost: a bare thread named "anchor" that does nothing but the
// worker's wait between cycles, a 20 s wait on a condition variable with a predicate, timed by the
// steady clock, in a loop. scripts/bench_scheduler_idle.sh runs it beside the program and
// compares the worker thread with it. Runs until it is killed.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

int main()
{
    std::mutex mutex;
    std::condition_variable wake;
    const bool stop = false; // nobody wakes the thread: each wait runs its full length
    std::thread anchor([&] {
        pthread_setname_np(pthread_self(), "anchor");
        for (;;) {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::seconds(20), [&] { return stop; });
        }
    });
    anchor.join();
    return 0;
}
