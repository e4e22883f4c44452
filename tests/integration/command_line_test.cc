// Runs the korvane program as a child process with its output collected;
// every wait is bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "helpers/child_process.h"
#include "helpers/ports.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvane::testing::Child;
using korvane::testing::FreePort;
using korvane::testing::Gone;

// How long a run of the program may take.
constexpr std::chrono::seconds kWait = 10s;

// Gives the whole file unchanged, line endings included. A file that cannot be opened reads as an
// empty string and raises no error, so the tests that read a log assert that it has lines before
// they look at them.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits at line feeds and drops them. A final line feed adds no empty entry: "a\nb\n" gives {"a",
// "b"}, so back() is the last line that was printed. Empty text gives an empty vector, on which
// back() must not be called.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// korvane with these arguments, its output collected; COLUMNS fixes the
// width of its help. A launcher, when given, comes first and must exec the
// program with the arguments after it.
std::unique_ptr<Child> Korvane(const std::vector<std::string>& args,
                               const std::vector<std::string>& launcher = {}) {
  // The order matters: launcher, program, arguments. With {"/usr/bin/prlimit",
  // "--nofile=1024:1024"} in front, the limit is set before korvane runs, and what follows the
  // program's path reaches korvane as its own arguments.
  std::vector<std::string> argv = launcher;
  argv.push_back(KORVANE_PROGRAM);
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Child>(argv, Gone::None, std::vector<std::string>{"COLUMNS=80"});
}

// The status line of a GET on the loopback port.
// The "Listening and serving" line comes during set-up, before the listener
// is open, so a refused connection is retried for a bounded while.
std::string StatusLine(uint16_t port, const std::string& path) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = -1;
  // Up to 250 tries with a 20 ms pause after each failure, so about 5 seconds before it gives up.
  // A connected socket leaves fd at 0 or above, which ends the loop.
  for (int attempt = 0; attempt < 250 && fd < 0; ++attempt) {
    // Each try needs a fresh socket, because the state of one whose connect failed is unspecified.
    // If socket itself fails, connect fails on the -1 and the try counts as refused.
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      // Marks the try as failed; without it the loop would end holding a closed descriptor.
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // This text can equal no status line, so the caller's comparison fails and shows the reason.
  if (fd < 0) return "connect failed";
  // Bounds each read to 5 seconds. A read that times out returns -1, which ends the loop below
  // just as the end of the stream does.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // "Connection: close" asks the server to end the stream after its answer. On a connection kept
  // open, the read loop would sit until the receive timeout.
  const std::string req =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // "HTTP/1.1 200 OK\r\n..." is cut to "HTTP/1.1 200 OK". Without a line break find gives npos and
  // substr keeps whatever arrived, which is an empty string if nothing did.
  return got.substr(0, got.find("\r\n"));
}

// Gives each test a scratch folder for its configuration, logs and other files, made before the
// test body and removed after it. Paths a test hands to the program come from dir_, so that no run
// writes outside it by its configuration.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process ID together keep tests that run at the same time in separate
    // processes out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) /
           ("korvane_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    // A run that died before TearDown may have left a folder under the same name, as process IDs
    // come round again. Its old logs would spoil checks that a file was not created.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the one configuration file of the test and returns its path. A second call overwrites
  // the first file, so a child must have read its configuration before the next call; the loops
  // below wait for each child to exit first.
  std::string Config(const std::string& yaml) {
    const fs::path p = dir_ / "korvane.yaml";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is handed out.
    std::ofstream(p) << yaml;
    return p.string();
  }

  fs::path dir_;
};

// The help at 80 columns; the unit test of the help text compares with the
// same file.
const std::string kHelp = Read(fs::path(KORVANE_SOURCE_DIR) / "testdata/golden/help_80.txt");

const std::string kVersion =
    std::string(KORVANE_VERSION).empty() ? "1.0.0" : std::string(KORVANE_VERSION);

