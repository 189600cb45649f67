#include "net/net_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

using namespace Qt::StringLiterals;

namespace {

TEST(SocketErrors, ThreePieceMessages)
{
    const struct {
        int code;
        QString message;
    } cases[] = {
        {11001, u"Socket Error # 11001\r\nHost not found."_s},
        {10061, u"Socket Error # 10061\r\nConnection refused."_s},
        {10060, u"Socket Error # 10060\r\nConnection timed out."_s},
        {10054, u"Socket Error # 10054\r\nConnection reset by peer."_s},
        {10051, u"Socket Error # 10051\r\nNetwork is unreachable."_s},
        {10065, u"Socket Error # 10065\r\nNo route to host."_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(socketErrorMessage(c.code), c.message) << c.code;
}

TEST(SocketErrors, ErrnoMapsToWindowsSocketsCodes)
{
    const struct {
        int error;
        int code;
    } cases[] = {
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065},
        {EADDRNOTAVAIL, 10049},
        {ECONNABORTED, 10053},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wsaCodeForErrno(c.error), c.code) << c.error;
}

TEST(SocketErrors, UnmappedErrnoKeepsItsNumberAndText)
{
    EXPECT_EQ(wsaCodeForErrno(EBADF), EBADF);
    EXPECT_EQ(socketErrorMessage(EBADF), u"Socket Error # %1\r\nBad file descriptor."_s.arg(EBADF));
}

TEST(SocketErrors, ResolverErrors)
{
    EXPECT_EQ(wsaCodeForResolverError(EAI_NONAME, 0), 11001);
    EXPECT_EQ(wsaCodeForResolverError(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(wsaCodeForResolverError(EAI_FAIL, 0), 11003);
    EXPECT_EQ(wsaCodeForResolverError(EAI_NODATA, 0), 11004);
    EXPECT_EQ(wsaCodeForResolverError(EAI_SYSTEM, ECONNREFUSED), 10061);
}

} // namespace
