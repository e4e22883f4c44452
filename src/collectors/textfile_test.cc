/*
 * Runs the text file collector against real folders on disk and checks what it serves, what it
 * logs and when it reports failure. The fixture fills a scratch folder with good, bad and odd
 * files; a test then makes a collector, scrapes it through a registry or straight into a sink, and
 * compares the outcome, often with the scratch path shortened to DIR. Tests that use the fixture's
 * Gather must set collector_ first. That one collector outlives the registries, so repeated
 * scrapes show what it remembers between them.
 */
#include "collectors/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collectors/loadavg.h"
#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

namespace fs = std::filesystem;

// A sink that counts the failures collectors report.
class FailureCountingSink : public RecordingSink {
 public:
  // A count rather than a flag, so a test can tell that a second scrape failed as well even though
  // it logged nothing new.
  void Failed() override { ++failures; }
  int failures = 0;
};

// The fixture folder copied into a scratch folder, with the files that are
// not committed made beside them: one past the size cap, a FIFO, a folder
// named like a text file, a link to a good file outside, a link to
// nothing, a hidden file.
// Every file gets a known modification time.
class TextfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tree_.root() + "/textfile";
    // Creates dir_ itself. Without the recursive option only the files directly in the source
    // folder are copied, not the contents of subfolders.
    fs::copy(std::string(KORVANE_SOURCE_DIR) + "/testdata/textfile", dir_);
    std::string huge = "# TYPE huge gauge\n";
    // Stops at the first line that takes the text past the cap, so the file is too large by less
    // than one line while its content stays well formed: size alone is the reason to leave it out.
    for (int i = 0; huge.size() <= kMaxTextFileBytes; ++i)
      huge += fmt::format("huge{{i=\"{}\"}} 1\n", i);
    tree_.Write("textfile/huge.prom", huge);
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a collector that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.prom").c_str(), 0644), 0);
    fs::create_directory(dir_ + "/folder.prom");
    tree_.Write("elsewhere/linked.txt", "linked_value 5\n");
    // The link's name ends in .prom but its target's in .txt, so linked_value is served only if
    // the link's own name decides the selection.
    fs::create_symlink(tree_.root() + "/elsewhere/linked.txt", dir_ + "/link.prom");
    tree_.Write("textfile/.hidden.prom", "hidden 1\n");
    fs::create_symlink(tree_.root() + "/elsewhere/gone.txt", dir_ + "/dangling.prom");
    // Set last, because writing a file moves its modification time. The FIFO, the folder, the
    // dangling link and the hidden file are absent: the expected output has no time sample for
    // them.
    for (const char* f : {"broken", "collides", "good", "help", "huge", "latency", "link", "merge",
                          "repeats", "suffix", "timestamped", "type_a", "type_b"}) {
      SetTime(std::string(f) + ".prom", 1700000000, 250000000);
    }
  }

  void SetTime(const std::string& name, time_t sec, long nsec) {
    // Access and modification time get the same value. The flag 0 at the call follows symbolic
    // links, so for link.prom it is the target's time that changes. A quarter second is exact in a
    // double, which gives 1700000000.25 in the samples.
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/" + name).c_str(), times, 0), 0) << name;
  }

  // One scrape: the load average (a family of korvane's own) and then the
  // text files, as the catalogue enrols them.
  metrics::Gathered Gather() {
    // A new registry for each scrape, but the same collector_, so whatever the collector keeps
    // from one scrape to the next survives.
    metrics::ExpositionRegistry expo;
    expo.Register(NewLoadAvgCollector(FixtureRoots()));
    expo.Register(collector_);
    return expo.Gather();
  }

  // The rendering with the scratch folder's path replaced by DIR.
  std::string Rendered(const metrics::Gathered& g) {
    std::string out = Render(g);
    // Ends because DIR does not contain the path being replaced. An empty dir_ would be found at
    // position 0 forever, so dir_ must be set before this runs.
    for (size_t p; (p = out.find(dir_)) != std::string::npos;) out.replace(p, dir_.size(), "DIR");
    return out;
  }

  std::vector<std::string> Logged(const LogCapture& log) {
    std::vector<std::string> out;
    for (std::string line : log.lines) {
      for (size_t p; (p = line.find(dir_)) != std::string::npos;)
        line.replace(p, dir_.size(), "DIR");
      out.push_back(line);
    }
    return out;
  }

  TempTree tree_;
  std::string dir_;
  // Null until a test assigns it; tests that build their own collectors leave it so and do not
  // call Gather.
  std::shared_ptr<TextfileCollector> collector_;
};

