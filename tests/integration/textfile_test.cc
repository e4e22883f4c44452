// build/korvane with the textfile collector on a folder that holds a good
// file, one with a histogram and a summary, a broken one, one that names a
// family korvane serves and a FIFO: every scrape answers 200, and the good
// files' help, label values and series come out of the text and protobuf
// encoders so that they read back as the files wrote them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "binary_util.h"
#include "http/test_client.h"

namespace korvane {
namespace {

using http::testing::Fetch;
using testing::MakeTempDir;
using testing::Service;

class TextfileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    for (const char* file : {"good.prom", "latency.prom"}) {
      std::filesystem::copy_file(std::string(KORVANE_SOURCE_DIR) + "/testdata/textfile/" + file,
                                 dir_ + "/" + file);
    }
    std::ofstream(dir_ + "/broken.prom") << "half_written{job=\"x\" 1\n";
    std::ofstream(dir_ + "/collides.prom") << "node_load1 42\n";
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.prom").c_str(), 0600), 0);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dir_ = MakeTempDir();
};

TEST_F(TextfileServiceTest, EncodersWriteTheMergedFamiliesAsTheFileWroteThem) {
  Service s("", {"--collector.textfile", "--collector.textfile.directory=" + dir_});
  START_SERVING(s, port);

  const auto text = Fetch(port, "GET", "/metrics", {{"Accept", "text/plain; version=0.0.4"}});
  ASSERT_EQ(text.status, 200) << text.body;
  // The file's own lines, byte for byte: the help's backslash and line break
  // and the label value's quotes and line break escaped as they were.
  for (const std::string line : {
           "# HELP backup_last_success_timestamp_seconds When the backup to \"C:\\\\temp\" last "
           "succeeded,\\nin seconds.\n",
           "# TYPE backup_runs_total counter\n",
           "backup_last_success_timestamp_seconds{job=\"db\",target=\"C:\\\\backups\\\\\"} "
           "1.7e+09\n",
           "backup_runs_total{note=\"said \\\"fine\\\"\\nthen left\",result=\"ok\"} 12\n",
           "# TYPE apt_upgrades_pending untyped\napt_upgrades_pending 3\n",
           "node_textfile_scrape_error 1\n",
           "# TYPE backup_duration_seconds histogram\n"
           "backup_duration_seconds_bucket{job=\"db\",le=\"60\"} 2\n"
           "backup_duration_seconds_bucket{job=\"db\",le=\"300\"} 9\n"
           "backup_duration_seconds_bucket{job=\"db\",le=\"+Inf\"} 10\n"
           "backup_duration_seconds_sum{job=\"db\"} 1234.5\n"
           "backup_duration_seconds_count{job=\"db\"} 10\n"
           "backup_duration_seconds_bucket{job=\"web\",le=\"60\"} 1\n",
           "backup_duration_seconds_count{job=\"web\"} 1\n",
           "# TYPE batch_request_seconds summary\n"
           "batch_request_seconds{quantile=\"0.5\"} 0.012\n"
           "batch_request_seconds{quantile=\"0.99\"} 0.25\n"
           "batch_request_seconds_sum 37.5\nbatch_request_seconds_count 1500\n",
       }) {
    EXPECT_NE(text.body.find(line), std::string::npos) << line << "\nin:\n" << text.body;
  }
  EXPECT_EQ(text.body.find("half_written"), std::string::npos);
  EXPECT_EQ(text.body.find("node_load1 42"), std::string::npos);
  EXPECT_EQ(text.body.find("fifo.prom"), std::string::npos);

  const auto proto = Fetch(
      port, "GET", "/metrics",
      {{"Accept",
        "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text"}});
  ASSERT_EQ(proto.status, 200) << proto.body;
  for (const std::string piece : {
           "name: \"backup_last_success_timestamp_seconds\"\nhelp: \"When the backup to "
           "\\\"C:\\\\temp\\\" last succeeded,\\nin seconds.\"\ntype: GAUGE\n",
           "    name: \"note\"\n    value: \"said \\\"fine\\\"\\nthen left\"\n",
           "  counter {\n    value: 12\n  }\n",
           "type: HISTOGRAM\n",
           "  histogram {\n    sample_count: 10\n    sample_sum: 1234.5\n    bucket {\n"
           "      cumulative_count: 2\n      upper_bound: 60\n    }\n",
           "      cumulative_count: 10\n      upper_bound: inf\n    }\n  }\n",
           "  summary {\n    sample_count: 1500\n    sample_sum: 37.5\n    quantile {\n"
           "      quantile: 0.5\n      value: 0.012\n    }\n",
       }) {
    EXPECT_NE(proto.body.find(piece), std::string::npos) << piece << "\nin:\n" << proto.body;
  }

  // The faults are logged once, not at every scrape.
  ASSERT_EQ(Fetch(port, "GET", "/metrics").status, 200);
  const std::string log = s.Log();
  for (const std::string file : {"broken.prom", "collides.prom"}) {
    const size_t first = log.find(file + " reason=");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(file + " reason=", first + 1), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace korvane
