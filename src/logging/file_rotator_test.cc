#include "logging/file_rotator.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logging/line_format.h"

namespace korvane::logging {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::nanoseconds;

class FileRotatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           ("rotator_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    base_ = (dir_ / "korvane.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<FileRotator> Make(int64_t max_size, nanoseconds max_age) {
    return NewFileRotator(base_, max_size, max_age, [this] { return now_; });
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // The names in the log directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string base_;
  TimePoint now_ = TimePoint(std::chrono::seconds(1700000000));
};

TEST_F(FileRotatorTest, SizeRotationKeepsTheCurrentFileAndFourOlderOnes) {
  auto r = Make(10, hours(1));
  for (int i = 1; i <= 7; ++i) {  // every line is over the limit: six rotations
    ASSERT_TRUE(r->Write("line " + std::to_string(i) + " over\n")) << i;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"korvane.log", "korvane.log.1", "korvane.log.2",
                                               "korvane.log.3", "korvane.log.4"}));
  EXPECT_EQ(Read(base_), "line 7 over\n");
  EXPECT_EQ(Read(base_ + ".1"), "line 6 over\n");
  EXPECT_EQ(Read(base_ + ".4"), "line 3 over\n");
}

TEST_F(FileRotatorTest, RotatesOnlyOnceTheLimitIsExceeded) {
  auto r = Make(10, hours(1));
  ASSERT_TRUE(r->Write("12345"));
  ASSERT_TRUE(r->Write("67890"));  // exactly at the limit
  ASSERT_TRUE(r->Write("abc"));    // still appended: 10 is not above 10
  EXPECT_FALSE(fs::exists(base_ + ".1"));
  ASSERT_TRUE(r->Write("next"));
  EXPECT_EQ(Read(base_ + ".1"), "1234567890abc");
  EXPECT_EQ(Read(base_), "next");
}

TEST_F(FileRotatorTest, AgeRotationCountsFromCreation) {
  auto r = Make(1 << 20, hours(1));
  ASSERT_TRUE(r->Write("a\n"));
  now_ += hours(1);  // exactly the age limit: no rotation
  ASSERT_TRUE(r->Write("b\n"));
  EXPECT_FALSE(fs::exists(base_ + ".1"));
  for (int i = 0; i < 6; ++i) {
    now_ += hours(1) + nanoseconds(1);
    ASSERT_TRUE(r->Write("r" + std::to_string(i) + "\n"));
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"korvane.log", "korvane.log.1", "korvane.log.2",
                                               "korvane.log.3", "korvane.log.4"}));
  EXPECT_EQ(Read(base_), "r5\n");
  EXPECT_EQ(Read(base_ + ".1"), "r4\n");
  EXPECT_EQ(Read(base_ + ".4"), "r1\n");
}

TEST_F(FileRotatorTest, ExistingFileIsAppendedToAndItsSizeCounts) {
  WriteFile(base_, "12345678");
  auto r = Make(10, hours(1));
  now_ = TimePoint(std::chrono::system_clock::now());
  ASSERT_TRUE(r->Write("xyz"));
  EXPECT_EQ(Read(base_), "12345678xyz");
  ASSERT_TRUE(r->Write("q"));
  EXPECT_EQ(Read(base_ + ".1"), "12345678xyz");
  EXPECT_EQ(Read(base_), "q");
}

TEST_F(FileRotatorTest, ExistingFileOlderThanTheAgeLimitIsRotatedAtTheFirstLine) {
  WriteFile(base_, "old run\n");
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000 - 7200, 0}};  // mtime two hours back
  ASSERT_EQ(::utimensat(AT_FDCWD, base_.c_str(), times, 0), 0);
  auto r = Make(1 << 20, hours(1));
  ASSERT_TRUE(r->Write("new run\n"));
  EXPECT_EQ(Read(base_ + ".1"), "old run\n");
  EXPECT_EQ(Read(base_), "new run\n");
}

