#include "log/run_log.h"

#include "core/app_error.h"
#include "core/ui_handover.h"
#include "log/trace_file.h"

#include <atomic>
#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

LogViewAppender g_logView; // UI thread only
MessagePresenter g_messagePresenter; // UI thread only
std::atomic<bool> g_traceEnabled {false};
// The file's flock keeps other processes' records apart; threads of this one (the worker's
// parallel visits, run now) take turns here, since a second flock of ours would be refused.
std::mutex g_traceWrite;

} // namespace

LogViewAppender setLogView(LogViewAppender appender)
{
    return std::exchange(g_logView, std::move(appender));
}

void setMessagePresenter(MessagePresenter presenter)
{
    g_messagePresenter = std::move(presenter);
}

void AppendLogLine(const QString &text)
{
    runOnUiThread([&text] {
        if (g_logView)
            g_logView(text);
    });
}

bool isLogLineHandedOver()
{
    // Also a line appended by a step that a worker handed over as a whole (the run line).
    return isRunningHandedOverStep();
}

void setTraceEnabled(bool enabled)
{
    g_traceEnabled.store(enabled, std::memory_order_relaxed);
}

bool isTraceEnabled()
{
    return g_traceEnabled.load(std::memory_order_relaxed);
}

namespace {

template<typename Append> void writeTraceRecord(Append append)
{
    if (!isTraceEnabled())
        return;
    try {
        const std::lock_guard lock(g_traceWrite);
        append(TraceFile());
    } catch (...) {
        const QString text = u"日志写入错误"_s + currentErrorMessage();
        try {
            runOnUiThread([&text] {
                if (g_messagePresenter)
                    g_messagePresenter(text);
            });
        } catch (...) {
            // The window is gone: nobody is left to tell, and a trace never raises.
        }
    }
}

} // namespace

void WriteTrace(const QString &message)
{
    writeTraceRecord([&message](const TraceFile &file) { file.append(message); });
}

void WriteTrace(const QString &head, const EncodedTraceText &tail)
{
    writeTraceRecord([&head, &tail](const TraceFile &file) { file.append(head, tail); });
}
