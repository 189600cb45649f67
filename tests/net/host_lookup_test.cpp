#include "core/app_error.h"
#include "net/cancel_signal.h"
#include "net/host_lookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QString addressText(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

QString failureOf(const QString &host, const CancelSignal *cancel, const HostResolver &resolver = resolveWithSystem)
{
    try {
        lookupHost(host, cancel, resolver);
    } catch (const AppError &error) {
        return error.message();
    }
    return u"(resolved)"_s;
}

TEST(HostLookup, NumericAddressNeedsNoResolver)
{
    const HostResolver never = [](const QByteArray &, in_addr &, int &) -> int {
        ADD_FAILURE() << "resolver called";
        return EAI_FAIL;
    };
    EXPECT_EQ(addressText(lookupHost(u"127.0.0.1"_s, nullptr, never)), u"127.0.0.1"_s);
}

TEST(HostLookup, NameResolvesToItsFirstIPv4Address)
{
    CancelSignal cancel;
    EXPECT_EQ(addressText(lookupHost(u"localhost"_s, &cancel)), u"127.0.0.1"_s);
    EXPECT_EQ(addressText(lookupHost(u"localhost"_s, nullptr)), u"127.0.0.1"_s);
}

TEST(HostLookup, UnknownHost)
{
    // An empty label: the resolver refuses it without asking any name server.
    CancelSignal cancel;
    EXPECT_EQ(failureOf(u"no..such.host"_s, &cancel), u"Socket Error # 11001\r\nHost not found."_s);
    EXPECT_EQ(failureOf(u"[::1]"_s, &cancel), u"Socket Error # 11001\r\nHost not found."_s);
}

TEST(HostLookup, ResolverErrorsBecomeSocketErrors)
{
    const HostResolver tryAgain = [](const QByteArray &, in_addr &, int &) { return EAI_AGAIN; };
    EXPECT_EQ(
        failureOf(u"a.test"_s, nullptr, tryAgain), u"Socket Error # 11002\r\nNon-authoritative host not found."_s);
}

// A lookup that hangs in the name service must not hold a cancelled visit.
TEST(HostLookup, CancelEndsAHangingLookup)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable wake;
        bool entered = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const HostResolver hanging = [gate](const QByteArray &, in_addr &, int &) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->wake.notify_all();
        gate->wake.wait(lock, [&] { return gate->open; });
        return EAI_AGAIN;
    };
    CancelSignal cancel;
    std::thread canceller([&] {
        {
            std::unique_lock lock(gate->mutex);
            gate->wake.wait(lock, [&] { return gate->entered; });
        }
        cancel.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(lookupHost(u"slow.test"_s, &cancel, hanging), FetchCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    canceller.join();
    // The helper finishes by itself once the name service answers.
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->wake.notify_all();
}

} // namespace