TEST_F(FileRotatorTest, GapsInTheNumberingAreTolerated) {
  WriteFile(base_, "current, over the limit");
  WriteFile(base_ + ".1", "one");
  WriteFile(base_ + ".3", "three");
  auto r = Make(10, hours(1));
  ASSERT_TRUE(r->Write("fresh"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"korvane.log", "korvane.log.1", "korvane.log.2",
                                               "korvane.log.4"}));
  EXPECT_EQ(Read(base_ + ".1"), "current, over the limit");
  EXPECT_EQ(Read(base_ + ".2"), "one");
  EXPECT_EQ(Read(base_ + ".4"), "three");
}

TEST_F(FileRotatorTest, MissingDirectoryIsCreatedWhenBuiltAndNothingOpened) {
  base_ = (dir_ / "a" / "b" / "korvane.log").string();
  const mode_t mask = ::umask(022);
  auto r = Make(10, hours(1));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a" / "b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(base_));
  const bool wrote = r->Write("x").has_value();
  ::umask(mask);
  ASSERT_TRUE(wrote);
  ASSERT_EQ(::stat(base_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 before the mask
}

TEST_F(FileRotatorTest, FailedRotationHealsOnceTheCauseIsGone) {
  WriteFile(base_, "over the limit");
  // A non-empty directory where the oldest file goes makes its removal fail.
  fs::create_directories(base_ + ".4/blocker");
  WriteFile(base_ + ".3", "three");
  auto r = Make(10, hours(1));
  Status st = r->Write("lost");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("remove " + base_ + ".4: ", 0), 0u) << st.error().text();
  EXPECT_FALSE(r->Write("lost too"));  // the cause is still there

  fs::remove_all(base_ + ".4");
  ASSERT_TRUE(r->Write("healed\n"));
  EXPECT_EQ(Read(base_), "healed\n");
  EXPECT_EQ(Read(base_ + ".1"), "over the limit");
  EXPECT_EQ(Read(base_ + ".4"), "three");
}

