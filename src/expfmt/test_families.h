// Gathers shared by the module's tests.
#pragma once

#include <functional>
#include <string>

#include "metrics/gather.h"

namespace korvane::expfmt::testing {

// Runs one collector made of f through a fresh exposition registry.
metrics::Gathered GatherFrom(std::function<void(metrics::SampleSink&)> f);

// A small scrape shaped like a real one: counters, gauges and untyped samples,
// several label sets that sort as text, values on both sides of the exponent
// thresholds, escapes in help texts and label values, and names that a
// linter complains about (node_memory_MemTotal_bytes).
metrics::Gathered GatherRepresentative();

// Summary and histogram families: two histogram series whose label names
// sort on both sides of "le", a bound and values in exponent form, a summary
// with a NaN quantile, and an empty histogram whose name only allow-utf-8
// keeps as it is ("job.seconds").
metrics::Gathered GatherDistributions();

// The families written one after the other with the given writer.
std::string Render(const metrics::Gathered& g,
                   const std::function<void(std::string&, const metrics::MetricFamily&)>& write);

}  // namespace korvane::expfmt::testing
