#include "core/ui_handover.h"

#include "core/app_error.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_closed = false; // guarded by g_mutex
bool g_runningHandedOverStep = false; // UI thread only

struct PendingStep {
    bool done = false; // guarded by g_mutex
    std::exception_ptr error;
};

AppError closedError()
{
    return AppError(u"The window is closing"_s);
}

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
    auto pending = std::make_shared<PendingStep>();
    // Held from before the step is posted until the wait releases it; the UI thread takes it
    // before running the step. So our own lock orders the step's hand-over as well, which
    // ThreadSanitizer can see (Qt's uninstrumented event queue it cannot).
    std::unique_lock held(g_mutex);
    if (g_closed)
        throw closedError();
    QMetaObject::invokeMethod(
        app,
        [pending, step] {
            {
                std::lock_guard lock(g_mutex);
                if (g_closed)
                    return;
            }
            std::exception_ptr error;
            const bool outer = std::exchange(g_runningHandedOverStep, true);
            try {
                step();
            } catch (...) {
                error = std::current_exception();
            }
            g_runningHandedOverStep = outer;
            {
                std::lock_guard lock(g_mutex);
                pending->error = error;
                pending->done = true;
            }
            g_wake.notify_all();
        },
        Qt::QueuedConnection);
    g_wake.wait(held, [&] { return pending->done || g_closed; });
    if (!pending->done)
        throw closedError();
    if (pending->error)
        std::rethrow_exception(pending->error);
}

bool isRunningHandedOverStep()
{
    return g_runningHandedOverStep;
}

void closeUiHandover()
{
    {
        std::lock_guard lock(g_mutex);
        g_closed = true;
    }
    g_wake.notify_all();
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
