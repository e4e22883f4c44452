// The shipped recording rules, alerts and dashboard queries against a real
// Prometheus server that scrapes the running program with every collector
// on: every rule evaluates without error, and every recording rule, alert
// and dashboard query has data wherever the families it reads exist on this
// host.
#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <boost/json.hpp>
#include <boost/json/src.hpp>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "binary_util.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using http::testing::Fetch;

const std::string kRules =
    std::string(KORVANE_SOURCE_DIR) + "/packaging/prometheus/korvane-rules.yml";
const std::string kDashboard =
    std::string(KORVANE_SOURCE_DIR) + "/packaging/dashboards/korvane.json";

std::string UrlEncode(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (IsAlnumASCII(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      AppendHex(out, static_cast<unsigned char>(c), 2, true);
    }
  }
  return out;
}

// The names of korvane's families a query reads (recorded series, with a
// colon in their names, are left out).
std::set<std::string> FamiliesRead(const std::string& expr) {
  std::set<std::string> names;
  static const std::regex name(R"((^|[^A-Za-z0-9_:])(node_[A-Za-z0-9_]+)\b(?!:))");
  for (auto it = std::sregex_iterator(expr.begin(), expr.end(), name); it != std::sregex_iterator();
       ++it) {
    names.insert((*it)[2]);
  }
  return names;
}

// The families a query reads, those behind the recorded series it reads
// included; recorded maps each recorded name to its expression.
std::set<std::string> Reads(const std::string& expr,
                            const std::map<std::string, std::string>& recorded) {
  std::set<std::string> names = FamiliesRead(expr);
  static const std::regex record(R"((^|[^A-Za-z0-9_:])([A-Za-z_][A-Za-z0-9_]*:[A-Za-z0-9_:]*))");
  for (auto it = std::sregex_iterator(expr.begin(), expr.end(), record);
       it != std::sregex_iterator(); ++it) {
    if (auto r = recorded.find((*it)[2]); r != recorded.end())
      names.merge(Reads(r->second, recorded));
  }
  return names;
}

// An alert's expression with its thresholds turned into 0/1 results ("x >
// 0.9" into "x > bool 0.9") and its label matchers dropped: every series the
// alert watches then has a sample, so a misspelt family, an "and" whose sides
// never match or a window over the wrong family shows as no data rather than
// as an alert that can never fire.
std::string Watched(const std::string& expr) {
  static const std::regex matchers(R"(\{[^}]*\})");
  static const std::regex threshold(R"((==|!=|>=|<=|>|<)\s*(?=[-0-9.]))");
  return std::regex_replace(std::regex_replace(expr, matchers, ""), threshold, "$1 bool ");
}

// The families of a text exposition, by their TYPE lines.
void AddFamilies(const std::string& exposition, std::set<std::string>& into) {
  static const std::regex type_line(R"(# TYPE (\S+) )");
  for (auto it = std::sregex_iterator(exposition.begin(), exposition.end(), type_line);
       it != std::sregex_iterator(); ++it) {
    into.insert((*it)[1]);
  }
}

struct Query {
  std::string where;  // rule name or panel title, for the messages
  std::string expr;
};

// The rules of the file by kind, each with its name and expression.
struct Rules {
  std::vector<Query> recording;
  std::vector<Query> alerts;
};

Rules LoadRules() {
  Rules out;
  for (const YAML::Node& group : YAML::LoadFile(kRules)["groups"]) {
    for (const YAML::Node& rule : group["rules"]) {
      const std::string expr = rule["expr"].as<std::string>();
      if (rule["record"]) {
        out.recording.push_back({rule["record"].as<std::string>(), expr});
      } else {
        out.alerts.push_back({rule["alert"].as<std::string>(), expr});
      }
    }
  }
  return out;
}

void CollectTargets(const json::array& panels, std::vector<Query>& out) {
  for (const json::value& p : panels) {
    const json::object& panel = p.as_object();
    if (const json::value* inner = panel.if_contains("panels"))
      CollectTargets(inner->as_array(), out);
    const json::value* targets = panel.if_contains("targets");
    if (!targets) continue;
    for (const json::value& t : targets->as_array()) {
      out.push_back(
          {std::string(panel.at("title").as_string()), std::string(t.at("expr").as_string())});
    }
  }
}

