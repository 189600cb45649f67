// https visits against a local nginx (TLS 1.3 only, an ECDSA P-256 certificate made by the
// openssl command), beside in-process libcurl making the same fetches with the same TLS
// settings: TLS 1.2 or newer, the same CA, peer and host checks, a fresh connection and no
// session resumption for every request. Also the peak memory of a visit whose answer is 1 GiB.
//
// "https_bench --visit-loop=N" or "--curl-loop=N" only makes N fetches of the small answer, no
// benchmarks, so that scripts/bench_https.sh can count the system calls of each with strace.
#include "net/http_limits.h"
#include "net/https_options.h"
#include "scheduler/visit_page.h"
#include "support/nginx_server.h"
#include "support/test_certificates.h"
#include "visit_bench_support.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kVisits = 1000;
std::unique_ptr<TestCertificates> g_certificates;
std::unique_ptr<NginxServer> g_nginx;
HttpClientSettings g_settings;

void startNginx()
{
    g_certificates = std::make_unique<TestCertificates>();
    g_nginx = std::make_unique<NginxServer>(
        g_certificates->chain().nginxDirectives() + u"ssl_protocols TLSv1.3;\n"_s, false, NginxServer::Transport::Tls);
    g_nginx->writeFile(u"small"_s, QByteArray(100, 's'));
    g_nginx->makeSparseFile(u"huge"_s, kHugeAnswerSize);
    g_settings.https = httpsOptionsFromStored(true, g_certificates->caFile(), QString());
}

QString urlOf(const char *path)
{
    return g_nginx->url(QString::fromLatin1(path));
}

void BM_HttpsVisit(benchmark::State &state)
{
    const QString url = urlOf("/small");
    for (auto _ : state)
        VisitPage(url, g_settings);
    if (g_failedVisits > 0)
        state.SkipWithError("a visit failed");
    state.SetBytesProcessed(state.iterations() * 100);
}

CURL *makeCurl(const QByteArray &url, const QByteArray &caFile)
{
    CURL *curl = curl_easy_init();
    if (curl == nullptr)
        return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    return curl;
}

// In-process libcurl making the same fetches: the client library a program would otherwise use.
void BM_LibcurlHttps(benchmark::State &state)
{
    const QByteArray caFile = g_certificates->caFile().toUtf8();
    CURL *curl = makeCurl(urlOf("/small").toUtf8(), caFile);
    if (curl == nullptr) {
        state.SkipWithError("curl_easy_init failed");
        return;
    }
    for (auto _ : state) {
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("a libcurl fetch failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * 100);
}

void BM_HttpsVisitHugeAnswer(benchmark::State &state)
{
    measureHugeAnswer(state, urlOf("/small"), urlOf("/huge"), g_settings);
}

BENCHMARK(BM_HttpsVisit)->Iterations(kVisits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibcurlHttps)->Iterations(kVisits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpsVisitHugeAnswer)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

int runLoop(const char *argument)
{
    const bool curl = std::strncmp(argument, "--curl-loop=", 12) == 0;
    const int count = std::atoi(std::strchr(argument, '=') + 1);
    if (!curl) {
        for (int visit = 0; visit < count; ++visit)
            VisitPage(urlOf("/small"), g_settings);
        return g_failedVisits == 0 ? 0 : 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *handle = makeCurl(urlOf("/small").toUtf8(), g_certificates->caFile().toUtf8());
    int failed = handle == nullptr ? 1 : 0;
    for (int fetch = 0; fetch < count && failed == 0; ++fetch)
        failed = curl_easy_perform(handle) == CURLE_OK ? 0 : 1;
    if (handle != nullptr)
        curl_easy_cleanup(handle);
    curl_global_cleanup();
    return failed;
}

std::optional<int> loop(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--visit-loop=", 13) == 0 || std::strncmp(argv[i], "--curl-loop=", 12) == 0)
            return runLoop(argv[i]);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    return runVisitBenchmarks(argc, argv, {startNginx, loop, [] { g_nginx.reset(); }});
}
