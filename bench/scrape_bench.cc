// End-to-end scrape benchmark. Starts the korvane binary, scrapes it over one
// kept-alive loopback connection in each format (text, text+gzip, text+zstd,
// delimited protobuf) and reports the server's CPU time per scrape against
// three floors measured in this process in the same run: the same kernel
// files and directory listings opened afresh (reopening floor), kept open and
// re-read from offset 0 (kept floor), and kept and read in one io_uring
// submission (io_uring floor). Floor and server rounds alternate so
// that all see the same machine load. Then reports throughput at 1, 8 and
// --clients connections, and resident memory idle, after the sequential
// scrapes and under the most connections. Stops the server and itself in
// every case; a watchdog ends both after --deadline seconds.
//
//   scrape_bench [--server PATH] [--server-arg ARG]... [--scrapes N]
//                [--rounds R] [--clients C] [--seconds S] [--deadline S]
//                [--private-net]
//
// --server-arg passes one argument to the server, for example
// --server-arg=--collector.diskstats to price a collector that is off by
// default; the floors stay those of the default collectors.
//
// --private-net (root only) runs the server and the clients in a network
// namespace of their own with just a loopback interface, for when port 9120
// is already taken on the host.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/loopback_client.h"
#include "bench/scrape_files.h"
#include "helpers/decompress.h"

namespace {

using korvane::bench::Answered;
using korvane::bench::Client;
using korvane::bench::ConnectLoopback;
using korvane::bench::Kind;
using korvane::bench::kKinds;
using korvane::bench::MiB;
using korvane::bench::StatusField;

// The service has no port setting yet: it always listens on this one.
constexpr uint16_t kPort = 9120;

pid_t g_server = -1;

void OnDeadline(int) {
  if (g_server > 0) ::kill(g_server, SIGKILL);
  static const char kMsg[] = "scrape_bench: deadline reached, server killed\n";
  (void)!::write(2, kMsg, sizeof kMsg - 1);
  ::_exit(3);
}

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// utime and stime of /proc/PID/stat (every thread), in seconds; tick
// resolution, so only sums over many scrapes mean anything.
std::pair<double, double> UserSystemSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return {0, 0};
  // Fields after the command: state is field 3; utime and stime are 14 and 15.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double user = 0, system = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) user = std::strtod(field.c_str(), nullptr);
    if (i == 15) system = std::strtod(field.c_str(), nullptr);
  }
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {user / hz, system / hz};
}

// A new network namespace with its loopback interface up; the server started
// afterwards inherits it.
bool EnterPrivateNet() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET)");
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (!ok) std::perror("bringing up lo");
  ::close(fd);
  return ok;
}

struct Options {
  std::string server;
  std::vector<std::string> server_args;
  long scrapes = 500;  // per format
  long rounds = 10;
  long clients = 64;  // the most connections of the throughput phases
  long seconds = 3;   // per throughput phase
  long deadline = 300;
  bool private_net = false;
};

std::string DefaultServerPath() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "build/korvane";
  std::string path(self, static_cast<size_t>(n));
  path.erase(path.rfind('/'));  // build/bench
  path.erase(path.rfind('/'));  // build
  return path + "/korvane";
}

void StopServer() {
  if (g_server <= 0) return;
  ::kill(g_server, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(g_server, &status, WNOHANG) == g_server) {
      g_server = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "server did not stop within 5 s of SIGTERM; killing it\n");
  ::kill(g_server, SIGKILL);
  ::waitpid(g_server, nullptr, 0);
  g_server = -1;
}

int Fail(const std::string& log_path, const char* what) {
  std::fprintf(stderr, "scrape_bench: %s (server log: %s)\n", what, log_path.c_str());
  StopServer();
  return 1;
}

