#include "metrics/text_format.h"

#include <charconv>
#include <cmath>

namespace {

std::string_view typeName(prometheus::MetricType type)
{
    switch (type) {
    case prometheus::MetricType::Counter:
        return "counter";
    case prometheus::MetricType::Gauge:
        return "gauge";
    case prometheus::MetricType::Summary:
        return "summary";
    case prometheus::MetricType::Histogram:
        return "histogram";
    case prometheus::MetricType::Untyped:
        break;
    }
    return "untyped";
}

// name{labels[,extra="value"]} value\n
void appendSample(std::string &out, std::string_view name, std::string_view suffix,
    const std::vector<prometheus::ClientMetric::Label> &labels, std::string_view extraName, double extraValue,
    bool withExtra, double value)
{
    out.append(name).append(suffix);
    if (!labels.empty() || withExtra) {
        out.push_back('{');
        bool first = true;
        for (const prometheus::ClientMetric::Label &label : labels) {
            if (!first)
                out.push_back(',');
            first = false;
            out.append(label.name).append("=\"");
            appendLabelValue(out, label.value);
            out.push_back('"');
        }
        if (withExtra) {
            if (!first)
                out.push_back(',');
            out.append(extraName).append("=\"");
            appendSampleValue(out, extraValue);
            out.push_back('"');
        }
        out.push_back('}');
    }
    out.push_back(' ');
    appendSampleValue(out, value);
    out.push_back('\n');
}

} // namespace

void appendLabelValue(std::string &out, std::string_view value)
{
    // Most names hold nothing to escape: one append.
    if (value.find_first_of("\\\"\n") == std::string_view::npos) {
        out.append(value);
        return;
    }
    for (const char c : value) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '"')
            out.append("\\\"");
        else if (c == '\n')
            out.append("\\n");
        else
            out.push_back(c);
    }
}

void appendHelpText(std::string &out, std::string_view text)
{
    if (text.find_first_of("\\\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    for (const char c : text) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '\n')
            out.append("\\n");
        else
            out.push_back(c);
    }
}

void appendSampleValue(std::string &out, double value)
{
    if (std::isnan(value)) {
        out.append("NaN");
    } else if (std::isinf(value)) {
        out.append(value > 0 ? "+Inf" : "-Inf");
    } else {
        // Plain decimals for the usual range (a timestamp reads 1700000000, not 1.7e+09).
        const double size = std::fabs(value);
        const bool plain = size == 0 || (size >= 1e-6 && size < 1e21);
        char buffer[64];
        const std::to_chars_result result = plain
            ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }
}

std::string prometheusText(const std::vector<prometheus::MetricFamily> &families)
{
    std::string out;
    std::size_t samples = 0;
    for (const prometheus::MetricFamily &family : families)
        samples += family.metric.size();
    out.reserve(samples * 96 + families.size() * 128);
    for (const prometheus::MetricFamily &family : families) {
        if (family.metric.empty())
            continue;
        out.append("# HELP ").append(family.name).push_back(' ');
        appendHelpText(out, family.help);
        out.append("\n# TYPE ").append(family.name).push_back(' ');
        out.append(typeName(family.type)).push_back('\n');
        for (const prometheus::ClientMetric &metric : family.metric) {
            switch (family.type) {
            case prometheus::MetricType::Counter:
                appendSample(out, family.name, {}, metric.label, {}, 0, false, metric.counter.value);
                break;
            case prometheus::MetricType::Gauge:
                appendSample(out, family.name, {}, metric.label, {}, 0, false, metric.gauge.value);
                break;
            case prometheus::MetricType::Histogram:
                for (const prometheus::ClientMetric::Bucket &bucket : metric.histogram.bucket)
                    appendSample(out, family.name, "_bucket", metric.label, "le", bucket.upper_bound, true,
                        static_cast<double>(bucket.cumulative_count));
                appendSample(out, family.name, "_sum", metric.label, {}, 0, false, metric.histogram.sample_sum);
                appendSample(out, family.name, "_count", metric.label, {}, 0, false,
                    static_cast<double>(metric.histogram.sample_count));
                break;
            case prometheus::MetricType::Summary:
                for (const prometheus::ClientMetric::Quantile &quantile : metric.summary.quantile)
                    appendSample(
                        out, family.name, {}, metric.label, "quantile", quantile.quantile, true, quantile.value);
                appendSample(out, family.name, "_sum", metric.label, {}, 0, false, metric.summary.sample_sum);
                appendSample(out, family.name, "_count", metric.label, {}, 0, false,
                    static_cast<double>(metric.summary.sample_count));
                break;
            case prometheus::MetricType::Untyped:
                appendSample(out, family.name, {}, metric.label, {}, 0, false, metric.untyped.value);
                break;
            }
        }
    }
    return out;
}