TEST_F(FileRotatorTest, UnopenableFileFailsEachWriteAndRetries) {
  WriteFile((dir_ / "file").string(), "");
  base_ = (dir_ / "file" / "korvane.log").string();  // a file on the directory path
  auto r = Make(10, hours(1));
  Status st = r->Write("x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "stat " + base_ + ": not a directory");
  EXPECT_FALSE(r->Write("y"));
  EXPECT_TRUE(r->Close());
}

TEST_F(FileRotatorTest, FileDeletedOrReplacedBehindItsBackIsLeftAtTheNextLine) {
  struct Case {
    std::string_view name;
    std::function<void(const std::string& base)> change;
    std::string_view want_base;   // the file at the path afterwards
    std::string_view want_moved;  // base + ".moved", empty when absent
  };
  const Case cases[] = {
      {"deleted", [](const std::string& base) { fs::remove(base); }, "second\n", ""},
      {"renamed away", [](const std::string& base) { fs::rename(base, base + ".moved"); },
       "second\n", "first\n"},
      {"replaced by a rename over it",
       [](const std::string& base) {
         fs::rename(base, base + ".moved");
         WriteFile(base + ".new", "someone else's\n");
         fs::rename(base + ".new", base);
       },
       "someone else's\nsecond\n", "first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto r = Make(1 << 20, hours(1));
    ASSERT_TRUE(r->Write("first\n"));
    c.change(base_);
    ASSERT_TRUE(r->Write("second\n"));
    EXPECT_EQ(Read(base_), c.want_base);
    EXPECT_EQ(fs::exists(base_ + ".moved") ? Read(base_ + ".moved") : "", c.want_moved);
  }
}

TEST_F(FileRotatorTest, OutsideTruncationLeavesNoHole) {
  auto r = Make(1 << 20, hours(1));
  ASSERT_TRUE(r->Write("before the copy\n"));
  fs::resize_file(base_, 0);  // as logrotate's copytruncate does
  ASSERT_TRUE(r->Write("after\n"));
  EXPECT_EQ(Read(base_), "after\n");
}

// The descriptors of this process that are open on `path`.
int DescriptorsOn(const std::string& path) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

TEST_F(FileRotatorTest, ReopenLetsGoOfTheFileUntilTheNextLine) {
  auto r = Make(1 << 20, hours(1));
  ASSERT_TRUE(r->Reopen());  // nothing open yet
  ASSERT_TRUE(r->Write("a\n"));
  EXPECT_EQ(DescriptorsOn(base_), 1);
  ASSERT_TRUE(r->Reopen());
  EXPECT_EQ(DescriptorsOn(base_), 0);
  ASSERT_TRUE(r->Write("b\n"));
  EXPECT_EQ(DescriptorsOn(base_), 1);
  EXPECT_EQ(Read(base_), "a\nb\n");
}

// A file size limit cuts writes short the way a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // else the process ends
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool ok_ = false;
};

TEST_F(FileRotatorTest, LineCutShortIsTakenBackWhole) {
  auto r = Make(1 << 20, hours(1));
  {
    FileSizeLimit limit(20);
    ASSERT_TRUE(limit.ok());
    ASSERT_TRUE(r->Write("0123456789\n"));
    Status st = r->Write("a line that does not fit\n");  // 9 of its bytes would fit
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write " + base_ + ": file too large");
    EXPECT_EQ(Read(base_), "0123456789\n");
    ASSERT_TRUE(r->Write("fits\n"));
  }
  ASSERT_TRUE(r->Write("room again\n"));
  EXPECT_EQ(Read(base_), "0123456789\nfits\nroom again\n");
}

// Several threads log through the service logger while the file rotates
// under them many times and reopens (SIGHUP) come in between. Only the
// oldest lines may be rotated away (five files are kept), so each thread's
// lines on disk run without a gap to its last one; every line is whole, and
// no file ends inside a line.
TEST_F(FileRotatorTest, ConcurrentLinesSurviveRotationsWhole) {
  constexpr int kThreads = 8, kLines = 1000;
  constexpr int64_t kMaxSize = 4096;  // about 100 KiB in all: some 25 rotations
  Logger logger;
  logger.SetFormatter(std::make_unique<TextFormatter>(false));
  logger.SetOutput(Make(kMaxSize, hours(1)));
  ::testing::internal::CaptureStderr();  // where a failed write is reported
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n) {
        logger.Log(Level::Info,
                   fmt::format("t{} n{} {}", t, n,
                               std::string(static_cast<std::size_t>(20 + n % 17), 'x')));
      }
    });
  }
  // What SIGHUP does for logrotate, over and over meanwhile.
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) EXPECT_TRUE(logger.ReopenOutput());
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Oldest file first.
  std::string all;
  for (const std::string& path : {base_ + ".4", base_ + ".3", base_ + ".2", base_ + ".1", base_}) {
    ASSERT_TRUE(fs::exists(path)) << "too few rotations to test";
    const std::string text = Read(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path << " ends inside a line";
    all += text;
  }
  const std::regex line(R"(level=info msg="t(\d+) n(\d+) x+")");
  std::vector<int> next(kThreads, -1);
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << "torn: " << l;
    const int t = std::stoi(m[1]), n = std::stoi(m[2]);
    ASSERT_LT(t, kThreads);
    int& expected = next[static_cast<std::size_t>(t)];  // \d+ is never negative
    if (expected >= 0) {
      ASSERT_EQ(n, expected) << "thread " << t << ": lost, repeated or out of order";
    }
    expected = n + 1;
  }
  // A thread that finished early may have had all its lines rotated away;
  // one that has lines on disk has its last one there.
  EXPECT_NE(std::count(next.begin(), next.end(), kLines), 0);
  EXPECT_EQ(std::count(next.begin(), next.end(), kLines) + std::count(next.begin(), next.end(), -1),
            kThreads)
      << "a thread's newest lines are missing";
}

}  // namespace
}  // namespace korvane::logging
