#pragma once

#include "metrics/metrics_listen_address.h"

#include <memory>
#include <vector>

namespace prometheus {
class Exposer;
}
class TaskMetrics;

// The endpoint Prometheus scrapes: GET /metrics on one address and port, 404 for any other
// path. It serves on threads of its own (civetweb's, through prometheus-cpp's exposer): at
// most kServingThreads connections at once and kQueuedConnections accepted ones waiting
// beside them (further ones wait in the kernel's backlog of kListenBacklog), and a connection
// that sends no whole request in kRequestTimeoutMs is closed. Nothing of it runs until a
// scraper connects, so it costs no CPU while nobody scrapes.
class MetricsServer {
public:
    static constexpr int kServingThreads = 2;
    static constexpr int kQueuedConnections = 4;
    static constexpr int kListenBacklog = 16;
    static constexpr int kRequestTimeoutMs = 10000;

    // Listens at once; raises AppError with the reason (in use, no such address) when it
    // cannot. metrics outlives the server.
    MetricsServer(const MetricsListenAddress &address, const TaskMetrics &metrics);
    ~MetricsServer();
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // The port it listens on (the one asked for).
    int port() const;

private:
    std::unique_ptr<prometheus::Exposer> m_exposer;
};
