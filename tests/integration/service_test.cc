// build/korvane as a process, and the real peers that talk to it: a
// Prometheus server that scrapes it and a headless Chromium that renders its
// landing page. Every socket is on loopback; every wait is bounded; every
// process started here is ended here by its PID.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_util.h"
#include "http/server.h"
#include "http/test_client.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using http::testing::Fetch;
using http::testing::Reply;
using testing::Child;
using testing::FreePort;
using ::testing::HasSubstr;
using testing::InOrder;
using testing::kBinary;
using testing::kCollectorsOffByDefault;
using testing::kVersion;
using testing::MakeTempDir;
using testing::PortHolder;
using testing::ReadFile;
using testing::Service;

// With no flags the service reads /etc/pelk-exporter/korvane.yaml and logs
// into /var/log/pelk-exporter/korvane.log. So that the test neither depends on
// nor writes into the host's folders, the binary runs in a private mount
// namespace with empty file systems over /etc/pelk-exporter (when it exists)
// and /var/log; its log file is read through /proc/<pid>/root.
TEST(ServiceBinaryTest, WithoutFlagsListensOnEveryInterfaceAtThe9120) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root and unshare for a private mount namespace";
  }
  {
    PortHolder probe("0.0.0.0", 9120);
    if (!probe.held) GTEST_SKIP() << "9120 is taken";
  }
  Child k(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
       "mount -t tmpfs tmpfs /var/log && "
       "{ [ ! -d /etc/pelk-exporter ] || mount -t tmpfs tmpfs /etc/pelk-exporter; } && exec \"$0\"",
       kBinary});
  ASSERT_TRUE(k.WaitStdout("\n", std::chrono::seconds(10))) << k.Stderr();
  EXPECT_EQ(k.Stdout(), "Listening and serving korvane on [http://0.0.0.0:9120]\n");
  Reply r;
  for (int i = 0; i < 250 && r.status != 200; ++i) {
    r = Fetch(9120, "GET", "/healthz");
    if (r.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r.status, 200);
  // The default log level is debug and the default file is the log.
  const std::string log_path =
      "/proc/" + std::to_string(k.pid()) + "/root/var/log/pelk-exporter/korvane.log";
  std::ifstream in(log_path);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_THAT(log.str(), HasSubstr("Server is running on 0.0.0.0:9120"));
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(std::chrono::seconds(10)), 0) << k.Stderr();
}

TEST(ServiceBinaryTest, SignalsStopItGracefully) {
  for (auto [sig, name] : {std::pair{SIGTERM, "terminated"}, std::pair{SIGINT, "interrupt"}}) {
    SCOPED_TRACE(name);
    Service s;
    START_SERVING(s, port);
    EXPECT_EQ(Fetch(port, "GET", "/metrics").status, 200);
    s.child().Signal(sig);
    ASSERT_EQ(s.child().Wait(std::chrono::seconds(10)), 0) << s.child().Stderr();
    EXPECT_TRUE(InOrder(
        s.Log(), {"korvane version: " + kVersion, "service received signal: " + std::string(name),
                  "Stopping Server", "Shutting down server...", "Server gracefully stopped",
                  "Exit exporter server completed"}));
    std::string out = s.child().Stdout();
    EXPECT_TRUE(out.ends_with("]\nShutting down server...")) << out;
  }
}

TEST(ServiceBinaryTest, TakenPortEndsWithStatus1AndTheListenError) {
  PortHolder default_port("0.0.0.0", 9120);  // taken either way: by us or by another
  Service s;
  PortHolder configured("127.0.0.1", s.config_port());
  std::string addr = s.WaitAddress();
  ASSERT_FALSE(addr.empty()) << s.child().Stderr();
  ASSERT_EQ(s.child().Wait(std::chrono::seconds(10)), 1);
  std::string err = s.child().Stderr();
  ASSERT_TRUE(err.ends_with("\n"));
  std::string last = err.substr(0, err.size() - 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last, "listen tcp " + addr + ": bind: address already in use");
  EXPECT_TRUE(InOrder(s.Log(), {"ListenAndServe Error: ", "Run error: ", "Stopping Server",
                                "Server gracefully stopped", "Exit exporter server completed"}));
}

// A scrape target of our own that records how Prometheus asks.
class CaptureTarget {
 public:
  CaptureTarget() {
    auto mux = std::make_shared<http::Router>();
    mux->Handle("/metrics", http::Route{[this](const http::HttpRequest& r) {
                  {
                    std::lock_guard lock(mu_);
                    accept_ = std::string(r.Header("Accept").value_or(""));
                  }
                  http::Response res;
                  res.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
                  res.body = "capture_up 1\n";
                  return res;
                }});
    server_ = std::make_unique<http::Server>("127.0.0.1:0", mux);
    if (server_->Listen()) {
      port_ = server_->Port();
      serving_ = std::thread([this] { (void)server_->Serve(); });
    }
  }
  ~CaptureTarget() {
    if (serving_.joinable()) {
      (void)server_->Shutdown(std::chrono::seconds(1));
      serving_.join();
    }
  }
  uint16_t port() const { return port_; }
  std::string accept() {
    std::lock_guard lock(mu_);
    return accept_;
  }