// The help comes after the version line a start logs first.
TEST_F(CommandLineTest, HelpExitsWithStatusZero) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    // The absent configuration file and the unknown flag would each be an error in other runs.
    // Status 0 shows that help wins over both, even over a bad flag that comes after it.
    auto p = Korvane({"--config", "/nonexistent.yaml", help, "--bogus"});
    ASSERT_EQ(p->Wait(kWait), 0);
    // The version message ends in a line break of its own, which the log writes as the two
    // characters \n inside the quotes; the real line break follows the closing quote. The help
    // goes to standard error too, so standard output stays empty.
    EXPECT_EQ(p->Stderr(), "level=info msg=\"korvane version: " + kVersion + "\\n\"\n" + kHelp);
    EXPECT_EQ(p->Stdout(), "");
  }
}

// korvane with these arguments and this standard input (a printf format, so
// that it can hold any byte).
std::unique_ptr<Child> KorvaneWithInput(const std::string& input,
                                        const std::vector<std::string>& args) {
  // With sh -c, the word after the script becomes $0 and the rest become "$@", so the input is $0
  // and the program with its arguments is "$@". Neither needs quoting for the shell. A pipeline's
  // status is that of its last command, so Wait sees korvane's own exit status. As the input is a
  // printf format, a literal percent sign must be doubled.
  std::vector<std::string> argv{"/bin/sh", "-c", "printf \"$0\" | \"$@\"", input, KORVANE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Child>(argv);
}

// --version, --check-config and --hash-password print what they are for: no
// version line, no start, no configuration read that they do not need.
TEST_F(CommandLineTest, ActionsPrintOnlyWhatTheyAreFor) {
  const std::string config = Config("address: 127.0.0.1\nport: 0\n");
  {
    // Neither the absent file nor the unknown flag after --version may add an error line or change
    // the status.
    auto p = Korvane({"--config", "/nonexistent.yaml", "--version", "--bogus"});
    ASSERT_EQ(p->Wait(kWait), 0);
    EXPECT_EQ(p->Stdout(), "korvane " + kVersion + "\n");
    EXPECT_EQ(p->Stderr(), "");
  }
  {
    auto p = KorvaneWithInput("secret\\n", {"-c", config, "--hash-password"});
    ASSERT_EQ(p->Wait(kWait), 0) << p->Stderr();
    // The pattern fixes version 2b and cost 10, then the 53 characters that hold salt and hash: 60
    // in all, and one line break. The salt is random, so the text cannot be compared with a fixed
    // value.
    EXPECT_TRUE(std::regex_match(p->Stdout(), std::regex(R"(\$2b\$10\$[./A-Za-z0-9]{53}\n)")))
        << p->Stdout();
    EXPECT_EQ(p->Stderr(), "");
  }
  {
    auto p = Korvane({"-c", config, "--check-config"});
    ASSERT_EQ(p->Wait(kWait), 0) << p->Stderr();
    // Only the start is compared here; the full listing has a test of its own below.
    EXPECT_TRUE(p->Stdout().starts_with("config: \"" + config + "\"\n")) << p->Stdout();
    // What the check found in the file, nothing before it.
    EXPECT_EQ(p->Stderr(), "level=info msg=\"Loaded config file from: " + config +
                               "\"\nlevel=info msg=\"CommonConfig file loaded\"\n");
  }
}

// bcrypt checks at most 72 bytes of a password and stops at a NUL byte: a
// password it would check only in part gets no hash.
TEST_F(CommandLineTest, HashPasswordRefusesWhatBcryptWouldCheckOnlyInPart) {
  struct Case {
    std::string input;  // a printf format
    std::string error;  // empty: a hash is printed
  };
  // The longest password that gets a hash; the cases below go one step past it to pin the limit
  // from both sides.
  const std::string a72(72, 'a');
  // The limit counts the password without its line break: 72 letters plus \r\n are 74 bytes of
  // input and still pass, while 73 letters do not. In "se\\000cret" printf turns the octal escape
  // into a NUL byte, which a program argument could not carry; bcrypt would check just "se" of it.
  // A lone line break leaves an empty password.
  const Case cases[] = {
      {a72, ""},
      {a72 + "\\r\\n", ""},  // the line break is no part of it
      {a72 + "b",
       "hash-password: the password is 73 bytes long; bcrypt uses only the first 72, so choose "
       "one of at most 72 bytes\n"},
      {std::string(100, 'a'),
       "hash-password: the password is 100 bytes long; bcrypt uses only the first 72, so choose "
       "one of at most 72 bytes\n"},
      {"se\\000cret",
       "hash-password: the password holds a NUL byte, where bcrypt would cut it short\n"},
      {"\\n", "hash-password: empty password on standard input\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto p = KorvaneWithInput(c.input, {"--hash-password"});
    if (c.error.empty()) {
      ASSERT_EQ(p->Wait(kWait), 0) << p->Stderr();
      EXPECT_TRUE(p->Stdout().starts_with("$2b$10$")) << p->Stdout();
      EXPECT_EQ(p->Stderr(), "");
    } else {
      // A refusal prints nothing on standard output, so a script that captures the hash cannot
      // take an error text for one.
      ASSERT_EQ(p->Wait(kWait), 1);
      EXPECT_EQ(p->Stderr(), c.error);
      EXPECT_EQ(p->Stdout(), "");
    }
  }
}

TEST_F(CommandLineTest, MalformedCommandLinesExitWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // In "-c/tmp/x.yaml" the characters after -c are read as more short flags, so the error names
  // '-/' and not the path. A switch such as --use_ratelimit takes no value, a duration needs its
  // unit, and there are no subcommands: from "serve" on, the rest of the line is reported as one
  // unexpected text, flags included.
  const Case cases[] = {
      {{"--config"}, "korvane: error: expected argument for flag '--config', try --help"},
      {{"--use_ratelimit=false"}, "korvane: error: unexpected argument 'false', try --help"},
      {{"-c/tmp/x.yaml"}, "korvane: error: unknown short flag '-/', try --help"},
      {{"--rate_limit_interval=90"},
       "korvane: error: time: missing unit in duration \"90\", try --help"},
      {{"--rate_limit_size=ten"},
       "korvane: error: strconv.ParseInt: parsing \"ten\": invalid syntax, try --help"},
      {{"--versions"}, "korvane: error: unknown long flag '--versions', try --help"},
      {{"-H"}, "korvane: error: unknown short flag '-H', try --help"},
      {{"serve", "--config", "/tmp/x.yaml"},
       "korvane: error: unexpected arguments 'serve --config /tmp/x.yaml', try --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto p = Korvane(c.args);
    ASSERT_EQ(p->Wait(kWait), 1);
    const std::vector<std::string> lines = Lines(p->Stderr());
    ASSERT_FALSE(lines.empty());
    // Comparing just the last line leaves room for log lines ahead of the error.
    EXPECT_EQ(lines.back(), c.line);
    // Lines drops the line feeds, so the one that must close the error is checked on the raw text.
    EXPECT_TRUE(p->Stderr().ends_with("\n"));
    EXPECT_EQ(p->Stdout(), "");
  }
}

// One line of the configured log format.
const std::regex kLogLine(
    R"(\[(INFO|WARNING|ERROR)\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)  \[/[^\]]+\.cc:\d+\]: .*)");

TEST_F(CommandLineTest, ConfigFileSetsListenAddressRouteAndLogThenStopsOnSigterm) {
  const uint16_t port = FreePort();
  // Neither "logs" nor "sub" exists yet. The log can only be read back below if the program
  // creates both folders.
  const fs::path log = dir_ / "logs" / "sub" / "korvane.log";
  const std::string config = Config(
      "log:\n  level: info\n  log_path: " + log.string() +
      "\n  max_size: 1MiB\n  max_age: 1h\naddress: 127.0.0.1\nport: " + std::to_string(port) +
      "\nmetricsPath: /stats\n");
  auto p = Korvane({"-c", config});
  const std::string listening =
      "Listening and serving korvane on [http://127.0.0.1:" + std::to_string(port) + "]\n";
  // Waits for the full text, so address and port must be the configured ones. Requests may follow
  // at once, since StatusLine retries until the listener is open.
  ASSERT_TRUE(p->WaitStdout(listening, kWait)) << p->Stderr();
  EXPECT_EQ(StatusLine(port, "/stats"), "HTTP/1.1 200 OK");
  // A configured metricsPath replaces the default route and does not add to it, so the old path
  // must be unknown.
  EXPECT_EQ(StatusLine(port, "/metrics"), "HTTP/1.1 404 Not Found");

  p->Signal(SIGTERM);
  ASSERT_EQ(p->Wait(kWait), 0) << p->Stderr();
  // The last text on standard output has no line break after it; ends_with would fail if one were
  // added.
  EXPECT_TRUE(p->Stdout().ends_with("Shutting down server...")) << p->Stdout();

  // Before the log set-up the lines went to standard error in the plain form.
  EXPECT_NE(p->Stderr().find("level=info msg=\"Loaded config file from: " + config + "\"\n"),
            std::string::npos)
      << p->Stderr();
  // Read after the exit, when the stop lines have been written too.
  const std::vector<std::string> lines = Lines(Read(log));
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
  // The start lines keep their odd spelling: operators' searches match them.
  const std::vector<std::string> in_order = {"korvane sucessfully setup. SetUp running.",
                                             "Runing  korvane",
                                             "service received signal: terminated",
                                             "Stopping Server",
                                             "Shutting down server...",
                                             "Server gracefully stopped",
                                             "Exit exporter server completed"};
  // The index of the text expected next. A line moves it on only if it ends with exactly that
  // text, so other lines may stand in between, but a text that is absent or out of order stops the
  // count short of 7. The two spaces after "]:" are one from the line format and one that starts
  // the message.
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < in_order.size() && line.ends_with("]:  " + in_order[next])) ++next;
  }
  EXPECT_EQ(next, in_order.size()) << Read(log);
}

TEST_F(CommandLineTest, UnwritableLogPathIsReportedAndTheServiceKeepsRunning) {
  const uint16_t port = FreePort();
  // A regular file in the place of a folder makes any path below it fail with "not a directory".
  // Unlike a folder without write permission, this also holds when the tests run as root.
  std::ofstream(dir_ / "file") << "a file where a directory should be";
  const fs::path log = dir_ / "file" / "korvane.log";
  const std::string config = Config("log:\n  level: info\n  log_path: " + log.string() +
                                    "\naddress: 127.0.0.1\nport: " + std::to_string(port) + "\n");
  auto p = Korvane({"-c", config});
  ASSERT_TRUE(p->WaitStdout("Listening and serving", kWait)) << p->Stderr();
  // The failing log must not keep the service from answering.
  EXPECT_EQ(StatusLine(port, "/healthz"), "HTTP/1.1 200 OK");
  p->Signal(SIGTERM);
  ASSERT_EQ(p->Wait(kWait), 0) << p->Stderr();
  const std::string failed = "Failed to write to log, stat " + log.string() + ": not a directory\n";
  size_t count = 0;
  // Counts the reports by searching on from one character past the last hit. A lower bound is used
  // because the number of lines logged before the stop is not fixed here.
  for (size_t at = p->Stderr().find(failed); at != std::string::npos;
       at = p->Stderr().find(failed, at + 1)) {
    ++count;
  }
  EXPECT_GE(count, 5u) << p->Stderr();  // at least the five lines of the stop
}

TEST_F(CommandLineTest, UnhandledSizeNameFailsSetUpAndCreatesNoLog) {
  const fs::path logs = dir_ / "logs";
  const std::string config =
      Config("log:\n  log_path: " + (logs / "korvane.log").string() + "\n  max_size: 10XB\n");
  // The unit comes back in lower case: 10XB is reported as "xb".
  auto p = Korvane({"-c", config});
  ASSERT_EQ(p->Wait(kWait), 1);
  const std::vector<std::string> lines = Lines(p->Stderr());
  // Guards the end() - 4 below, which would be out of range on a shorter output.
  ASSERT_GE(lines.size(), 4u) << p->Stderr();
  // The same error is logged three times on its way out of set-up, then printed bare as the last
  // line. The comparison of starts and checks further down relies on that bare last line.
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 4, lines.end()),
      (std::vector<std::string>{
          "level=error msg=\"Parsing log size failed: unhandled size name: xb\"",
          "level=error msg=\"SetUp error: unhandled size name: xb\"",
          "level=error msg=\"SetUp error: unhandled size name: xb\"", "unhandled size name: xb"}));
  // The size must be rejected before the log's folder is made.
  EXPECT_FALSE(fs::exists(logs));
}

