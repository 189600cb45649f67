#pragma once

#include "net/http_limits.h"

#include <QString>

class CancelSignal;

struct VisitLimits {
    int connectTimeoutMs = HttpLimits::kConnectTimeoutMs;
    int readTimeoutMs = HttpLimits::kReadTimeoutMs;
};

// Visits the address once; reports a failed request itself ("网页访问错误：" line) and never raises for one.
// A cancelled visit (cancel->cancel() from another thread, used when the process exits) returns promptly
// and reports nothing.
void VisitPage(const QString &address, const VisitLimits &limits = {}, const CancelSignal *cancel = nullptr);
