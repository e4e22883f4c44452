// The built korvane(8) page: it renders without a warning, documents every
// flag the program's help lists, and its METRICS section agrees with a live
// scrape of the running program on this host (every family sent is on the
// page, with the page's type and label names), every collector switched on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "binary_util.h"

namespace korvane::testing {
namespace {

using http::testing::Fetch;

const std::string kPage = KORVANE_MAN_PAGE;

// A family as the page documents it; a pattern entry stands for every name
// with its prefix and suffix.
struct Entry {
  std::string prefix;
  std::string suffix;
  bool pattern = false;
  std::string type;
  std::set<std::string> labels;
};

// Roff text back to plain text: font changes, the no-hyphenation mark and
// escaped dashes and backslashes.
std::string Plain(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'f' && i + 1 < s.size())
      ++i;  // \fB, \fR, \fI
    else if (c == '-')
      out += '-';
    else if (c == 'e')
      out += '\\';
    else if (c != '%' && c != '&')
      out.append(1, '\\').append(1, c);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// "counter, in seconds; labels: cpu, mode." -> type and label names.
void ParseSummary(const std::string& line, Entry& e) {
  std::string s = Plain(line);
  if (s.ends_with(".")) s.pop_back();
  e.type = s.substr(0, s.find_first_of(",;"));
  const size_t labels = s.find("labels: ");
  if (labels == std::string::npos) return;
  std::string list = s.substr(labels + 8);
  for (std::string& w : Words(list)) {
    if (w.ends_with(",")) w.pop_back();
    e.labels.insert(w);
  }
}

// The METRICS section's entries: ".TP", then ".B name" or ".BI prefix field
// [suffix]", then the summary line.
std::vector<Entry> PageEntries(const std::string& page) {
  std::vector<Entry> entries;
  std::vector<std::string> lines = Lines(page);
  bool in_metrics = false;
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i].starts_with(".SH ")) in_metrics = lines[i] == ".SH METRICS";
    if (!in_metrics || lines[i] != ".TP") continue;
    Entry e;
    const std::string& head = lines[i + 1];
    if (head.starts_with(".B ")) {
      e.prefix = Plain(head.substr(3));
    } else if (head.starts_with(".BI ")) {
      std::vector<std::string> w = Words(Plain(head.substr(4)));
      if (w.size() < 2) continue;
      e.pattern = true;
      e.prefix = w[0];
      if (w.size() > 2) e.suffix = w[2];
    } else {
      continue;
    }
    ParseSummary(lines[i + 2], e);
    entries.push_back(e);
  }
  return entries;
}

struct LiveFamily {
  std::string type;
  std::set<std::set<std::string>> label_sets;  // one per distinct set of names
};

// The label names of one sample line, "name{a="x",b="y\"z"} 1".
std::set<std::string> SampleLabels(const std::string& line) {
  std::set<std::string> names;
  size_t at = line.find('{');
  if (at == std::string::npos || at > line.find(' ')) return names;
  ++at;
  while (at < line.size() && line[at] != '}') {
    const size_t eq = line.find('=', at);
    if (eq == std::string::npos) break;
    names.insert(line.substr(at, eq - at));
    at = eq + 2;  // past ="
    while (at < line.size() && line[at] != '"')
      at += line[at] == '\\' ? std::size_t{2} : std::size_t{1};
    ++at;  // past the closing quote
    if (at < line.size() && line[at] == ',') ++at;
  }
  return names;
}

std::map<std::string, LiveFamily> ParseScrape(const std::string& body) {
  std::map<std::string, LiveFamily> families;
  for (const std::string& line : Lines(body)) {
    if (line.starts_with("# TYPE ")) {
      std::vector<std::string> w = Words(line);
      if (w.size() == 4) families[w[2]].type = w[3];
    } else if (!line.empty() && line[0] != '#') {
      const std::string name = line.substr(0, line.find_first_of("{ "));
      families[name].label_sets.insert(SampleLabels(line));
    }
  }
  return families;
}

const Entry* Documenting(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries) {
    if (!e.pattern && e.prefix == name) return &e;
  }
  for (const Entry& e : entries) {
    if (e.pattern && name.size() > e.prefix.size() + e.suffix.size() &&
        name.starts_with(e.prefix) && name.ends_with(e.suffix)) {
      return &e;
    }
  }
  return nullptr;
}