// The check reads flags and file as a start does and touches nothing: no log
// file, no listener, no collector.
TEST_F(CommandLineTest, CheckConfigPrintsWhatAStartWouldUseAndExitsWithStatusZero) {
  const fs::path logs = dir_ / "logs";
  // Several values here are there to be overridden. A sysfsPath of /nonexistent would fail the
  // check if the flag did not win, and cpu is off in the file but on by flag.
  const std::string config = Config(
      "log:\n  level: info\n  log_path: " + (logs / "k.log").string() +
      "\n  max_size: 1MiB\n  max_age: 90m\naddress: 127.0.0.1\nport: 9300\nmetricsPath: /stats\n"
      "procfsPath: /proc\nsysfsPath: /nonexistent\nreadHeaderTimeout: 20s\nidleTimeout: 2m\n"
      "writeTimeout: 3m\nmaxConnections: 10\ngzipLevel: 4\nioUring: true\ncollectors:\n  ksmd: "
      "false\n  cpu: false\n"
      "  diskstats: {device-include: \"sd[a-z]\"}\n");
  // Flags win over the file: idleTimeout 2m becomes 1m30s, writeTimeout 3m becomes 45s, ioUring
  // true becomes false. With no flag the file's value stays, as in readHeaderTimeout 20s, and with
  // neither the default shows, as in rate_limit_size 100.
  auto p =
      Korvane({"-c", config, "--check-config", "--path.sysfs=/sys", "--use_ratelimit",
               "--rate_limit_interval=1m30s", "--web.idle-timeout=90s", "--web.write-timeout=45s",
               "--no-collector.uname", "--collector.cpu", "--no-read.io-uring"});
  ASSERT_EQ(p->Wait(kWait), 0) << p->Stderr();
  // The listing is compared whole and in order, so a new setting or collector needs its line here.
  // Durations print in normal form: 90m as 1h30m0s. A collector with options prints them in place
  // of "true", as diskstats does.
  EXPECT_EQ(p->Stdout(), "config: \"" + config +
                             "\"\n"
                             "address: \"127.0.0.1\"\n"
                             "port: 9300\n"
                             "metricsPath: \"/stats\"\n"
                             "log:\n"
                             "  level: \"info\"\n"
                             "  log_path: \"" +
                             (logs / "k.log").string() +
                             "\"\n"
                             "  max_size: \"1MiB\"\n"
                             "  max_age: 1h30m0s\n"
                             "procfsPath: \"/proc\"\n"
                             "sysfsPath: \"/sys\"\n"
                             "rootfsPath: \"/\"\n"
                             "webConfigFile: \"\"\n"
                             "readHeaderTimeout: 20s\n"
                             "idleTimeout: 1m30s\n"
                             "writeTimeout: 45s\n"
                             "maxConnections: 10\n"
                             "gzipLevel: 4\n"
                             "ioUring: false\n"
                             "collectors:\n"
                             "  buddyinfo: true\n"
                             "  cpu: true\n"
                             "  cpu_vulnerabilities: true\n"
                             "  cpufreq: true\n"
                             "  ksmd: false\n"
                             "  loadavg: true\n"
                             "  meminfo_numa: true\n"
                             "  meminfo: true\n"
                             "  stat: true\n"
                             "  uname: false\n"
                             "  vmstat: true\n"
                             "  diskstats:\n"
                             "    device-include: \"sd[a-z]\"\n"
                             "    device-exclude: \"\"\n"
                             "  filesystem: false\n"
                             "  netdev: false\n"
                             "  netclass: false\n"
                             "  pressure: false\n"
                             "  hwmon: false\n"
                             "  scrape: false\n"
                             "  process: false\n"
                             "  textfile: false\n"
                             "use_ratelimit: true\n"
                             "rate_limit_interval: 1m30s\n"
                             "rate_limit_size: 100\n");
  EXPECT_EQ(p->Stderr().find("level=error"), std::string::npos) << p->Stderr();
  EXPECT_FALSE(fs::exists(logs));

  // Without a cap set, the one the open-file limit leaves: 1,024 less the
  // kept kernel files' quarter and the service's reserve.
  auto derived = Korvane({"-c", Config("port: 1\n"), "--check-config"},
                         {"/usr/bin/prlimit", "--nofile=1024:1024"});
  ASSERT_EQ(derived->Wait(kWait), 0) << derived->Stderr();
  // In numbers: a quarter of 1024 is 256, which leaves 768, and 704 of those are for connections,
  // so the reserve is 64. A change to either share must change this figure. The three timeouts are
  // the defaults, as the file sets none of them.
  EXPECT_NE(
      derived->Stdout().find("\nreadHeaderTimeout: 10s\nidleTimeout: 5m0s\nwriteTimeout: 1m0s\n"
                             "maxConnections: 704 (derived from the open-file limit of "
                             "1024)\n"),
      std::string::npos)
      << derived->Stdout();
}

