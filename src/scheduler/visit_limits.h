#pragma once

#include <QString>

// How many visits may be in flight at once, per server and in all, and how long one may last.
// One visit at a time (the default) is the worker that visits its due tasks one after another;
// above one, the worker hands its due tasks to a pool of visiting threads (scheduler/visit_pool.h)
// and run now shares the limit.
// The settings file's values and their bounds are the settings' (settings/app_settings.h).
struct VisitLimits {
    int parallelVisits = 1;
    int visitsPerHost = 0; // 0: no limit per server
    int visitTimeLimitSeconds = 0; // 0: none

    bool parallel() const { return parallelVisits > 1; }
    bool operator==(const VisitLimits &) const = default;
};

// The key the per-server limit counts visits under: the host in lower case, ":" and the port of
// the task's address as written (its first request; a redirect elsewhere still counts there).
// An address that cannot be taken apart counts under the empty key.
QString hostKeyOf(const QString &address);
