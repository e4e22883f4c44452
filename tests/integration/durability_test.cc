// build/korvane against a hostile configuration file and a log file that is
// deleted, rotated or out of space: it reads what it can, refuses what would
// cost too much, loses no log line it could have kept, and leaves no torn
// line behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "binary_util.h"
#include "http/test_client.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using http::testing::Fetch;
using std::chrono::seconds;
using testing::Child;
using testing::FreePort;
using ::testing::HasSubstr;
using testing::InOrder;
using testing::kBinary;
using testing::MakeTempDir;
using ::testing::Not;
using testing::ReadFile;
using testing::Service;

const std::vector<std::string> kStopSequence = {
    "service received signal: terminated", "Stopping Server", "Shutting down server...",
    "Server gracefully stopped", "Exit exporter server completed"};

bool CanUnshare() { return geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0; }

// Waits until the file holds the text.
bool WaitFileHas(const std::string& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

TEST(DurabilityTest, AnyAddressIsReadAndFailsTheStartAsItsQuotedFormDoes) {
  const std::string dir = MakeTempDir();
  const uint16_t port = FreePort();
  const std::string cfg = dir + "/korvane.yaml", log = dir + "/korvane.log";
  std::vector<std::string> ends;
  for (std::string address : {"::", "\"::\""}) {
    SCOPED_TRACE(address);
    fs::remove(log);
    std::ofstream(cfg) << "log:\n  level: debug\n  log_path: " << log << "\naddress: " << address
                       << "\nport: " << port << "\n";
    Child k({kBinary, "-c", cfg});
    ASSERT_EQ(k.Wait(seconds(10)), 1) << k.Stderr();
    EXPECT_THAT(k.Stdout(), HasSubstr("[http://:::" + std::to_string(port) + "]\n"));
    EXPECT_THAT(k.Stderr(), Not(HasSubstr("Failed to parse config file")));
    EXPECT_TRUE(fs::exists(log)) << "the file's log settings were not in force";
    ends.push_back(LastLine(k.Stderr()));
    EXPECT_THAT(ends.back(), HasSubstr(":::" + std::to_string(port)));
  }
  EXPECT_EQ(ends[0], ends[1]);
  fs::remove_all(dir);
}

// The service with only this configuration file, in namespaces of its own:
// a network one for whatever port it takes and an empty /var/log for the
// default log file.
std::unique_ptr<Child> StartIsolated(const std::string& cfg) {
  return std::make_unique<Child>(std::vector<std::string>{
      "/usr/bin/unshare", "--mount", "--net", "--propagation", "private", "--", "/bin/sh", "-c",
      "mount -t tmpfs tmpfs /var/log && exec \"$0\" -c \"$1\"", kBinary, cfg});
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), or -1.
long StatusKB(pid_t pid, const std::string& field) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find(field + ":");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size() + 1));
}

TEST(DurabilityTest, DeepNestingIsRefusedWithTheFileAndLineAndCostsLittle) {
  if (!CanUnshare()) GTEST_SKIP() << "needs root and unshare for private namespaces";
  const std::string dir = MakeTempDir();
  const std::string cfg = dir + "/deep.yaml";
  std::ofstream(cfg) << "port: 9200\nx: " << std::string(1000000, '[') << "\n";
  auto k = StartIsolated(cfg);
  ASSERT_TRUE(k->WaitStdout("]\n", seconds(10))) << k->Stderr();
  EXPECT_EQ(k->Stdout(), "Listening and serving korvane on [http://0.0.0.0:9120]\n");
  EXPECT_TRUE(InOrder(k->Stderr(), {"Failed to parse config file: yaml: line 2: collections "
                                    "nested deeper than 64 levels in " +
                                        cfg,
                                    "Use default config"}));
  // The reader never saw the brackets: a megabyte of them used to cost it
  // about 250 MB. A sanitizer's shadow memory alone takes the program near
  // 64 MB, so its bound is looser, still far below the old cost.
  const long peak = StatusKB(k->pid(), "VmHWM");
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, (korvane::testing::kSanitized ? 160 : 64) * 1024) << "peak resident kB";
  k->Signal(SIGTERM);
  EXPECT_EQ(k->Wait(seconds(10)), 0) << k->Stderr();
  fs::remove_all(dir);
}

TEST(DurabilityTest, LargeConfigurationIsReadAndItsMemoryGivenBack) {
  if (!CanUnshare()) GTEST_SKIP() << "needs root and unshare for private namespaces";
  if (testing::kSanitized) GTEST_SKIP() << "a sanitizer's memory says nothing of the program's";
  const std::string dir = MakeTempDir();
  const std::string cfg = dir + "/large.yaml";
  std::ofstream out(cfg);
  out << "port: 9200\nx: [a";
  for (int i = 1; i < 49990; ++i) out << ", a";
  out << "]\n";
  out.close();
  auto k = StartIsolated(cfg);
  ASSERT_TRUE(k->WaitStdout("]\n", seconds(10))) << k->Stderr();
  EXPECT_EQ(k->Stdout(), "Listening and serving korvane on [http://0.0.0.0:9200]\n");
  // The reader's tree took some 25 MB at its peak; malloc kept it all.
  const long resident = StatusKB(k->pid(), "VmRSS");
  ASSERT_GT(resident, 0);
  EXPECT_LT(resident, 16 * 1024) << "resident kB after set-up, peak "
                                 << StatusKB(k->pid(), "VmHWM");
  k->Signal(SIGTERM);
  EXPECT_EQ(k->Wait(seconds(10)), 0) << k->Stderr();
  fs::remove_all(dir);
}