// Errors a start logs and then goes on with: the check still fails on them.
TEST_F(CommandLineTest, CheckConfigFailsOnErrorsAStartLogsAndGoesOn) {
  struct Case {
    std::string yaml;  // empty: no file at all
    std::vector<std::string> args;
    std::vector<std::string> errors;  // in this order, among the lines on standard error
  };
  const std::string none = (dir_ / "none.yaml").string();
  // The expected texts are beginnings of lines, cut off where the detail of the parser's message
  // starts.
  const Case cases[] = {
      {"",
       {"-c", none},
       {"level=error msg=\"Failed to read config file: open " + none +
            ": no such file or directory\"",
        "level=error msg=\"" + none + " file not found\""}},
      {"port: [1\n",
       {},
       {"level=error msg=\"Failed to parse config file: yaml: line 2: ",
        "level=error msg=\"Failed to unpack config: yaml: line 2: "}},
      {"port: abc\naddress: 127.0.0.1\n",
       {},
       {"level=error msg=\"Failed to parse config file: yaml: unmarshal errors:"}},
      {"insecure: maybe\n",
       {},
       {"level=error msg=\"Failed to unpack config: yaml: unmarshal errors:"}},
      {"port: 1\n",
       {"--use_ratelimit", "--rate_limit_interval=0s"},
       {"level=error msg=\"ratelimit middleware init error: "}},
  };
  for (const Case& c : cases) {
    // Named by its error, because the configuration of the first case is empty and would say
    // nothing.
    SCOPED_TRACE(c.errors.front());
    std::vector<std::string> args = {"--check-config"};
    // The case without a file passes its own -c with a path that does not exist, so none may be
    // added here.
    if (!c.yaml.empty()) args.insert(args.end(), {"-c", Config(c.yaml)});
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto p = Korvane(args);
    ASSERT_EQ(p->Wait(kWait), 1) << p->Stderr();
    const std::vector<std::string> lines = Lines(p->Stderr());
    // Walks the expected errors in order and skips other lines. One line can match one expected
    // error at most, so two errors need two lines.
    size_t next = 0;
    for (const std::string& line : lines) {
      if (next < c.errors.size() && line.starts_with(c.errors[next])) ++next;
    }
    EXPECT_EQ(next, c.errors.size()) << p->Stderr();
    EXPECT_EQ(lines.back(), "korvane: configuration check failed");
    // The listing is still printed when the check fails; the exit status and the last line on
    // standard error carry the verdict.
    EXPECT_TRUE(p->Stdout().starts_with("config: ")) << p->Stdout();
  }
}

