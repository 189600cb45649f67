#include "engine/visit_limits_in_use.h"

#include <mutex>

namespace {

std::mutex limitsMutex;
VisitLimits limitsInUse;

} // namespace

VisitLimits visitLimitsOf(const AppSettings &values)
{
    return VisitLimits {
        .parallelVisits = values.parallelVisits,
        .visitsPerHost = values.visitsPerHost,
        .visitTimeLimitSeconds = values.visitTimeLimitSeconds,
    };
}

void useVisitLimits(const VisitLimits &limits)
{
    const std::lock_guard lock(limitsMutex);
    limitsInUse = limits;
}

VisitLimits visitLimitsInUse()
{
    const std::lock_guard lock(limitsMutex);
    return limitsInUse;
}
