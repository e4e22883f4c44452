// Registry: the process-wide, append-only list of collectors in enrolment
// order. Register takes the write lock, GetMetrics the read lock; neither lock
// is held while a collector runs. Safe to share between threads.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "metrics/metric.h"

namespace korvane::metrics {

class ExpositionRegistry;

class Registry : public Metric {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  void Register(std::shared_ptr<const Metric> metric);
  std::vector<std::shared_ptr<const Metric>> GetMetrics() const;
  // What runs around each collection by every collector: it opens what
  // they share for one gathering (the kernel files read ahead), calls
  // collect, and closes it. Set during set-up.
  using CollectScope = std::function<void(const std::function<void()>& collect)>;
  void SetCollectScope(CollectScope scope);
  // Collects from every enrolled collector, one after the other, inside the
  // scope when there is one.
  void Collect(SampleSink& sink) const override;
  // Sends no descriptor: the registry is an unchecked collector.
  template <typename DescSink>
  void Describe(DescSink&) const {}

 private:
  mutable SharedMutex mu_;
  std::vector<std::shared_ptr<const Metric>> metrics_ GUARDED_BY(mu_);
  CollectScope scope_ GUARDED_BY(mu_);
};

// The process-wide registry, made on first use (before any enrolment).
Registry& DefaultRegistry();
// Enrols a collector in the process-wide registry.
void Register(std::shared_ptr<const Metric> metric);
// Adds the process-wide registry to an exposition registry as its collector.
void RegisterPrometheus(ExpositionRegistry& reg);

}  // namespace korvane::metrics
