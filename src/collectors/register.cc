#include "collectors/register.h"

#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "base/number.h"
#include "base/quote.h"
#include "collectors/buddyinfo.h"
#include "collectors/cpu.h"
#include "collectors/cpu_vulnerabilities.h"
#include "collectors/cpufreq.h"
#include "collectors/device_filter.h"
#include "collectors/diskstats.h"
#include "collectors/filesystem.h"
#include "collectors/hwmon.h"
#include "collectors/ksmd.h"
#include "collectors/loadavg.h"
#include "collectors/meminfo_numa.h"
#include "collectors/memory.h"
#include "collectors/netclass.h"
#include "collectors/netdev.h"
#include "collectors/pressure.h"
#include "collectors/process.h"
#include "collectors/scrape.h"
#include "collectors/stat.h"
#include "collectors/textfile.h"
#include "collectors/uname.h"
#include "collectors/vmstat.h"
#include "logging/default_logger.h"
#include "procfs/batch.h"

namespace korvane::collectors {
namespace {

using Options = std::map<std::string, std::string>;
using Builder = std::function<std::shared_ptr<const metrics::Metric>()>;

enum class OptionKind { Duration, Regex, Path };

struct OptionDef {
  std::string_view name;
  OptionKind kind;
};

// What every collector's builder may use.
struct Context {
  procfs::Roots roots;
  // Set when both /proc/stat collectors are on: the CPU time collector runs
  // before the kernel statistics collector and leaves its reading for it,
  // one read of the file per gather.
  std::shared_ptr<procfs::StatHandOff> stat_hand_off;
};

// A collector's options checked: those in force (defaults included) and the
// builder that makes the collector with them.
struct Prepared {
  std::vector<std::pair<std::string, std::string>> in_force;
  Builder build;
};

struct Entry {
  std::string_view name;
  bool on_by_default;
  std::vector<OptionDef> options;
  // Checks the given options beyond their names and kinds; an error names
  // the collector.
  std::function<Result<Prepared>(const Options& given, const Context& context)> prepare;
};

// Plain's last argument for a collector added after the first eleven.
constexpr bool kOffByDefault = false;

// A collector without options whose factory gives null after logging why;
// on by default unless told otherwise.
template <typename Factory>
Entry Plain(std::string_view name, Factory factory, bool on_by_default = true) {
  return {name,
          on_by_default,
          {},
          [factory](const Options&, const Context& context) -> Result<Prepared> {
            return Prepared{{}, [factory, context]() -> std::shared_ptr<const metrics::Metric> {
                              return factory(context);
                            }};
          }};
}

// The same collector, off by default.
Entry Off(Entry entry) {
  entry.on_by_default = false;
  return entry;
}

// The scrape collector's name: it changes how the others are enrolled.
constexpr std::string_view kScrapeName = "scrape";

// A switch without options that builds nothing of its own, off by default.
Entry Switch(std::string_view name) {
  return {name, false, {}, [](const Options&, const Context&) -> Result<Prepared> {
            return Prepared{};
          }};
}

// The value given for an option; empty when it is not given.
std::string GivenText(const Options& given, const std::string& option) {
  const auto it = given.find(option);
  return it == given.end() ? std::string() : it->second;
}

// A collector whose factory fails with an error (its source could not be
// opened): the error is logged and nothing is enrolled in its place.
template <typename Made>
std::shared_ptr<const metrics::Metric> OrLogged(std::string_view name, Made made) {
  if (made) return std::move(*made);
  logging::Default().Error("failed to build collector",
                           {{"collector", name}, {"error", made.error()}});
  return nullptr;
}

// A per-device collector, off by default: the options device-include and
// device-exclude make its filter; default_exclude applies when neither is
// given.
template <typename Factory>
Entry PerDevice(std::string_view name, std::string_view default_exclude, Factory factory) {
  return {name,
          false,
          {{"device-include", OptionKind::Regex}, {"device-exclude", OptionKind::Regex}},
          [name, default_exclude, factory](const Options& given,
                                           const Context& context) -> Result<Prepared> {
            const std::string include = GivenText(given, "device-include");
            const std::string exclude = GivenText(given, "device-exclude");
            Result<DeviceFilter> filter = DeviceFilter::New(include, exclude, default_exclude);
            if (!filter)
              return Error("collector " + std::string(name) + ": " + filter.error().text());
            Prepared prepared;
            prepared.in_force = {
                {"device-include", include},
                {"device-exclude",
                 include.empty() && exclude.empty() ? std::string(default_exclude) : exclude}};
            prepared.build = [name, factory, roots = context.roots, filter = *filter] {
              return OrLogged(name, factory(roots, filter));
            };
            return prepared;
          }};
}

// The file-system collector, off by default. Its factory checks the options
// and opens nothing, so it is built here, once: a bad pattern, duration or
// root ends the set-up (or the check) rather than costing the collector.
Entry Filesystem() {
  return {"filesystem",
          false,
          {{"mount-points-exclude", OptionKind::Regex},
           {"fs-types-exclude", OptionKind::Regex},
           {"mount-timeout", OptionKind::Duration}},
          [](const Options& given, const Context& context) -> Result<Prepared> {
            FilesystemOptions options{GivenText(given, "mount-points-exclude"),
                                      GivenText(given, "fs-types-exclude"),
                                      GivenText(given, "mount-timeout")};
            auto made = NewFilesystemCollector(context.roots, context.roots.rootfs, options);
            if (!made) return std::move(made).error();
            auto or_default = [](const std::string& value, std::string_view fallback) {
              return value.empty() ? std::string(fallback) : value;
            };
            Prepared prepared;
            prepared.in_force = {
                {"mount-points-exclude",
                 or_default(options.mount_points_exclude, kDefaultMountPointsExclude)},
                {"fs-types-exclude", or_default(options.fs_types_exclude, kDefaultFSTypesExclude)},
                {"mount-timeout",
                 or_default(options.mount_timeout, FormatDuration(kDefaultMountTimeout))}};
            std::shared_ptr<const metrics::Metric> collector = std::move(*made);
            prepared.build = [collector] { return collector; };
            return prepared;
          }};
}

// The text-file collector, off by default; its folder defaults to the
// package's.
Entry Textfile() {
  return {"textfile",
          false,
          {{"directory", OptionKind::Path}},
          [](const Options& given, const Context&) -> Result<Prepared> {
            std::string directory = GivenText(given, "directory");
            if (directory.empty()) directory = std::string(kDefaultTextfileDirectory);
            Prepared prepared;
            prepared.in_force = {{"directory", directory}};
            prepared.build = [directory]() -> std::shared_ptr<const metrics::Metric> {
              return NewTextfileCollector(directory);
            };
            return prepared;
          }};
}

// The enrolment order decides the order in which collectors run and which
// collector's help text and type win for a shared name. The first eleven
// keep the order they always had, so that the output of a start without
// choices stays as it was:
//
//    1 BuddyInfoCollector            7 MeminfoNumaCollector
//    2 CPUCollector                  8 MemoryCollector
//    3 CPUVulnerabilitiesCollector   9 StatCollector
//    4 CPUFreqCollector             10 UnameCollector
//    5 KSMDCollector                11 VMStatCollector
//    6 LoadAvgCollector
//
// Collectors added later come after them, off by default. The scrape
// collector sends nothing itself: it has each of the others accounted for.
// textfile stays last: it leaves out a file that names a family any collector
// before it has sent in the scrape, which it can only know of those that ran
// first.
const std::vector<Entry>& Catalogue() {
  static const std::vector<Entry> catalogue = {
      Plain("buddyinfo", [](const Context& c) { return NewBuddyInfoCollector(c.roots); }),
      Plain("cpu", [](const Context& c) { return NewCPUCollector(c.roots, c.stat_hand_off); }),
      Plain("cpu_vulnerabilities",
            [](const Context& c) { return NewCPUVulnerabilitiesCollector(c.roots); }),
      Plain("cpufreq", [](const Context& c) { return NewCPUFreqCollector(c.roots); }),
      Plain("ksmd", [](const Context& c) { return NewKSMDCollector(c.roots); }),
      Plain("loadavg", [](const Context& c) { return NewLoadAvgCollector(c.roots); }),
      Plain("meminfo_numa", [](const Context& c) { return NewMeminfoNumaCollector(c.roots); }),
      Plain("meminfo", [](const Context& c) { return NewMemoryCollector(c.roots); }),
      Plain("stat", [](const Context& c) { return NewStatCollector(c.roots, c.stat_hand_off); }),
      Plain("uname", [](const Context&) { return NewUnameCollector(); }),
      Plain("vmstat", [](const Context& c) { return NewVMStatCollector(c.roots); }),
      PerDevice("diskstats", kDiskstatsDefaultExclude, NewDiskstatsCollector),
      Filesystem(),
      PerDevice("netdev", "", NewNetDevCollector),
      PerDevice("netclass", "", NewNetClassCollector),
      Plain(
          "pressure", [](const Context& c) { return NewPressureCollector(c.roots); },
          kOffByDefault),
      Plain(
          "hwmon", [](const Context& c) { return OrLogged("hwmon", NewHwmonCollector(c.roots)); },
          kOffByDefault),
      Switch(kScrapeName),
      Off(Plain("process", [](const Context&) { return NewProcessCollector(); })),
      Textfile(),
  };
  return catalogue;
}

std::string Names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The option names and kinds of the choice: an unknown name, or a value its
// kind refuses, is an error naming the collector.
Status CheckOptions(const Entry& entry, const Options& given) {
  const std::string lead = "collector " + std::string(entry.name) + ": ";
  for (const auto& [name, value] : given) {
    const OptionDef* def = nullptr;
    for (const OptionDef& s : entry.options) {
      if (s.name == name) def = &s;
    }
    if (def == nullptr) {
      std::vector<std::string_view> known;
      for (const OptionDef& s : entry.options) known.push_back(s.name);
      return Error(lead + "unknown option " + Quote(name) + " (" +
                   (known.empty() ? "it takes none" : "it takes " + Names(known)) + ")");
    }
    if (def->kind == OptionKind::Duration) {
      if (auto d = ParseDuration(value); !d) return Error(lead + name + ": " + d.error().text());
    }
  }
  return {};
}

bool Enabled(const Entry& entry, const CollectorChoices& choices) {
  const auto it = choices.find(std::string(entry.name));
  if (it == choices.end() || !it->second.enabled) return entry.on_by_default;
  return *it->second.enabled;
}

}  // namespace

std::vector<std::string> Selection::EnabledNames() const {
  std::vector<std::string> names;
  for (const Chosen& c : collectors_) {
    if (c.enabled) names.push_back(c.name);
  }
  return names;
}

void Selection::Enrol(metrics::Registry& registry) const {
  // The kept kernel files are read at once as each gathering starts.
  registry.SetCollectScope([](const std::function<void()>& collect) {
    const procfs::ReadBatch batch;
    collect();
  });
  for (const auto& [name, build] : builders_) {
    std::shared_ptr<const metrics::Metric> collector = build();
    // Wrapped only when asked for: without the scrape collector a scrape
    // runs nothing beyond the collectors themselves.
    if (accounted_) collector = Accounted(name, std::move(collector));
    if (collector) registry.Register(std::move(collector));
  }
}

Result<Selection> SelectCollectors(const CollectorChoices& choices, const procfs::Roots& roots) {
  const std::vector<Entry>& catalogue = Catalogue();
  for (const auto& [name, choice] : choices) {
    bool known = false;
    for (const Entry& e : catalogue) known = known || e.name == name;
    if (!known) {
      std::vector<std::string_view> names;
      for (const Entry& e : catalogue) names.push_back(e.name);
      return Error("unknown collector " + Quote(name) + " (the collectors: " + Names(names) + ")");
    }
  }

  Context context{roots, nullptr};
  bool cpu = false, stat = false;
  for (const Entry& e : catalogue) {
    cpu = cpu || (e.name == "cpu" && Enabled(e, choices));
    stat = stat || (e.name == "stat" && Enabled(e, choices));
  }
  if (cpu && stat) context.stat_hand_off = std::make_shared<procfs::StatHandOff>();

  static const Options kNone;
  Selection selection;
  for (const Entry& entry : catalogue) {
    const auto it = choices.find(std::string(entry.name));
    const Options& given = it == choices.end() ? kNone : it->second.options;
    if (Status st = CheckOptions(entry, given); !st) return st.error();
    Chosen& chosen = selection.collectors_.emplace_back();
    chosen.name = std::string(entry.name);
    chosen.enabled = Enabled(entry, choices);
    // A collector that is off is prepared only to check the options given
    // to it: what it would check beyond them (a root) is none of its
    // business then.
    if (!chosen.enabled && given.empty()) continue;
    Result<Prepared> prepared = entry.prepare(given, context);
    if (!prepared) return prepared.error();
    if (!chosen.enabled) {
      selection.warnings_.push_back("collector " + chosen.name +
                                    " is off: its options have no effect");
      continue;
    }
    chosen.options = std::move(prepared->in_force);
    if (entry.name == kScrapeName) {
      selection.accounted_ = true;
      continue;
    }
    selection.builders_.emplace_back(chosen.name, std::move(prepared->build));
  }
  return selection;
}

void RegisterAll(metrics::Registry& registry, const procfs::Roots& roots) {
  // No choices: nothing to refuse.
  SelectCollectors({}, roots).value().Enrol(registry);
}

}  // namespace korvane::collectors
