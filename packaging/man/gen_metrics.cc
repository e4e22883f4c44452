// Writes the korvane(8) page: the hand-written template with its METRICS
// section filled from the collectors themselves. Every collector gathers
// once over the fixture trees of testdata/, so the families, types, help
// texts and label names on the page are the ones the program sends and
// cannot drift from it.
//
//   korvane_man_page <testdata dir> <template> <output> <version>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/register.h"
#include "metrics/gather.h"
#include "metrics/registry.h"
#include "procfs/meminfo.h"

namespace fs = std::filesystem;
using korvane::metrics::MetricFamily;
using korvane::metrics::ValueKind;

namespace {

// Families whose names follow the kernel's files rather than a fixed list:
// each group is documented once, by its name pattern, with the members the
// fixture host has as examples.
struct OpenGroup {
  std::string_view prefix;
  std::string_view suffix;  // of every member; empty for none
  ValueKind kind;
  std::string_view which;  // which fields become members
};

constexpr OpenGroup kOpenGroups[] = {
    {"node_vmstat_", "", ValueKind::Untyped,
     "One family per field of /proc/vmstat named oom_kill*, pgpg*, pswp* or pg*fault*"},
    {"node_memory_numa_", "_total", ValueKind::Counter,
     "One family per field of the NUMA nodes' numastat files"},
    {"node_memory_numa_", "", ValueKind::Gauge,
     "One family per field of the NUMA nodes' meminfo files; sizes the kernel gives in kB are in "
     "bytes"},
};

const OpenGroup* GroupOf(const MetricFamily& f) {
  for (const OpenGroup& g : kOpenGroups) {
    if (f.name().starts_with(g.prefix) && f.name().ends_with(g.suffix) && f.type == g.kind)
      return &g;
  }
  return nullptr;
}

// The unit the name carries, by the exposition format's naming rules.
std::string_view UnitOf(std::string_view name) {
  if (name.ends_with("_total")) name.remove_suffix(6);
  for (std::string_view unit : {"seconds", "bytes", "hertz"}) {
    if (name.ends_with(unit) && name.size() > unit.size() &&
        name[name.size() - unit.size() - 1] == '_') {
      return unit;
    }
  }
  return {};
}

// Text safe in a roff text line: backslashes and a leading control
// character escaped.
std::string Roff(std::string_view text) {
  std::string out;
  if (text.starts_with('.') || text.starts_with('\'')) out = "\\&";
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// A metric or label name, never hyphenated.
std::string RoffName(std::string_view name) { return "\\%" + Roff(name); }

std::vector<std::string> LabelNames(const MetricFamily& f) {
  std::vector<std::string> names;
  for (const auto& l : f.desc->const_labels()) names.push_back(l.name);
  for (const auto& l : f.desc->variable_labels()) names.push_back(l);
  return names;
}

// "counter, in seconds; labels: cpu, mode." for one family.
std::string Summary(const MetricFamily& f, std::string_view unit) {
  std::string s(korvane::metrics::KindName(f.type));
  if (!unit.empty()) s.append(", in ").append(unit);
  std::vector<std::string> labels = LabelNames(f);
  if (!labels.empty()) {
    s += "; labels: ";
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) s += ", ";
      s += "\\fB" + RoffName(labels[i]) + "\\fR";
    }
  }
  return s + ".";
}

// A proc tree whose meminfo holds every field the memory collector knows, so
// that each of its families shows, beside the rest of the fixture, with the
// disks, network interfaces, pressure files, sensor chips and a mounted file
// system of the collectors that are off by default, and a text-file folder.
void WriteFixture(const fs::path& testdata, const fs::path& root) {
  constexpr auto kTree = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  fs::copy(testdata / "proc", root / "proc", kTree);
  fs::copy(testdata / "proc-disknet", root / "proc", kTree);
  fs::copy(testdata / "sys-host", root / "sys", kTree);
  fs::copy(testdata / "sys-net", root / "sys", kTree);
  fs::copy(testdata / "sys-hwmon", root / "sys", kTree);
  std::ofstream meminfo(root / "proc" / "meminfo", std::ios::trunc);
  for (const auto& field : korvane::procfs::kMeminfoFields) meminfo << field.key << " 1 kB\n";
  // One mounted file system, the scratch root itself as the host's /.
  fs::create_directories(root / "proc" / "1");
  std::ofstream(root / "proc" / "1" / "mountinfo")
      << "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  // A text file without samples: the text-file collector's own families
  // show, and no family of an operator's poses as korvane's.
  fs::create_directories(root / "textfile");
  std::ofstream(root / "textfile" / "example.prom") << "# nothing yet\n";
}

