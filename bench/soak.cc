// Soak run: many mixed scrapes (text, gzip, zstd, protobuf) over a few
// kept-alive connections against a running korvane, printing its resident
// memory, open descriptors and threads at fixed steps, so that a leak shows
// as a rising column. Not a test: it prints figures and checks only that
// every scrape was answered as asked.
//
//   soak [--server PATH] [--scrapes N] [--connections C] [--every K]
//   soak --port P --pid PID [...]      (a korvane that is running already)
//
// Without --port it starts the server itself, with a configuration of its own
// (loopback, a free port, the log in a temporary folder), and stops it with
// SIGTERM at the end. A watchdog ends both after --deadline seconds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "bench/loopback_client.h"
#include "helpers/ports.h"

namespace {

using korvane::bench::Answered;
using korvane::bench::Client;
using korvane::bench::ConnectLoopback;
using korvane::bench::Kind;
using korvane::bench::kKinds;
using korvane::bench::StatusField;

pid_t g_started = -1;  // the server this run started, if any

void OnDeadline(int) {
  if (g_started > 0) ::kill(g_started, SIGKILL);
  static const char kMsg[] = "soak: deadline reached\n";
  (void)!::write(2, kMsg, sizeof kMsg - 1);
  ::_exit(3);
}

long OpenDescriptors(pid_t pid) {
  std::vector<std::string> fds;
  if (!korvane::ListDirectory("/proc/" + std::to_string(pid) + "/fd", fds)) return -1;
  return static_cast<long>(fds.size());
}

struct Options {
  std::string server;
  long scrapes = 200000;
  long connections = 4;
  long every = 10000;
  long deadline = 3600;
  uint16_t port = 0;
  pid_t pid = -1;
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

// Starts the server with a configuration of its own; false when it does not
// answer within 10 s.
bool StartServer(Options& opt, std::string& dir) {
  char tmpl[] = "/tmp/korvane-soak-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return false;
  dir = tmpl;
  opt.port = korvane::testing::FreePort();
  std::ofstream(dir + "/korvane.yaml")
      << "log:\n  level: info\n  log_path: " << dir
      << "/korvane.log\naddress: 127.0.0.1\nport: " << opt.port << "\n";
  g_started = ::fork();
  if (g_started < 0) return false;
  if (g_started == 0) {
    const std::string config = dir + "/korvane.yaml";
    std::freopen((dir + "/stdout").c_str(), "w", stdout);
    std::freopen((dir + "/stderr").c_str(), "w", stderr);
    ::execl(opt.server.c_str(), opt.server.c_str(), "-c", config.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  opt.pid = g_started;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(g_started, nullptr, WNOHANG) == g_started) {
      g_started = -1;
      return false;
    }
    if (int fd = ConnectLoopback(opt.port); fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// SIGTERM, then the exit status (SIGKILL after 10 s: -1).
int StopServer() {
  if (g_started <= 0) return 0;
  ::kill(g_started, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(g_started, &status, WNOHANG) == g_started) {
      g_started = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(g_started, SIGKILL);
  ::waitpid(g_started, nullptr, 0);
  g_started = -1;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  opt.server = DefaultServerPath();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    long v = 0;
    const bool has_value = i + 1 < argc;
    if (has_value && a != "--server") v = std::strtol(argv[i + 1], nullptr, 10);
    bool ok = has_value;
    if (a == "--server" && has_value) {
      opt.server = argv[++i];
    } else if (a == "--scrapes" && (ok = v > 0)) {
      opt.scrapes = v, ++i;
    } else if (a == "--connections" && (ok = v > 0)) {
      opt.connections = v, ++i;
    } else if (a == "--every" && (ok = v > 0)) {
      opt.every = v, ++i;
    } else if (a == "--deadline" && (ok = v > 0)) {
      opt.deadline = v, ++i;
    } else if (a == "--port" && (ok = v > 0 && v < 65536)) {
      opt.port = static_cast<uint16_t>(v), ++i;
    } else if (a == "--pid" && (ok = v > 0)) {
      opt.pid = static_cast<pid_t>(v), ++i;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(
          stderr,
          "usage: %s [--server PATH] [--scrapes N] [--connections C] [--every K] [--deadline S]\n"
          "       %s --port P --pid PID [...]\n",
          argv[0], argv[0]);
      return 2;
    }
  }
  if ((opt.port == 0) != (opt.pid <= 0)) {
    std::fprintf(stderr, "soak: --port and --pid go together\n");
    return 2;
  }
  ::signal(SIGALRM, OnDeadline);
  ::alarm(static_cast<unsigned>(opt.deadline));
  std::string dir;
  if (opt.port == 0 && !StartServer(opt, dir)) {
    std::fprintf(stderr, "soak: %s did not start (see %s)\n", opt.server.c_str(), dir.c_str());
    StopServer();
    return 1;
  }

  std::printf(
      "soak: %ld scrapes (text, gzip, zstd, protobuf in turn) over %ld connections, pid %d, port "
      "%u\n",
      opt.scrapes, opt.connections, static_cast<int>(opt.pid), opt.port);
  std::printf("%10s %8s %10s %10s %6s %8s %7s\n", "scrapes", "seconds", "VmRSS kB", "VmHWM kB",
              "fds", "threads", "failed");
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<long> next{0}, failed{0};
  std::mutex print_mu;
  auto report = [&](long done) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::lock_guard lock(print_mu);
    std::printf("%10ld %8.1f %10ld %10ld %6ld %8ld %7ld\n", done, s, StatusField(opt.pid, "VmRSS"),
                StatusField(opt.pid, "VmHWM"), OpenDescriptors(opt.pid),
                StatusField(opt.pid, "Threads"), failed.load());
    std::fflush(stdout);
  };
  report(0);
  std::vector<std::thread> workers;
  for (long c = 0; c < opt.connections; ++c) {
    workers.emplace_back([&] {
      Client client(opt.port);
      bool connected = client.Connect();
      Client::Reply reply;
      for (long n; (n = next.fetch_add(1)) < opt.scrapes;) {
        const Kind& kind = kKinds[static_cast<std::size_t>(n) % std::size(kKinds)];
        if (!connected || !client.GetWith(kind.headers, reply) || !Answered(kind, reply)) {
          failed.fetch_add(1);
          // A broken connection is replaced; the failure stays counted.
          connected = client.Connect();
        }
        if ((n + 1) % opt.every == 0) report(n + 1);
      }
    });
  }
  for (auto& t : workers) t.join();
  const int status = StopServer();
  ::alarm(0);
  const bool ok = failed.load() == 0 && status == 0;
  if (!dir.empty()) {
    std::printf("server exit status %d\n", status);
    // Its log is kept only when something went wrong.
    if (ok) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    } else {
      std::printf("its log and output are in %s\n", dir.c_str());
    }
  }
  return ok ? 0 : 1;
}
