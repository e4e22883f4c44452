// The scrape's account of its own collectors: how long each one's Collect
// took and whether it read its sources without a failure, sent right after
// that collector's samples as node_scrape_collector_duration_seconds and
// node_scrape_collector_success, labelled with the collector's name.
#pragma once

#include <memory>
#include <string>

#include "metrics/metric.h"

namespace korvane::collectors {

// The collector wrapped so that each of its scrapes is timed and accounted
// for under name. A null collector (one that could not be built) stands for
// an enabled collector that reports nothing: it still appears, with a
// duration of 0 and success 0. Holds only immutable data; Collect may run
// concurrently, each call keeping its account on its own stack.
std::shared_ptr<const metrics::Metric> Accounted(std::string name,
                                                 std::shared_ptr<const metrics::Metric> collector);

}  // namespace korvane::collectors
