#pragma once

#include <QString>

#include <optional>
#include <string>

// Where the metrics endpoint listens: an IP address (IPv4, or IPv6 in brackets) and a port.
struct MetricsListenAddress {
    QString host; // as the endpoint binds it: "127.0.0.1", "[::1]", "0.0.0.0"
    int port = 0;

    // "host:port" as written in the settings file and given to the endpoint.
    QString text() const { return host + u':' + QString::number(port); }
};

// The port Prometheus's own exporters leave free for applications like this one.
inline constexpr int kExampleMetricsPort = 9464;

// Reads "ADDR:PORT" as the operator writes it ([metrics] listen, --metrics). "localhost" is
// 127.0.0.1; a host left out or written "*" is refused rather than read as every interface,
// which must be written out (0.0.0.0, [::]). Nothing, and in error the Chinese reason naming
// the text, when it is not one address and port.
std::optional<MetricsListenAddress> parseMetricsListenAddress(const QString &typed, QString *error);
