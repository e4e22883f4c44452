#include "config/load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "logging/line_format.h"
#include "logging/logger.h"

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

// Keeps the service logger's lines, in the default text form.
class Lines : public logging::Output {
 public:
  Status Write(std::string_view bytes) override {
    lines.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> lines;
};

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           ("load_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    logging::Service().SetOutput(lines_);
    logging::Service().SetFormatter(std::make_unique<logging::TextFormatter>(false));
    logging::Service().SetLevel(logging::Level::Info);
  }
  void TearDown() override {
    logging::InitDefaultLog();
    logging::Service().SetOutput(logging::StderrOutput());
    fs::remove_all(dir_);
  }
  std::string File(const std::string& name, std::string_view content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

TEST_F(LoadTest, LoadConfigLogsSuccess) {
  const std::string path = File("k.yaml", "port: 9200\n");
  Config c = kDefaultConfig;
  LoadConfig(path, c);
  EXPECT_EQ(c.Port, 9200);
  EXPECT_EQ(lines_->lines,
            (std::vector<std::string>{"level=info msg=\"Loaded config file from: " + path + "\"\n",
                                      "level=info msg=\"CommonConfig file loaded\"\n"}));
}

TEST_F(LoadTest, LoadConfigOfAnEmptyFileIsASuccess) {
  const std::string path = File("empty.yaml", "");
  Config c = kDefaultConfig;
  LoadConfig(path, c);
  EXPECT_EQ(c.Port, 9120);
  ASSERT_EQ(lines_->lines.size(), 2u);
  EXPECT_EQ(lines_->lines[1], "level=info msg=\"CommonConfig file loaded\"\n");
}

TEST_F(LoadTest, LoadConfigOfAMissingFileKeepsTheDefaults) {
  const std::string path = (dir_ / "missing.yaml").string();
  Config c = kDefaultConfig;
  LoadConfig(path, c);
  EXPECT_EQ(c.Port, 9120);
  EXPECT_EQ(lines_->lines,
            (std::vector<std::string>{"level=error msg=\"Failed to read config file: open " + path +
                                          ": no such file or directory\"\n",
                                      "level=info msg=\"Use default config\"\n"}));
}

TEST_F(LoadTest, LoadConfigOfADirectoryIsAReadFailure) {
  Config c = kDefaultConfig;
  LoadConfig(dir_.string(), c);
  ASSERT_EQ(lines_->lines.size(), 2u);
  EXPECT_EQ(lines_->lines[0], "level=error msg=\"Failed to read config file: read " +
                                  dir_.string() + ": is a directory\"\n");
}

TEST_F(LoadTest, LoadConfigTypeErrorKeepsTheGoodKeys) {
  const std::string path = File("k.yaml", "port: abc\naddress: 127.0.0.1\n");
  Config c = kDefaultConfig;
  LoadConfig(path, c);
  EXPECT_EQ(c.Address, "127.0.0.1");
  EXPECT_EQ(c.Port, 9120);
  EXPECT_EQ(
      lines_->lines,
      (std::vector<std::string>{
          "level=error msg=\"Failed to parse config file: yaml: unmarshal errors:\\n  line 1: "
          "cannot unmarshal !!str `abc` into int64\"\n",
          "level=info msg=\"Use default config\"\n"}));
}

TEST_F(LoadTest, UnpackOfAMissingFileIsLoggedOnly) {
  const std::string path = (dir_ / "missing.yaml").string();
  Settings s;
  EXPECT_TRUE(Unpack(path, s));
  EXPECT_EQ(lines_->lines,
            (std::vector<std::string>{"level=error msg=\"" + path + " file not found\"\n"}));
}

TEST_F(LoadTest, UnpackReturnsTheDecodersError) {
  Settings s;
  EXPECT_EQ(Unpack(File("empty.yaml", ""), s).error().text(), "EOF");
  EXPECT_EQ(Unpack(dir_.string(), s).error().text(), "read " + dir_.string() + ": is a directory");
  ASSERT_TRUE(Unpack(File("k.yaml", "scrape_uri: http://h/\ninsecure: on\n"), s));
  EXPECT_EQ(s.ScrapeUri, "http://h/");
  EXPECT_TRUE(s.Insecure);
  EXPECT_TRUE(lines_->lines.empty());
}

TEST_F(LoadTest, LargeFileIsRefused) {
  const std::string path = File("big.yaml", std::string((1 << 20) + 1, '#'));
  Config c = kDefaultConfig;
  LoadConfig(path, c);
  ASSERT_EQ(lines_->lines.size(), 2u);
  EXPECT_EQ(lines_->lines[0], "level=error msg=\"Failed to read config file: read " + path +
                                  ": file larger than 1048576 bytes\"\n");
}

TEST_F(LoadTest, FileExists) {
  EXPECT_TRUE(FileExists(dir_.string()));
  EXPECT_TRUE(FileExists(File("k.yaml", "")));
  EXPECT_FALSE(FileExists((dir_ / "missing").string()));
  EXPECT_FALSE(FileExists((dir_ / "k.yaml" / "below-a-file").string()));
}

TEST_F(LoadTest, CheckExporterFlagsReplacesAnInvalidScrapeURI) {
  cli::FlagValues flags;
  flags.scrape_uri = "localhost:9100";
  flags.insecure = true;
  CheckExporterFlags(flags);
  EXPECT_EQ(flags.scrape_uri, "");
  EXPECT_EQ(lines_->lines,
            (std::vector<std::string>{
                "level=warning msg=\"Invalid scrape uri: unsupported scheme: localhost\"\n",
                "level=warning msg=\"Use default scrape uri: \"\n",
                "level=warning msg=\"Insecure mode enabled, this is not recommended for production "
                "use.\"\n"}));

  lines_->lines.clear();
  flags.scrape_uri = "https://127.0.0.1:9100/metrics";
  flags.insecure = false;
  CheckExporterFlags(flags);
  EXPECT_EQ(flags.scrape_uri, "https://127.0.0.1:9100/metrics");
  EXPECT_TRUE(lines_->lines.empty());
}

TEST_F(LoadTest, RootFlagsWinOverTheFileOnlyWhenGiven) {
  Config config = kDefaultConfig;
  ASSERT_TRUE(DecodeConfig("procfsPath: /file/proc\nsysfsPath: /file/sys\n", config));
  cli::FlagValues flags;  // not given: the file's values stand
  ApplyRootFlags(flags, config);
  EXPECT_EQ(config.ProcfsPath, "/file/proc");
  EXPECT_EQ(config.SysfsPath, "/file/sys");
  flags.procfs = "/flag/proc";
  flags.procfs_set = true;
  ApplyRootFlags(flags, config);
  EXPECT_EQ(config.ProcfsPath, "/flag/proc");
  EXPECT_EQ(config.SysfsPath, "/file/sys");
}

TEST_F(LoadTest, WebConfigFlagWinsOverTheKeyOnlyWhenGiven) {
  Config config = kDefaultConfig;
  EXPECT_EQ(config.WebConfigFile, "");
  ASSERT_TRUE(DecodeConfig("webConfigFile: /file/web.yml\n", config));
  cli::FlagValues flags;
  flags.web_config_file = "/ignored.yml";  // not given
  ApplyRootFlags(flags, config);
  EXPECT_EQ(config.WebConfigFile, "/file/web.yml");
  flags.web_config_file = "/flag/web.yml";
  flags.web_config_file_set = true;
  ApplyRootFlags(flags, config);
  EXPECT_EQ(config.WebConfigFile, "/flag/web.yml");
}

TEST_F(LoadTest, ValidateRootsWantsTwoDirectories) {
  const std::string dir = dir_.string();
  const std::string file = File("plain", "x");
  struct Case {
    std::string proc, sys, want;
  };
  const Case cases[] = {
      {"/proc", "/sys", ""},
      {dir, dir, ""},
      {"", "/sys", "invalid procfs path \"\": it must name a directory"},
      {"/proc", "", "invalid sysfs path \"\": it must name a directory"},
      {dir + "/none", "/sys",
       "invalid procfs path \"" + dir + "/none\": stat " + dir +
           "/none: no such file or directory"},
      {"/proc", file, "invalid sysfs path \"" + file + "\": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc + " " + c.sys);
    Config config = kDefaultConfig;
    config.ProcfsPath = c.proc;
    config.SysfsPath = c.sys;
    Status st = ValidateRoots(config);
    EXPECT_EQ(st ? "" : st.error().text(), c.want);
  }
}

}  // namespace
}  // namespace korvane::config
