#include "net/net_errors.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

using namespace Qt::StringLiterals;

namespace {

struct SocketError {
    int wsaCode;
    int errnoValue; // 0: no errno maps here (resolver codes)
    const char16_t *text;
};

// The one table between this system's errors and the Windows Sockets codes and texts.
// Where several errno values share a code, the first row of the code gives its text.
constexpr SocketError kSocketErrors[] = {
    {10004, EINTR, u"Interrupted system call."},
    {10013, EACCES, u"Permission denied."},
    {10013, EPERM, u"Permission denied."},
    {10024, EMFILE, u"Too many open files."},
    {10024, ENFILE, u"Too many open files."},
    {10035, EAGAIN, u"Resource temporarily unavailable."},
    {10048, EADDRINUSE, u"Address already in use."},
    {10049, EADDRNOTAVAIL, u"Cannot assign requested address."},
    {10050, ENETDOWN, u"Network is down."},
    {10051, ENETUNREACH, u"Network is unreachable."},
    {10052, ENETRESET, u"Net dropped connection or reset."},
    {10053, ECONNABORTED, u"Software caused connection abort."},
    {10054, ECONNRESET, u"Connection reset by peer."},
    {10054, EPIPE, u"Connection reset by peer."},
    {10055, ENOBUFS, u"No buffer space available."},
    {10055, ENOMEM, u"No buffer space available."},
    {10057, ENOTCONN, u"Socket is not connected."},
    {10058, ESHUTDOWN, u"Cannot send after socket shutdown."},
    {10060, ETIMEDOUT, u"Connection timed out."},
    {10061, ECONNREFUSED, u"Connection refused."},
    {10064, EHOSTDOWN, u"Host is down."},
    {10065, EHOSTUNREACH, u"No route to host."},
    {11001, 0, u"Host not found."},
    {11002, 0, u"Non-authoritative host not found."},
    {11003, 0, u"This is a non-recoverable error."},
    {11004, 0, u"Valid name, no data record of requested type."},
};

constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;
constexpr int kNoData = 11004;
constexpr int kNoBuffers = 10055;

} // namespace

QString netFailureMessage(NetFailure failure)
{
    switch (failure) {
    case NetFailure::IoHandlerNotValid:
        return u"IOHandler value is not valid"_s;
    case NetFailure::UnknownProtocol:
        return u"Unknown Protocol"_s;
    case NetFailure::EmptyHost:
        return QString();
    case NetFailure::InvalidPort:
        return u"Invalid Port"_s;
    case NetFailure::ConnectTimedOut:
        return u"Connect timed out."_s;
    case NetFailure::ReadTimedOut:
        return u"Read timed out."_s;
    case NetFailure::ConnectionClosedGracefully:
        return u"Connection Closed Gracefully."_s;
    case NetFailure::MaxLineLengthExceeded:
        return u"Max line length exceeded."_s;
    case NetFailure::MalformedChunkedBody:
        return u"Malformed chunked body."_s;
    case NetFailure::ConflictingContentLength:
        return u"回应的 Content-Length 前后不一致，无法确定正文在哪里结束"_s;
    }
    return QString();
}

QString socketErrorMessage(int wsaCode)
{
    QString text;
    for (const SocketError &row : kSocketErrors) {
        if (row.wsaCode == wsaCode) {
            text = QString::fromUtf16(row.text);
            break;
        }
    }
    if (text.isEmpty()) {
        // An errno kept as its own number: the system's English description.
        const char *description = ::strerrordesc_np(wsaCode);
        text = description != nullptr ? QString::fromUtf8(description) + u'.' : u"Unknown error."_s;
    }
    return u"Socket Error # %1\r\n"_s.arg(wsaCode) + text;
}

int wsaCodeForErrno(int error)
{
    for (const SocketError &row : kSocketErrors) {
        if (row.errnoValue != 0 && row.errnoValue == error)
            return row.wsaCode;
    }
    return error;
}

int wsaCodeForResolverError(int gaiError, int error)
{
    switch (gaiError) {
    case EAI_NONAME:
        return kHostNotFound;
    case EAI_AGAIN:
        return kTryAgain;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return kNoData;
    case EAI_MEMORY:
        return kNoBuffers;
    case EAI_SYSTEM:
        return wsaCodeForErrno(error);
    default:
        return kNoRecovery;
    }
}
