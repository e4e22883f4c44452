/*
 * Checks the metrics code from the bottom up: descriptors, then samples and the label storage they
 * use, then whole gatherings, then the registries. The gathering tests wrap a lambda in a
 * collector, register it with an ExpositionRegistry and compare the families, their order and the
 * error text that come back. Expected messages are spelled out in full, so a change of wording
 * fails here. Several tests gather more than once on one thread, because what one scrape leaves
 * behind must not show in the next, which a single scrape cannot exercise.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "metrics/gather.h"
#include "metrics/registry.h"

namespace korvane::metrics {
namespace {

TEST(MetricDescTest, FullyQualifiedName) {
  EXPECT_EQ(BuildFQName("node", "cpu", "seconds_total"), "node_cpu_seconds_total");
  // An empty part takes its separator with it: the result is node_load1, not node__load1.
  EXPECT_EQ(BuildFQName("node", "", "load1"), "node_load1");
  EXPECT_EQ(BuildFQName("", "", "x"), "x");
  EXPECT_EQ(BuildFQName("", "sub", "x"), "sub_x");
  // An empty name overrides the other parts: there is no node_cpu, so a nameless descriptor has an
  // empty full name.
  EXPECT_EQ(BuildFQName("node", "cpu", ""), "");
}

// The constructor stores its error instead of failing, so each row builds a descriptor and looks
// at error() afterwards. No row breaks more than one rule, so the table does not settle which
// error wins when several apply.
TEST(MetricDescTest, ValidityErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> labels;
    std::vector<LabelPair> consts;
    std::string want;  // empty: valid
  };
  // Messages quote the full name: with the namespace node, m is reported as node_m, while the
  // empty name stays empty because the namespace is dropped with it. Inside the raw strings \xff
  // is four visible characters, the escaped form of the single invalid byte in the input.
  const Case cases[] = {
      {"ok", {"cpu", "mode"}, {}, ""},
      {"", {}, {}, R"("" is not a valid metric name)"},
      {"bad\xff", {}, {}, R"("node_bad\xff" is not a valid metric name)"},
      {"m", {"__x"}, {}, R"("__x" is not a valid label name for metric "node_m")"},
      {"m", {""}, {}, R"("" is not a valid label name for metric "node_m")"},
      {"m", {"a\xff"}, {}, R"("a\xff" is not a valid label name for metric "node_m")"},
      {"m", {"a"}, {{"__c", "v"}}, R"("__c" is not a valid label name for metric "node_m")"},
      {"m",
       {"a", "b", "a"},
       {},
       R"(duplicate label names in constant and variable labels for metric "node_m")"},
      {"m",
       {"a"},
       {{"a", "v"}},
       R"(duplicate label names in constant and variable labels for metric "node_m")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    MetricDesc d("node", "", c.name, "help", c.labels, c.consts);
    if (c.want.empty()) {
      EXPECT_FALSE(d.error());
    } else {
      // ASSERT rather than EXPECT, since the next check dereferences the error.
      ASSERT_TRUE(d.error());
      EXPECT_EQ(d.error()->message, c.want);
    }
  }
}

// The first row breaks two rules at once: its descriptor is invalid and takes no labels, yet one
// value is given. The descriptor's error must come out, which shows that it is checked before the
// label count.
TEST(SampleTest, BuildErrorsInOrder) {
  auto bad_desc = NewDesc("node", "", "", "h");
  auto desc = NewDesc("node", "cpu", "x", "h", {"cpu", "mode"});
  struct Case {
    DescPtr d;
    std::vector<std::string_view> values;
    std::string want;
  };
  // The last row has the right count of two, so the checks get as far as the values; "0" passes
  // and the second value is refused.
  const Case cases[] = {
      {bad_desc, {"a"}, R"("" is not a valid metric name)"},
      {desc,
       {"0"},
       R"(inconsistent label cardinality: expected 2 label values but got 1 in []string{"0"})"},
      {desc,
       {},
       R"(inconsistent label cardinality: expected 2 label values but got 0 in []string{})"},
      {desc, {"0", "\xff"}, R"(label value "\xff" is not valid UTF-8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto s = Sample::New(c.d, ValueKind::Gauge, 1, c.values);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, c.want);
  }
}

TEST(SampleTest, LabelPairsSortedByName) {
  // Values are given in the order the variable labels are declared, so "idle" belongs to mode and
  // "3" to cpu. Sorted by name the labels are b, cpu, mode with sources -1, 1, 0, which places the
  // values as const, 3, idle.
  auto desc = NewDesc("node", "cpu", "seconds_total", "h", {"mode", "cpu"}, {{"b", "const"}});
  auto s = Sample::New(desc, ValueKind::Counter, 2.5, {"idle", "3"});
  ASSERT_TRUE(s);
  ASSERT_EQ(s->labels().size(), 3u);
  EXPECT_EQ(s->labels()[0].name, "b");
  EXPECT_EQ(s->labels()[0].value, "const");
  EXPECT_EQ(s->labels()[1].name, "cpu");
  EXPECT_EQ(s->labels()[1].value, "3");
  EXPECT_EQ(s->labels()[2].name, "mode");
  EXPECT_EQ(s->labels()[2].value, "idle");
}

// A copy holds its own pairs; a move hands them over.
TEST(SampleTest, CopiesAndMovesKeepTheirPairs) {
  auto desc = NewDesc("node", "", "x", "h", {"a"});
  // The label text needs a heap buffer, so a pair that still referred to the original would be
  // reading released memory after the reset below.
  std::optional<Sample> original =
      *Sample::New(desc, ValueKind::Gauge, 1, {"a value too long for SSO"});
  Sample copy = *original;
  Sample moved = std::move(*original);
  original.reset();
  ASSERT_EQ(copy.labels().size(), 1u);
  EXPECT_EQ(copy.labels()[0].value, "a value too long for SSO");
  ASSERT_EQ(moved.labels().size(), 1u);
  EXPECT_EQ(moved.labels()[0].value, "a value too long for SSO");
  // Both assignments overwrite a sample that already holds pairs: the first copies them, the
  // second takes them over from a temporary.
  copy = moved;
  moved = Sample(copy);
  EXPECT_EQ(copy.labels()[0].value, moved.labels()[0].value);
  // Equal values at different addresses: neither sample points into the other's pairs.
  EXPECT_NE(copy.labels().data(), moved.labels().data());
}

// A summary or histogram sample takes its kind from its distribution, and its
// copies share the payload, which outlives the sample it was built for.
TEST(SampleTest, DistributionIsSharedByCopiesAndOutlivesTheOriginal) {
  auto desc = NewDesc("", "", "job_seconds", "h", {"job"});
  const std::string_view job[] = {"backup"};
  // No kind is passed here. The sample is first built as Untyped and takes Histogram from the
  // distribution when that is attached.
  auto s = Sample::New(desc, Distribution::Histogram(3, 4.5, {{0.5, 1}, {INFINITY, 3}}), job);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->kind(), ValueKind::Histogram);
  // The plain value stays 0 for a distribution; the figures are read from the payload.
  EXPECT_EQ(s->value(), 0);
  std::optional<Sample> original = std::move(*s);
  Sample copy = *original;
  // This raw pointer keeps nothing alive. After the reset the payload lives on through the copy's
  // descriptor pointer, which owns the descriptor and the distribution together.
  const Distribution* payload = original->distribution();
  original.reset();
  ASSERT_EQ(copy.distribution(), payload);
  EXPECT_EQ(copy.distribution()->count(), 3u);
  EXPECT_EQ(copy.distribution()->sum(), 4.5);
  ASSERT_EQ(copy.distribution()->buckets().size(), 2u);
  EXPECT_EQ(copy.distribution()->buckets()[1].cumulative_count, 3u);
  EXPECT_TRUE(copy.distribution()->quantiles().empty());

  auto summary = Sample::New(desc, Distribution::Summary(2, 1, {{0.5, NAN}}), job);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->kind(), ValueKind::Summary);
  // The target held a histogram until now, so the assignment has to replace its payload. Comparing
  // addresses shows that the payload is shared, not duplicated.
  copy = *summary;
  EXPECT_EQ(copy.distribution(), summary->distribution());

  // An empty pointer is refused before the labels are looked at, and the message names the metric.
  auto none = Sample::New(desc, DistributionPtr(), job);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "summary or histogram sample of job_seconds without its distribution");
  // The overload for plain values has no payload to attach, so it refuses the distribution kinds.
  EXPECT_FALSE(Sample::New(desc, ValueKind::Histogram, 1, job));
  const std::string_view two[] = {"a", "b"};
  // Label values pass the same checks as for a plain sample, because this overload calls the plain
  // one.
  auto wrong = Sample::New(desc, Distribution::Summary(0, 0, {}), two);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(
      wrong.error().text(),
      R"(inconsistent label cardinality: expected 1 label values but got 2 in []string{"a", "b"})");
}

TEST(LabelStoreTest, HandsOutAdjacentSlotsAndReusesThemAfterReset) {
  LabelStore store;
  // A request larger than the usual chunk gets a chunk of exactly its own size. That one is then
  // full, so the 3 slots taken next come from another chunk.
  std::span<Label> big = store.Take(2000);  // more than a chunk holds
  std::span<Label> small = store.Take(3);
  ASSERT_EQ(big.size(), 2000u);
  ASSERT_EQ(small.size(), 3u);
  // The runs must not overlap, but either may lie first in memory.
  EXPECT_TRUE(small.data() >= big.data() + big.size() || small.data() + small.size() <= big.data());
  const size_t slots = store.slots();
  store.Reset();
  // The same requests in the same order walk the same chunks, so the addresses repeat, and the
  // unchanged slot count shows that nothing was added.
  EXPECT_EQ(store.Take(2000).data(), big.data());
  EXPECT_EQ(store.Take(3).data(), small.data());
  EXPECT_EQ(store.slots(), slots);
}

// A collector made of a function, for feeding the gathering.
class FuncMetric : public Metric {
 public:
  explicit FuncMetric(std::function<void(SampleSink&)> f) : f_(std::move(f)) {}
  void Collect(SampleSink& sink) const override { f_(sink); }

 private:
  // The tests' lambdas mostly capture locals by reference, so those locals must outlive the
  // gatherings that call this.
  std::function<void(SampleSink&)> f_;
};

// Runs one scrape with f as the only collector. The registry is gone by the time the caller reads
// the result, so the families must not depend on it.
Gathered GatherFrom(std::function<void(SampleSink&)> f) {
  ExpositionRegistry reg;
  reg.Register(std::make_shared<FuncMetric>(std::move(f)));
  return reg.Gather();
}

// Keeps the order in which the families were gathered, so that comparing the result checks the
// sorting too.
std::vector<std::string> Names(const Gathered& g) {
  std::vector<std::string> out;
  for (const auto& f : g.families) out.push_back(f.name());
  return out;
}

TEST(GatherTest, SortsFamiliesByNameAndSamplesByLabelValues) {
  // These two names part ways after node_memory_, where 'M' sorts before 'n' by byte value.
  // MemTotal_bytes therefore comes first although it is sent second.
  auto mem_numa = NewDesc("node", "memory_numa", "Active_anon", "h", {"node"});
  auto mem = NewDesc("node", "memory", "MemTotal_bytes", "h");
  auto cpu = NewDesc("node", "cpu", "seconds_total", "Seconds.", {"cpu", "mode"});
  auto multi = NewDesc("node", "", "multi", "h", {"a", "b"});
  // Same full name as multi but fewer labels: both land in one family, and as help and kind agree
  // this is no error.
  auto fewer = NewDesc("node", "", "multi", "h", {"a"});
  Gathered g = GatherFrom([&](SampleSink& sink) {
    sink.Emit(mem_numa, ValueKind::Gauge, 1, {"0"});
    sink.Emit(mem, ValueKind::Gauge, 2);
    // Sends 4 x 3 = 12 samples, with neither label in sorted order.
    for (std::string_view c : {"9", "10", "2", "1"}) {
      for (std::string_view m : {"user", "idle", "system"})
        sink.Emit(cpu, ValueKind::Counter, 1, {c, m});
    }
    sink.Emit(multi, ValueKind::Gauge, 1, {"x", "y"});
    sink.Emit(fewer, ValueKind::Gauge, 1, {"z"});
  });
  // The message is evaluated only if the assertion fails, that is, when there is an error to
  // dereference.
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_EQ(Names(g),
            (std::vector<std::string>{"node_cpu_seconds_total", "node_memory_MemTotal_bytes",
                                      "node_memory_numa_Active_anon", "node_multi"}));
  std::vector<std::string> order;
  for (const auto& s : g.families[0].samples)
    order.push_back(s.labels()[0].value + "/" + s.labels()[1].value);
  // Label values compare as text, so "10" falls between "1" and "2". The first label decides, and
  // mode only breaks ties.
  EXPECT_EQ(order, (std::vector<std::string>{"1/idle", "1/system", "1/user", "10/idle", "10/system",
                                             "10/user", "2/idle", "2/system", "2/user", "9/idle",
                                             "9/system", "9/user"}));
  ASSERT_EQ(g.families[3].samples.size(), 2u);
  EXPECT_EQ(g.families[3].samples[0].labels().size(), 1u);  // fewer pairs first
}

// A collector sees the families that those before it sent in the same
// scrape, and only those: the index is the scrape's, not the last one's.
TEST(GatherTest, SinkKnowsTheFamiliesSentBeforeInThisScrape) {
  auto load = NewDesc("node", "", "load1", "h");
  auto labelled = NewDesc("node", "", "labelled", "h", {"a", "b"});
  // Each probe adds one string with a digit for each of the three names. node_load5 is never sent,
  // so its digit, the last, stays 0.
  std::vector<std::string> seen;
  auto probe = [&](const SampleSink& sink) {
    std::string s;
    for (std::string_view n : {"node_load1", "node_labelled", "node_load5"})
      s += sink.HasFamily(n) ? "1" : "0";
    seen.push_back(s);
  };
  for (int scrape = 0; scrape < 2; ++scrape) {
    GatherFrom([&](SampleSink& sink) {
      probe(sink);
      // Sent in the first scrape only. Were the index carried over, the second scrape's closing
      // probe would still show a 1 for it.
      if (scrape == 0) sink.Emit(load, ValueKind::Gauge, 1);
      const std::string_view values[] = {"x", "y"};
      sink.EmitWithLabels(labelled, ValueKind::Gauge, 2, values);
      probe(sink);
    });
  }
  // Two probes per scrape: nothing is known at the start, then what was sent. The third entry is
  // back to 000, and the fourth lacks load1.
  EXPECT_EQ(seen, (std::vector<std::string>{"000", "110", "000", "010"}));
}

// Scrapes in a row on one thread, with the same number of families: the
// order found for one must not carry over to another whose names differ.
TEST(GatherTest, FamilyOrderHoldsAcrossScrapesOfDifferentNames) {
  // A repeated row is one where an order found before still fits; the row after it has as many
  // families under other names, and a later one has fewer. The empty last row is filled below.
  std::vector<std::vector<std::string>> scrapes = {{"b", "a", "c"},
                                                   {"b", "a", "c"},
                                                   {"z", "y", "x"},
                                                   {"m", "n", "a"},
                                                   {"m", "n", "a"},
                                                   {"a", "b"},
                                                   {}};
  // Names run from f300 down to f1. As text they sort f1, f10, f100, f101 and so on, so the sent
  // order is neither the wanted one nor simply its reverse.
  for (int i = 300; i > 0; --i)
    scrapes.back().push_back(fmt::format("f{}", i));  // more than an index holds at first
  // Repeats the long row. push_back may be given an element of its own vector, even when it has to
  // grow.
  scrapes.push_back(scrapes.back());
  for (const auto& names : scrapes) {
    // Descriptors are made afresh for each row, so a repeated row brings the same names in newly
    // made descriptors.
    std::vector<DescPtr> descs;
    for (const std::string& n : names) descs.push_back(NewDesc("", "", n, "h"));
    Gathered g = GatherFrom([&](SampleSink& sink) {
      for (const DescPtr& d : descs) sink.Emit(d, ValueKind::Gauge, 1);
    });
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(g), want);
  }
}

// The same for the samples of a family, duplicates included.
TEST(GatherTest, SampleOrderHoldsAcrossScrapesOfDifferentLabels) {
  auto d = NewDesc("node", "", "s", "h", {"a"});
  // The row with two b's sits between rows of the same length, so a sample dropped as a duplicate
  // in one scrape must not disturb the order in the next.
  const std::vector<std::vector<std::string>> scrapes = {{"b", "a", "c"}, {"b", "a", "c"},
                                                         {"c", "b", "a"}, {"b", "b", "a"},
                                                         {"b", "a", "c"}, {"y", "x", "z"}};
  for (const auto& values : scrapes) {
    Gathered g = GatherFrom([&](SampleSink& sink) {
      for (const std::string& v : values) sink.Emit(d, ValueKind::Gauge, 1, {v});
    });
    std::vector<std::string> want = values;
    std::sort(want.begin(), want.end());
    // Equal values are neighbours once sorted: b, b, a becomes a, b, b, so dup is true, and unique
    // then leaves a, b as the samples to expect.
    const bool dup = std::adjacent_find(want.begin(), want.end()) != want.end();
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::vector<std::string> got;
    for (const auto& s : g.families.at(0).samples) got.push_back(s.labels()[0].value);
    EXPECT_EQ(got, want);
    // A duplicate costs only the repeated sample. The others are still returned, together with an
    // error.
    EXPECT_EQ(g.error.has_value(), dup);
  }
}

TEST(GatherTest, FirstSampleFixesHelpAndTypeAndErrorsCombineInOrder) {
  auto a = NewDesc("node", "", "a", "first help");
  auto a_other_help = NewDesc("node", "", "a", "other help");
  auto dup = NewDesc("node", "", "d", "h", {"cpu"});
  // The first two samples are accepted and fix help and type for their families. Each of the other
  // three breaks one rule: different help under the same type, label values already seen, and a
  // Counter under a new label value in a Gauge family.
  Gathered g = GatherFrom([&](SampleSink& sink) {
    sink.Emit(a, ValueKind::Counter, 1);
    sink.Emit(dup, ValueKind::Gauge, 1, {"0"});
    sink.Emit(a_other_help, ValueKind::Counter, 2);
    sink.Emit(dup, ValueKind::Gauge, 2, {"0"});
    sink.Emit(dup, ValueKind::Counter, 3, {"1"});
  });
  ASSERT_TRUE(g.error);
  // Several errors are joined under a count line, one bullet each in the order the samples were
  // sent. A single error stands alone, without that line, as the label tests below expect.
  EXPECT_EQ(g.error->message,
            "3 error(s) occurred:\n"
            "* collected metric node_a counter:{value:2} has help \"other help\" but should have "
            "\"first help\"\n"
            "* collected metric \"node_d\" { label:{name:\"cpu\" value:\"0\"} gauge:{value:2}} was "
            "collected "
            "before with the same name and label values\n"
            "* collected metric node_d label:{name:\"cpu\" value:\"1\"} counter:{value:3} should "
            "be a Gauge");
  // The first of each stays filed.
  ASSERT_EQ(g.families.size(), 2u);
  EXPECT_EQ(g.families[0].help(), "first help");
  ASSERT_EQ(g.families[1].samples.size(), 1u);
  // Value 1 identifies the first sample; the refused duplicate carried 2.
  EXPECT_EQ(g.families[1].samples[0].value(), 1);
}

// Summary and histogram families pass the same checks as the others, and
// their samples are written out whole in the messages.
TEST(GatherTest, DistributionFamiliesAreCheckedAndSortedLikeOthers) {
  auto h = NewDesc("", "", "h", "help", {"job"});
  auto s = NewDesc("", "", "s", "help");
  // A histogram of n observations: none in the lowest bucket and all n from the second one on,
  // since bucket counts are cumulative.
  auto bucket = [](uint64_t n) {
    return Distribution::Histogram(n, 0.25, {{0.1, 0}, {0.5, n}, {INFINITY, n}});
  };
  Gathered g = GatherFrom([&](SampleSink& sink) {
    for (std::string_view job : {"web", "db", "db"}) {
      const std::string_view values[] = {job};
      // The count is the length of the job name, 3 for web and 2 for db, which later tells whose
      // payload a sample carries. The second db repeats the first in full.
      sink.EmitDistribution(h, bucket(job.size()), values);
    }
    sink.Emit(h, ValueKind::Gauge, 1, {"cron"});
    sink.EmitDistribution(s, Distribution::Summary(4, 10, {{0.5, 2}, {0.99, NAN}}), {});
    // Untyped does not match every family: sent into a Summary family it is refused like any other
    // wrong kind.
    sink.Emit(s, ValueKind::Untyped, 1);
  });
  ASSERT_TRUE(g.error);
  EXPECT_EQ(g.error->message,
            "3 error(s) occurred:\n"
            "* collected metric \"h\" { label:{name:\"job\" value:\"db\"} "
            "histogram:{sample_count:2 sample_sum:0.25 bucket:{cumulative_count:0 upper_bound:0.1} "
            "bucket:{cumulative_count:2 upper_bound:0.5} bucket:{cumulative_count:2 "
            "upper_bound:inf}}} was collected before with the same name and label values\n"
            "* collected metric h label:{name:\"job\" value:\"cron\"} gauge:{value:1} should be "
            "a Histogram\n"
            "* collected metric s untyped:{value:1} should be a Summary");
  ASSERT_EQ(Names(g), (std::vector<std::string>{"h", "s"}));
  EXPECT_EQ(g.families[0].type, ValueKind::Histogram);
  ASSERT_EQ(g.families[0].samples.size(), 2u);
  // db comes first although web was sent first, and the count of 3 on the next line shows that
  // web's distribution moved along with its labels.
  EXPECT_EQ(g.families[0].samples[0].labels()[0].value, "db");
  EXPECT_EQ(g.families[0].samples[1].distribution()->count(), 3u);
  EXPECT_EQ(CompactSampleText(g.families[1].samples.at(0)),
            "summary:{sample_count:4 sample_sum:10 quantile:{quantile:0.5 value:2} "
            "quantile:{quantile:0.99 value:nan}}");
}

// Samples built in the regular way cannot carry these pairs: the descriptor refuses repeated names
// and names beginning with "__", and Sample::New refuses values that are not UTF-8. The pairs are
// therefore put in unchecked, to reach the gathering's own checks.
TEST(GatherTest, LabelCheckErrors) {
  auto d = NewDesc("node", "", "l", "h", {"a"});
  const std::string prefix = "collected metric \"node_l\" { ";
  struct Case {
    std::vector<Label> labels;
    std::string want;
  };
  const Case cases[] = {
      {{{"a", "1"}, {"a", "2"}},
       prefix + "label:{name:\"a\" value:\"1\"} label:{name:\"a\" value:\"2\"} untyped:{value:1}} "
                "has two or more "
                "labels with the same name: a"},
      {{{"__a", "1"}},
       prefix + "label:{name:\"__a\" value:\"1\"} untyped:{value:1}} has a label with an invalid "
                "name: __a"},
      {{{"a", "\xff"}},
       prefix + "label:{name:\"a\" value:\"\\xff\"} untyped:{value:1}} has a label named \"a\" "
                "whose value is not "
                "utf8: \"\\xff\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Gathered g = GatherFrom([&](SampleSink& sink) {
      // Send takes a finished sample, so nothing on the way builds it again from the descriptor.
      sink.Send(Sample::UncheckedForTest(d, ValueKind::Untyped, 1, c.labels));
    });
    ASSERT_TRUE(g.error);
    EXPECT_EQ(g.error->message, c.want);
    EXPECT_TRUE(g.families.empty());  // the family that got no sample is dropped
  }
}

// Sample::New vouches for variable label values only: a constant label's
// value is still checked by the gathering.
TEST(GatherTest, ConstantLabelValueIsChecked) {
  // The descriptor accepts this constant value, and the sample is built as well, only without
  // being marked as checked.
  auto d = NewDesc("node", "", "c", "h", {"a"}, {{"b", "\xff"}});
  Gathered g = GatherFrom([&](SampleSink& sink) { sink.Emit(d, ValueKind::Gauge, 1, {"x"}); });
  ASSERT_TRUE(g.error);
  // The message prints the pairs in name order, so the variable label a precedes the constant b.
  EXPECT_EQ(g.error->message,
            "collected metric \"node_c\" { label:{name:\"a\" value:\"x\"} label:{name:\"b\" "
            "value:\"\\xff\"} "
            "gauge:{value:1}} has a label named \"b\" whose value is not utf8: \"\\xff\"");
}

TEST(GatherTest, UnbuildableSampleIsLeftOutAndReportedToTheOwner) {
  auto d = NewDesc("node", "", "x", "h", {"a"});
  ExpositionRegistry reg;
  reg.Register(std::make_shared<FuncMetric>([&](SampleSink& sink) {
    sink.Emit(d, ValueKind::Gauge, 1, {"a", "b"});  // wrong count: reported, not sent
    // Must still arrive after the failure before it: a refused sample does not stop the collector.
    sink.Emit(d, ValueKind::Gauge, 1, {"ok"});
  }));
  // Without a report the sample is still left out.
  EXPECT_EQ(reg.Gather().families.at(0).samples.size(), 1u);

  std::vector<std::string> reported;
  // Set after the first gathering, so only the second one reports, and exactly one entry is
  // expected below.
  reg.OnBadSample([&reported](const Error& e) { reported.push_back(e.text()); });
  Gathered g = reg.Gather();
  // A sample that could not be built goes to the callback only; the gathering itself counts as
  // successful.
  EXPECT_FALSE(g.error);
  ASSERT_EQ(g.families.size(), 1u);
  EXPECT_EQ(g.families[0].samples.size(), 1u);
  EXPECT_EQ(reported, std::vector<std::string>{
                          "inconsistent label cardinality: expected 1 label values but got 2 in "
                          "[]string{\"a\", \"b\"}"});
}

// Scrapes reuse label storage: one that is still being read (a family kept
// after its scrape, a scrape overlapping another) must never see another
// scrape's values.
TEST(GatherTest, LabelValuesSurviveLaterScrapes) {
  auto d = NewDesc("node", "", "x", "h", {"a", "b"}, {{"c", "constant"}});
  // Counts the collector's runs. The number goes into each sample's second label, so a value shows
  // which scrape wrote it.
  int scrape = 0;
  ExpositionRegistry reg;
  reg.Register(std::make_shared<FuncMetric>([&](SampleSink& sink) {
    ++scrape;
    for (int i = 0; i < 300; ++i) {
      const std::string long_value =
          fmt::format("scrape {} sample {} long enough for the heap", scrape, i);
      // Padding to three digits makes text order equal numeric order, so after sorting sample i is
      // at index i. Both strings end with their scope or statement, so the sample has to take its
      // own copy of the text.
      sink.Emit(d, ValueKind::Gauge, i, {fmt::format("{:03}", i), long_value});
    }
  }));
  auto check = [](const MetricFamily& f, int at) {
    // A failed ASSERT leaves only this lambda, not the test that called it.
    ASSERT_EQ(f.samples.size(), 300u);
    for (int i = 0; i < 300; ++i) {
      const auto labels = f.samples[static_cast<size_t>(i)].labels();
      ASSERT_EQ(labels.size(), 3u);
      EXPECT_EQ(labels[0].value, fmt::format("{:03}", i));
      EXPECT_EQ(labels[1].value,
                fmt::format("scrape {} sample {} long enough for the heap", at, i));
      EXPECT_EQ(labels[2].value, "constant");
    }
  };
  MetricFamily kept;
  std::optional<Sample> copied;
  {
    Gathered first = reg.Gather();
    // Moves one family out while the rest of its scrape goes away at the end of this block. The
    // family alone has to keep its labels valid.
    kept = std::move(first.families.at(0));
    Gathered other = reg.Gather();
    // Copies a single sample, which then holds its own pairs and needs nothing more from the
    // second scrape.
    copied = other.families.at(0).samples.at(7);
  }
  // The collector's third run, hence the 3 in the check below; the next gathering is its fourth.
  Gathered second = reg.Gather();
  Gathered third = reg.Gather();  // overlaps the second
  check(kept, 1);
  ASSERT_EQ(copied->labels().size(), 3u);
  EXPECT_EQ(copied->labels()[1].value, "scrape 2 sample 7 long enough for the heap");
  check(second.families.at(0), 3);
  check(third.families.at(0), 4);
  // Gives up the third run's result before the fifth run, while the family kept from the first run
  // and the whole fourth are still held and must read as before.
  second = {};
  Gathered fourth = reg.Gather();  // may take the second's storage
  check(kept, 1);
  check(third.families.at(0), 4);
  check(fourth.families.at(0), 5);
}

TEST(RegistryTest, EnrolsInOrderAndCollectsAll) {
  Registry reg;
  std::vector<int> calls;
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the loop is over when the function runs.
    reg.Register(std::make_shared<FuncMetric>([&calls, i](SampleSink&) { calls.push_back(i); }));
  }
  EXPECT_EQ(reg.GetMetrics().size(), 3u);
  ExpositionRegistry exp;
  // The empty deleter makes this a pointer that does not own reg. reg is declared before exp and
  // so is destroyed after it.
  exp.Register(std::shared_ptr<const Metric>(&reg, [](const Metric*) {}));
  Gathered g = exp.Gather();
  EXPECT_FALSE(g.error);
  EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));

  // The scope wraps the whole collection, once per gathering.
  reg.SetCollectScope([&calls](const std::function<void()>& collect) {
    // The marks -1 and -2 show what ran before and after the collectors.
    calls.push_back(-1);
    collect();
    calls.push_back(-2);
  });
  // Drops the calls of the first gathering, which ran without a scope.
  calls.clear();
  g = exp.Gather();
  EXPECT_FALSE(g.error);
  EXPECT_EQ(calls, (std::vector<int>{-1, 0, 1, 2, -2}));
}

TEST(RegistryTest, RegisterPrometheusAddsProcessRegistry) {
  // The process-wide registry is joined, not copied: a collector enrolled
  // after the call is gathered too.
  auto before = NewDesc("node", "", "enrolled_before", "h");
  auto after = NewDesc("node", "", "enrolled_after", "h");
  Register(std::make_shared<FuncMetric>(
      [&](SampleSink& sink) { sink.Emit(before, ValueKind::Gauge, 1); }));
  ExpositionRegistry exp;
  RegisterPrometheus(exp);
  Register(std::make_shared<FuncMetric>(
      [&](SampleSink& sink) { sink.Emit(after, ValueKind::Gauge, 2); }));
  Gathered g = exp.Gather();
  EXPECT_FALSE(g.error);
  // Sorted by name, so enrolled_after comes first. The list is exact, so the test also relies on
  // no other collector in this process sending to the process-wide registry.
  EXPECT_EQ(Names(g), (std::vector<std::string>{"node_enrolled_after", "node_enrolled_before"}));
}

}  // namespace
}  // namespace korvane::metrics
