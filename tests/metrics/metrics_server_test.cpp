#include "core/app_error.h"
#include "core/unique_fd.h"
#include "metrics/metrics_server.h"
#include "metrics/task_metrics.h"

#include <gtest/gtest.h>

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

UniqueFd connectTo(int port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return UniqueFd(-1);
    return fd;
}

// One request; the whole answer (the server closes after it).
std::string fetch(int port, const std::string &method, const std::string &path)
{
    const UniqueFd fd = connectTo(port);
    if (!fd.isOpen())
        return {};
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return {};
    timeval limit {10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    return answer;
}

// Sockets of this process, ours and the server's accepted ones alike.
int openSockets()
{
    int count = 0;
    for (const QString &name :
        QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] {};
        const QByteArray path = (u"/proc/self/fd/"_s + name).toLatin1();
        if (::readlink(path.constData(), target, sizeof target - 1) > 0
            && std::string_view(target).starts_with("socket:"))
            ++count;
    }
    return count;
}

TEST(MetricsServer, ServesMetricsAndNothingElse)
{
    TaskMetrics metrics;
    RunRecord run;
    run.taskName = u"备份"_s;
    metrics.countRun(run);
    MetricsServer server(MetricsListenAddress {u"127.0.0.1"_s, 0}, metrics);
    ASSERT_GT(server.port(), 0);

    const std::string answer = fetch(server.port(), "GET", "/metrics");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("Content-Type: text/plain"), std::string::npos) << answer;
    EXPECT_NE(answer.find("chengyu_tasks_runs_total{result=\"success\",task=\"备份\",trigger=\"schedule\"} 1"),
        std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\nprocess_open_fds "), std::string::npos) << answer;

    for (const char *path :
        {"/", "/metrics/", "/metrics/x", "/metricsx", "/index.html", "/../etc/passwd", "/favicon.ico"}) {
        SCOPED_TRACE(path);
        const std::string other = fetch(server.port(), "GET", path);
        EXPECT_TRUE(other.starts_with("HTTP/1.1 404")) << other;
        EXPECT_EQ(other.find("chengyu_tasks"), std::string::npos) << other;
    }
}

TEST(MetricsServer, AddressInUseIsSaid)
{
    TaskMetrics metrics;
    MetricsServer first(MetricsListenAddress {u"127.0.0.1"_s, 0}, metrics);
    try {
        MetricsServer second(MetricsListenAddress {u"127.0.0.1"_s, first.port()}, metrics);
        FAIL() << "a second server listened on the same port";
    } catch (const AppError &error) {
        EXPECT_TRUE(error.message().startsWith(u"无法在 127.0.0.1:%1 上提供指标"_s.arg(first.port())))
            << error.message().toStdString();
    }
}

TEST(MetricsServer, IdleConnectionsAreBoundedAndLeaveItServing)
{
    TaskMetrics metrics;
    MetricsServer server(MetricsListenAddress {u"127.0.0.1"_s, 0}, metrics);
    const int before = openSockets();
    // More connections that never send a request than it serves and queues: it takes a bounded
    // number of them in; the rest wait in the kernel's backlog, unaccepted (beyond the backlog a
    // connect would wait for the kernel's retries).
    constexpr int kIdle = MetricsServer::kServingThreads + MetricsServer::kQueuedConnections + 12;
    static_assert(
        kIdle < MetricsServer::kServingThreads + MetricsServer::kQueuedConnections + MetricsServer::kListenBacklog);
    std::vector<UniqueFd> idle;
    for (int i = 0; i < kIdle; ++i) {
        UniqueFd fd = connectTo(server.port());
        if (fd.isOpen())
            idle.push_back(std::move(fd));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int accepted = openSockets() - before - static_cast<int>(idle.size());
    EXPECT_LE(accepted, MetricsServer::kServingThreads + MetricsServer::kQueuedConnections + 1);
    EXPECT_GE(accepted, 1);
    idle.clear();
    // Once they are gone, it serves again.
    std::string answer;
    for (int attempt = 0; attempt < 20 && !answer.starts_with("HTTP/1.1 200"); ++attempt)
        answer = fetch(server.port(), "GET", "/metrics");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

} // namespace
