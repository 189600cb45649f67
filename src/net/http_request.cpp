#include "net/http_request.h"

namespace {

constexpr char kAccept[] = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr char kAcceptEncoding[] = "identity";
constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 5.1; SV1; Maxthon; .NET CLR 1.1.4322)";

} // namespace

QByteArray toSevenBitText(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // CR, LF and NUL would end a head line early: an address (or a redirect target)
        // holding them could add header lines of its own, so they go out as "?" too.
        const bool framing = unit == u'\r' || unit == u'\n' || unit == 0;
        *out++ = unit < 0x80 && !framing ? static_cast<char>(unit) : '?';
    }
    return bytes;
}

namespace {

// The cookie value comes from a server: the same rule as toSevenBitText, byte by byte. The
// cookie jar already refuses such cookies; this keeps every line of the head whole whatever
// a caller passes.
QByteArray toSevenBitBytes(QByteArrayView bytes)
{
    QByteArray text(bytes.size(), Qt::Uninitialized);
    char *out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool framing = byte == '\r' || byte == '\n' || byte == 0;
        *out++ = byte < 0x80 && !framing ? c : '?';
    }
    return text;
}

} // namespace

QByteArray buildGetRequest(const HttpAddress &address, QByteArrayView cookie)
{
    QByteArray head;
    head.reserve(256 + address.path.size() + address.query.size() + cookie.size());
    head.append("GET ").append(toSevenBitText(address.target())).append(" HTTP/1.1\r\n");
    head.append("Host: ").append(toSevenBitText(address.hostHeader())).append("\r\n");
    head.append("Accept: ").append(kAccept).append("\r\n");
    head.append("Accept-Encoding: ").append(kAcceptEncoding).append("\r\n");
    head.append("User-Agent: ").append(kUserAgent).append("\r\n");
    if (!cookie.isEmpty())
        head.append("Cookie: ").append(toSevenBitBytes(cookie)).append("\r\n");
    head.append("\r\n");
    return head;
}

QByteArray buildPostRequest(const HttpAddress &address, const PostRequest &request)
{
    QByteArray head;
    head.reserve(256 + address.path.size() + address.query.size() + request.body.size());
    head.append("POST ").append(toSevenBitText(address.target())).append(" HTTP/1.1\r\n");
    head.append("Host: ").append(toSevenBitText(address.hostHeader())).append("\r\n");
    head.append("User-Agent: chengyu-tasks\r\n");
    head.append("Accept: */*\r\n");
    head.append("Content-Type: ").append(toSevenBitBytes(request.contentType)).append("\r\n");
    head.append("Content-Length: ").append(QByteArray::number(request.body.size())).append("\r\n");
    for (const auto &[name, value] : request.headers)
        head.append(toSevenBitBytes(name)).append(": ").append(toSevenBitText(value)).append("\r\n");
    // One request per connection: nothing waits on a kept connection after the answer.
    head.append("Connection: close\r\n");
    head.append("\r\n");
    head.append(request.body);
    return head;
}