// The text of one section of the page, as plain text.
std::string Section(const std::string& name) {
  const std::string page = ReadFile(kPage);
  const size_t b = page.find(".SH " + name + "\n");
  if (b == std::string::npos) return {};
  return Plain(page.substr(b, page.find("\n.SH ", b + 1) - b));
}

TEST(ManPageTest, RendersWithoutWarnings) {
  if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "no groff";
  Child groff({"/usr/bin/groff", "-man", "-ww", "-z", kPage});
  EXPECT_EQ(groff.Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(groff.Stderr(), "");
}

TEST(ManPageTest, HasTheUsualSectionsInOrder) {
  std::vector<std::string> sections;
  for (const std::string& line : Lines(ReadFile(kPage))) {
    if (line.starts_with(".SH ")) sections.push_back(line.substr(4));
  }
  EXPECT_THAT(sections,
              ::testing::IsSupersetOf({"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                       "CONFIGURATION", "ENDPOINTS", "METRICS", "FILES", "SIGNALS",
                                       "EXIT STATUS", "SECURITY", "EXAMPLES"}));
  EXPECT_TRUE(
      InOrder(ReadFile(kPage), {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH CONFIGURATION", ".SH ENDPOINTS", ".SH METRICS", ".SH FILES",
                                ".SH SIGNALS", ".SH EXIT STATUS", ".SH SECURITY", ".SH EXAMPLES"}));
}

// Every long flag of the program's help has an entry under OPTIONS.
TEST(ManPageTest, DocumentsEveryFlagOfTheHelp) {
  Child help({kBinary, "--help"});
  ASSERT_EQ(help.Wait(std::chrono::seconds(10)), 0);
  const std::string text = help.Stderr() + help.Stdout();
  const std::string options = Section("OPTIONS");
  ASSERT_FALSE(options.empty());
  std::set<std::string> flags;
  for (const std::string& w : Words(text)) {
    if (!w.starts_with("--")) continue;
    flags.insert(w.substr(0, w.find_first_of("=,")));
  }
  ASSERT_THAT(flags, ::testing::Contains("--config"));
  for (const std::string& flag : flags) {
    EXPECT_NE(options.find(flag), std::string::npos) << flag << " is not under OPTIONS";
  }
}

// Every key of the shipped example configuration, nested ones included, has
// an entry under CONFIGURATION.
TEST(ManPageTest, DocumentsEveryKeyOfTheExampleConfiguration) {
  const std::string config = Section("CONFIGURATION");
  ASSERT_FALSE(config.empty());
  std::vector<YAML::Node> maps{
      YAML::LoadFile(std::string(KORVANE_SOURCE_DIR) + "/packaging/korvane.example.yaml")};
  size_t keys = 0;
  while (!maps.empty()) {
    YAML::Node m = maps.back();
    maps.pop_back();
    for (const auto& kv : m) {
      const std::string key = kv.first.as<std::string>();
      EXPECT_NE(config.find(".BR " + key + " \""), std::string::npos)
          << key << " is not under CONFIGURATION";
      ++keys;
      if (kv.second.IsMap()) maps.push_back(kv.second);
    }
  }
  EXPECT_GT(keys, 5u);
}

TEST(ManPageTest, MetricsAgreeWithALiveScrape) {
  const std::vector<Entry> entries = PageEntries(ReadFile(kPage));
  ASSERT_GT(entries.size(), 20u);
  // Every collector, those off by default too.
  Service s("", {"--collector.diskstats", "--collector.filesystem", "--collector.netdev",
                 "--collector.netclass", "--collector.scrape", "--collector.process"});
  START_SERVING(s, port);
  auto reply = Fetch(port, "GET", "/metrics", {{"Accept", "text/plain; version=0.0.4"}});
  ASSERT_EQ(reply.status, 200);
  const std::map<std::string, LiveFamily> live = ParseScrape(reply.body);
  ASSERT_TRUE(live.count("node_cpu_seconds_total")) << reply.body;
  ASSERT_TRUE(live.count("node_network_receive_bytes_total")) << reply.body;
  ASSERT_TRUE(live.count("node_filesystem_size_bytes")) << reply.body;

  for (const auto& [name, family] : live) {
    SCOPED_TRACE(name);
    const Entry* e = Documenting(entries, name);
    if (!e) {
      ADD_FAILURE() << "not on the page";
      continue;
    }
    EXPECT_EQ(family.type, e->type);
    for (const std::set<std::string>& labels : family.label_sets) EXPECT_EQ(labels, e->labels);
  }
}

}  // namespace
}  // namespace korvane::testing