TEST_F(TextfileTest, ServesGoodFilesWholeAndLeavesOutEachBadOneWhole) {
  collector_ = NewTextfileCollector(dir_);
  LogCapture log;
  const metrics::Gathered g = Gather();
  ASSERT_FALSE(g.error) << g.error->text();
  // Files left out after being opened, such as broken.prom and huge.prom, still have a time
  // sample, while their own families are missing. For jobs_queued the gauge of type_a.prom stays,
  // because it comes before type_b.prom by name.
  const std::string want = R"(# HELP apt_upgrades_pending 
# TYPE apt_upgrades_pending untyped
apt_upgrades_pending 3
# HELP backup_duration_seconds How long each backup took.
# TYPE backup_duration_seconds histogram
backup_duration_seconds{job="db"} count=10 sum=1234.5 [60:2 300:9 inf:10]
backup_duration_seconds{job="web"} count=1 sum=12 [60:1 300:1 inf:1]
# HELP backup_last_success_timestamp_seconds When the backup to "C:\temp" last succeeded,
in seconds.
# TYPE backup_last_success_timestamp_seconds gauge
backup_last_success_timestamp_seconds{job="db",target="C:\\backups\\"} 1700000000
backup_last_success_timestamp_seconds{job="web",target="/srv"} 1600000000
# HELP backup_runs_total Backups run.
# TYPE backup_runs_total counter
backup_runs_total{note="",result="failed"} 1
backup_runs_total{note="said \"fine\"\nthen left",result="ok"} 12
# HELP batch_request_seconds 
# TYPE batch_request_seconds summary
batch_request_seconds count=1500 sum=37.5 [0.5:0.012 0.99:0.25]
# HELP jobs_queued 
# TYPE jobs_queued gauge
jobs_queued{queue="a"} 5
# HELP linked_value 
# TYPE linked_value untyped
linked_value 5
# HELP node_load1 1m load average.
# TYPE node_load1 gauge
node_load1 2.63
# HELP node_load15 15m load average.
# TYPE node_load15 gauge
node_load15 0.44
# HELP node_load5 5m load average.
# TYPE node_load5 gauge
node_load5 1.03
# HELP node_textfile_mtime_seconds Modification time of each text file read, in seconds since the epoch.
# TYPE node_textfile_mtime_seconds gauge
node_textfile_mtime_seconds{file="DIR/broken.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/collides.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/good.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/help.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/huge.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/latency.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/link.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/merge.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/repeats.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/suffix.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/timestamped.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/type_a.prom"} 1700000000.25
node_textfile_mtime_seconds{file="DIR/type_b.prom"} 1700000000.25
# HELP node_textfile_scrape_error 1 if a text file or the folder could not be read or was left out, 0 otherwise.
# TYPE node_textfile_scrape_error gauge
node_textfile_scrape_error 1
# HELP sensor_reading 
# TYPE sensor_reading untyped
sensor_reading{sensor="t1"} 21.5
)";
  EXPECT_EQ(Rendered(g), want);
  // Two runs, each in name order: first the faults found in a file by itself, from broken to
  // timestamped, then the conflicts with korvane's families or with other files, from collides to
  // type_b. That is why collides.prom follows timestamped.prom.
  const std::vector<std::string> want_log = {
      "ERROR text file not served file=DIR/broken.prom reason=\"left out: line 2: expected , or } "
      "after label job\"",
      "ERROR text file not served file=DIR/dangling.prom reason=\"open DIR/dangling.prom: no such "
      "file or directory\"",
      "WARN text file file=DIR/fifo.prom reason=\"not a regular file: skipped\"",
      "WARN text file file=DIR/folder.prom reason=\"not a regular file: skipped\"",
      "ERROR text file not served file=DIR/huge.prom reason=\"larger than 4194304 bytes: left "
      "out\"",
      "WARN text file file=DIR/timestamped.prom reason=\"time stamps on samples dropped: korvane "
      "serves none\"",
      "ERROR text file not served file=DIR/collides.prom reason=\"left out: family node_load1 is "
      "one that korvane itself serves\"",
      "ERROR text file not served file=DIR/help.prom reason=\"left out: the help of family "
      "backup_runs_total differs from the one in an earlier file\"",
      "ERROR text file not served file=DIR/repeats.prom reason=\"left out: a sample of family "
      "apt_upgrades_pending repeats one of an earlier file\"",
      "ERROR text file not served file=DIR/suffix.prom reason=\"left out: family "
      "backup_duration_seconds_count is a name that histogram backup_duration_seconds of "
      "DIR/latency.prom writes\"",
      "ERROR text file not served file=DIR/type_b.prom reason=\"left out: family jobs_queued is "
      "counter here but gauge in DIR/type_a.prom\"",
  };
  // Comparing the whole list also proves that nothing is logged for the hidden file or for files
  // served without remark.
  EXPECT_EQ(Logged(log), want_log);
}