std::string MetricsSection(const std::vector<MetricFamily>& families) {
  std::ostringstream out;
  out << ".SH METRICS\n"
         "Each scrape reads the kernel's files afresh; a family whose files the host lacks is left "
         "out.\n"
         "Names, types, help texts and labels below are the program's own, as it sends them.\n"
         "A counter only grows while the host runs; a gauge is a current value;\n"
         "an untyped value is a kernel counter passed on as read.\n";
  out << ".SS Families\n";
  std::map<const OpenGroup*, std::vector<const MetricFamily*>> grouped;
  for (const MetricFamily& f : families) {
    if (const OpenGroup* g = GroupOf(f)) {
      grouped[g].push_back(&f);
      continue;
    }
    out << ".TP\n.B " << RoffName(f.name()) << "\n"
        << Summary(f, UnitOf(f.name())) << "\n.br\n"
        << Roff(f.help()) << "\n";
  }
  out << ".SS Families named after kernel fields\n"
         "The kernel decides which fields these files hold, so the family names follow the running "
         "kernel:\n";
  for (const OpenGroup& g : kOpenGroups) {
    const auto it = grouped.find(&g);
    if (it == grouped.end()) continue;
    const MetricFamily& first = *it->second.front();
    out << ".TP\n.BI " << RoffName(g.prefix) << " field";
    if (!g.suffix.empty()) out << " " << RoffName(g.suffix);
    out << "\n"
        << Summary(first, {}) << "\n.br\n"
        << Roff(std::string(g.which)) << ". For example:\n";
    for (size_t i = 0; i < it->second.size(); ++i) {
      out << (i > 0 ? ",\n" : "") << RoffName(it->second[i]->name());
    }
    out << ".\n";
  }
  return out.str();
}

std::string Fill(std::string page, std::string_view key, const std::string& value) {
  for (size_t at = page.find(key); at != std::string::npos;
       at = page.find(key, at + value.size())) {
    page.replace(at, key.size(), value);
  }
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: korvane_man_page <testdata dir> <template> <output> <version>\n";
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "korvane-man-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root(tmpl);
  int status = 0;
  try {
    WriteFixture(argv[1], root);
    auto registry = std::make_shared<korvane::metrics::Registry>();
    const korvane::procfs::Roots roots = {(root / "proc").string(), (root / "sys").string(),
                                          root.string()};
    // Every collector, those off by default too.
    const korvane::collectors::Selection defaults =
        korvane::collectors::SelectCollectors({}, roots).value();
    korvane::CollectorChoices all;
    for (const auto& c : defaults.collectors()) all[c.name].enabled = true;
    all["textfile"].options["directory"] = (root / "textfile").string();
    korvane::collectors::SelectCollectors(all, roots).value().Enrol(*registry);
    korvane::metrics::ExpositionRegistry expo;
    expo.Register(registry);
    korvane::metrics::Gathered g = expo.Gather();
    if (g.error || g.families.empty()) {
      std::cerr << "korvane_man_page: the fixture gather failed: "
                << (g.error ? g.error->message : std::string("no families")) << "\n";
      status = 1;
    } else {
      std::ifstream in(argv[2]);
      std::stringstream page;
      page << in.rdbuf();
      if (!in || page.str().find("@METRICS@\n") == std::string::npos) {
        std::cerr << "korvane_man_page: " << argv[2] << " unreadable or without @METRICS@\n";
        status = 1;
      } else {
        std::string text = Fill(page.str(), "@METRICS@\n", MetricsSection(g.families));
        text = Fill(text, "@VERSION@", argv[4]);
        std::ofstream out(argv[3], std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
          std::cerr << "korvane_man_page: cannot write " << argv[3] << "\n";
          status = 1;
        }
      }
    }
  } catch (const fs::filesystem_error& e) {
    std::cerr << "korvane_man_page: " << e.what() << "\n";
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
