#include "metrics/metrics_server.h"

#include "core/app_error.h"
#include "metrics/task_metrics.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <cstring>
#include <exception>
#include <string>

using namespace Qt::StringLiterals;

namespace {

constexpr char kMetricsPath[] = "/metrics";

// Before the exposer's handler: the handler also takes paths below /metrics, and civetweb
// answers the rest itself. Everything but /metrics exactly gets a bare 404 here.
int refuseOtherPaths(mg_connection *connection)
{
    const mg_request_info *request = mg_get_request_info(connection);
    if (request != nullptr && request->local_uri != nullptr && std::strcmp(request->local_uri, kMetricsPath) == 0)
        return 0;
    mg_send_http_error(connection, 404, "%s", "Not Found\n");
    return 404;
}

} // namespace

MetricsServer::MetricsServer(const MetricsListenAddress &address, const TaskMetrics &metrics)
{
    static const CivetCallbacks callbacks = [] {
        CivetCallbacks c {};
        c.begin_request = refuseOtherPaths;
        return c;
    }();
    std::vector<std::string> options {"listening_ports", address.text().toStdString(), "num_threads",
        std::to_string(kServingThreads), "connection_queue", std::to_string(kQueuedConnections), "listen_backlog",
        std::to_string(kListenBacklog), "request_timeout_ms", std::to_string(kRequestTimeoutMs), "enable_keep_alive",
        "no"};
    try {
        m_exposer = std::make_unique<prometheus::Exposer>(std::move(options), &callbacks);
    } catch (const std::exception &error) {
        throw AppError(u"无法在 %1 上提供指标：%2"_s.arg(address.text(), QString::fromUtf8(error.what())));
    }
    m_exposer->RegisterCollectable(metrics.schedulerFigures(), kMetricsPath);
    m_exposer->RegisterCollectable(metrics.processFigures(), kMetricsPath);
}

MetricsServer::~MetricsServer() = default;

int MetricsServer::port() const
{
    const std::vector<int> ports = m_exposer->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}
