/*
 * Turns the values that collectors report into samples, and runs the collectors. The Emit methods
 * build a sample and pass it to Send, or pass the error to Refused. Registry keeps the collectors
 * in enrolment order and is a collector itself, which lets RegisterPrometheus attach the
 * process-wide one to an exposition registry.
 */
#include "metrics/registry.h"

#include <cstdlib>

#include "metrics/gather.h"

namespace korvane::metrics {

void SampleSink::Emit(const DescPtr& desc, ValueKind kind, double value,
                      std::initializer_list<std::string_view> label_values) {
  EmitWithLabels(desc, kind, value,
                 std::span<const std::string_view>(label_values.begin(), label_values.size()));
}

void SampleSink::EmitWithLabels(const DescPtr& desc, ValueKind kind, double value,
                                std::span<const std::string_view> label_values) {
  Result<Sample> s = Sample::New(desc, kind, value, label_values, label_store());
  if (!s) {
    // The sample is dropped here and the collector is not told, so it carries on with its next
    // one.
    Refused(s.error());
    return;
  }
  Send(std::move(*s));
}

void SampleSink::EmitDistribution(const DescPtr& desc, DistributionPtr dist,
                                  std::span<const std::string_view> label_values) {
  Result<Sample> s = Sample::New(desc, std::move(dist), label_values, label_store());
  if (!s) {
    Refused(s.error());
    return;
  }
  Send(std::move(*s));
}

void Registry::Register(std::shared_ptr<const Metric> metric) {
  WriterMutexLock lock(mu_);
  metrics_.push_back(std::move(metric));
}

std::vector<std::shared_ptr<const Metric>> Registry::GetMetrics() const {
  ReaderMutexLock lock(mu_);
  return metrics_;
}

void Registry::SetCollectScope(CollectScope scope) {
  WriterMutexLock lock(mu_);
  scope_ = std::move(scope);
}

void Registry::Collect(SampleSink& sink) const {
  std::vector<std::shared_ptr<const Metric>> metrics;
  CollectScope scope;
  {
    // Copies both under the lock and releases it before any collector runs. A collector may
    // therefore call Register itself; what it adds is collected from the next time on.
    ReaderMutexLock lock(mu_);
    metrics = metrics_;
    scope = scope_;
  }
  const auto collect = [&] {
    for (const auto& m : metrics) m->Collect(sink);
  };
  if (scope) {
    scope(collect);
  } else {
    collect();
  }
}

Registry& DefaultRegistry() {
  // A local static, so concurrent first calls still make only one registry.
  static Registry* registry = new Registry();  // lives until the process ends
  return *registry;
}

void Register(std::shared_ptr<const Metric> metric) {
  DefaultRegistry().Register(std::move(metric));
}

void RegisterPrometheus(ExpositionRegistry& reg) {
  // The registry is never freed, so a non-owning pointer is safe.
  reg.Register(std::shared_ptr<const Metric>(&DefaultRegistry(), [](const Metric*) {}));
}

}  // namespace korvane::metrics
