/*
 * Checks the text-file reader from the outside: each case passes a small file as a string to
 * ParseTextFile and compares the outcome with expected text. For files that should parse, Render
 * flattens the result into a few plain lines, so one string comparison covers names, kinds, help,
 * labels, values and their order. For files that should be refused, the whole error text is
 * compared, with its line number where it has one. The cases sit in tables, and each call parses
 * from scratch, so no case depends on another.
 */
#include "collectors/textfile_parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/quote.h"

namespace korvane::collectors {
namespace {

// A parsed file, one line per family and one per sample:
//   name kind "help"
//   name{label="value",...} value
//   name{label="value",...} count=N sum=S [bound:count ...] (a histogram)
//   name{label="value",...} count=N sum=S [quantile:value ...] (a summary)
std::string Render(const TextFile& f) {
  std::string out;
  for (const TextFamily& fam : f.families) {
    // A dash stands for no HELP line, while a help text is quoted, so an empty help text and a
    // missing one stay distinguishable.
    out += fmt::format("{} {} {}\n", fam.name, metrics::KindName(fam.kind),
                       fam.has_help ? Quote(fam.help) : "-");
    // size() counts distributions for a summary or histogram and values for the other kinds, so
    // the same i is valid for the label values and for whichever of the two vectors the family
    // fills.
    for (size_t i = 0; i < fam.size(); ++i) {
      out += fam.name;
      // A sample without labels gets no braces here, unlike in the parser's error messages, which
      // write x{}.
      if (!fam.label_names.empty()) {
        out += '{';
        for (size_t l = 0; l < fam.label_names.size(); ++l) {
          // LabelValues(i) is a slice of one flat vector: with two label names, sample 1 gets
          // elements 2 and 3. The parser has sorted the names, so the order written here does not
          // depend on the order in the input.
          out += fmt::format("{}{}={}", l ? "," : "", fam.label_names[l],
                             Quote(fam.LabelValues(i)[l]));
        }
        out += '}';
      }
      // This test must come before either vector is indexed: a summary or histogram leaves values
      // empty, and the other kinds leave distributions empty.
      if (!metrics::IsDistribution(fam.kind)) {
        // The number is formatted anew from the parsed double, so expected texts hold its shortest
        // form and not the input's spelling: -1.5e3 comes out as -1500, 1e-3 as 0.001 and +Inf as
        // inf.
        out += fmt::format(" {}\n", fam.values[i]);
        continue;
      }
      const metrics::Distribution& d = *fam.distributions[i];
      out += fmt::format(" count={} sum={} [", d.count(), d.sum());
      // Each point is added with a blank in front, and the first blank is cut off when the list is
      // written.
      std::string points;
      // Both loops can run without asking for the kind: the parser builds a histogram from buckets
      // and a summary from quantiles, so a distribution prints one sort of point.
      for (const metrics::Bucket& b : d.buckets())
        points += fmt::format(" {}:{}", b.upper_bound, b.cumulative_count);
      for (const metrics::Quantile& q : d.quantiles())
        points += fmt::format(" {}:{}", q.quantile, q.value);
      // The check for empty is needed because substr(1) on an empty string throws; a summary
      // without quantiles gets here with no points and prints [].
      out += points.empty() ? "" : points.substr(1);
      out += "]\n";
    }
  }
  // The stamps themselves are not kept, so one mark at the end, for the whole file, is all that
  // can be shown.
  if (f.had_timestamps) out += "(time stamps)\n";
  return out;
}

// Families are expected in the order the file first names them, even when their samples are
// interleaved, and those that end up without samples are expected to vanish.
TEST(TextfileParserTest, ReadsValidFiles) {
  // Views are enough here because every field is set from a string literal, which outlives the
  // table.
  struct Case {
    std::string_view name, in, want;
  };
  // The largest count is 18446744073709549568, which is 2^64 - 2048: doubles just below 2^64 lie
  // 2048 apart, so this is the last one that passes the parser's v < 2^64 check. In the histogram
  // case, series /a gives its +Inf bucket before 0.5 and still comes out as 0.5:1 inf:3, since
  // points are sorted by bound; series /b has no _count line, so its count of 0 is taken from its
  // +Inf bucket.
  const Case cases[] = {
      {"empty file", "", ""},
      {"comments and blank lines only", "# a comment\n\n   \n#\n", ""},
      {"typed families",
       "# HELP jobs_done_total Jobs done.\n# TYPE jobs_done_total counter\n"
       "jobs_done_total{queue=\"a\"} 3\njobs_done_total{queue=\"b\"} 4\n"
       "# TYPE temp gauge\ntemp -1.5e3\n",
       "jobs_done_total counter \"Jobs done.\"\njobs_done_total{queue=\"a\"} 3\n"
       "jobs_done_total{queue=\"b\"} 4\ntemp gauge -\ntemp -1500\n"},
      {"no TYPE line: untyped", "x 1\n", "x untyped -\nx 1\n"},
      {"explicit untyped, HELP after the samples", "# TYPE x untyped\nx 1\n# HELP x late\n",
       "x untyped \"late\"\nx 1\n"},
      {"labels in any order come out sorted, blanks and a trailing comma allowed",
       "x{b=\"2\", a=\"1\",} 1\nx { a = \"3\" ,b=\"4\"}\t2\n",
       "x untyped -\nx{a=\"1\",b=\"2\"} 1\nx{a=\"3\",b=\"4\"} 2\n"},
      {"escapes in help and label values",
       "# HELP x a \\\\ b \\n c \"q\"\nx{p=\"C:\\\\dir\\\\\",q=\"say \\\"hi\\\"\",n=\"l1\\nl2\"} "
       "1\n",
       "x untyped \"a \\\\ b \\n c \\\"q\\\"\"\n"
       "x{n=\"l1\\nl2\",p=\"C:\\\\dir\\\\\",q=\"say \\\"hi\\\"\"} 1\n"},
      {"UTF-8 in help and values", "# HELP x température\nx{city=\"Zürich\"} 1\n",
       "x untyped \"température\"\nx{city=\"Zürich\"} 1\n"},
      {"special values", "a NaN\nb +Inf\nc -Inf\nd 1e-3\n",
       "a untyped -\na nan\nb untyped -\nb inf\nc untyped -\nc -inf\nd untyped -\nd 0.001\n"},
      {"time stamps dropped", "x 1 1700000000000\ny 2 -5 \n",
       "x untyped -\nx 1\ny untyped -\ny 2\n(time stamps)\n"},
      {"a family's samples need not stand together", "a{l=\"1\"} 1\nb 2\na{l=\"2\"} 3\n",
       "a untyped -\na{l=\"1\"} 1\na{l=\"2\"} 3\nb untyped -\nb 2\n"},
      {"names with colons and leading blanks", "  ns:sub:x 1\n",
       "ns:sub:x untyped -\nns:sub:x 1\n"},
      {"an empty label value is a value", "x{a=\"\"} 1\nx{a=\"v\"} 2\n",
       "x untyped -\nx{a=\"\"} 1\nx{a=\"v\"} 2\n"},
      {"HELP and TYPE without samples give no family", "# HELP idle Nothing.\n# TYPE idle gauge\n",
       ""},
      {"other comments, even # HELPX, are ignored", "# HELPX y z\n# something else\nx 1\n",
       "x untyped -\nx 1\n"},
      {"histogram series: lines in any order, among another family's, _count optional",
       "# HELP h Request latency.\n# TYPE h histogram\n"
       "h_bucket{path=\"/a\",le=\"+Inf\"} 3\nh_bucket{le=\"0.5\",path=\"/a\"} 1\nother 1\n"
       "h_sum{path=\"/a\"} 1.5\nh_count{path=\"/a\"} 3\n"
       "h_bucket{path=\"/b\",le=\"1e-3\"} 0\nh_bucket{path=\"/b\",le=\"+Inf\"} 0\n"
       "h_sum{path=\"/b\"} -2\n",
       "h histogram \"Request latency.\"\nh{path=\"/a\"} count=3 sum=1.5 [0.5:1 inf:3]\n"
       "h{path=\"/b\"} count=0 sum=-2 [0.001:0 inf:0]\nother untyped -\nother 1\n"},
      {"summary: quantiles in any order, NaN values, le an ordinary label",
       "# TYPE s summary\ns{le=\"x\",quantile=\"0.99\"} NaN\ns_count{le=\"x\"} 4\n"
       "s{le=\"x\",quantile=\"0.5\"} 0.25\ns_sum{le=\"x\"} 10\n",
       "s summary -\ns{le=\"x\"} count=4 sum=10 [0.5:0.25 0.99:nan]\n"},
      {"summary without quantiles; its _bucket is a family of its own",
       "# TYPE s summary\ns_sum 0\ns_count 0\ns_bucket 5\n",
       "s summary -\ns count=0 sum=0 []\ns_bucket untyped -\ns_bucket 5\n"},
      {"_bucket without a histogram TYPE: an ordinary family", "h_bucket{le=\"1\"} 2\n",
       "h_bucket untyped -\nh_bucket{le=\"1\"} 2\n"},
      {"the largest count the protobuf forms carry",
       "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 18446744073709549568\nh_sum 1\n",
       "h histogram -\nh count=18446744073709549568 sum=1 [inf:18446744073709549568]\n"},
  };
  for (const Case& c : cases) {
    // All cases fail at the same source lines, so the trace is what names the case in a failure
    // message.
    SCOPED_TRACE(c.name);
    const Result<TextFile> got = ParseTextFile(c.in);
    // This has to be an ASSERT, because the next check dereferences the result. It leaves the
    // whole test, so cases after a refused file are not run; the error is read just when the check
    // fails.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(Render(*got), c.want);
  }
}

// The parser stops at its first fault, so an input with several would show just the one found
// first. Faults tied to no single line carry no number: the missing final line break is found
// before any line is read, and a repeated sample of an ordinary family once all lines are in.
TEST(TextfileParserTest, RefusesInvalidFiles) {
  struct Case {
    std::string_view name;
    // These fields own their text, since some inputs are joined at run time and a view of such a
    // temporary would dangle once the table is built.
    std::string in, error;
  };
  // Well formed except for its length: 5 bytes before the value, 65536 in it and 4 after make
  // 65545, which is 9 over the limit.
  const std::string long_line = "x{a=\"" + std::string(kMaxTextLineBytes, 'v') + "\"} 1\n";
  // Some messages follow from where a token ends. Lines are split at \n alone and \r is not a
  // blank, so a CRLF file yields the value 1\r; in my-metric the name stops at the dash, and the
  // rest is read as the value.
  const Case cases[] = {
      {"no final line break", "x 1",
       "the last line lacks its line break (was the file read while being written?)"},
      {"CRLF line ends", "x 1\r\n", "line 1: value \"1\\r\" of x is not a number"},
      {"line too long", "x 1\n" + long_line, "line 2: longer than 65536 bytes"},
      {"name starting with a digit", "1x 1\n",
       "line 1: a sample line must begin with a valid metric name"},
      {"name with a dash", "my-metric 1\n", "line 1: value \"-metric\" of my is not a number"},
      {"no value", "x\n", "line 1: sample of x without a value"},
      {"value not a number", "x one\n", "line 1: value \"one\" of x is not a number"},
      {"bad time stamp", "x 1 soon\n", "line 1: time stamp \"soon\" of x is not a whole number"},
      {"text after the time stamp", "x 1 2 3\n", "line 1: unexpected text after the sample of x"},
      {"label name with a colon", "x{a:b=\"1\"} 1\n", "line 1: label a without ="},
      {"label name starting with a digit", "x{1a=\"1\"} 1\n", "line 1: invalid label name in x"},
      {"reserved label name", "x{__name__=\"y\"} 1\n",
       "line 1: label name __name__ of x is reserved"},
      {"unquoted label value", "x{a=1} 1\n", "line 1: value of label a is not quoted"},
      {"unclosed label value", "x{a=\"1} 1\n",
       "line 1: invalid escape or missing quote in the value of label a"},
      {"unknown escape in a label value", "x{a=\"\\t\"} 1\n",
       "line 1: invalid escape or missing quote in the value of label a"},
      {"unclosed labels", "x{a=\"1\" 1\n", "line 1: expected , or } after label a"},
      {"label value not UTF-8", "x{a=\"\xff\"} 1\n", "line 1: value of label a is not UTF-8"},
      {"label given twice", "x{a=\"1\",a=\"2\"} 1\n", "line 1: label a given twice"},
      {"unknown escape in help", "# HELP x a\\tb\nx 1\n",
       "line 1: invalid escape in the help of x"},
      {"help not UTF-8", "# HELP x \xc3\nx 1\n", "line 1: help of x is not UTF-8"},
      {"HELP without a name", "# HELP\n", "line 1: HELP line without a valid metric name"},
      {"TYPE with a bad name", "# TYPE 9x gauge\n",
       "line 1: TYPE line without a valid metric name"},
      {"second HELP", "# HELP x a\n# HELP x b\nx 1\n", "line 2: second HELP line for x"},
      {"second TYPE", "# TYPE x gauge\n# TYPE x gauge\nx 1\n", "line 2: second TYPE line for x"},
      {"TYPE after samples", "x 1\n# TYPE x gauge\n", "line 2: TYPE line for x after its samples"},
      {"unknown type", "# TYPE x meter\nx 1\n", "line 1: unknown type \"meter\" for x"},
      {"text after the type", "# TYPE x gauge extra\nx 1\n",
       "line 1: unexpected text after the type of x"},
      {"a sample without its family's labels", "x{a=\"1\"} 1\nx 2\n",
       "line 2: the label names of this sample of x differ from its first one's"},
      {"a sample with other label names", "x{a=\"1\"} 1\nx{b=\"1\"} 2\n",
       "line 2: the label names of this sample of x differ from its first one's"},
      {"a repeated sample", "x{a=\"1\",b=\"2\"} 1\nx{b=\"2\",a=\"1\"} 2\n",
       "sample x{a=\"1\",b=\"2\"} appears twice"},
      {"a repeated sample without labels", "x 1\ny 1\nx 2\n", "sample x{} appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<TextFile> got = ParseTextFile(c.in);
    // If a file is wrongly accepted, its rendering shows what the parser made of it.
    ASSERT_FALSE(got.has_value()) << Render(*got);
    EXPECT_EQ(got.error().text(), c.error);
  }
}

// Faults within one line are reported as it is read, but those of a whole series come up after the
// last line, so the parser has to remember which line to blame. That is why a line number here can
// point well before the end of the input.
TEST(TextfileParserTest, RefusesBrokenSummariesAndHistograms) {
  struct Case {
    std::string_view name;
    std::string in, error;
  };
  const std::string h = "# TYPE h histogram\n", s = "# TYPE s summary\n";
  const Case cases[] = {
      {"bucket without le", h + "h_bucket 1\n", "line 2: h_bucket without its label le"},
      {"le not a number", h + "h_bucket{le=\"x\"} 1\n",
       "line 2: le \"x\" of h_bucket is not a number"},
      {"le NaN", h + "h_bucket{le=\"NaN\"} 1\n", "line 2: le \"NaN\" of h_bucket is not a number"},
      {"le given twice on a line", h + "h_bucket{le=\"1\",le=\"2\"} 1\n",
       "line 2: label le given twice"},
      {"quantile line without quantile", s + "s 1\n", "line 2: s without its label quantile"},
      {"quantile above 1", s + "s{quantile=\"1.5\"} 1\n",
       "line 2: quantile \"1.5\" of s is not from 0 to 1"},
      {"le on an _sum line", h + "h_sum{le=\"1\"} 1\n",
       "line 2: h_sum must not carry the label le"},
      {"quantile on an _count line", s + "s_count{quantile=\"0.5\"} 1\n",
       "line 2: s_count must not carry the label quantile"},
      {"a bound twice in a series",
       h + "h_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 1\nh_bucket{le=\"1.0\"} 1\nh_sum 1\n",
       "line 4: le=1 given twice in h{}"},
      {"a quantile twice in a series", s + "s{quantile=\"0.5\"} 1\ns{quantile=\".5\"} 2\ns_sum 1\n",
       "line 3: quantile=0.5 given twice in s{}"},
      {"no +Inf bucket", h + "h_bucket{a=\"x\",le=\"1\"} 1\nh_sum{a=\"x\"} 1\n",
       "line 2: histogram h{a=\"x\"} has no +Inf bucket"},
      {"histogram without _sum", h + "h_bucket{le=\"+Inf\"} 1\nh_count 1\n",
       "line 2: histogram h{} has no h_sum"},
      {"_count other than the +Inf bucket", h + "h_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 3\n",
       "line 4: h_count of h{} differs from its +Inf bucket"},
      {"counts falling as the bound rises",
       h + "h_bucket{le=\"+Inf\"} 3\nh_bucket{le=\"1\"} 5\nh_sum 1\n",
       "line 2: bucket le=inf of h{} counts fewer than the bucket below it"},
      {"summary without _sum", s + "s_count 1\n", "line 2: summary s{} has no s_sum"},
      {"summary without _count", s + "s{quantile=\"0.5\"} 1\ns_sum 1\n",
       "line 2: summary s{} has no s_count"},
      {"a bucket count that is not whole", h + "h_bucket{le=\"+Inf\"} 1.5\n",
       "line 2: value \"1.5\" of h_bucket is not a count (a whole number from 0)"},
      {"a negative _count", s + "s_count -1\n",
       "line 2: value \"-1\" of s_count is not a count (a whole number from 0)"},
      {"a count past 64 bits", h + "h_bucket{le=\"+Inf\"} 1.8446744073709552e19\n",
       "line 2: value \"1.8446744073709552e19\" of h_bucket is not a count (a whole number from "
       "0)"},
      {"_sum twice in a series", h + "h_sum{a=\"1\"} 1\nh_sum{a=\"1\"} 2\n",
       "line 3: sample h_sum{a=\"1\"} appears twice"},
      {"a histogram line named as the family", h + "h 1\n",
       "line 2: a sample of histogram h must be named h_bucket, h_sum or h_count"},
      {"series with other label names", h + "h_bucket{a=\"1\",le=\"+Inf\"} 1\nh_sum 1\n",
       "line 3: the label names of this sample of h differ from its first one's"},
      {"a series name that began as a family", "h_sum 1\n# TYPE h histogram\n",
       "line 2: h is a histogram, but h_sum came before as a family of its own"},
      {"HELP for a series name", s + "# HELP s_count Counts.\n",
       "line 2: HELP line for s_count, which summary s writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<TextFile> got = ParseTextFile(c.in);
    ASSERT_FALSE(got.has_value()) << Render(*got);
    // The exact comparison also pins the line number and the quoting of the offending text, so
    // rewording a message in the parser means changing its case here.
    EXPECT_EQ(got.error().text(), c.error);
  }
}

}  // namespace
}  // namespace korvane::collectors