TEST(DurabilityTest, DeletedLogFileGetsTheStopSequenceInANewFile) {
  Service s;
  START_SERVING(s, port);
  const std::string log = s.dir() + "/korvane.log";
  ASSERT_TRUE(WaitFileHas(log, "Server is running on"));
  fs::remove(log);
  s.child().Signal(SIGTERM);
  ASSERT_EQ(s.child().Wait(seconds(10)), 0) << s.child().Stderr();
  EXPECT_TRUE(InOrder(ReadFile(log), kStopSequence));
  EXPECT_THAT(s.child().Stderr(), Not(HasSubstr("Failed to write to log")));
}

TEST(DurabilityTest, HangupReopensTheLogFileAndTheServiceGoesOn) {
  Service s;
  START_SERVING(s, port);
  const std::string log = s.dir() + "/korvane.log";
  ASSERT_TRUE(WaitFileHas(log, "Server is running on"));
  fs::rename(log, log + ".1");  // as logrotate does before its SIGHUP
  const std::string hangup = "service received signal: hangup, log file reopened";
  s.child().Signal(SIGHUP);
  ASSERT_TRUE(WaitFileHas(log, hangup)) << s.child().Stderr();
  EXPECT_EQ(Fetch(port, "GET", "/healthz").status, 200);
  EXPECT_EQ(Fetch(port, "GET", "/metrics").status, 200);
  s.child().Signal(SIGTERM);
  ASSERT_EQ(s.child().Wait(seconds(10)), 0) << s.child().Stderr();
  std::vector<std::string> want = {hangup};
  want.insert(want.end(), kStopSequence.begin(), kStopSequence.end());
  EXPECT_TRUE(InOrder(ReadFile(log), want));
  const std::string rotated = ReadFile(log + ".1");
  EXPECT_THAT(rotated, HasSubstr("Server is running on"));
  EXPECT_THAT(rotated, Not(HasSubstr("hangup")));
}

// The log file lives on a 64 KiB tmpfs with one page left. SIGHUPs add lines
// until the disk is full; then space is freed and the service stops. Every
// line in the file must be whole: a line cut short by the full disk, with the
// next one glued onto it, shows as two headers in one line.
TEST(DurabilityTest, FullDiskLeavesNoTornLine) {
  if (!CanUnshare()) GTEST_SKIP() << "needs root and unshare for a private tmpfs";
  const std::string dir = MakeTempDir();
  const std::string logs = dir + "/logs", cfg = dir + "/korvane.yaml";
  fs::create_directories(logs);
  const uint16_t port = FreePort();
  std::ofstream(cfg) << "log:\n  level: debug\n  log_path: " << logs
                     << "/korvane.log\naddress: 127.0.0.1\nport: " << port << "\n";
  Child k({"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
           "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 90\n"
           "head -c 61440 /dev/zero > \"$1/fill\" || exit 91\n"
           "\"$0\" -c \"$2\" &\n"
           "echo \"pid=$!\"\n"
           "wait $!\n"
           "echo \"status=$?\"\n"
           "echo '--- log'\n"
           "cat \"$1/korvane.log\"\n",
           kBinary, logs, cfg});
  ASSERT_TRUE(k.WaitStdout("pid=", seconds(10))) << k.Stderr();
  std::string out = k.Stdout();
  for (int i = 0; i < 250 && out.find('\n', out.find("pid=")) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = k.Stdout();
  }
  const pid_t pid = std::stoi(out.substr(out.find("pid=") + 4));
  int status = 0;
  for (int i = 0; i < 250 && (status = Fetch(port, "GET", "/healthz").status) != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(status, 200) << k.Stderr();

  const std::string lost =
      "Failed to write to log, write " + logs + "/korvane.log: no space left on device";
  for (int i = 0; i < 100 && k.Stderr().find(lost) == std::string::npos; ++i) {
    kill(pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_THAT(k.Stderr(), HasSubstr(lost));
  kill(pid, SIGHUP);  // lost as well
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs::remove("/proc/" + std::to_string(pid) + "/root" + logs + "/fill");
  kill(pid, SIGTERM);
  ASSERT_EQ(k.Wait(seconds(10)), 0) << k.Stderr();

  const std::string all = k.Stdout();
  ASSERT_THAT(all, HasSubstr("status=0\n"));
  const std::string log = all.substr(all.find("--- log\n") + 8);
  EXPECT_TRUE(InOrder(log, kStopSequence));
  const std::regex header(R"(\[(INFO|DEBUG|WARNING|ERROR)\] \d{4}-\d\d-\d\dT)");
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ++count;
    const auto headers = std::distance(std::sregex_iterator(line.begin(), line.end(), header),
                                       std::sregex_iterator());
    EXPECT_TRUE(line.starts_with("[") && headers == 1) << line;
  }
  EXPECT_GT(count, 20);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane
