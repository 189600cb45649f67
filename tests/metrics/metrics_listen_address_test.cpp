#include "metrics/metrics_listen_address.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(MetricsListenAddress, ReadsAddressAndPort)
{
    struct Case {
        QString typed;
        QString text; // "" when refused
    };
    const Case cases[] = {
        {u"127.0.0.1:9464"_s, u"127.0.0.1:9464"_s},
        {u" localhost:9100 "_s, u"127.0.0.1:9100"_s},
        {u"0.0.0.0:9464"_s, u"0.0.0.0:9464"_s},
        {u"[::1]:9464"_s, u"[::1]:9464"_s},
        {u"[::]:1"_s, u"[::]:1"_s},
        {u"192.168.1.20:65535"_s, u"192.168.1.20:65535"_s},
        {u":9464"_s, {}},
        {u"*:9464"_s, {}},
        {u"9464"_s, {}},
        {u""_s, {}},
        {u"127.0.0.1:"_s, {}},
        {u"127.0.0.1:0"_s, {}},
        {u"127.0.0.1:65536"_s, {}},
        {u"127.0.0.1:+80"_s, {}},
        {u"127.0.0.1:９４６４"_s, {}},
        {u"example.com:9464"_s, {}},
        {u"::1:9464"_s, {}},
        {u"[127.0.0.1]:9464"_s, {}},
        {u"256.1.1.1:9464"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QString error;
        const std::optional<MetricsListenAddress> address = parseMetricsListenAddress(c.typed, &error);
        if (c.text.isEmpty()) {
            EXPECT_FALSE(address);
            EXPECT_TRUE(error.startsWith(u"指标监听地址"_s)) << error.toStdString();
            EXPECT_TRUE(error.endsWith(c.typed)) << error.toStdString();
        } else {
            ASSERT_TRUE(address);
            EXPECT_EQ(address->text(), c.text);
            EXPECT_TRUE(error.isEmpty());
        }
    }
}

TEST(MetricsListenAddress, AllInterfacesMustBeWrittenOut)
{
    QString error;
    EXPECT_FALSE(parseMetricsListenAddress(u"*:9100"_s, &error));
    EXPECT_TRUE(error.contains(u"0.0.0.0:9100"_s)) << error.toStdString();
    EXPECT_TRUE(error.contains(u"127.0.0.1:9100"_s)) << error.toStdString();
}

} // namespace
