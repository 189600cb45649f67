#pragma once

#include "net/http_limits.h"

#include <QString>

// Visits the address once with a client of those settings; reports a failed request itself
// ("网页访问错误：" line) and never raises for one. A cancelled visit (settings.cancel cancelled
// from another thread, used when the process exits) returns promptly and reports nothing.
void VisitPage(const QString &address, const HttpClientSettings &settings = {});