// Stands in for one of korvane's own collectors.
class OneGauge : public metrics::Metric {
 public:
  explicit OneGauge(std::string_view name) : desc_(metrics::NewDesc("", "", name, "Own.")) {}
  void Collect(metrics::SampleSink& sink) const override {
    sink.Emit(desc_, metrics::ValueKind::Gauge, 1);
  }

 private:
  metrics::DescPtr desc_;
};

// The names a summary or histogram writes besides its own (x_bucket, x_sum,
// x_count) count as its families: one that korvane or an earlier file
// already serves leaves the later file out, whichever of the two is the
// summary or histogram.
TEST_F(TextfileTest, SeriesNamesOfSummariesAndHistogramsCollide) {
  struct Case {
    // The texts a and b become a.prom and b.prom, so a is the earlier file. The reason is the part
    // of the log line after "left out: ", and the last two are family names.
    std::string_view name, a, b, left_out, reason, served, not_served;
  };
  // The two cases turn the roles round. In the first the file's summary runs into a plain family,
  // own_seconds_sum; in the second the plain jobs_bucket comes first and the histogram in b.prom
  // is the one to go.
  const Case cases[] = {
      {"with a family of korvane's own",
       "# TYPE own_seconds summary\nown_seconds_sum 1\nown_seconds_count 1\n", "x 1\n", "a.prom",
       "summary own_seconds writes own_seconds_sum, a family that korvane itself serves", "x",
       "own_seconds"},
      {"with a family of an earlier file", "jobs_bucket 1\n",
       "# TYPE jobs histogram\njobs_bucket{le=\"+Inf\"} 1\njobs_sum 1\n", "b.prom",
       "histogram jobs writes jobs_bucket, a family of DIR/a.prom", "jobs_bucket", "jobs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Write("dir/a.prom", std::string(c.a));
    tree.Write("dir/b.prom", std::string(c.b));
    // Logged replaces dir_, so it has to point at this case's folder for the messages to read DIR.
    dir_ = tree.root() + "/dir";
    LogCapture log;
    metrics::ExpositionRegistry expo;
    expo.Register(std::make_shared<OneGauge>("own_seconds_sum"));
    expo.Register(NewTextfileCollector(dir_));
    const metrics::Gathered g = expo.Gather();
    ASSERT_FALSE(g.error) << g.error->text();
    EXPECT_NE(Family(g, "own_seconds_sum"), nullptr);
    EXPECT_NE(Family(g, c.served), nullptr);
    EXPECT_EQ(Family(g, c.not_served), nullptr);
    // Exactly one line: the other file must cause no complaint.
    EXPECT_EQ(Logged(log), std::vector<std::string>{fmt::format(
                               "ERROR text file not served file=DIR/{} reason=\"left out: {}\"",
                               c.left_out, c.reason)});
  }
}

TEST_F(TextfileTest, LogsEachFaultOncePerVersionOfTheFile) {
  collector_ = NewTextfileCollector(dir_);
  LogCapture log;
  (void)Gather();
  // Later counts are relative to this one, so adding a faulty file to the fixture does not break
  // them. With the faults listed in the first test it is 11, and the steps below reach 12, 12 and
  // 13.
  const size_t first = log.lines.size();
  ASSERT_GT(first, 0u);
  (void)Gather();
  EXPECT_EQ(log.lines.size(), first) << "a second scrape of the same files logs nothing";

  // A new version of the broken file is logged again, and only it.
  tree_.Write("textfile/broken.prom", "half_written{job=\"x\" 2\n");
  (void)Gather();
  ASSERT_EQ(log.lines.size(), first + 1);
  EXPECT_NE(log.lines.back().find("broken.prom"), std::string::npos) << log.lines.back();

  // Mended, it is served and nothing is logged; broken again, it is logged.
  tree_.Write("textfile/broken.prom", "half_written{job=\"x\"} 2\n");
  const metrics::Gathered mended = Gather();
  ASSERT_NE(Family(mended, "half_written"), nullptr);
  EXPECT_EQ(log.lines.size(), first + 1);
  // The same bytes as the earlier broken version, yet a new line is due, because a good version
  // was served in between.
  tree_.Write("textfile/broken.prom", "half_written{job=\"x\" 2\n");
  (void)Gather();
  EXPECT_EQ(log.lines.size(), first + 2);
}

TEST_F(TextfileTest, ScrapeErrorIsZeroWhenEveryFileIsServed) {
  const std::string only = tree_.root() + "/only";
  fs::create_directory(only);
  fs::copy_file(dir_ + "/good.prom", only + "/good.prom");
  fs::copy_file(dir_ + "/merge.prom", only + "/merge.prom");
  FailureCountingSink sink;
  // The trailing slash checks that a folder written this way is read without failure too.
  NewTextfileCollector(only + "/")->Collect(sink);
  EXPECT_EQ(sink.failures, 0);
  const metrics::Gathered g = GatherOne(NewTextfileCollector(only));
  ASSERT_FALSE(g.error) << g.error->text();
  ASSERT_NE(Family(g, "node_textfile_scrape_error"), nullptr);
  EXPECT_EQ(Family(g, "node_textfile_scrape_error")->samples[0].value(), 0);
  ASSERT_NE(Family(g, "node_textfile_mtime_seconds"), nullptr);
  // The first sample is good.prom, which sorts before merge.prom.
  EXPECT_EQ(Label(Family(g, "node_textfile_mtime_seconds")->samples[0], "file"),
            only + "/good.prom");
}

TEST_F(TextfileTest, MissingFolderIsAFailureLoggedOnce) {
  LogCapture log;
  const auto collector = NewTextfileCollector(tree_.root() + "/none");
  FailureCountingSink sink;
  collector->Collect(sink);
  collector->Collect(sink);
  // Each scrape reports the failure and sends its own error sample, so the sink holds two of both,
  // while the log below has a single line.
  EXPECT_EQ(sink.failures, 2);
  ASSERT_EQ(Lines(sink.samples).size(), 2u);
  EXPECT_EQ(SampleLine(sink.samples[0]), "node_textfile_scrape_error 1");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ERROR text file not served file=" + tree_.root() +
                                                 "/none reason=\"open " + tree_.root() +
                                                 "/none: no such file or directory\""}));
}

TEST(TextfileCollectorTest, EmptyDirectoryMeansThePackagesFolder) {
  // Where the folder exists the collector would read the host's files, and the missing-folder
  // message that reveals the chosen path would not appear.
  if (fs::exists(std::string(kDefaultTextfileDirectory))) GTEST_SKIP() << "the folder exists here";
  RecordingSink sink;
  LogCapture log;
  NewTextfileCollector("")->Collect(sink);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("open /var/lib/korvane/textfile: no such file"), std::string::npos)
      << log.lines[0];
}

}  // namespace
}  // namespace korvane::collectors
