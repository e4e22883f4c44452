/*
 * Runs the descriptor and path helpers against real files, directories, a pipe and /dev/full, so
 * that their error numbers come from the kernel. Tests that need files share the FdTest fixture,
 * which gives each an empty directory; Write fills it, and Pattern supplies content in which a
 * misplaced part shows. The retry loop is tested with lambdas that set errno themselves. The last
 * test checks the error texts the path helpers return.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/syserror.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A fresh scratch directory around each test. The process id in its name keeps test programs
// running at the same time apart, and SetUp clears what an earlier run with the same id left
// behind.
class FdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("base_fd_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

// Longer than one step of the reader's buffer, with a byte pattern that shows
// a misplaced step.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // A step of 16384 bytes is 712 periods of 23 letters and 8 letters more, so a step that is
  // repeated, dropped or swapped breaks the sequence.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(RetryOnEintrTest, RetriesOnlyWhileInterrupted) {
  int calls = 0;
  EXPECT_EQ(RetryOnEintr([&] {
              ++calls;
              if (calls < 3) {
                errno = EINTR;
                return -1;
              }
              return 7;
            }),
            7);
  EXPECT_EQ(calls, 3);

  calls = 0;
  EXPECT_EQ(RetryOnEintr([&] {
              ++calls;
              // An error other than EINTR must come back after one call with errno untouched,
              // since callers build their error from it.
              errno = EBADF;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FdTest, ReadToEndByPositionOrFromOffsetZero) {
  // Takes steps of 16384, 16384 and 7232 bytes, then one more read that finds the end.
  const std::string content = Pattern(40000);
  const std::string path = Write("f", content);
  const int fd = OpenReadOnly(path.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);

  std::string out = "kept:";  // appended to, never replaced
  ASSERT_EQ(ReadToEnd(fd, out, 1 << 20, ReadFrom::Offset), 0);
  EXPECT_EQ(out, "kept:" + content) << "by offset, the position is ignored";

  out.clear();
  // pread left the position where lseek put it, so this read begins at byte 100.
  ASSERT_EQ(ReadToEnd(fd, out, 1 << 20, ReadFrom::Position), 0);
  EXPECT_EQ(out, content.substr(100));

  out.clear();
  // The second step is cut to 20000 - 16384 = 3616 bytes, and the loop ends at the limit without
  // looking for the end of the file.
  ASSERT_EQ(ReadToEnd(fd, out, 20000, ReadFrom::Offset), 0);
  EXPECT_EQ(out, content.substr(0, 20000)) << "the limit cuts across steps";
  ::close(fd);
}

TEST_F(FdTest, ReadToEndFailureKeepsErrno) {
  // Linux opens a directory for reading but refuses read(2) on it with EISDIR, which gives a read
  // failure after a good open.
  const int fd = OpenReadOnly(dir_.c_str(), O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string out;
  EXPECT_EQ(ReadToEnd(fd, out, 100, ReadFrom::Position), -1);
  EXPECT_EQ(errno, EISDIR);
  ::close(fd);
}

TEST_F(FdTest, ReadWholeFile) {
  const std::string content = Pattern(20000);
  const std::string path = Write("f", content);
  std::string out = "old";
  ASSERT_TRUE(ReadWholeFile(path, out, 1 << 20));
  EXPECT_EQ(out, content);
  // A file longer than the limit is cut there and still counts as success.
  ASSERT_TRUE(ReadWholeFile(path, out, 5));
  EXPECT_EQ(out, content.substr(0, 5));

  const std::string missing = (dir_ / "missing").string();
  struct Case {
    std::string path, want;
  };
  for (const Case& c : {Case{missing, "open " + missing + ": no such file or directory"},
                        Case{dir_.string(), "read " + dir_.string() + ": is a directory"}}) {
    out = "old";
    Status st = ReadWholeFile(c.path, out, 100);
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(out, "");
  }
}

TEST(WriteAllTest, WritesEverythingOrSaysHowMuchWentOut) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  // The kernel may round the size up, so the test works from the capacity it reports and not from
  // the one asked for.
  const int room = ::fcntl(p[1], F_SETPIPE_SZ, 4 * 4096);
  ASSERT_GT(room, 0);
  const auto size = static_cast<std::size_t>(room);

  // The pipe takes the first part, then the next write would block.
  const std::string big = Pattern(size * 2);
  std::size_t written = 0;
  EXPECT_EQ(WriteAll(p[1], big, &written), EAGAIN);
  EXPECT_EQ(written, size);
  // Has room for one byte more than expected, so that a surplus byte would show in the count read.
  std::string got(size + 1, '\0');
  ASSERT_EQ(::read(p[0], got.data(), got.size()), room);
  got.resize(size);
  EXPECT_EQ(got, big.substr(0, size));

  const std::string small = Pattern(100);
  // The pipe is empty again, and written must be replaced, not added to.
  EXPECT_EQ(WriteAll(p[1], small, &written), 0);
  EXPECT_EQ(written, small.size());
  ::close(p[0]);
  ::close(p[1]);
}

TEST(WriteAllTest, StderrFailureText) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(full, STDERR_FILENO), 0);
  Status st = WriteStderr("lost\n");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(full);
  // Checked after standard error is restored: a failing ASSERT returns at once and would leave it
  // redirected for later tests.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write standard error: no space left on device");
}

TEST_F(FdTest, ListsDirectoriesFromTheStartEveryTime) {
  Write("b", "");
  Write("a", "");
  fs::create_directory(dir_ / "sub");
  const int fd = OpenReadOnly(dir_.c_str(), O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::vector<std::string> want = {"a", "b", "sub"};
  // Listing leaves the descriptor at the directory's end, so without a rewind the count and the
  // second round would find nothing.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> names;
    ASSERT_EQ(ListOpenDirectory(fd, names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, want) << "round " << round;
    std::size_t count = 99;
    ASSERT_EQ(CountOpenDirectory(fd, count), 0);
    EXPECT_EQ(count, want.size()) << "round " << round;
  }
  ::close(fd);

  std::vector<std::string> names = {"old"};
  ASSERT_TRUE(ListDirectory(dir_.string(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, want);
}

TEST_F(FdTest, ListDirectoryErrors) {
  const std::string missing = (dir_ / "missing").string();
  const std::string file = Write("f", "x");
  // ListDirectory opens with O_DIRECTORY, so a plain file already fails in open and both errors
  // start with "open".
  for (const auto& [path, want] :
       {std::pair{missing, ": no such file or directory"}, std::pair{file, ": not a directory"}}) {
    std::vector<std::string> names = {"old"};
    Status st = ListDirectory(path, names);
    ASSERT_FALSE(st) << path;
    EXPECT_EQ(st.error().text(), "open " + path + want);
    EXPECT_TRUE(names.empty());
  }
}

TEST(SystemErrorTest, OneFormForEveryText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"No such file or directory", "no such file or directory"},
      {"RPC version wrong", "RPC version wrong"},  // an acronym stays
      {"X", "x"},
      {"", ""},
      {"already lower", "already lower"},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemMessageText(c.in), c.want) << c.in;
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(SystemError("signalfd", EMFILE).text(), "signalfd: too many open files");
  EXPECT_EQ(PathError("stat", "/x", ENOTDIR).text(), "stat /x: not a directory");
}

}  // namespace
}  // namespace korvane
