// The collector interface and the sink that one scrape's samples go into.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "metrics/sample.h"

namespace korvane::metrics {

// What becomes of a sample that cannot be built: the owner of the sink
// decides (the service logs it).
using BadSampleReport = std::function<void(const Error&)>;

// Receives the samples of one scrape, in the order they are sent. One sink
// serves one scrape; Send is called from one thread at a time.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void Send(Sample sample) = 0;

  // Builds a sample and sends it. A sample that cannot be built is left out
  // and handed to Refused; the scrape goes on.
  void Emit(const DescPtr& desc, ValueKind kind, double value,
            std::initializer_list<std::string_view> label_values = {});
  // The same with the label values in a span, for a collector whose label
  // names are known only at run time.
  void EmitWithLabels(const DescPtr& desc, ValueKind kind, double value,
                      std::span<const std::string_view> label_values);
  // A summary or histogram series: its distribution, and its label values
  // without "le" or "quantile".
  void EmitDistribution(const DescPtr& desc, DistributionPtr dist,
                        std::span<const std::string_view> label_values);

  // Whether a sample of the family of that name has been sent to this sink
  // in this scrape. Lets a collector that relays families made elsewhere
  // keep clear of the names the collectors before it used; a sink that
  // keeps no families answers false.
  virtual bool HasFamily(std::string_view name) const {
    (void)name;
    return false;
  }

  // Called by a collector that could not read one of its sources in this
  // scrape, once it has logged why. What it sends is unaffected; a sink that
  // accounts for each collector's scrape records it, any other ignores it.
  // A source that the host simply lacks is not a failure.
  virtual void Failed() {}

 protected:
  friend class ForwardingSink;
  // Why Emit left a sample out; a sink that reports nothing ignores it.
  virtual void Refused(const Error& error) { (void)error; }
  // Where Emit puts the label pairs of the samples it builds; null lets each
  // sample hold its own. A store must outlive the samples sent to the sink.
  virtual LabelStore* label_store() { return nullptr; }
};

// Hands every sample, refusal and failure on to another sink, whose label
// store it shares: the base of a sink that watches one collector's part of a
// scrape and passes the rest through unchanged.
class ForwardingSink : public SampleSink {
 public:
  explicit ForwardingSink(SampleSink& next) : next_(next) {}
  void Send(Sample sample) override { next_.Send(std::move(sample)); }
  void Failed() override { next_.Failed(); }
  bool HasFamily(std::string_view name) const override { return next_.HasFamily(name); }

 protected:
  void Refused(const Error& error) override { next_.Refused(error); }
  LabelStore* label_store() override { return next_.label_store(); }

 private:
  SampleSink& next_;
};

// A collector. Collect sends the samples of one scrape and never fails the
// scrape. Overlapping scrapes call Collect concurrently, so a collector that
// keeps state between scrapes guards it itself.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(SampleSink& sink) const = 0;
};

}  // namespace korvane::metrics
