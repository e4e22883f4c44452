// The text output must satisfy a real parser: promtool, from the Prometheus
// server package. Its lint findings about metric names are expected (the
// kernel's field names such as MemTotal are kept as they are) and are not
// failures; a parse error is.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "expfmt/expfmt.h"
#include "expfmt/test_families.h"

namespace korvane::expfmt {
namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

struct ToolRun {
  int status;
  std::string output;
};

ToolRun CheckMetrics(const std::string& body) {
  // One file per process: ctest may run the tests of this binary in parallel.
  const std::string file =
      ::testing::TempDir() + "expfmt_promtool_" + std::to_string(getpid()) + ".txt";
  std::ofstream(file, std::ios::binary) << body;
  const std::string cmd = "promtool check metrics < '" + file + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  ToolRun r{-1, {}};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::remove(file.c_str());
  return r;
}

std::string TextBody(const metrics::Gathered& g) {
  auto enc = NewBodyEncoder(NegotiateFormat(""), Encoding::Identity);
  for (const auto& f : g.families) EXPECT_TRUE(enc->AddFamily(f));
  EXPECT_TRUE(enc->Finish());
  return enc->output();
}

TEST(PromtoolTest, ParsesTheTextOutput) {
  if (!OnPath("promtool")) GTEST_SKIP() << "promtool is not installed";
  const metrics::Gathered g = testing::GatherRepresentative();
  const metrics::Gathered distributions = testing::GatherDistributions();
  ASSERT_FALSE(g.error);
  ASSERT_FALSE(distributions.error);
  const std::string body = TextBody(g) + TextBody(distributions);
  ASSERT_NE(body.find("node_memory_MemTotal_bytes"), std::string::npos);
  ASSERT_NE(body.find("rpc_seconds{service=\"a\",quantile=\"0.99\"} NaN"), std::string::npos);

  const ToolRun r = CheckMetrics(body);
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.output.find("text format parsing error"), std::string::npos);
  EXPECT_TRUE(r.status == 0 || r.status == 3) << "exit status " << r.status;
}

// Guards the test above against a promtool that accepts anything.
TEST(PromtoolTest, RejectsABrokenBody) {
  if (!OnPath("promtool")) GTEST_SKIP() << "promtool is not installed";
  const ToolRun r = CheckMetrics("# TYPE x gauge\nx{a=\"b} 1\n");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("text format parsing error"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace korvane::expfmt
