// The file-system collector against real mounts: tmpfs mounts of known sizes,
// a FUSE file system whose statfs hangs on command (hang_fuse), and processes
// that must end with a statfs call still asleep (filesystem_probe and
// build/korvane itself). The test
// process makes a mount namespace of its own before anything else (main,
// below), so its mounts, the hung one included, are seen by no other process
// and go with it. Needs root; every test skips without it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/service.h"
#include "base/fd.h"
#include "binary_util.h"
#include "collectors/filesystem.h"
#include "collectors/test_util.h"
#include "helpers/child_process.h"
#include "http/test_client.h"
#include "procfs/kept.h"
#include "procfs/mountinfo.h"

namespace korvane::collectors {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

bool private_namespace = false;  // set by main

// A scratch folder in /tmp for mount points, with proc/self leading to this
// process's /proc entry and no proc/1: the collector reads the mount table
// of this process's namespace, not the one of the machine's pid 1. Whatever
// is still mounted below it is detached before it is removed.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/korvane_fs_XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    path_ = name;
    std::filesystem::create_directories(path_ + "/proc");
    std::filesystem::create_symlink("/proc/self", path_ + "/proc/self");
  }
  ~Scratch() {
    if (path_.empty()) return;
    std::vector<procfs::MountInfo> mounts;
    std::string table = ReadText("/proc/self/mountinfo");
    procfs::LineScanner lines(table);
    (void)procfs::ParseMountInfo(lines, mounts);
    for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) {
      if (m->mount_point.starts_with(path_ + "/")) umount2(m->mount_point.c_str(), MNT_DETACH);
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  // The folder rel below the scratch folder, made when missing.
  std::string Dir(const std::string& rel) const {
    const std::string p = path_ + "/" + rel;
    std::filesystem::create_directories(p);
    return p;
  }
  procfs::Roots roots() const { return {path_ + "/proc", "/sys"}; }

 private:
  std::string path_;
};

void MountTmpfs(const std::string& source, const std::string& target, unsigned long flags,
                const std::string& options) {
  ASSERT_EQ(mount(source.c_str(), target.c_str(), "tmpfs", flags, options.c_str()), 0)
      << target << ": " << std::strerror(errno);
}

// The samples of a tmpfs of that size (in MiB) and number of file nodes,
// empty but for its root folder and that many more folders.
std::vector<std::string> Tmpfs(const std::string& device, const std::string& mount_point, int mib,
                               int files, int readonly, int folders = 0) {
  const std::string l = fmt::format("{{device={},fstype=\"tmpfs\",mountpoint={}}}", Quote(device),
                                    Quote(mount_point));
  const int bytes = mib << 20;
  return {fmt::format("node_filesystem_size_bytes{} {}", l, bytes),
          fmt::format("node_filesystem_free_bytes{} {}", l, bytes),
          fmt::format("node_filesystem_avail_bytes{} {}", l, bytes),
          fmt::format("node_filesystem_files{} {}", l, files),
          fmt::format("node_filesystem_files_free{} {}", l, files - 1 - folders),
          fmt::format("node_filesystem_readonly{} {}", l, readonly),
          fmt::format("node_filesystem_device_error{} 0", l)};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One scrape's samples of the mounts at or below prefix ("" for all).
std::vector<std::string> Scrape(const FilesystemCollector& c, const std::string& prefix = "") {
  RecordingSink sink;
  c.Collect(sink);
  std::vector<std::string> out;
  for (const auto& s : sink.samples) {
    if (Label(s, "mountpoint").starts_with(prefix)) out.push_back(SampleLine(s));
  }
  return out;
}

std::unique_ptr<FilesystemCollector> Build(const procfs::Roots& roots, std::string rootfs,
                                           std::string mount_timeout) {
  auto c = NewFilesystemCollector(roots, std::move(rootfs), {"", "", std::move(mount_timeout)});
  EXPECT_TRUE(c) << c.error().text();
  return c ? std::move(*c) : nullptr;
}

bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::size_t ThreadCount() {
  std::vector<std::string> names;
  return ListDirectory("/proc/self/task", names) ? names.size() : 0;
}

// hang_fuse mounted at a mount point, driven through its standard input.
// Going, it closes that input: the daemon then answers every call, unmounts
// and ends.
class HangFuse {
 public:
  explicit HangFuse(const std::string& mount_point) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0) return;
    if (pipe2(from, O_CLOEXEC) != 0) {
      close(to[0]);
      close(to[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], STDIN_FILENO);
      dup2(from[1], STDOUT_FILENO);
      execl(HANG_FUSE, HANG_FUSE, mount_point.c_str(), nullptr);
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    to_ = to[1];
    from_ = fdopen(from[0], "r");
    ready_ = pid_ > 0 && Line() == "ready";
  }
  ~HangFuse() {
    if (to_ >= 0) close(to_);
    if (from_ != nullptr) fclose(from_);
    if (pid_ <= 0) return;
    int status;
    if (!Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                    std::chrono::seconds(10))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  HangFuse(const HangFuse&) = delete;
  HangFuse& operator=(const HangFuse&) = delete;

  bool ready() const { return ready_; }
  // Sends a command; its answer.
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return Line();
  }
  struct Stats {
    int calls = -1, waiting = -1, interrupted = -1;
  };
  Stats stats() {
    Stats s;
    std::sscanf(Ask("stats").c_str(), "calls=%d waiting=%d interrupted=%d", &s.calls, &s.waiting,
                &s.interrupted);
    return s;
  }

 private:
  std::string Line() {
    char buf[256];
    if (from_ == nullptr || std::fgets(buf, sizeof buf, from_) == nullptr) return "";
    return std::string(buf, strcspn(buf, "\n"));
  }

  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
  bool ready_ = false;
};