 private:
  std::mutex mu_;  // guards accept_
  std::string accept_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
  std::thread serving_;
};

// Polls Prometheus's target list until the korvane job reports up with no
// scrape error; returns the last list seen.
std::string WaitTargetUp(uint16_t web_port, CaptureTarget& capture, bool& up) {
  std::string targets;
  up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    targets = Fetch(web_port, "GET", "/api/v1/targets?state=active").body;
    size_t job = targets.find("\"job\":\"korvane\"");
    if (job == std::string::npos) continue;
    size_t end = targets.find("\"scrapeTimeout\"", job);
    std::string entry =
        targets.substr(job, end == std::string::npos ? std::string::npos : end - job);
    up = entry.find("\"health\":\"up\"") != std::string::npos &&
         entry.find("\"lastError\":\"\"") != std::string::npos && !capture.accept().empty();
  }
  return targets;
}

class PrometheusTest : public ::testing::TestWithParam<bool> {};

TEST_P(PrometheusTest, ScrapesTheServiceWithoutError) {
  bool native_histograms = GetParam();
  if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "no prometheus";
  // Every collector, so that the server takes every family in both formats;
  // the text files give it a histogram and a summary.
  const std::string textfiles = MakeTempDir();
  fs::copy_file(std::string(KORVANE_SOURCE_DIR) + "/testdata/textfile/latency.prom",
                textfiles + "/latency.prom");
  std::vector<std::string> flags = kCollectorsOffByDefault;
  flags.push_back("--collector.textfile");
  flags.push_back("--collector.textfile.directory=" + textfiles);
  Service s("", flags);
  START_SERVING(s, port);
  CaptureTarget capture;
  ASSERT_NE(capture.port(), 0);

  std::string dir = MakeTempDir();
  uint16_t web = FreePort();
  std::ofstream(dir + "/prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
      << "scrape_configs:\n"
      << "  - job_name: korvane\n    static_configs:\n      - targets: ['127.0.0.1:" << port
      << "']\n"
      << "  - job_name: capture\n    static_configs:\n      - targets: ['127.0.0.1:"
      << capture.port() << "']\n";
  std::vector<std::string> argv{"/usr/bin/prometheus", "--config.file=" + dir + "/prometheus.yml",
                                "--storage.tsdb.path=" + dir + "/data",
                                "--web.listen-address=127.0.0.1:" + std::to_string(web)};
  if (native_histograms) argv.push_back("--enable-feature=native-histograms");
  bool up = false;
  std::string targets, buckets, count;
  {
    Child prometheus(argv);
    targets = WaitTargetUp(web, capture, up);
    // What the server made of the histogram and the summary: the sum of
    // the six buckets' counts, and the summary's count.
    buckets = Fetch(web, "GET", "/api/v1/query?query=sum(backup_duration_seconds_bucket)").body;
    count = Fetch(web, "GET", "/api/v1/query?query=batch_request_seconds_count").body;
    prometheus.Signal(SIGTERM);
    if (!prometheus.Wait(std::chrono::seconds(10))) prometheus.Signal(SIGKILL);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove_all(textfiles, ec);
  EXPECT_TRUE(up) << targets;
  EXPECT_THAT(buckets, HasSubstr(",\"24\"]")) << buckets;
  EXPECT_THAT(count, HasSubstr(",\"1500\"]")) << count;

  // What Prometheus asked for, and what korvane answers to exactly that.
  std::string accept = capture.accept();
  Reply r = Fetch(port, "GET", "/metrics", {{"Accept", accept}});
  EXPECT_EQ(r.status, 200);
  const std::string delimited =
      "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
      "encoding=delimited";
  if (native_histograms) {
    EXPECT_TRUE(accept.starts_with(
        "application/"
        "vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited"))
        << accept;
    EXPECT_EQ(r.header("content-type"), delimited + "; escaping=underscores");
  } else {
    EXPECT_EQ(r.header("content-type"),
              "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  }
}

INSTANTIATE_TEST_SUITE_P(TextAndProtobuf, PrometheusTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "NativeHistograms" : "Text"; });

TEST(ChromiumTest, RendersTheLandingPage) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no chromium";
  Service s;
  START_SERVING(s, port);
  std::string profile = MakeTempDir();
  std::string dom;
  {
    Child chromium({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                    "--disable-quic", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                    "--user-data-dir=" + profile, "--dump-dom",
                    "http://127.0.0.1:" + std::to_string(port) + "/"});
    std::optional<int> status = chromium.Wait(std::chrono::seconds(90));
    if (!status) chromium.Signal(SIGKILL);
    EXPECT_EQ(status, 0);
    dom = chromium.Stdout();  // its standard error carries D-Bus noise only
  }
  std::error_code ec;
  fs::remove_all(profile, ec);
  EXPECT_THAT(dom, HasSubstr("<title>korvane</title>"));
  EXPECT_THAT(dom, HasSubstr("<h1>korvane</h1>"));
  size_t metrics = dom.find("<a href=\"/metrics\">Metrics</a>");
  size_t health = dom.find("<a href=\"/healthz\">Health Check</a>");
  EXPECT_NE(metrics, std::string::npos) << dom;
  EXPECT_NE(health, std::string::npos) << dom;
  EXPECT_LT(metrics, health);
  EXPECT_THAT(dom, HasSubstr("<p class=\"version\">Version: " + kVersion + "</p>"));
}

// The text body as series ("name{labels}") to values.
std::map<std::string, double> ParseSeries(const std::string& body) {
  std::map<std::string, double> out;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    out[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The value after "key" on the line of a /proc file that starts with it.
double ProcValue(const std::string& text, const std::string& key, int field = 1) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first != key) continue;
    std::string v;
    for (int i = 0; i < field; ++i) fields >> v;
    return std::strtod(v.c_str(), nullptr);
  }
  return -1;
}

// A scrape of the running program over HTTP on this host: every family that
// this machine's kernel offers is there, and the values agree with the
// kernel's files read just before and just after the scrape.
TEST(ServiceBinaryTest, ScrapeOfThisHostAgreesWithItsKernelFiles) {
  Service s;
  START_SERVING(s, port);
  const std::string stat_before = ReadWhole("/proc/stat");
  Reply r = Fetch(port, "GET", "/metrics");
  const std::string stat_after = ReadWhole("/proc/stat");
  ASSERT_EQ(r.status, 200);
  const std::map<std::string, double> series = ParseSeries(r.body);

  std::vector<std::string> families = {"node_boot_time_seconds",
                                       "node_buddyinfo_blocks",
                                       "node_context_switches_total",
                                       "node_cpu_guest_seconds_total",
                                       "node_cpu_isolated",
                                       "node_cpu_online",
                                       "node_cpu_seconds_total",
                                       "node_cpu_vulnerabilities_info",
                                       "node_forks_total",
                                       "node_intr_total",
                                       "node_load1",
                                       "node_load15",
                                       "node_load5",
                                       "node_memory_MemTotal_bytes",
                                       "node_procs_blocked",
                                       "node_procs_running",
                                       "node_softirqs_total",
                                       "node_uname_info",
                                       "node_vmstat_pgfault",
                                       "node_vmstat_pgmajfault",
                                       "node_vmstat_pgpgin",
                                       "node_vmstat_pgpgout"};
  if (fs::exists("/sys/kernel/mm/ksm/run")) families.push_back("node_ksmd_run");
  if (fs::exists("/sys/devices/system/node/node0/meminfo"))
    families.push_back("node_memory_numa_MemTotal");
  for (const std::string& f : families) {
    SCOPED_TRACE(f);
    EXPECT_THAT(r.body, HasSubstr("\n# TYPE " + f + " "));
  }

  // Values that do not move.
  const std::string meminfo = ReadWhole("/proc/meminfo");
  EXPECT_EQ(series.at("node_memory_MemTotal_bytes"), ProcValue(meminfo, "MemTotal:") * 1024);
  EXPECT_EQ(series.at("node_boot_time_seconds"), ProcValue(stat_before, "btime"));
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_THAT(r.body, HasSubstr("release=\"" + std::string(u.release) + "\""));
  EXPECT_THAT(r.body, HasSubstr("sysname=\"" + std::string(u.sysname) + "\""));
  if (fs::exists("/sys/kernel/mm/ksm/run")) {
    EXPECT_EQ(series.at("node_ksmd_run"), std::stod(ReadWhole("/sys/kernel/mm/ksm/run")));
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (long c = 0; c < cpus; ++c) {
    EXPECT_EQ(series.count("node_cpu_online{cpu=\"" + std::to_string(c) + "\"}"), 1u) << c;
  }

  // Counters lie between the readings taken before and after the scrape
  // (the kernel counts CPU time in 1/100 s).
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& [mode, field] :
       {std::pair{"user", 1}, std::pair{"system", 3}, std::pair{"idle", 4}}) {
    SCOPED_TRACE(mode);
    const double got =
        series.at("node_cpu_seconds_total{cpu=\"0\",mode=\"" + std::string(mode) + "\"}");
    EXPECT_GE(got, ProcValue(stat_before, "cpu0", field) / hz);
    EXPECT_LE(got, ProcValue(stat_after, "cpu0", field) / hz);
  }
  const double ctxt = series.at("node_context_switches_total");
  EXPECT_GE(ctxt, ProcValue(stat_before, "ctxt"));
  EXPECT_LE(ctxt, ProcValue(stat_after, "ctxt"));
  const double forks = series.at("node_forks_total");
  EXPECT_GE(forks, ProcValue(stat_before, "processes"));
  EXPECT_LE(forks, ProcValue(stat_after, "processes"));
}

}  // namespace
}  // namespace korvane
