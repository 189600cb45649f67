#pragma once

#include <QString>

#include <chrono>

// The whole-visit limit of the visits on this thread: while a VisitTimeLimit lives, every wait
// of the HTTP client on the thread (the name lookup, the connection, each read) ends at the
// limit, and the client's read loop looks at it between reads, so a server that trickles its
// answer cannot hold the visit longer. A visit runs on one thread, so the limit needs no
// parameter through the client's layers.
class VisitTimeLimit {
public:
    // seconds <= 0: no limit (the scope changes nothing).
    explicit VisitTimeLimit(int seconds);
    // The same to the millisecond (tests shorten a limit of whole seconds); the failure's
    // message names the seconds rounded up.
    explicit VisitTimeLimit(std::chrono::milliseconds limit);
    ~VisitTimeLimit();
    VisitTimeLimit(const VisitTimeLimit &) = delete;
    VisitTimeLimit &operator=(const VisitTimeLimit &) = delete;

private:
    bool m_set = false;
};

// The wait to make instead of `timeoutMs` (-1: none) under this thread's limit. Raises AppError
// with visitTimeLimitMessage() once the limit has been reached.
int clampToVisitTimeLimit(int timeoutMs);
// Raises AppError with visitTimeLimitMessage() once the limit has been reached.
void checkVisitTimeLimit();
// The failure's message: "访问时长已达上限（N 秒）".
QString visitTimeLimitMessage(int seconds);
