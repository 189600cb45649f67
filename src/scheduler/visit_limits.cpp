#include "scheduler/visit_limits.h"

#include "net/http_address.h"

QString hostKeyOf(const QString &address)
{
    try {
        const HttpAddress parsed = HttpAddress::parse(address, true);
        return parsed.host.toLower() + u':' + QString::number(parsed.port);
    } catch (...) {
        return {};
    }
}
