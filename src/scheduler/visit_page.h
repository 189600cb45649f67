#pragma once

#include "net/http_limits.h"
#include "scheduler/visit_result.h"

#include <QString>

// Visits the address once with a client of those settings; reports a failed request itself
// ("网页访问错误：" line) and never raises for one. A cancelled visit (settings.cancel cancelled
// from another thread, used when the process exits) returns promptly and reports nothing.
// Returns what the run records keep of it, the failure line as the log view got it.
VisitResult VisitPage(const QString &address, const HttpClientSettings &settings = {});
