#include "procfs/kept.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "procfs/read.h"

namespace korvane::procfs {
namespace {

// Every test starts with an empty table with room, and leaves it so.
class KeptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeptFiles::Get().Clear();
    KeptFiles::Get().SetLimit(64);
  }
  void TearDown() override {
    KeptFiles::Get().Clear();
    KeptFiles::Get().SetLimit(0);
  }
};

// Field 20 of /proc/PID/stat, the thread count; the name field may hold
// spaces, so count from its closing parenthesis.
int ThreadsField(const std::string& stat) {
  std::size_t at = stat.rfind(')');
  for (int field = 2; field < 20 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  return at == std::string::npos ? -1 : std::atoi(stat.c_str() + at + 1);
}

TEST_F(KeptTest, KeptProcFileShowsTheValueOfEachRead) {
  const std::string path = "/proc/" + std::to_string(::getpid()) + "/stat";
  auto before = ReadFile(path);
  ASSERT_TRUE(before);
  ASSERT_EQ(KeptFiles::Get().size(), 1u) << "a proc file is kept";
  const int threads = ThreadsField(*before);
  ASSERT_GT(threads, 0);

  bool release = false;
  std::mutex mu;
  std::condition_variable cv;
  std::thread t([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  auto during = ReadFile(path);
  // The same file through the line scanner, which reads the kept descriptor
  // by position from wherever the last reader left it.
  auto file = OpenFile(path);
  ASSERT_TRUE(file);
  LineScanner lines(*file);
  std::string_view line;
  ASSERT_TRUE(lines.Next(line));
  const std::string scanned(line);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_one();
  t.join();
  ASSERT_TRUE(during);
  EXPECT_EQ(ThreadsField(*during), threads + 1);
  EXPECT_EQ(ThreadsField(scanned), threads + 1);
  EXPECT_EQ(KeptFiles::Get().size(), 1u) << "read again through the kept descriptor, not a new one";
}

TEST_F(KeptTest, KeptDirectoryListsAfreshAtEachRead) {
  const std::string dir = "/proc/" + std::to_string(::getpid()) + "/task";
  std::vector<std::string> names;
  ASSERT_TRUE(ListDir(dir, names));
  const std::size_t alone = names.size();
  pid_t tid = 0;
  std::promise<void> go;
  std::promise<pid_t> started;
  std::thread t([&] {
    started.set_value(::gettid());
    go.get_future().wait();
  });
  tid = started.get_future().get();
  ASSERT_TRUE(ListDir(dir, names));
  EXPECT_EQ(names.size(), alone + 1);
  EXPECT_NE(std::find(names.begin(), names.end(), std::to_string(tid)), names.end());
  go.set_value();
  t.join();
  ASSERT_TRUE(ListDir(dir, names));
  EXPECT_EQ(std::find(names.begin(), names.end(), std::to_string(tid)), names.end())
      << "an entry gone from a kept directory is gone from its listing";
  EXPECT_EQ(names.size(), alone);
  EXPECT_EQ(KeptFiles::Get().size(), 1u);
}

TEST_F(KeptTest, FilesOfOtherFileSystemsAreOpenedAtEachRead) {
  const std::string dir = ::testing::TempDir() + "kept_test_fixture";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/stat";
  std::ofstream(path) << "first\n";
  auto first = ReadFile(path);
  ASSERT_TRUE(first);
  // Replaced the way a test or an operator replaces a file: a new file
  // renamed over the old one.
  std::ofstream(path + ".new") << "second\n";
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  auto second = ReadFile(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, "first\n");
  EXPECT_EQ(*second, "second\n");
  std::vector<std::string> names;
  ASSERT_TRUE(ListDir(dir, names));
  EXPECT_EQ(KeptFiles::Get().size(), 0u);
}

// A kept descriptor whose file went away with its process fails to read;
// it is forgotten, the path is tried once, and the failure reads as a failed
// open does.
TEST_F(KeptTest, FileGoneBehindAKeptDescriptorReadsAsAFailedOpen) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string path = "/proc/" + std::to_string(child) + "/stat";
  ASSERT_TRUE(ReadFile(path));
  ASSERT_EQ(KeptFiles::Get().size(), 1u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  int err_no = 0;
  auto gone = ReadFile(path, kMaxFileBytes, &err_no);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "open " + path + ": no such file or directory");
  EXPECT_EQ(err_no, ENOENT);
  EXPECT_EQ(KeptFiles::Get().size(), 0u);
}

// With a tiny open-file limit, at most a quarter of it is kept and every
// read beyond still succeeds. Run in a child: the limit cannot be raised
// again once lowered.
TEST_F(KeptTest, KeptDescriptorsStayWithinAQuarterOfTheOpenFileLimit) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit tiny{40, 40};
    if (::setrlimit(RLIMIT_NOFILE, &tiny) != 0) ::_exit(10);
    KeptFiles::Get().Clear();
    KeepFilesWithinOpenFileLimit();
    const char* names[] = {"stat",   "status",  "statm",   "cmdline", "comm",     "environ",   "limits",
                           "io",     "maps",    "mounts",  "cgroup",  "sched",    "schedstat", "wchan",
                           "oom_score", "oom_adj", "personality", "timerslack_ns", "loginuid", "sessionid"};
    for (const char* name : names) {
      auto got = ReadFile(std::string("/proc/self/") + name);
      if (!got && got.error().message.find("permission denied") == std::string::npos) ::_exit(11);
    }
    ::_exit(KeptFiles::Get().size() == 10 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setrlimit failed, 11: a read failed, 12: wrong number kept";
}

}  // namespace
}  // namespace korvane::procfs