// Every panel query, and the selector of every label_values() variable,
// with the dashboard's variables set to the scraped job and instance.
std::vector<Query> DashboardQueries(const std::string& job, const std::string& instance) {
  const json::value dash = json::parse(ReadFile(kDashboard));
  std::vector<Query> out;
  CollectTargets(dash.at("panels").as_array(), out);
  static const std::regex label_values(R"(^label_values\((.*),\s*[A-Za-z_]+\)$)");
  for (const json::value& v : dash.at("templating").at("list").as_array()) {
    const json::value* def = v.as_object().if_contains("definition");
    if (!def) continue;
    std::string text(def->as_string());
    std::smatch m;
    if (std::regex_match(text, m, label_values))
      out.push_back({"variable " + std::string(v.at("name").as_string()), m[1]});
  }
  for (Query& q : out) {
    q.expr = std::regex_replace(q.expr, std::regex(R"(\$job\b)"), job);
    q.expr = std::regex_replace(q.expr, std::regex(R"(\$instance\b)"), instance);
  }
  return out;
}

// A running Prometheus server on a free loopback port with a configuration
// of its own; ended by its PID.
class PrometheusServer {
 public:
  PrometheusServer(uint16_t target_port) : dir_(MakeTempDir()), web_(FreePort()) {
    std::ofstream(dir_ + "/prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
        << "rule_files:\n  - " << kRules << "\n"
        << "scrape_configs:\n  - job_name: korvane\n    static_configs:\n      - targets: "
           "['127.0.0.1:"
        << target_port << "']\n";
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/prometheus", "--config.file=" + dir_ + "/prometheus.yml",
                                 "--storage.tsdb.path=" + dir_ + "/data",
                                 "--web.listen-address=127.0.0.1:" + std::to_string(web_)});
  }
  ~PrometheusServer() {
    child_->Signal(SIGTERM);
    if (!child_->Wait(std::chrono::seconds(10))) child_->Signal(SIGKILL);
    child_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The "data" member of an API answer; null when the call failed.
  json::value Api(const std::string& target) {
    auto reply = Fetch(web_, "GET", target);
    if (reply.status != 200) return nullptr;
    json::error_code ec;
    json::value v = json::parse(reply.body, ec);
    if (ec || !v.is_object() || v.at("status") != "success") return nullptr;
    return v.at("data");
  }

  // The result of an instant query; null when the query failed.
  json::value Query(const std::string& expr) {
    json::value data = Api("/api/v1/query?query=" + UrlEncode(expr));
    return data.is_null() ? data : data.at("result");
  }

  Child& child() { return *child_; }

 private:
  std::string dir_;
  uint16_t web_;
  std::unique_ptr<Child> child_;
};

