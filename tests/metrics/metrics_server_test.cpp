#include "core/app_error.h"
#include "core/unique_fd.h"
#include "metrics/metrics_server.h"
#include "metrics/task_metrics.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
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

// Runs the client's blocking steps on a thread of their own while this thread, the server's,
// serves.
template<typename Step> auto whileServing(Step step)
{
    std::future<decltype(step())> done = std::async(std::launch::async, step);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done.get();
}

void serveFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

    const std::string answer = whileServing([&] { return fetch(server.port(), "GET", "/metrics"); });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("chengyu_tasks_runs_total{result=\"success\",task=\"备份\",trigger=\"schedule\"} 1"),
        std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\nprocess_open_fds "), std::string::npos) << answer;

    // A query string is no other path (Prometheus's params); HEAD gives the head alone.
    EXPECT_TRUE(whileServing([&] { return fetch(server.port(), "GET", "/metrics?x=1"); }).starts_with("HTTP/1.1 200"));
    const std::string head = whileServing([&] { return fetch(server.port(), "HEAD", "/metrics"); });
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_EQ(head.find("chengyu_tasks"), std::string::npos) << head;

    struct Case {
        const char *method;
        const char *path;
        const char *status;
    };
    const Case cases[] = {
        {"GET", "/", "HTTP/1.1 404"},
        {"GET", "/metrics/", "HTTP/1.1 404"},
        {"GET", "/metrics/x", "HTTP/1.1 404"},
        {"GET", "/metricsx", "HTTP/1.1 404"},
        {"GET", "/METRICS", "HTTP/1.1 404"},
        {"GET", "/../etc/passwd", "HTTP/1.1 404"},
        {"GET", "/favicon.ico", "HTTP/1.1 404"},
        {"POST", "/metrics", "HTTP/1.1 405"},
        {"DELETE", "/metrics", "HTTP/1.1 405"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const std::string other = whileServing([&] { return fetch(server.port(), c.method, c.path); });
        EXPECT_TRUE(other.starts_with(c.status)) << other;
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

TEST(MetricsServer, ConnectionsAreBoundedAndItServesAgainWhenTheyGo)
{
    TaskMetrics metrics;
    MetricsServer server(MetricsListenAddress {u"127.0.0.1"_s, 0}, metrics);
    const int before = openSockets();
    // Far more connections that never send a request than it keeps: it keeps its bound and
    // closes the rest as they come.
    constexpr int kIdle = MetricsServer::kMaxConnections * 4;
    std::vector<UniqueFd> idle;
    for (int i = 0; i < kIdle; ++i) {
        UniqueFd fd = connectTo(server.port());
        ASSERT_TRUE(fd.isOpen());
        idle.push_back(std::move(fd));
    }
    serveFor(500);
    EXPECT_EQ(server.connections(), MetricsServer::kMaxConnections);
    EXPECT_EQ(openSockets() - before - kIdle, MetricsServer::kMaxConnections);
    // Once they are gone, a scrape is served.
    idle.clear();
    serveFor(200);
    EXPECT_EQ(server.connections(), 0);
    const std::string answer = whileServing([&] { return fetch(server.port(), "GET", "/metrics"); });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

} // namespace
