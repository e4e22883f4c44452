// UnameCollector: one information sample whose labels are the six strings
// of the uname system call. Holds only immutable data; Collect may run
// concurrently.
#pragma once

#include <sys/utsname.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "logging/default_logger.h"
#include "metrics/metric.h"

namespace korvane::collectors {

// The label values, in label order: sysname, release, version, machine,
// nodename, domainname. Each array up to its first zero byte (all of it when
// there is none); bytes that are not valid UTF-8 become U+FFFD.
std::array<std::string, 6> UnameLabels(const struct utsname& u);

class UnameCollector : public metrics::Metric {
 public:
  // The system call, replaceable so tests can feed chosen records or fail.
  using UnameFunc = std::function<int(struct utsname*)>;

  explicit UnameCollector(UnameFunc uname_func = ::uname);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  // The six label values, or the system's error.
  Result<std::array<std::string, 6>> getUname() const;

  UnameFunc uname_;
  metrics::DescPtr info_;
  logging::DefaultLogger& logger_;
};

std::unique_ptr<UnameCollector> NewUnameCollector();

}  // namespace korvane::collectors