// One measured phase of the floors-versus-server comparison.
struct Phase {
  double server_cpu = 0, reopen_cpu = 0, kept_cpu = 0, uring_cpu = 0, wall = 0;
  double user = 0, system = 0;                                   // of the server, over the phase
  long scrapes = 0;                                              // and rounds of each floor
  std::vector<double> reopen_ratios, kept_ratios, uring_ratios;  // per round
  size_t body_bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  opt.server = DefaultServerPath();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto next = [&](long& v) {
      if (i + 1 >= argc) return false;
      v = std::strtol(argv[++i], nullptr, 10);
      return v > 0;
    };
    bool ok = true;
    if (a == "--server" && i + 1 < argc) {
      opt.server = argv[++i];
    } else if (a.starts_with("--server-arg=")) {
      opt.server_args.emplace_back(a.substr(a.find('=') + 1));
    } else if (a == "--scrapes") {
      ok = next(opt.scrapes);
    } else if (a == "--rounds") {
      ok = next(opt.rounds);
    } else if (a == "--clients") {
      ok = next(opt.clients);
    } else if (a == "--seconds") {
      ok = next(opt.seconds);
    } else if (a == "--deadline") {
      ok = next(opt.deadline);
    } else if (a == "--private-net") {
      opt.private_net = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr,
                   "usage: %s [--server PATH] [--server-arg=ARG]... [--scrapes N] [--rounds R] "
                   "[--clients C] [--seconds S] [--deadline S] [--private-net]\n",
                   argv[0]);
      return 2;
    }
  }
  opt.rounds = std::min(opt.rounds, opt.scrapes);
  if (opt.private_net && !EnterPrivateNet()) return 2;

  if (int fd = ConnectLoopback(kPort); fd >= 0) {
    ::close(fd);
    std::fprintf(stderr,
                 "scrape_bench: port %u is busy (something already listens there); not starting. "
                 "As root, --private-net runs the benchmark in a network namespace of its own.\n",
                 kPort);
    return 2;
  }
  if (::access(opt.server.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "scrape_bench: no server binary at %s (build the korvane target first)\n",
                 opt.server.c_str());
    return 2;
  }

  const std::vector<std::string> files = korvane::bench::ScrapeFiles();
  const std::vector<std::string> dirs = korvane::bench::ScrapeDirs();
  const std::string load_start = LoadAverage();

  char log_path[] = "/tmp/scrape_bench_server_XXXXXX";
  const int log_fd = ::mkstemp(log_path);
  if (log_fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  ::signal(SIGALRM, OnDeadline);
  ::alarm(static_cast<unsigned>(opt.deadline));
  g_server = ::fork();
  if (g_server < 0) {
    std::perror("fork");
    return 1;
  }
  if (g_server == 0) {
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    std::vector<char*> args{opt.server.data()};
    for (std::string& a : opt.server_args) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(opt.server.c_str(), args.data());
    ::_exit(127);
  }
  ::close(log_fd);

  // Wait until it listens, or has died.
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    int status = 0;
    if (::waitpid(g_server, &status, WNOHANG) == g_server) {
      g_server = -1;
      return Fail(log_path, "server exited at start");
    }
    if (int fd = ConnectLoopback(kPort); fd >= 0) {
      ::close(fd);
      up = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!up) return Fail(log_path, "server did not listen within 10 s");
  clockid_t server_clock;
  if (clock_getcpuclockid(g_server, &server_clock) != 0)
    return Fail(log_path, "no CPU clock for the server");

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss_idle = StatusField(g_server, "VmRSS");

  Client client(kPort);
  if (!client.Connect()) return Fail(log_path, "cannot connect");
  Client::Reply reply;
  // Warm-up, and a check that every format answers as it should.
  size_t text_bytes = 0, gzip_bytes = 0, gunzip_bytes = 0;
  for (int i = 0; i < 5; ++i) {
    for (const Kind& k : kKinds) {
      if (!client.GetWith(k.headers, reply) || !Answered(k, reply)) {
        return Fail(log_path, (std::string("bad ") + k.name + " scrape").c_str());
      }
    }
    if (!client.Get(false, reply) ||
        reply.body.find("\nnode_cpu_seconds_total{") == std::string::npos ||
        reply.body.back() != '\n') {
      return Fail(log_path, "bad text scrape");
    }
    text_bytes = reply.body.size();
    if (!client.Get(true, reply)) return Fail(log_path, "bad gzip scrape");
    gzip_bytes = reply.body.size();
    const std::optional<std::string> inflated = korvane::testing::Gunzip(reply.body);
    if (!inflated) return Fail(log_path, "gzip body does not inflate");
    gunzip_bytes = inflated->size();
  }
  korvane::bench::KeptReader kept(files, dirs);
  korvane::bench::ReadAll(files, dirs);
  kept.ReadAll();
  const bool uring = kept.ReadAllAtOnce() > 0;

  // Rounds alternate between the three floors and the server, so that all
  // four see the same machine load.
  Phase phases[std::size(kKinds)];
  for (size_t p = 0; p < std::size(kKinds); ++p) {
    Phase& ph = phases[p];
    const long per_round = std::max(1L, opt.scrapes / opt.rounds);
    const auto [user0, system0] = UserSystemSeconds(g_server);
    for (long r = 0; r < opt.rounds; ++r) {
      double f0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (long i = 0; i < per_round; ++i) korvane::bench::ReadAll(files, dirs);
      const double reopen_cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - f0;
      f0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (long i = 0; i < per_round; ++i) kept.ReadAll();
      const double kept_cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - f0;
      f0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (long i = 0; uring && i < per_round; ++i) kept.ReadAllAtOnce();
      const double uring_cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - f0;

      const double s0 = Seconds(server_clock), w0 = Seconds(CLOCK_MONOTONIC);
      for (long i = 0; i < per_round; ++i) {
        if (!client.GetWith(kKinds[p].headers, reply) || reply.status != 200) {
          return Fail(log_path, "scrape failed");
        }
      }
      const double server_cpu = Seconds(server_clock) - s0;
      ph.wall += Seconds(CLOCK_MONOTONIC) - w0;
      ph.server_cpu += server_cpu;
      ph.reopen_cpu += reopen_cpu;
      ph.kept_cpu += kept_cpu;
      ph.uring_cpu += uring_cpu;
      if (uring_cpu > 0) ph.uring_ratios.push_back(server_cpu / uring_cpu);
      ph.scrapes += per_round;
      if (kept_cpu > 0) ph.kept_ratios.push_back(server_cpu / kept_cpu);
      if (reopen_cpu > 0) ph.reopen_ratios.push_back(server_cpu / reopen_cpu);
      ph.body_bytes = reply.body.size();
    }
    const auto [user1, system1] = UserSystemSeconds(g_server);
    ph.user = user1 - user0;
    ph.system = system1 - system0;
  }
  const long rss_seq = StatusField(g_server, "VmRSS");
  const long hwm_seq = StatusField(g_server, "VmHWM");
  const long threads = StatusField(g_server, "Threads");

  // Throughput: each connection scrapes text back to back for the same time.
  struct Load {
    long connections = 0, scrapes = 0, failures = 0;
    double wall = 0, server_cpu = 0;
    long rss_peak = 0, hwm = 0;
  };
  std::vector<Load> loads;
  for (long connections : {1L, 8L, opt.clients}) {
    Load ld;
    ld.connections = connections;
    std::atomic<long> ready{0}, scrapes{0}, failures{0};
    std::atomic<bool> go{false}, done{false};
    std::vector<std::thread> clients;
    for (long c = 0; c < connections; ++c) {
      clients.emplace_back([&] {
        Client cl(kPort);
        const bool connected = cl.Connect();
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        if (!connected) {
          failures.fetch_add(1);
          return;
        }
        Client::Reply rp;
        while (!done.load()) {
          if (!cl.Get(false, rp) || rp.status != 200) {
            failures.fetch_add(1);
            return;
          }
          scrapes.fetch_add(1);
        }
      });
    }
    while (ready.load() < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double c0 = Seconds(server_clock), w0 = Seconds(CLOCK_MONOTONIC);
    go.store(true);
    while (Seconds(CLOCK_MONOTONIC) - w0 < static_cast<double>(opt.seconds)) {
      ld.rss_peak = std::max(ld.rss_peak, StatusField(g_server, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done.store(true);
    for (auto& t : clients) t.join();
    ld.wall = Seconds(CLOCK_MONOTONIC) - w0;
    ld.server_cpu = Seconds(server_clock) - c0;
    ld.scrapes = scrapes.load();
    ld.failures = failures.load();
    ld.hwm = StatusField(g_server, "VmHWM");
    loads.push_back(ld);
  }
  const long rss_after = StatusField(g_server, "VmRSS");
  const std::string load_end = LoadAverage();
  StopServer();
  ::alarm(0);
  ::unlink(log_path);

  std::printf("server: %s (%ld threads)\n", opt.server.c_str(), threads);
  std::printf("load average: %s at start, %s at end\n", load_start.c_str(), load_end.c_str());
  std::printf("floors: %zu files and %zu listings per round\n", files.size(), dirs.size());
  std::printf("body: text %zu bytes; gzip %zu bytes (%zu inflated)\n", text_bytes, gzip_bytes,
              gunzip_bytes);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  double kept_ratio[std::size(kKinds)] = {};
  double reopen_floor_us = 0;
  long sequential = 10 * static_cast<long>(std::size(kKinds));
  for (size_t p = 0; p < std::size(kKinds); ++p) {
    const Phase& ph = phases[p];
    const double n = static_cast<double>(ph.scrapes);
    const double server_us = ph.server_cpu / n * 1e6, reopen_us = ph.reopen_cpu / n * 1e6,
                 kept_us = ph.kept_cpu / n * 1e6, uring_us = ph.uring_cpu / n * 1e6;
    kept_ratio[p] = server_us / kept_us;
    reopen_floor_us += reopen_us / static_cast<double>(std::size(kKinds));
    sequential += ph.scrapes;
    std::printf(
        "%-9s %ld scrapes in %zu rounds, %zu bytes: server %.1f us CPU per scrape; reopening floor "
        "%.1f us "
        "(x%.2f, median of rounds %.2f); kept floor %.1f us (x%.2f, median of rounds %.2f); "
        "io_uring floor %.1f us (x%.2f, median of rounds %.2f); %.1f us wall per "
        "scrape; user/system %.0f%%/%.0f%%\n",
        kKinds[p].name, ph.scrapes, ph.kept_ratios.size(), ph.body_bytes, server_us, reopen_us,
        server_us / reopen_us, median(ph.reopen_ratios), kept_us, kept_ratio[p],
        median(ph.kept_ratios), uring_us, uring_us > 0 ? server_us / uring_us : 0.0,
        median(ph.uring_ratios), ph.wall / n * 1e6,
        100 * ph.user / std::max(1e-9, ph.user + ph.system),
        100 * ph.system / std::max(1e-9, ph.user + ph.system));
  }
  long failed = 0;
  double rate8 = 0;
  for (const Load& ld : loads) {
    const double rate = static_cast<double>(ld.scrapes) / ld.wall;
    if (ld.connections == 8) rate8 = rate;
    failed += ld.failures;
    std::printf(
        "throughput: %ld connections, %.1f s: %.0f text scrapes/s, %.1f us server CPU per scrape, "
        "%ld "
        "failed\n",
        ld.connections, ld.wall, rate,
        ld.server_cpu / std::max(1.0, static_cast<double>(ld.scrapes)) * 1e6, ld.failures);
  }
  const Load& most = loads.back();
  std::printf(
      "RSS: idle %.2f MiB; after %ld sequential scrapes %.2f MiB (high-water %.2f); under %ld "
      "connections "
      "peak %.2f MiB sampled, %.2f MiB high-water; %.2f MiB after\n",
      MiB(rss_idle), sequential, MiB(rss_seq), MiB(hwm_seq), most.connections, MiB(most.rss_peak),
      MiB(most.hwm), MiB(rss_after));
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const double rate_target = 1.4 * 2 / (reopen_floor_us * 1e-6);
  std::printf(
      "targets: x kept floor text %.2f <= 1.0 %s, gzip %.2f <= 1.3 %s, zstd %.2f <= 1.15 %s, "
      "protobuf "
      "%.2f <= 1.0 %s; 8 connections %.0f/s >= %.0f/s %s; RSS idle %.2f < 5 %s, sequential %.2f < "
      "6 %s, "
      "%ld connections %.2f < 10 MiB %s\n",
      kept_ratio[0], verdict(kept_ratio[0] <= 1.0), kept_ratio[1], verdict(kept_ratio[1] <= 1.3),
      kept_ratio[2], verdict(kept_ratio[2] <= 1.15), kept_ratio[3], verdict(kept_ratio[3] <= 1.0),
      rate8, rate_target, verdict(rate8 >= rate_target), MiB(rss_idle), verdict(MiB(rss_idle) < 5),
      MiB(rss_seq), verdict(MiB(rss_seq) < 6), most.connections, MiB(most.hwm),
      verdict(MiB(most.hwm) < 10));
  return failed == 0 ? 0 : 1;
}
