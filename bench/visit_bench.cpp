// Page visits against a local nginx, beside two yardsticks in the same run: in-process libcurl
// fetching the same address with a fresh connection each time, and a bare loop of plain socket
// calls (connect, write, read to the end, close). Wall and CPU time of each. Also the peak memory of a
// visit whose answer is 1 GiB.
//
// "visit_bench --visit-loop=N [--large]" only makes N visits of the small (or 1 MiB) answer, no
// benchmarks, so that scripts/bench_visit.sh can count the system calls of a visit with strace.
#include "scheduler/visit_page.h"
#include "support/nginx_server.h"
#include "visit_bench_support.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kVisits = 1000;

std::unique_ptr<NginxServer> g_nginx;

struct Answer {
    const char *path;
    qint64 size;
};
constexpr Answer kSmall {"/small", 100};
constexpr Answer kLarge {"/large", 1 << 20};

void startNginx()
{
    g_nginx = std::make_unique<NginxServer>(u"sendfile on;"_s);
    g_nginx->writeFile(u"small"_s, QByteArray(kSmall.size, 's'));
    g_nginx->writeFile(u"large"_s, QByteArray(kLarge.size, 'l'));
    g_nginx->makeSparseFile(u"huge"_s, kHugeAnswerSize);
}

QString urlOf(const char *path)
{
    return g_nginx->url(QString::fromLatin1(path));
}

const Answer &answerOf(const benchmark::State &state)
{
    return state.range(0) == 0 ? kSmall : kLarge;
}

void BM_VisitPage(benchmark::State &state)
{
    const QString url = urlOf(answerOf(state).path);
    for (auto _ : state)
        VisitPage(url);
    if (g_failedVisits > 0)
        state.SkipWithError("a visit failed");
    state.SetBytesProcessed(state.iterations() * answerOf(state).size);
}

// connect, write, read to the end, close: the least any client must do.
void BM_BareSocketLoop(benchmark::State &state)
{
    const std::string request
        = std::string("GET ") + answerOf(state).path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(g_nginx->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static char buffer[64 * 1024];
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("bare socket loop failed");
            ::close(fd);
            break;
        }
        while (::read(fd, buffer, sizeof buffer) > 0) { }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * answerOf(state).size);
}

// In-process libcurl making the same fetches, a fresh connection for every request and none
// kept afterwards: the client library a program would otherwise use, without a process start.
void BM_Libcurl(benchmark::State &state)
{
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        state.SkipWithError("curl_easy_init failed");
        return;
    }
    const QByteArray url = urlOf(answerOf(state).path).toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    for (auto _ : state) {
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("a libcurl fetch failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * answerOf(state).size);
}

void BM_VisitPageHugeAnswer(benchmark::State &state)
{
    measureHugeAnswer(state, urlOf("/small"), urlOf("/huge"), {});
}

BENCHMARK(BM_VisitPage)->ArgName("large")->Arg(0)->Arg(1)->Iterations(kVisits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libcurl)->ArgName("large")->Arg(0)->Arg(1)->Iterations(kVisits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSocketLoop)->ArgName("large")->Arg(0)->Arg(1)->Iterations(kVisits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisitPageHugeAnswer)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

std::optional<int> visitLoop(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--visit-loop=", 13) == 0) {
            const int count = std::atoi(argv[i] + 13);
            const bool large = i + 1 < argc && std::strcmp(argv[i + 1], "--large") == 0;
            const QString url = urlOf(large ? kLarge.path : kSmall.path);
            for (int visit = 0; visit < count; ++visit)
                VisitPage(url);
            return g_failedVisits == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    return runVisitBenchmarks(argc, argv, {startNginx, visitLoop, [] { g_nginx.reset(); }});
}
