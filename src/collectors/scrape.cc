#include "collectors/scrape.h"

#include <chrono>
#include <utility>

#include "collectors/common.h"

namespace korvane::collectors {
namespace {

// Passes a collector's samples on and notes whether it reported a failure.
// Failed comes from the thread that runs Collect, like Send.
class FailureWatch final : public metrics::ForwardingSink {
 public:
  using ForwardingSink::ForwardingSink;
  void Failed() override { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

struct ScrapeDescs {
  metrics::DescPtr duration = metrics::NewDesc(kNamespace, "scrape", "collector_duration_seconds",
                                               "Duration of a collector scrape.", {"collector"});
  metrics::DescPtr success = metrics::NewDesc(kNamespace, "scrape", "collector_success",
                                              "Whether a collector succeeded.", {"collector"});
};

// Made once, shared by every wrapped collector: one descriptor per family
// lets the gathering file the samples of each without a lookup by name.
const ScrapeDescs& Descs() {
  static const ScrapeDescs* descs = new ScrapeDescs;  // used until the process ends
  return *descs;
}

class AccountedCollector final : public metrics::Metric {
 public:
  AccountedCollector(std::string name, std::shared_ptr<const metrics::Metric> collector)
      : name_(std::move(name)), collector_(std::move(collector)), descs_(Descs()) {}

  void Collect(metrics::SampleSink& sink) const override {
    double seconds = 0;
    bool failed = true;
    if (collector_) {
      FailureWatch watch(sink);
      const auto start = std::chrono::steady_clock::now();
      collector_->Collect(watch);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      failed = watch.failed();
    }
    sink.Emit(descs_.duration, metrics::ValueKind::Gauge, seconds, {name_});
    sink.Emit(descs_.success, metrics::ValueKind::Gauge, failed ? 0 : 1, {name_});
  }

 private:
  const std::string name_;
  const std::shared_ptr<const metrics::Metric> collector_;
  const ScrapeDescs& descs_;
};

}  // namespace

std::shared_ptr<const metrics::Metric> Accounted(std::string name,
                                                 std::shared_ptr<const metrics::Metric> collector) {
  return std::make_shared<AccountedCollector>(std::move(name), std::move(collector));
}

}  // namespace korvane::collectors