// A message as a log line of the plain form quotes it.
std::string LogQuoted(const std::string& text) {
  // Puts a backslash before quotes and backslashes: path "/healthz" becomes path \"/healthz\".
  // Line breaks are left as they are, so the text must be a single line, which holds for the
  // entries of Lines passed in here.
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Every setting that ends a start: the start exits 1 with its error as the
// last line on standard error, and the check exits 1 having logged that same
// error. Run against the program twice per case, so a change to either side
// alone shows.
TEST_F(CommandLineTest, CheckConfigFailsWheneverAStartFailsAndWithTheStartsMessage) {
  struct Case {
    std::string yaml;               // address, port and log_path added unless given
    std::vector<std::string> args;  // after "-c <file>"
    std::string reason;             // part of the start's message: the case fails as meant
  };
  // Never created, so it serves as an absent path for files and folders alike.
  const std::string none = (dir_ / "none").string();
  // The loop rewrites this file for each case, but it stays a regular file at the same path, which
  // is what the sysfsPath case needs.
  const std::string file = Config("");  // a file where a directory is wanted
  std::ofstream(dir_ / "users.yml") << "basic_auth_users:\n  alice: plaintext\n";
  std::ofstream(dir_ / "tls.yml")
      << "tls_server_config:\n  cert_file: junk.pem\n  key_file: junk.pem\n";
  std::ofstream(dir_ / "junk.pem") << "not a certificate\n";
  // Some faults come in both forms, from the file and from a flag, since either may set the value.
  // Each reason is long enough to tell the intended error from another that would also end the
  // start.
  const Case cases[] = {
      {"log:\n  log_path: " + (dir_ / "k.log").string() + "\n  max_size: 10XB\n",
       {},
       "unhandled size name: xb"},
      {"procfsPath: " + none + "\n", {}, "invalid procfs path"},
      {"sysfsPath: " + file + "\n", {}, "invalid sysfs path"},
      {"", {"--path.procfs=" + none}, "invalid procfs path"},
      {"metricsPath: /healthz\n", {}, "invalid metrics path \"/healthz\""},
      {"metricsPath: metrics\n", {}, "invalid metrics path \"metrics\""},
      {"webConfigFile: " + none + "\n", {}, ": no such file or directory"},
      {"", {"--web.config.file=" + none}, ": no such file or directory"},
      {"webConfigFile: " + (dir_ / "users.yml").string() + "\n", {}, "not a bcrypt hash"},
      {"webConfigFile: " + (dir_ / "tls.yml").string() + "\n", {}, "junk.pem"},
      {"port: 70000\n", {}, "listen tcp 127.0.0.1:70000: address 70000: invalid port"},
      {"port: -1\n", {}, "listen tcp 127.0.0.1:-1: address -1: invalid port"},
      {"address: \"::\"\n", {}, "listen tcp :::0: address :::0: too many colons in address"},
      {"address: no-such-host.invalid\n",
       {},
       "listen tcp no-such-host.invalid:0: lookup no-such-host.invalid: "},
      {"rootfsPath: " + none + "\n", {}, "invalid rootfs path"},
      {"collectors:\n  diskstat: true\n", {}, "unknown collector \"diskstat\" (the collectors: "},
      {"", {"--no-collector.cpus"}, "unknown collector \"cpus\""},
      {"collectors:\n  cpu: {fast: true}\n", {}, "collector cpu: unknown option \"fast\""},
      {"collectors:\n  cpu: [true]\n", {}, "collector cpu: line "},
      {"",
       {"--collector.netdev.device-exclude=(lo"},
       "collector netdev: device-exclude: invalid regular expression"},
      {"idleTimeout: 0s\n", {}, "invalid idleTimeout (--web.idle-timeout) \"0s\": it must be"},
      {"writeTimeout: 0s\n", {}, "invalid writeTimeout (--web.write-timeout) \"0s\": it must be"},
      {"maxConnections: 10\n",
       {"--web.max-connections=-1"},
       "invalid maxConnections (--web.max-connections) \"-1\": it must be 0"},
      {"", {"--web.read-header-timeout=soon"}, "invalid readHeaderTimeout"},
      {"gzipLevel: 0\n", {}, "invalid gzipLevel (--web.gzip-level) \"0\": it must be"},
      {"gzipLevel: 6\n",
       {"--web.gzip-level=fast"},
       "invalid gzipLevel (--web.gzip-level) \"fast\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml + ::testing::PrintToString(c.args));
    std::string yaml = c.yaml;
    // The additions are chosen by a plain text search, so a case's own value is not given twice.
    // The case with address "::" therefore gets port 0, which is why its message reads "listen tcp
    // :::0".
    if (yaml.find("address:") == std::string::npos) yaml += "address: 127.0.0.1\n";
    // Port 0 lets the system choose, so a port in use cannot be what ends the start.
    if (yaml.find("port:") == std::string::npos) yaml += "port: 0\n";
    // Keeps the log inside the scratch folder for the cases that say nothing about it.
    if (yaml.find("log:") == std::string::npos)
      yaml += "log:\n  log_path: " + (dir_ / "k.log").string() + "\n";
    std::vector<std::string> args = {"-c", Config(yaml)};
    args.insert(args.end(), c.args.begin(), c.args.end());

    auto start = Korvane(args);
    // A start that wrongly succeeds would go on serving, so the bounded wait is what turns it into
    // a failure.
    ASSERT_EQ(start->Wait(kWait), 1) << start->Stderr();
    const std::vector<std::string> start_lines = Lines(start->Stderr());
    ASSERT_FALSE(start_lines.empty());
    const std::string message = start_lines.back();
    // Without this, a case could pass because the start failed over something else.
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;

    // Both runs share the same file and arguments and differ in this flag alone, so a difference
    // in their verdicts comes from the check itself.
    args.push_back("--check-config");
    auto check = Korvane(args);
    EXPECT_EQ(check->Wait(kWait), 1) << check->Stderr();
    const std::vector<std::string> lines = Lines(check->Stderr());
    const std::string logged = LogQuoted(message);
    // Searches inside the line and does not compare it whole, as the log may put words such as
    // "SetUp error: " before the message.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.starts_with("level=error msg=\"") &&
                                     line.find(logged) != std::string::npos;
                            }))
        << "no error line with " << logged << " in:\n"
        << check->Stderr();
    EXPECT_EQ(lines.back(), "korvane: configuration check failed");
  }
}