#define SKIP_WITHOUT_NAMESPACE()                                                   \
  if (!private_namespace) {                                                        \
    GTEST_SKIP() << "needs root and a mount namespace of the test's own to mount"; \
  }

TEST(FilesystemMountsTest, TmpfsMountsOfKnownSizes) {
  SKIP_WITHOUT_NAMESPACE();
  Scratch s;
  const std::string rw = s.Dir("rw"), ro = s.Dir("ro"), bind = s.Dir("bind-ro"),
                    twice = s.Dir("twice"), spaced = s.Dir("my disk");
  MountTmpfs("korvane-rw", rw, 0, "size=1m,nr_inodes=50");
  MountTmpfs("korvane-ro", ro, MS_RDONLY, "size=2m,nr_inodes=60");
  // A read-only view of a writable file system, as a sandbox makes it: the
  // file system is not read-only.
  ASSERT_EQ(mount(rw.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, bind.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  MountTmpfs("korvane-under", twice, 0, "size=1m");
  MountTmpfs("korvane-over", twice, 0, "size=3m,nr_inodes=30");
  MountTmpfs("korvane space", spaced, 0, "size=1m,nr_inodes=20");

  auto c = Build(s.roots(), "/", "1s");
  ASSERT_TRUE(c);
  const auto rw_lines = Tmpfs("korvane-rw", rw, 1, 50, 0);
  const auto rest =
      Concat({Tmpfs("korvane-ro", ro, 2, 60, 1), Tmpfs("korvane-rw", bind, 1, 50, 0),
              Tmpfs("korvane-over", twice, 3, 30, 0), Tmpfs("korvane space", spaced, 1, 20, 0)});
  EXPECT_EQ(Scrape(*c, s.path() + "/"), Concat({rw_lines, rest}));

  // Nothing of the collector's is left open under a mount point: an
  // ordinary unmount (not a detach) succeeds between two scrapes. The
  // table itself, on proc, is kept open, and shows the change.
  ASSERT_TRUE(procfs::KeptFiles::Get().Acquire(s.path() + "/proc/self/mountinfo"));
  ASSERT_EQ(umount2(rw.c_str(), 0), 0) << std::strerror(errno);
  EXPECT_EQ(Scrape(*c, s.path() + "/"), rest);
}

// The host's root reached at a rootfs path, as a container mounts it: what
// lies there is reported under the host's names, and nothing else.
TEST(FilesystemMountsTest, HostRootUnderRootfs) {
  SKIP_WITHOUT_NAMESPACE();
  Scratch s;
  const std::string host = s.Dir("host");
  MountTmpfs("korvane-host", host, 0, "size=4m,nr_inodes=40");
  MountTmpfs("korvane-data", s.Dir("host/data"), 0, "size=1m,nr_inodes=10");
  MountTmpfs("korvane-outside", s.Dir("outside"), 0, "size=1m");
  auto c = Build(s.roots(), host, "1s");
  ASSERT_TRUE(c);
  EXPECT_EQ(Scrape(*c), Concat({Tmpfs("korvane-host", "/", 4, 40, 0, 1),
                                Tmpfs("korvane-data", "/data", 1, 10, 0)}));
}

// With the default roots, in fresh mount and pid namespaces: the table of
// pid 1 is the one read, not the process's own (which here holds one more
// mount).
TEST(FilesystemMountsTest, TableOfPidOne) {
  SKIP_WITHOUT_NAMESPACE();
  Scratch s;
  const std::string pid1 = s.Dir("pid1"), own = s.Dir("own");
  korvane::testing::Child child(
      {"/usr/bin/unshare", "--mount", "--pid", "--fork", "--mount-proc", "--propagation", "private",
       "--", "/bin/sh", "-c",
       "mount -t tmpfs -o size=2m,nr_inodes=64 korvane-pid1 " + pid1 +
           " && /usr/bin/unshare --mount --propagation private -- /bin/sh -c 'mount -t tmpfs -o "
           "size=1m korvane-own " +
           own + " && exec " + FILESYSTEM_PROBE + " /proc / 1s return'"});
  ASSERT_EQ(child.Wait(std::chrono::seconds(30)), 0) << child.Stderr();
  const std::string out = child.Stdout();
  for (const std::string& line : Tmpfs("korvane-pid1", pid1, 2, 64, 0)) {
    EXPECT_THAT(out, HasSubstr(line + "\n"));
  }
  EXPECT_THAT(out, Not(HasSubstr("korvane-own")));
}

std::string HangLabels(const std::string& mount_point) {
  return fmt::format("{{device=\"hangfs\",fstype=\"fuse.hangfs\",mountpoint={}}}",
                     Quote(mount_point));
}

// A file system whose statfs never returns costs its own samples only: the
// scrapes go on answering, one call at most is asleep in it whatever the
// number of scrapes, and it is reported again once that call returns.
TEST(FilesystemMountsTest, HungFileSystem) {
  SKIP_WITHOUT_NAMESPACE();
  Scratch s;
  const std::string hang = s.Dir("hang");
  MountTmpfs("korvane-beside", s.Dir("beside"), 0, "size=1m,nr_inodes=10");
  HangFuse fuse(hang);
  ASSERT_TRUE(fuse.ready());
  auto c = Build(s.roots(), "/", "200ms");
  ASSERT_TRUE(c);
  const std::string l = HangLabels(hang);
  const std::vector<std::string> answered = {
      "node_filesystem_size_bytes" + l + " 4096000",  "node_filesystem_free_bytes" + l + " 2457600",
      "node_filesystem_avail_bytes" + l + " 2048000", "node_filesystem_files" + l + " 100",
      "node_filesystem_files_free" + l + " 90",       "node_filesystem_readonly" + l + " 0",
      "node_filesystem_device_error" + l + " 0"};
  const std::vector<std::string> hung = {"node_filesystem_readonly" + l + " 0",
                                         "node_filesystem_device_error" + l + " 1"};
  const auto beside = Tmpfs("korvane-beside", s.path() + "/beside", 1, 10, 0);
  EXPECT_EQ(Scrape(*c, hang), answered);
  const std::size_t threads_before = ThreadCount();

  ASSERT_EQ(fuse.Ask("block"), "ok");
  LogCapture log;
  // Overlapping scrapes meet the hang first: they share one call.
  constexpr int kOverlapping = 4;
  std::vector<std::vector<std::string>> overlapping(kOverlapping);
  std::vector<std::thread> scrapers;
  const auto overlap_start = Clock::now();
  for (auto& lines : overlapping) {
    scrapers.emplace_back([&c, &s, &lines] { lines = Scrape(*c, s.path() + "/"); });
  }
  for (auto& t : scrapers) t.join();
  const double overlap_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - overlap_start).count();
  EXPECT_LT(overlap_ms, 5000);
  for (const auto& lines : overlapping) EXPECT_EQ(lines, Concat({beside, hung}));
  constexpr int kScrapes = 20;
  std::vector<double> millis;
  for (int i = 0; i < kScrapes; ++i) {
    const auto start = Clock::now();
    const auto lines = Scrape(*c, s.path() + "/");
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_EQ(lines, Concat({beside, hung})) << "scrape " << i;
  }
  const HangFuse::Stats stuck = fuse.stats();
  EXPECT_EQ(stuck.calls, 2);  // the one answered, and the one asleep since
  EXPECT_EQ(stuck.waiting, 1);
  // One worker asleep, and at most two idle ones kept (any more end soon).
  std::size_t threads_after = 0;
  EXPECT_TRUE(Eventually([&] { return (threads_after = ThreadCount()) <= threads_before + 3; },
                         std::chrono::seconds(5)))
      << threads_before << " threads before, " << threads_after << " after";
  std::vector<std::string> about_hang;
  for (const std::string& line : log.lines) {
    if (line.find(hang) != std::string::npos) about_hang.push_back(line);
  }
  EXPECT_THAT(about_hang,
              ::testing::ElementsAre(
                  "ERROR File system did not answer statfs in time; not asked again until it "
                  "answers mountpoint=" +
                  hang + " timeout=200ms"));
  // Generous bounds only: a scrape never waits much past the mount timeout.
  for (double ms : millis) EXPECT_LT(ms, 5000);
  std::printf(
      "hung mount: %d overlapping scrapes in %.1f ms, then %d scrapes of %.2f to %.2f ms; "
      "%d statfs call(s) asleep; threads %zu -> %zu\n",
      kOverlapping, overlap_ms, kScrapes, *std::min_element(millis.begin(), millis.end()),
      *std::max_element(millis.begin(), millis.end()), stuck.waiting, threads_before,
      threads_after);

  ASSERT_EQ(fuse.Ask("release"), "ok");
  ASSERT_TRUE(Eventually([&] { return fuse.stats().waiting == 0; }, std::chrono::seconds(10)));
  // The call asleep has returned; the next scrape asks afresh. Its late
  // answer may land just after the daemon counts it as sent: allow a few tries.
  EXPECT_TRUE(Eventually([&] { return Scrape(*c, hang) == answered; }, std::chrono::seconds(10)));
  EXPECT_EQ(fuse.stats().calls, 3);
}

// A process ends, by returning from main or by a signal, while a statfs call
// of its last scrape is still asleep: nothing waits for that call.
TEST(FilesystemMountsTest, ProcessEndsWithACallAsleep) {
  SKIP_WITHOUT_NAMESPACE();
  struct Case {
    std::string mode;
    int signal;       // sent once the scrape is done; 0: none
    int want_status;  // as Child::Wait gives it
  };
  for (const Case& c : {Case{"return", 0, 0}, Case{"wait", SIGTERM, 128 + SIGTERM}}) {
    SCOPED_TRACE(c.mode);
    Scratch s;
    const std::string hang = s.Dir("hang");
    HangFuse fuse(hang);
    ASSERT_TRUE(fuse.ready());
    ASSERT_EQ(fuse.Ask("block"), "ok");
    korvane::testing::Child probe({FILESYSTEM_PROBE, s.path() + "/proc", "/", "200ms", c.mode},
                                  korvane::testing::Gone::None,
                                  korvane::testing::QuickExitUnderSanitizers());
    ASSERT_TRUE(probe.WaitStdout("scraped\n", std::chrono::seconds(30))) << probe.Stderr();
    EXPECT_THAT(probe.Stdout(),
                HasSubstr("node_filesystem_device_error" + HangLabels(hang) + " 1"));
    if (c.signal != 0) {
      EXPECT_EQ(fuse.stats().waiting, 1);
      probe.Signal(c.signal);
    }
    EXPECT_EQ(probe.Wait(std::chrono::seconds(30)), c.want_status);
    const HangFuse::Stats after = fuse.stats();
    EXPECT_EQ(after.calls, 1);
    EXPECT_EQ(after.interrupted, 1);  // answered EINTR once the process was dying
    EXPECT_EQ(after.waiting, 0);
  }
}

// The value of a series (name and labels) in a scrape in the text format;
// NaN when the scrape lacks it.
double ValueOf(const std::string& body, const std::string& series) {
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      return std::strtod(line.c_str() + series.size() + 1, nullptr);
    }
  }
  return std::nan("");
}

