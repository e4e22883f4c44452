/*
 * Tests the loading functions and the root checks against real files in a directory that the
 * fixture makes for each test and removes afterwards. Failures are provoked with things that fail
 * for any user, such as a missing file, a directory or a socket, not with permissions, which would
 * not stop root. Notices are flattened to text by Lines, so that level, wording and order are
 * compared at once.
 */
#include "config/load.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

// "<level> <text>" of each notice, in order.
std::vector<std::string> Lines(const Notices& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) {
    out.push_back((n.level == Notice::Level::Error ? "error " : "info ") + n.text);
  }
  return out;
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id keep tests that run at the same time apart. A directory
    // left by an earlier process with the same id is removed before the new one is made.
    dir_ = fs::path(::testing::TempDir()) /
           ("load_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string File(const std::string& name, std::string_view content) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary that is closed at the end of this statement, so the content is in
    // the file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(LoadTest, LoadConfigSaysItLoadedTheFile) {
  const std::string path = File("k.yaml", "port: 9200\n");
  Config c = kDefaultConfig;
  EXPECT_EQ(Lines(LoadConfig(path, c)),
            (std::vector<std::string>{"info Loaded config file from: " + path,
                                      "info CommonConfig file loaded"}));
  EXPECT_EQ(c.Port, 9200);
}

TEST_F(LoadTest, LoadConfigOfAnEmptyFileIsASuccess) {
  const std::string path = File("empty.yaml", "");
  Config c = kDefaultConfig;
  // An empty file holds no document, which DecodeConfig takes as success with nothing changed.
  // Unpack answers the same content with "EOF", as a later test shows.
  const std::vector<std::string> lines = Lines(LoadConfig(path, c));
  EXPECT_EQ(c.Port, 9120);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "info CommonConfig file loaded");
}

TEST_F(LoadTest, LoadConfigOfAMissingFileKeepsTheDefaults) {
  const std::string path = (dir_ / "missing.yaml").string();
  Config c = kDefaultConfig;
  EXPECT_EQ(Lines(LoadConfig(path, c)),
            (std::vector<std::string>{
                "error Failed to read config file: open " + path + ": no such file or directory",
                "info Use default config"}));
  EXPECT_EQ(c.Port, 9120);
}

TEST_F(LoadTest, LoadConfigOfADirectoryIsAReadFailure) {
  Config c = kDefaultConfig;
  // Opening a directory for reading works and the read then fails, so the error begins with "read"
  // and not "open".
  const std::vector<std::string> lines = Lines(LoadConfig(dir_.string(), c));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "error Failed to read config file: read " + dir_.string() + ": is a directory");
}

TEST_F(LoadTest, LoadConfigTypeErrorKeepsTheGoodKeys) {
  const std::string path = File("k.yaml", "port: abc\naddress: 127.0.0.1\n");
  Config c = kDefaultConfig;
  // "abc" resolves to text and leaves the port at 9120, yet the address on the second line is
  // still applied, although the notices speak of the default config.
  EXPECT_EQ(Lines(LoadConfig(path, c)),
            (std::vector<std::string>{"error Failed to parse config file: yaml: unmarshal errors:\n"
                                      "  line 1: cannot unmarshal !!str `abc` into int64",
                                      "info Use default config"}));
  EXPECT_EQ(c.Address, "127.0.0.1");
  EXPECT_EQ(c.Port, 9120);
}

TEST_F(LoadTest, UnpackOfAMissingFileIsOnlySaid) {
  const std::string path = (dir_ / "missing.yaml").string();
  Settings s;
  Notices notices;
  // Success with nothing read: the notice is the only sign that the file was missing, and s keeps
  // its initial values.
  EXPECT_TRUE(Unpack(path, s, notices));
  EXPECT_EQ(Lines(notices), std::vector<std::string>{"error " + path + " file not found"});
}

