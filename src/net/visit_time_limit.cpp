#include "net/visit_time_limit.h"

#include "core/app_error.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

struct Limit {
    bool active = false;
    int seconds = 0;
    Clock::time_point deadline;
};

thread_local Limit t_limit;

[[noreturn]] void reached()
{
    throw AppError(visitTimeLimitMessage(t_limit.seconds));
}

} // namespace

VisitTimeLimit::VisitTimeLimit(int seconds)
{
    if (seconds <= 0 || t_limit.active)
        return;
    t_limit = {true, seconds, Clock::now() + std::chrono::seconds(seconds)};
    m_set = true;
}

VisitTimeLimit::VisitTimeLimit(std::chrono::milliseconds limit)
{
    if (limit.count() <= 0 || t_limit.active)
        return;
    const auto seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limit).count());
    t_limit = {true, seconds, Clock::now() + limit};
    m_set = true;
}

VisitTimeLimit::~VisitTimeLimit()
{
    if (m_set)
        t_limit = {};
}

int clampToVisitTimeLimit(int timeoutMs)
{
    if (!t_limit.active)
        return timeoutMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t_limit.deadline - Clock::now()).count();
    if (left <= 0)
        reached();
    const int leftMs = static_cast<int>(std::min<long long>(left, 0x7fffffff));
    return timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
}

void checkVisitTimeLimit()
{
    if (t_limit.active && Clock::now() >= t_limit.deadline)
        reached();
}

QString visitTimeLimitMessage(int seconds)
{
    return u"访问时长已达上限（%1 秒）"_s.arg(seconds);
}
