#include "procfs/kept.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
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

// The name of this process's main thread, which the test sets and its
// /proc/PID/stat shows in parentheses: a value of a kernel file that changes
// only when the test changes it (thread counts do not: a sanitizer starts
// threads of its own).
class ThreadName {
 public:
  ThreadName() { ::prctl(PR_GET_NAME, old_); }
  ~ThreadName() { ::prctl(PR_SET_NAME, old_); }
  void Set(const char* name) { ::prctl(PR_SET_NAME, name); }

 private:
  char old_[17] = {};
};

TEST_F(KeptTest, KeptProcFileShowsTheValueOfEachRead) {
  const std::string path = "/proc/" + std::to_string(::getpid()) + "/stat";
  ThreadName name;
  name.Set("kept-first");
  auto first = ReadFile(path);
  ASSERT_TRUE(first);
  ASSERT_EQ(KeptFiles::Get().size(), 1u) << "a proc file is kept";
  EXPECT_NE(first->find("(kept-first)"), std::string::npos) << *first;

  name.Set("kept-second");
  auto second = ReadFile(path);
  ASSERT_TRUE(second);
  EXPECT_NE(second->find("(kept-second)"), std::string::npos) << *second;
  // The same file through the line scanner, which reads the kept descriptor
  // by position from wherever the last reader left it.
  name.Set("kept-third");
  auto file = OpenFile(path);
  ASSERT_TRUE(file);
  LineScanner lines(*file);
  std::string_view line;
  ASSERT_TRUE(lines.Next(line));
  EXPECT_NE(line.find("(kept-third)"), std::string_view::npos) << line;
  EXPECT_EQ(KeptFiles::Get().size(), 1u) << "read again through the kept descriptor, not a new one";
}

// The table is searched by a view of the path, whatever holds its bytes: a
// path built in a PathBuf finds the descriptor kept for a std::string.
TEST_F(KeptTest, KeptFileIsFoundByAViewOfItsPath) {
  const std::string pid = std::to_string(::getpid());
  const std::string path = "/proc/" + pid + "/stat";
  ASSERT_TRUE(ReadFile(path));
  ASSERT_EQ(KeptFiles::Get().size(), 1u);
  PathBuf built("/proc");
  built.Join(pid).Join("stat");
  {
    KeptLease lease = KeptFiles::Get().Acquire(built.view());
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease.path(), path);
  }
  ThreadName name;
  name.Set("kept-by-view");
  std::string out;
  ASSERT_FALSE(ProbeFileInto(built, out).failed);
  EXPECT_NE(out.find("(kept-by-view)"), std::string::npos) << out;
  EXPECT_EQ(KeptFiles::Get().size(), 1u) << "read through the kept descriptor";
}

// A sysfs attribute is whole after one short read; a proc file longer than
// a page is not, and must still be read to its end when kept. Each is read
// twice, the second time through the kept descriptor.
TEST_F(KeptTest, KeptFilesReadWholeWhetherOnePageOrMany) {
  const std::string maps = "/proc/" + std::to_string(::getpid()) + "/maps";
  for (int i = 0; i < 2; ++i) {
    auto text = ReadFile(maps);
    ASSERT_TRUE(text);
    ASSERT_GT(text->size(), 4096u) << "the test wants a proc file of several pages";
    // Mappings come in address order; the last one (the vsyscall page on
    // x86-64, else the stack) is at the highest address, past every page.
    EXPECT_EQ(text->back(), '\n');
    EXPECT_NE(text->find("[stack]"), std::string::npos) << "cut short at " << text->size();
  }
  const std::string online = "/sys/devices/system/cpu/online";
  std::ifstream in(online);
  if (!in) GTEST_SKIP() << online << " is not readable here";
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  for (int i = 0; i < 2; ++i) {
    auto text = ReadFile(online);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);
  }
  EXPECT_EQ(KeptFiles::Get().size(), 2u);
}

TEST_F(KeptTest, KeptDirectoryListsAfreshAtEachRead) {
  const std::string dir = "/proc/" + std::to_string(::getpid()) + "/task";
  std::vector<std::string> names;
  ASSERT_TRUE(ListDir(dir, names));
  std::promise<void> go;
  std::promise<pid_t> started;
  std::thread t([&] {
    started.set_value(::gettid());
    go.get_future().wait();
  });
  const pid_t tid = started.get_future().get();
  ASSERT_TRUE(ListDir(dir, names));
  EXPECT_NE(std::find(names.begin(), names.end(), std::to_string(tid)), names.end());
  go.set_value();
  t.join();
  ASSERT_TRUE(ListDir(dir, names));
  EXPECT_EQ(std::find(names.begin(), names.end(), std::to_string(tid)), names.end())
      << "an entry gone from a kept directory is gone from its listing";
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
  // The folder was found on another file system once, at the first read.
  EXPECT_EQ(KeptFiles::Get().OtherFolders(), 1u);
  std::vector<std::string> names;
  ASSERT_TRUE(ListDir(dir, names));
  EXPECT_EQ(KeptFiles::Get().size(), 0u);

  // Its other files, and a file replaced after that, are still read afresh,
  // and nothing more is asked of the file system.
  const std::size_t folders = KeptFiles::Get().OtherFolders();  // the parent's listing too
  std::ofstream(dir + "/meminfo") << "third\n";
  auto third = ReadFile(dir + "/meminfo");
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, "third\n");
  std::ofstream(path + ".new") << "fourth\n";
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  auto fourth = ReadFile(path);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(*fourth, "fourth\n");
  EXPECT_EQ(KeptFiles::Get().OtherFolders(), folders);
  EXPECT_EQ(KeptFiles::Get().size(), 0u);
  // Kernel files are kept as before, and a cleared table asks afresh.
  ASSERT_TRUE(ReadFile("/proc/loadavg"));
  EXPECT_EQ(KeptFiles::Get().size(), 1u);
  KeptFiles::Get().Clear();
  EXPECT_EQ(KeptFiles::Get().OtherFolders(), 0u);
  ASSERT_TRUE(ReadFile(path));
  EXPECT_EQ(KeptFiles::Get().OtherFolders(), 1u);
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
    const char* names[] = {
        "stat",      "status",  "statm",       "cmdline",       "comm",     "environ",   "limits",
        "io",        "maps",    "mounts",      "cgroup",        "sched",    "schedstat", "wchan",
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
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: setrlimit failed, 11: a read failed, 12: wrong number kept";
}

}  // namespace
}  // namespace korvane::procfs