TEST_F(LoadTest, UnpackOfAFileThatCannotBeOpenedSaysWhyAndFails) {
  // A socket is there to query but not to open, whoever asks.
  const std::string path = (dir_ / "k.sock").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The strict comparison leaves room for a closing zero byte. copy writes none, but addr was
  // zeroed above, so the path ends properly.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  Settings s;
  Notices notices;
  const Status st = Unpack(path, s, notices);
  ::close(fd);
  ASSERT_FALSE(st);
  // FileExists lets the socket pass, since stat works on it, and so the failure comes from the
  // open step.
  EXPECT_EQ(st.error().text(), "open " + path + ": no such device or address");
  EXPECT_EQ(Lines(notices),
            std::vector<std::string>{"error Failed to open config file: " + st.error().text()});
}

TEST_F(LoadTest, UnpackReturnsTheDecodersError) {
  Settings s;
  Notices notices;
  EXPECT_EQ(Unpack(File("empty.yaml", ""), s, notices).error().text(), "EOF");
  // The directory passes both the existence check and the open, so this error comes from
  // ReadConfigText.
  EXPECT_EQ(Unpack(dir_.string(), s, notices).error().text(),
            "read " + dir_.string() + ": is a directory");
  // A plain "on" is one of the truth values that PlainBool knows, hence Insecure becomes true.
  ASSERT_TRUE(Unpack(File("k.yaml", "scrape_uri: http://h/\ninsecure: on\n"), s, notices));
  EXPECT_EQ(s.ScrapeUri, "http://h/");
  EXPECT_TRUE(s.Insecure);
  // Neither the decoder's error nor the read failure above added a notice; both were only
  // returned.
  EXPECT_TRUE(notices.empty());
}

TEST_F(LoadTest, LargeFileIsRefused) {
  // One byte over the cap, 1048577 in all. The content is a single YAML comment, so without the
  // cap the file would load as an empty one and the test would notice.
  const std::string path = File("big.yaml", std::string((1 << 20) + 1, '#'));
  Config c = kDefaultConfig;
  const std::vector<std::string> lines = Lines(LoadConfig(path, c));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "error Failed to read config file: read " + path + ": file larger than 1048576 bytes");
}

TEST_F(LoadTest, FileExists) {
  EXPECT_TRUE(FileExists(dir_.string()));
  EXPECT_TRUE(FileExists(File("k.yaml", "")));
  EXPECT_FALSE(FileExists((dir_ / "missing").string()));
  // The file made two lines above stands where a directory is needed, so stat fails for another
  // reason than a missing name.
  EXPECT_FALSE(FileExists((dir_ / "k.yaml" / "below-a-file").string()));
}

TEST_F(LoadTest, ValidateRootsWantsDirectories) {
  const std::string dir = dir_.string();
  const std::string file = File("plain", "x");
  struct Case {
    std::string proc, sys, root, want;
  };
  // An empty want means that the roots are accepted. Each failing case has just one bad root, so
  // the expected text also shows which of the three checks spoke.
  const Case cases[] = {
      {"/proc", "/sys", "/", ""},
      {dir, dir, dir, ""},
      {"", "/sys", "/", "invalid procfs path \"\": it must name a directory"},
      {"/proc", "", "/", "invalid sysfs path \"\": it must name a directory"},
      {dir + "/none", "/sys", "/",
       "invalid procfs path \"" + dir + "/none\": stat " + dir +
           "/none: no such file or directory"},
      {"/proc", file, "/", "invalid sysfs path \"" + file + "\": not a directory"},
      {"/proc", "/sys", file, "invalid rootfs path \"" + file + "\": not a directory"},
      {"/proc", "/sys", "", "invalid rootfs path \"\": it must name a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc + " " + c.sys + " " + c.root);
    Config config = kDefaultConfig;
    config.ProcfsPath = c.proc;
    config.SysfsPath = c.sys;
    config.RootfsPath = c.root;
    Status st = ValidateRoots(config);
    EXPECT_EQ(st ? "" : st.error().text(), c.want);
  }
}

}  // namespace
}  // namespace korvane::config