// build/korvane itself, with a mount whose statfs hangs: every scrape answers
// without it, one call at most is asleep in it, and SIGTERM ends the process
// within the stop deadline, the call still asleep (the kernel then
// interrupts it). Released instead, the mount is reported again.
TEST(FilesystemMountsTest, ServiceWithAHungMount) {
  SKIP_WITHOUT_NAMESPACE();
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released before the stop" : "hung at the stop");
    Scratch s;
    // The fixture's kernel files for the other collectors; no proc/1, so the
    // mount table read is the service's own, in this test's namespace.
    std::filesystem::copy(std::string(KORVANE_SOURCE_DIR) + "/testdata/proc", s.path() + "/proc",
                          std::filesystem::copy_options::recursive);
    const std::string hang = s.Dir("hang");
    HangFuse fuse(hang);
    ASSERT_TRUE(fuse.ready());
    ASSERT_EQ(fuse.Ask("block"), "ok");
    korvane::testing::Service service(
        "",
        {"--path.procfs=" + s.path() + "/proc",
         "--path.sysfs=" + std::string(KORVANE_SOURCE_DIR) + "/testdata/sys",
         "--collector.filesystem", "--collector.filesystem.mount-timeout=200ms"},
        {}, korvane::testing::QuickExitUnderSanitizers());
    START_SERVING(service, port);
    const std::string l = HangLabels(hang);

    constexpr int kScrapes = 20;
    std::vector<double> millis;
    for (int i = 0; i < kScrapes; ++i) {
      const auto start = Clock::now();
      const auto reply = http::testing::Fetch(port, "GET", "/metrics");
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ASSERT_EQ(reply.status, 200) << "scrape " << i;
      EXPECT_EQ(ValueOf(reply.body, "node_filesystem_device_error" + l), 1) << "scrape " << i;
      EXPECT_TRUE(std::isnan(ValueOf(reply.body, "node_filesystem_size_bytes" + l)));
      const HangFuse::Stats stuck = fuse.stats();
      EXPECT_EQ(stuck.calls, 1) << "scrape " << i;
      EXPECT_EQ(stuck.waiting, 1) << "scrape " << i;
    }

    if (release) {
      ASSERT_EQ(fuse.Ask("release"), "ok");
      ASSERT_TRUE(Eventually([&] { return fuse.stats().waiting == 0; }, std::chrono::seconds(10)));
      // The call asleep has returned; a scrape asks afresh. Its late answer
      // may land just after the daemon counts it as sent: a few tries.
      std::string body;
      EXPECT_TRUE(Eventually(
          [&] {
            body = http::testing::Fetch(port, "GET", "/metrics").body;
            return ValueOf(body, "node_filesystem_device_error" + l) == 0;
          },
          std::chrono::seconds(10)))
          << body;
      EXPECT_EQ(ValueOf(body, "node_filesystem_size_bytes" + l), 4096000);
      EXPECT_EQ(ValueOf(body, "node_filesystem_avail_bytes" + l), 2048000);
      EXPECT_EQ(ValueOf(body, "node_filesystem_files" + l), 100);
      EXPECT_EQ(fuse.stats().calls, 2);
    }

    const auto term = Clock::now();
    service.child().Signal(SIGTERM);
    EXPECT_EQ(service.child().Wait(app::kStopDeadline), 0) << service.Log();
    const double exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - term).count();
    const HangFuse::Stats after = fuse.stats();
    EXPECT_EQ(after.waiting, 0);
    EXPECT_EQ(after.interrupted, release ? 0 : 1);
    std::printf(
        "service, %s: %d scrapes of %.2f to %.2f ms with the mount hung; SIGTERM to exit %.1f ms\n",
        release ? "released" : "hung at the stop", kScrapes,
        *std::min_element(millis.begin(), millis.end()),
        *std::max_element(millis.begin(), millis.end()), exit_ms);
  }
}

}  // namespace
}  // namespace korvane::collectors

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread of the tests, and every
  // process they start, is in it.
  korvane::collectors::private_namespace =
      geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  // Kernel files are kept open between scrapes as in the service, so the
  // mount table is re-read through a kept descriptor.
  korvane::procfs::KeepFilesWithinOpenFileLimit();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
