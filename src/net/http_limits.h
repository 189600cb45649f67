#pragma once

#include "net/https_options.h"

#include <QtGlobal>

class CancelSignal;

// The HTTP client's fixed limits, named once. The time-outs are defaults: the client takes
// them as settings so that tests can shorten them.
namespace HttpLimits {

// From the start of the connection attempt to the end of the TLS handshake, if any (the name
// lookup before it is not counted).
inline constexpr int kConnectTimeoutMs = 30000;
// For each head line to arrive in full, and for each wait for body data.
inline constexpr int kReadTimeoutMs = 30000;
// Longest head line (status line, header line, chunk-size line), without its line end.
inline constexpr qsizetype kMaxLineLength = 16384;
// The redirect answer that brings the count to this ends the fetch as a success without
// being followed, so at most this many requests go out per fetch.
inline constexpr int kRedirectMaximum = 15;
// Header lines of one answer kept for the client to look at; later ones are read within the
// line limit and dropped, so an endless head cannot grow memory.
inline constexpr qsizetype kMaxStoredHeadLines = 100;

} // namespace HttpLimits

// What one HTTP client (and so one page visit) works with: the time-outs, shortened by tests,
// the signal through which another thread may end a fetch, and what https visits may do.
struct HttpClientSettings {
    int connectTimeoutMs = HttpLimits::kConnectTimeoutMs;
    int readTimeoutMs = HttpLimits::kReadTimeoutMs;
    const CancelSignal *cancel = nullptr;
    HttpsOptions https = {};
};
