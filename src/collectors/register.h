// The catalogue of collectors: the one place that names every collector,
// says which are on by default and which options each takes, checks an
// operator's choices against that, and builds and enrols the chosen ones in
// their fixed order. Everything here runs during set-up, on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/collector_choices.h"
#include "base/result.h"
#include "metrics/registry.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// One collector of the catalogue as a selection has it.
struct Chosen {
  std::string name;
  bool enabled = false;
  // Every option in force, defaults included, in the catalogue's order:
  // name and value as text. Empty for a collector that is off.
  std::vector<std::pair<std::string, std::string>> options;
  friend bool operator==(const Chosen&, const Chosen&) = default;
};

// The collectors a start enrols, their options checked, for one set of
// roots. A plain value; building it opens nothing.
class Selection {
 public:
  // Every collector of the catalogue, in enrolment order.
  const std::vector<Chosen>& collectors() const { return collectors_; }
  // The names of those that are on, in enrolment order.
  std::vector<std::string> EnabledNames() const;
  // What the choices say that has no effect (options of a collector that
  // is off), one line each.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Builds every collector that is on and enrols it in the registry, in
  // order; a collector whose source cannot be opened has logged why and is
  // left out, and the enrolment goes on with the next. With the scrape
  // collector on, every other collector is timed and accounted for. Each
  // collection of the registry then starts with one batched read of the kept
  // kernel files (procfs/batch.h).
  void Enrol(metrics::Registry& registry) const;

 private:
  friend Result<Selection> SelectCollectors(const CollectorChoices& choices,
                                            const procfs::Roots& roots);
  using Builder = std::function<std::shared_ptr<const metrics::Metric>()>;
  std::vector<Chosen> collectors_;
  // One per collector that is on, in order, with its name.
  std::vector<std::pair<std::string, Builder>> builders_;
  // Whether the scrape accounts for each collector (the scrape collector is
  // on): each is then enrolled wrapped, and one that could not be built is
  // enrolled as a stand-in that reports its failure.
  bool accounted_ = false;
  std::vector<std::string> warnings_;
};

// The catalogue with the choices laid on it: each collector's switch, else
// its default, and its options, checked. The first fault found ends it:
//   unknown collector "bogus" (the collectors: buddyinfo, cpu, ...)
//   collector cpu: unknown option "x" (it takes none)
//   collector diskstats: unknown option "x" (it takes device-include, ...)
//   collector filesystem: mount-timeout: time: invalid duration "soon"
// and what a collector's own factory says of its options, with its name in
// front. Options of a collector that is off are checked too.
Result<Selection> SelectCollectors(const CollectorChoices& choices, const procfs::Roots& roots);

// Builds and enrols the collectors that are on by default, on the given
// roots: what a start without choices enrols.
void RegisterAll(metrics::Registry& registry, const procfs::Roots& roots = {});

}  // namespace korvane::collectors
