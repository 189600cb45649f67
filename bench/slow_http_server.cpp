// A loopback HTTP server for scripts/bench_parallel.sh: answers every request 200 ms after its
// head arrived ("200 OK", two body bytes, Connection: close), holds thousands of connections in
// one thread over epoll, and listens on 127.0.0.1 to 127.0.0.<hosts> on one port, so that a
// per-server limit sees many servers. Loopback only; it ends by itself after its time is up or on
// SIGTERM/SIGINT, and prints the requests it answered.
//
//   slow_http_server <port> <hosts> <seconds> [delay-ms]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

struct Peer {
    long id = 0; // a closed descriptor's number comes back for a later connection
    std::string head;
    bool answered = false;
};

struct Due {
    Clock::time_point at;
    int fd;
    long id;
};

constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

int listenOn(const char *address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &where.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 || ::listen(fd, 4096) != 0) {
        std::perror(address);
        std::exit(2);
    }
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <port> <hosts> <seconds> [delay-ms]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int hosts = std::atoi(argv[2]);
    const auto runFor = std::chrono::seconds(std::atoi(argv[3]));
    const auto delay = std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 200);
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::signal(SIGTERM, onSignal);
    ::signal(SIGINT, onSignal);
    ::signal(SIGPIPE, SIG_IGN);

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> listeners;
    for (int h = 1; h <= hosts; ++h) {
        const std::string address = "127.0.0." + std::to_string(h);
        const int fd = listenOn(address.c_str(), port);
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        listeners.push_back(fd);
    }
    std::printf("listening on 127.0.0.1-%d:%d\n", hosts, port);
    std::fflush(stdout);

    std::unordered_map<int, Peer> peers;
    // The delay is the same for every request, so the answers fall due in arrival order.
    std::deque<Due> due;
    long nextId = 0;
    long answered = 0;
    const auto end = Clock::now() + runFor;
    std::vector<epoll_event> events(1024);
    char buffer[4096];
    while (g_stop == 0 && Clock::now() < end) {
        int timeout = 100;
        if (!due.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due.front().at - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 100)));
        }
        const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            bool listener = false;
            for (const int l : listeners)
                listener = listener || l == fd;
            if (listener) {
                for (;;) {
                    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (peer < 0)
                        break;
                    epoll_event event {};
                    event.events = EPOLLIN | EPOLLRDHUP;
                    event.data.fd = peer;
                    ::epoll_ctl(epoll, EPOLL_CTL_ADD, peer, &event);
                    peers[peer] = Peer {++nextId, {}, false};
                }
                continue;
            }
            Peer &peer = peers[fd];
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    peer.head.append(buffer, static_cast<size_t>(got));
                    continue;
                }
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // Gone before its answer: nothing more to do for it.
                    ::close(fd);
                    peers.erase(fd);
                }
                break;
            }
            const auto it = peers.find(fd);
            if (it != peers.end() && !it->second.answered && it->second.head.find("\r\n\r\n") != std::string::npos) {
                it->second.answered = true;
                due.push_back({Clock::now() + delay, fd, it->second.id});
            }
        }
        const auto now = Clock::now();
        while (!due.empty() && due.front().at <= now) {
            const Due next = due.front();
            due.pop_front();
            const int fd = next.fd;
            const auto peer = peers.find(fd);
            if (peer == peers.end() || peer->second.id != next.id)
                continue;
            [[maybe_unused]] const ssize_t sent = ::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            ++answered;
            ::shutdown(fd, SHUT_WR);
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            peers.erase(fd);
        }
    }
    std::printf("answered %ld\n", answered);
    return 0;
}
