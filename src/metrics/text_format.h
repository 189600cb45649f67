#pragma once

#include <prometheus/metric_family.h>

#include <string>
#include <string_view>
#include <vector>

// Prometheus's text exposition format (version 0.0.4), written straight into one string:
// prometheus-cpp's own serializer takes 167 ms for 10,000 tasks (a stream per number), this
// about a tenth of it.

// The content type of a scrape's answer.
inline constexpr std::string_view kPrometheusTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every family with its HELP and TYPE lines and its samples, in the order given.
std::string prometheusText(const std::vector<prometheus::MetricFamily> &families);

// A label value as it goes between the quotes: backslash, double quote and line feed escaped
// (\\, \", \n), every other byte (UTF-8 included) as it is. The one rule for label values.
void appendLabelValue(std::string &out, std::string_view value);
// A HELP text: backslash and line feed escaped.
void appendHelpText(std::string &out, std::string_view text);
// A sample value: the shortest text that reads back as the same double, in plain decimals
// from 1e-6 to 1e21; NaN, +Inf, -Inf.
void appendSampleValue(std::string &out, double value);
