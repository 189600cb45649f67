#include "core/ui_handover.h"

#include "core/app_error.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One step handed over. The caller waits on its state; the UI thread or the closing ends the
// wait, whichever comes first.
std::atomic<HandOverWait> g_wait {HandOverWait::AtomicState};

struct HandOver {
    enum State : std::uint32_t { Waiting, Done, Closed };

    explicit HandOver(const std::function<void()> &s)
        : step(s), onCondition(g_wait.load() == HandOverWait::ConditionVariable)
    {
    }

    // A copy: the callable stays alive even when the closing lets its caller go mid-step.
    std::function<void()> step;
    std::exception_ptr error; // written before the state becomes Done
    std::atomic<std::uint32_t> state {Waiting};
    const bool onCondition;
    std::mutex mutex; // with onCondition only
    std::condition_variable ended;

    // The first end wins: a step that has run is not undone by a later closing.
    void end(State how)
    {
        if (onCondition) {
            std::uint32_t waiting = Waiting;
            {
                const std::lock_guard lock(mutex);
                if (!state.compare_exchange_strong(waiting, how, std::memory_order_acq_rel))
                    return;
            }
            ended.notify_one();
            return;
        }
        std::uint32_t waiting = Waiting;
        if (state.compare_exchange_strong(waiting, how, std::memory_order_acq_rel))
            state.notify_one();
    }

    std::uint32_t waitForEnd()
    {
        if (onCondition) {
            std::unique_lock lock(mutex);
            ended.wait(lock, [this] { return state.load(std::memory_order_acquire) != Waiting; });
            return state.load(std::memory_order_acquire);
        }
        std::uint32_t now = Waiting;
        while ((now = state.load(std::memory_order_acquire)) == Waiting)
            state.wait(Waiting, std::memory_order_acquire);
        return now;
    }
};

std::mutex g_mutex;
bool g_closed = false; // guarded by g_mutex
// Steps posted and not yet begun, in the order of their posting, and the steps running now
// (more than one when a step runs a nested event loop). Guarded by g_mutex. The posted event
// itself carries nothing: each takes the oldest queued step under this lock, which also orders
// the step's hand-over for ThreadSanitizer (Qt's uninstrumented event queue it cannot see).
std::deque<std::shared_ptr<HandOver>> g_queued;
std::vector<std::shared_ptr<HandOver>> g_running;
bool g_runningHandedOverStep = false; // UI thread only

AppError closedError()
{
    return AppError(u"The window is closing"_s);
}

// UI thread: runs the oldest queued step, once per posted event.
void runNextQueuedStep()
{
    std::shared_ptr<HandOver> next;
    {
        std::lock_guard lock(g_mutex);
        if (g_closed || g_queued.empty())
            return;
        next = std::move(g_queued.front());
        g_queued.pop_front();
        g_running.push_back(next);
    }
    const bool outer = std::exchange(g_runningHandedOverStep, true);
    try {
        next->step();
    } catch (...) {
        next->error = std::current_exception();
    }
    g_runningHandedOverStep = outer;
    {
        std::lock_guard lock(g_mutex);
        const auto found = std::find(g_running.begin(), g_running.end(), next);
        if (found != g_running.end())
            g_running.erase(found);
    }
    next->end(HandOver::Done);
}

// The UI thread's receiver of the empty events that each say "a step is queued". A plain
// event rather than a queued call: the worker writes nothing that the UI thread reads outside
// g_mutex (a queued call's slot object would be such a write), so the hand-over carries all its
// data under one lock that ThreadSanitizer sees, while Qt's own event queue waits on futexes
// that it does not.
class QueuedStepReceiver final : public QObject {
public:
    static QueuedStepReceiver &instance(QCoreApplication *app)
    {
        static QueuedStepReceiver *const receiver = [app] {
            auto *created = new QueuedStepReceiver;
            created->moveToThread(app->thread());
            return created;
        }();
        return *receiver;
    }

    static QEvent::Type eventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

protected:
    // Only this module's events reach this object; the event itself is not read.
    void customEvent(QEvent *) override { runNextQueuedStep(); }
};

} // namespace

void runOnUiThread(const std::function<void()> &step)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr)
        throw AppError(u"No application object"_s);
    if (QThread::currentThread() == app->thread()) {
        step();
        return;
    }
    auto handOver = std::make_shared<HandOver>(step);
    {
        std::lock_guard lock(g_mutex);
        if (g_closed)
            throw closedError();
        g_queued.push_back(handOver);
    }
    // Posted with the lock released: the UI thread, woken at once (perhaps on this very core),
    // never has to wait for this thread to let go of it.
    try {
        QCoreApplication::postEvent(&QueuedStepReceiver::instance(app), new QEvent(QueuedStepReceiver::eventType()));
    } catch (...) {
        // Never posted: a later event must not run a step whose caller has gone.
        std::lock_guard lock(g_mutex);
        const auto found = std::find(g_queued.begin(), g_queued.end(), handOver);
        if (found != g_queued.end())
            g_queued.erase(found);
        throw;
    }
    const std::uint32_t state = handOver->waitForEnd();
    if (state == HandOver::Closed)
        throw closedError();
    if (handOver->error)
        std::rethrow_exception(handOver->error);
}

bool isRunningHandedOverStep()
{
    return g_runningHandedOverStep;
}

void closeUiHandover()
{
    std::deque<std::shared_ptr<HandOver>> queued;
    std::vector<std::shared_ptr<HandOver>> running;
    {
        std::lock_guard lock(g_mutex);
        g_closed = true;
        queued.swap(g_queued);
        running.swap(g_running);
    }
    // A step still running (in a nested event loop) lets its caller go too, as a queued one does.
    for (const auto &handOver : queued)
        handOver->end(HandOver::Closed);
    for (const auto &handOver : running)
        handOver->end(HandOver::Closed);
}

bool isUiHandoverClosed()
{
    std::lock_guard lock(g_mutex);
    return g_closed;
}

void reopenUiHandover()
{
    std::lock_guard lock(g_mutex);
    g_closed = false;
}

void setHandOverWait(HandOverWait wait)
{
    g_wait.store(wait);
}
