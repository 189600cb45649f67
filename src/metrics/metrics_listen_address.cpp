#include "metrics/metrics_listen_address.h"

#include <arpa/inet.h>

using namespace Qt::StringLiterals;

namespace {

bool isIpLiteral(int family, const QString &text)
{
    unsigned char buffer[sizeof(in6_addr)] {};
    return inet_pton(family, text.toLatin1().constData(), buffer) == 1 && text == QString::fromLatin1(text.toLatin1());
}

} // namespace

std::optional<MetricsListenAddress> parseMetricsListenAddress(const QString &typed, QString *error)
{
    const QString text = typed.trimmed();
    const auto refusedWith = [&](const QString &why) -> std::optional<MetricsListenAddress> {
        if (error != nullptr)
            *error = u"指标监听地址%1：%2"_s.arg(why, typed);
        return std::nullopt;
    };
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        return refusedWith(u"应写作 地址:端口（例如 127.0.0.1:%1）"_s.arg(kExampleMetricsPort));
    QString host = text.first(colon);
    const QString portText = text.sliced(colon + 1);
    if (host.isEmpty() || host == u"*")
        return refusedWith(u"须写明地址：只给本机用请写 127.0.0.1:%1，所有网卡请明确写 0.0.0.0:%1"_s.arg(
            portText.isEmpty() ? QString::number(kExampleMetricsPort) : portText));
    bool digitsOnly = !portText.isEmpty() && portText.size() <= 5;
    for (const QChar c : portText)
        digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
    const int port = digitsOnly ? portText.toInt() : 0;
    if (port < 1 || port > 65535)
        return refusedWith(u"的端口应为 1 到 65535 之间的整数"_s);
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        host = u"127.0.0.1"_s;
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        if (!isIpLiteral(AF_INET6, host.sliced(1, host.size() - 2)))
            return refusedWith(u"不是 IPv6 地址"_s);
    } else if (!isIpLiteral(AF_INET, host)) {
        return refusedWith(u"应为 IP 地址（IPv6 地址写在方括号里，例如 [::1]:%1）"_s.arg(port));
    }
    return MetricsListenAddress {host, port};
}
