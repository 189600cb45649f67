#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

// The process's own figures under the names every Prometheus client gives them (process_*):
// CPU seconds, resident and virtual memory, start time, open and allowed file descriptors,
// read from /proc/self when a scrape asks, so they cost nothing in between.
class ProcessMetrics final : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
};