TEST(PrometheusRulesTest, RulesAndDashboardQueriesEvaluateWithData) {
  if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "no prometheus";
  // Every collector, the text-file one over an empty folder of its own so
  // that its error family is sent.
  const std::string textfile = MakeTempDir();
  std::vector<std::string> flags = kCollectorsOffByDefault;
  flags.insert(flags.end(), {"--collector.textfile", "--collector.textfile.directory=" + textfile});
  Service s("", flags);
  START_SERVING(s, port);
  std::set<std::string> on_host;
  {
    auto reply = Fetch(port, "GET", "/metrics", {{"Accept", "text/plain; version=0.0.4"}});
    ASSERT_EQ(reply.status, 200);
    AddFamilies(reply.body, on_host);
  }
  ASSERT_TRUE(on_host.count("node_cpu_seconds_total"));
  ASSERT_TRUE(on_host.count("node_filesystem_avail_bytes"));
  ASSERT_TRUE(on_host.count("node_network_receive_bytes_total"));
  ASSERT_TRUE(on_host.count("node_textfile_scrape_error"));
  // Families this host lacks (throttling, frequency, disks, link speed,
  // sensors, pressure ...) are known from the collectors' golden scrapes of
  // the fixture trees, so that a misspelt name fails rather than passing as
  // absent.
  std::set<std::string> known = on_host;
  for (const char* golden :
       {"golden/proc_collectors.txt", "golden/sys_collectors.txt", "golden-disknet/diskstats.txt",
        "golden-disknet/netdev.txt", "golden-disknet/netclass.txt", "golden-disknet/hwmon.txt",
        "golden-disknet/pressure.txt"}) {
    AddFamilies(ReadFile(std::string(KORVANE_SOURCE_DIR) + "/testdata/" + golden), known);
  }

  const Rules rules = LoadRules();
  ASSERT_GT(rules.recording.size(), 10u);
  ASSERT_GT(rules.alerts.size(), 10u);
  std::map<std::string, std::string> recorded;
  for (const Query& r : rules.recording) recorded[r.where] = r.expr;

  // What a query must show: data when every family it reads is on this
  // host; else only that Prometheus accepts it. The queries left without
  // data are listed at the end.
  std::vector<std::string> absent;
  auto expects_data = [&](const Query& q) {
    std::vector<std::string> missing;
    for (const std::string& f : Reads(q.expr, recorded)) {
      EXPECT_TRUE(known.count(f)) << q.where << " reads " << f;
      if (!on_host.count(f)) missing.push_back(f);
    }
    if (!missing.empty()) absent.push_back(q.where + " " + ::testing::PrintToString(missing));
    return missing.empty();
  };

  PrometheusServer prom(port);
  // Each recording rule by its recorded series, each alert by what it
  // watches.
  struct Check {
    std::string where;
    std::string query;
    bool data;
  };
  std::vector<Check> checks;
  for (const Query& r : rules.recording) checks.push_back({r.where, r.where, expects_data(r)});
  for (const Query& a : rules.alerts)
    checks.push_back({"alert " + a.where, Watched(a.expr), expects_data(a)});
  // Rates need two scrapes in their window and recorded series one
  // evaluation after that: wait until every query that can have data has
  // it, or 60 s.
  std::vector<std::string> failing;
  for (int i = 0; i < 240; ++i) {
    failing.clear();
    for (const Check& c : checks) {
      json::value result = prom.Query(c.query);
      if (result.is_null() || (c.data && result.as_array().empty()))
        failing.push_back(c.where + ": " + c.query);
    }
    if (failing.empty() || prom.child().Exited()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(failing.empty()) << "failed or no data: " << ::testing::PrintToString(failing) << "\n"
                               << prom.child().Stderr();

  // Every rule, alerts included, evaluated without error.
  json::value loaded = prom.Api("/api/v1/rules");
  ASSERT_FALSE(loaded.is_null());
  size_t evaluated = 0;
  for (const json::value& g : loaded.at("groups").as_array()) {
    for (const json::value& r : g.at("rules").as_array()) {
      SCOPED_TRACE(json::serialize(r.at("name")));
      EXPECT_EQ(r.at("health"), "ok");
      const json::value* error = r.as_object().if_contains("lastError");  // left out when empty
      EXPECT_TRUE(!error || *error == "") << json::serialize(r);
      ++evaluated;
    }
  }
  EXPECT_EQ(evaluated, rules.recording.size() + rules.alerts.size())
      << "every rule of the file is loaded";

  const std::vector<Query> panels =
      DashboardQueries("korvane", "127.0.0.1:" + std::to_string(port));
  ASSERT_GT(panels.size(), 20u);
  size_t with_data = 0;
  for (const Query& q : panels) {
    SCOPED_TRACE(q.where + ": " + q.expr);
    const bool data = expects_data(q);
    json::value result = prom.Query(q.expr);
    if (result.is_null()) {
      ADD_FAILURE() << "the query failed";
    } else if (data) {
      EXPECT_FALSE(result.as_array().empty()) << "no data";
      ++with_data;
    }
  }
  EXPECT_GT(with_data, panels.size() / 2) << "most panels read families every Linux host has";
  std::cout << "Accepted, without data as this host lacks the families: "
            << ::testing::PrintToString(absent) << "\n";
  std::error_code ec;
  fs::remove_all(textfile, ec);
}

}  // namespace
}  // namespace korvane::testing