// The package's configuration and the one of `make run` pass the check and
// switch every collector on.
TEST_F(CommandLineTest, ShippedConfigurationsSwitchEveryCollectorOn) {
  for (const char* file : {"packaging/deb/korvane.yaml", "packaging/korvane.example.yaml"}) {
    SCOPED_TRACE(file);
    auto p = Korvane({"-c", (fs::path(KORVANE_SOURCE_DIR) / file).string(), "--check-config"});
    ASSERT_EQ(p->Wait(kWait), 0) << p->Stderr();
    const std::string out = p->Stdout();
    // Cuts out the collectors' part, because other settings in the listing may rightly be false.
    // Without that section begin is npos, which is below no value, so the next assertion fails.
    const size_t begin = out.find("\ncollectors:\n"), end = out.find("\nuse_ratelimit:");
    ASSERT_LT(begin, end) << out;
    const std::string collectors = out.substr(begin, end - begin);
    EXPECT_EQ(collectors.find(": false"), std::string::npos) << collectors;
    // The absence of ": false" would also hold for an empty section. This heading shows that
    // collectors are listed, and that diskstats is on with its options.
    EXPECT_NE(collectors.find("\n  diskstats:\n"), std::string::npos) << collectors;
  }
}

TEST_F(CommandLineTest, InvalidConnectionLimitFailsSetUp) {
  auto p = Korvane({"-c", Config("port: 1\n"), "--web.read-header-timeout=soon"});
  ASSERT_EQ(p->Wait(kWait), 1);
  const std::vector<std::string> lines = Lines(p->Stderr());
  ASSERT_FALSE(lines.empty());
  // The message names the setting by its key in the file and by its flag, then quotes the value
  // and gives the parser's reason, so it fits whichever of the two set it.
  EXPECT_EQ(lines.back(),
            "invalid readHeaderTimeout (--web.read-header-timeout) \"soon\": time: invalid "
            "duration \"soon\"");
}

TEST_F(CommandLineTest, EmptyLogSectionFailsSetUp) {
  // A "log:" key with nothing under it is not the same as no key at all: the configuration "port:
  // 1" passes the check above, while here the size is left as an empty text that cannot be parsed.
  const std::string config = Config("log:\nport: 1\n");
  auto p = Korvane({"-c", config});
  ASSERT_EQ(p->Wait(kWait), 1);
  const std::vector<std::string> lines = Lines(p->Stderr());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "strconv.ParseFloat: parsing \"\": invalid syntax");
  // The logged form of the same error, with its quotes escaped, where the last line has them bare.
  EXPECT_NE(p->Stderr().find("level=error msg=\"Parsing log size failed: strconv.ParseFloat: "
                             "parsing \\\"\\\": invalid syntax\"\n"),
            std::string::npos)
      << p->Stderr();
}

}  // namespace
