// Addresses as an operator might type them (and Location values as a server might send
// them): taking apart, building the request head, resolving a location, masking a password.
// Checked: no crash, a port is the number written (never wrapped around into the range), the
// head is 7-bit text of the fixed form whose line count no address and no cookie value can
// change, and a masked address never holds the password.
#include "core/app_error.h"
#include "net/http_address.h"
#include "net/http_request.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Request line, Host, Accept, Accept-Encoding, User-Agent, the empty line; and Cookie.
constexpr qsizetype kHeadLines = 6;

// The port is the value of the digits written: 1 to 65535, leading zeros aside; 80 when none.
void checkPort(const HttpAddress &address)
{
    QStringView digits = address.portText;
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.sliced(1);
    check(address.port >= 1);
    check(digits.isEmpty() ? address.port == 80 : digits == QString::number(address.port));
}

void checkHead(const HttpAddress &address, QByteArrayView cookie)
{
    const QByteArray head = buildGetRequest(address, cookie);
    check(head.startsWith("GET /"));
    check(head.endsWith("\r\n\r\n"));
    for (const char byte : head)
        check(static_cast<unsigned char>(byte) < 0x80);
    // Every CR and every LF belongs to a line end of the fixed lines.
    const qsizetype lines = kHeadLines + (cookie.isEmpty() ? 0 : 1);
    check(head.count('\r') == lines && head.count('\n') == lines && head.count("\r\n") == lines);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Up to the first NUL: the address; after it: a Location value to resolve against it, and
    // its bytes as a cookie value to send.
    const qsizetype split = input.indexOf(QChar(u'\0'));
    const QString address = split < 0 ? input : input.left(split);
    const QString location = split < 0 ? QString() : input.sliced(split + 1);
    const QByteArray cookie = location.toUtf8();

    // Only a password is replaced, by "***"; every other character stays where it was, and
    // masking again changes nothing.
    const QString masked = maskedAddress(address);
    if (masked != address) {
        const qsizetype stars = masked.indexOf(u":***@");
        check(stars >= 0);
        const QString before = masked.left(stars + 1);
        const QString after = masked.sliced(stars + 4);
        check(address.startsWith(before) && address.endsWith(after));
        check(address.size() > before.size() + after.size());
    }
    check(maskedAddress(masked) == masked);

    try {
        const HttpAddress parsed = HttpAddress::parse(address);
        check(!parsed.host.isEmpty());
        checkPort(parsed);
        check(parsed.path.startsWith(u'/'));
        check(!parsed.path.contains(u'\\') && !parsed.path.contains(u'?') && !parsed.path.contains(u'#'));
        check(!parsed.query.contains(u'#'));
        checkHead(parsed, {});
        if (!location.isEmpty()) {
            const QString next = parsed.resolveLocation(location);
            try {
                const HttpAddress redirected = HttpAddress::parse(next);
                checkPort(redirected);
                checkHead(redirected, cookie);
            } catch (const AppError &) {
            }
        }
    } catch (const AppError &) {
    }
    return 0;
}
