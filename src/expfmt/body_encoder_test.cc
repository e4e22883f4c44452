/*
 * Checks response bodies end to end: gathered families go through an encoder, the bytes are
 * decompressed, and the result is compared with what the format functions give when called
 * directly. Encode makes a new encoder for each body, so between gzip bodies on one thread only
 * that thread's libdeflate compressor carries over. The gzip tests aim at that shared state, by
 * abandoning a body, switching levels and running several threads. The rest pin down escaping, the
 * empty body, calls after Finish and the error text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "expfmt/compress.h"
#include "expfmt/expfmt.h"
#include "expfmt/proto_format.h"
#include "expfmt/test_families.h"
#include "expfmt/text_format.h"
#include "helpers/decompress.h"

namespace korvane::expfmt {
namespace {

using korvane::testing::Decompress;
using korvane::testing::Gunzip;
using metrics::NewDesc;
using metrics::SampleSink;
using metrics::ValueKind;

// Encodes a whole body, draining output() after every family as a sender
// would; returns the bytes sent.
std::string Encode(const metrics::Gathered& g, Format format, Escaping escaping, Encoding e) {
  // content_type stays empty because the encoder reads only format and escaping.
  NegotiatedFormat f;
  f.format = format;
  f.escaping = escaping;
  auto enc = NewBodyEncoder(f, e);
  std::string sent;
  for (const auto& fam : g.families) {
    EXPECT_TRUE(enc->AddFamily(fam));
    sent += enc->output();
    // The encoder appends to this buffer, so without the clear the next round would send the same
    // bytes again. With gzip it is still empty here, as the compressor only collects text until
    // Finish.
    enc->output().clear();
  }
  EXPECT_TRUE(enc->Finish());
  sent += enc->output();
  return sent;
}

// One family of 512 * 4 = 2048 samples, so a single AddFamily call hands the compressor all of it
// at once. Values run from 0 to 511 * 1000.25 = 511127.75, which mixes whole and fractional
// numbers.
metrics::Gathered GatherLarge() {
  // Well past the compressors' 16 KiB staging buffer.
  auto d = NewDesc("node", "", "large", "h", {"cpu", "mode"});
  return testing::GatherFrom([&](SampleSink& s) {
    for (int c = 0; c < 512; ++c) {
      for (std::string_view m : {"idle", "user", "system", "iowait"}) {
        s.Emit(d, ValueKind::Counter, c * 1000.25, {std::to_string(c), m});
      }
    }
  });
}

TEST(BodyEncoderTest, EveryFormatAndEncodingDecompressesToTheFamilies) {
  const metrics::Gathered small = testing::GatherRepresentative();
  const metrics::Gathered large = GatherLarge();
  ASSERT_FALSE(small.error);
  ASSERT_FALSE(large.error);
  for (const metrics::Gathered* g : {&small, &large}) {
    // The expected body is built without the encoder, so a format sent to the wrong function, or a
    // swapped compact flag, shows up as a mismatch.
    struct Want {
      Format format;
      std::string body;
    };
    const Want wants[] = {
        {Format::Text,
         testing::Render(*g, [](std::string& o,
                                const auto& f) { AppendTextFamily(o, f, Escaping::Underscores); })},
        {Format::ProtoDelimited, testing::Render(*g, AppendDelimitedFamily)},
        {Format::ProtoText, testing::Render(*g,
                                            [](std::string& o, const auto& f) {
                                              AppendProtoTextFamily(o, f, Escaping::Underscores,
                                                                    false);
                                            })},
        {Format::ProtoCompactText, testing::Render(*g,
                                                   [](std::string& o, const auto& f) {
                                                     AppendProtoTextFamily(
                                                         o, f, Escaping::Underscores, true);
                                                   })},
    };
    for (const Want& w : wants) {
      for (Encoding e : {Encoding::Identity, Encoding::Gzip, Encoding::Zstd}) {
        // The format prints as its enum number: 0 is Text, 1 ProtoDelimited, 2 ProtoText and 3
        // ProtoCompactText.
        SCOPED_TRACE(std::to_string(g->families.size()) + " families, format " +
                     std::to_string(static_cast<int>(w.format)) + ", " +
                     std::string(EncodingName(e)));
        const std::string sent = Encode(*g, w.format, Escaping::Underscores, e);
        if (e != Encoding::Identity) {
          EXPECT_LT(sent.size(), w.body.size());
        }
        // Compared inside EXPECT_TRUE so that a mismatch does not print two large, partly binary
        // bodies.
        EXPECT_TRUE(Decompress(EncodingName(e), sent) == w.body);
      }
    }
  }
}

// The negotiated escaping reaches the encoders, except the delimited one,
// which carries names unchanged.
TEST(BodyEncoderTest, NegotiatedEscapingAppliesToNames) {
  // Both the metric and the label name hold a dot, which gives each escaping something to change.
  auto d = NewDesc("", "", "my.metric", "h", {"le.vel"});
  const metrics::Gathered g =
      testing::GatherFrom([&](SampleSink& s) { s.Emit(d, ValueKind::Gauge, 1, {"v"}); });
  ASSERT_FALSE(g.error);
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";
  struct Case {
    std::string accept;
    std::string_view want;
  };
  // In the delimited case 0x0a is the protobuf tag for field 1 with a length prefix, and 0x09 is
  // the length of "my.metric", nine bytes. The hex escape ends before "m" only because that is not
  // a hex digit; a name starting with a to f would be swallowed by it.
  const Case cases[] = {
      {"text/plain", "my_metric{le_vel=\"v\"} 1\n"},
      {"text/plain;escaping=dots", "my_dot_metric{le_dot_vel=\"v\"} 1\n"},
      {"text/plain;escaping=allow-utf-8", "{\"my.metric\",\"le.vel\"=\"v\"} 1\n"},
      {proto + "compact-text;escaping=values", "name: \"U__my_2e_metric\""},
      {proto + "text;escaping=underscores", "name: \"le_vel\""},
      {proto + "delimited;escaping=underscores", "\x0a\x09my.metric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    const NegotiatedFormat f = NegotiateFormat(c.accept);
    auto enc = NewBodyEncoder(f, Encoding::Identity);
    ASSERT_TRUE(enc->AddFamily(g.families[0]));
    ASSERT_TRUE(enc->Finish());
    EXPECT_NE(enc->output().find(c.want), std::string::npos) << enc->output();
  }
}

// Even with no families, Finish must write a complete gzip or zstd stream. Identity is left out
// because its empty body is zero bytes.
TEST(BodyEncoderTest, EmptyBodyIsAValidStream) {
  const metrics::Gathered none;
  for (Encoding e : {Encoding::Gzip, Encoding::Zstd}) {
    SCOPED_TRACE(EncodingName(e));
    const std::string sent = Encode(none, Format::Text, Escaping::Underscores, e);
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(Decompress(EncodingName(e), sent), "");
  }
}

TEST(BodyEncoderTest, UseAfterFinishIsAnError) {
  const metrics::Gathered g = testing::GatherRepresentative();
  for (Encoding e : {Encoding::Identity, Encoding::Gzip, Encoding::Zstd}) {
    SCOPED_TRACE(EncodingName(e));
    auto enc = NewBodyEncoder(NegotiateFormat(""), e);
    ASSERT_TRUE(enc->Finish());
    // Taken after Finish, so for gzip and zstd it already counts the empty stream, and a refused
    // call that still wrote something would change it.
    const size_t size = enc->output().size();
    EXPECT_FALSE(enc->AddFamily(g.families[0]));
    EXPECT_FALSE(enc->Finish());
    EXPECT_EQ(enc->output().size(), size);
  }
}

// A response abandoned half-way leaves nothing behind for the next one on
// the same thread, which reuses that thread's compressor.
TEST(GzipTest, AbandonedResponseLeavesTheNextOneClean) {
  const metrics::Gathered g = testing::GatherRepresentative();
  const std::string want = testing::Render(
      g, [](std::string& o, const auto& f) { AppendTextFamily(o, f, Escaping::Underscores); });
  {
    // Leaving this scope destroys the encoder without Finish. The family's text sits in the
    // encoder's own gzip buffer and goes with it, before the thread's compressor has worked on it.
    auto abandoned = NewBodyEncoder(NegotiateFormat(""), Encoding::Gzip);
    ASSERT_TRUE(abandoned->AddFamily(g.families[0]));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Gunzip(Encode(g, Format::Text, Escaping::Underscores, Encoding::Gzip)), want);
  }
}

// Each level is the one asked for, whatever level the thread compressed at
// before: the body is the same bytes as that level gives alone, and a higher
// level gives fewer bytes on a large body. Levels outside 1..9 are refused.
TEST(GzipTest, LevelIsTheOneAskedForAndOutOfRangeIsRefused) {
  const metrics::Gathered g = GatherLarge();
  const std::string text = Encode(g, Format::Text, Escaping::Underscores, Encoding::Identity);
  // Hands over the whole text in one Write, past the encoder. The bytes can still equal those of
  // body_at, since gzip compresses once, in Finish, however the text was split.
  auto compress = [&](int level) {
    auto c = NewCompressor(Encoding::Gzip, level);
    EXPECT_TRUE(c) << level;
    std::string out;
    // EXPECT_TRUE does not stop the lambda, and ASSERT_TRUE cannot be used where a value is
    // returned, so a failed result needs this guard.
    if (c) {
      EXPECT_TRUE((*c)->Write(text, out));
      EXPECT_TRUE((*c)->Finish(out));
    }
    return out;
  };
  auto body_at = [&](int level) {
    NegotiatedFormat f;
    f.format = Format::Text;
    f.escaping = Escaping::Underscores;
    auto enc = NewBodyEncoder(f, Encoding::Gzip, level);
    for (const auto& fam : g.families) EXPECT_TRUE(enc->AddFamily(fam));
    EXPECT_TRUE(enc->Finish());
    return enc->output();
  };
  const std::string fastest = compress(kMinGzipLevel), smallest = compress(kMaxGzipLevel);
  EXPECT_EQ(Gunzip(fastest), text);
  EXPECT_EQ(Gunzip(smallest), text);
  EXPECT_LT(smallest.size(), fastest.size());
  // The thread last compressed at level 9, so this order first reuses its compressor, then
  // replaces it going to 1 and again going back to 9.
  for (int level : {kMaxGzipLevel, kMinGzipLevel, kMaxGzipLevel}) {
    EXPECT_EQ(body_at(level), level == kMinGzipLevel ? fastest : smallest) << level;
  }
  EXPECT_EQ(body_at(kDefaultGzipLevel), compress(kDefaultGzipLevel));
  // 0 and 10 lie just outside the two bounds. NewBodyEncoder still returns an encoder for them,
  // and its Finish reports the error.
  for (int level : {0, 10, -1}) {
    auto c = NewCompressor(Encoding::Gzip, level);
    ASSERT_FALSE(c) << level;
    EXPECT_EQ(c.error().text(), "gzip: level " + std::to_string(level) + " is not within 1..9");
    EXPECT_FALSE(NewBodyEncoder(NegotiateFormat(""), Encoding::Gzip, level)->Finish());
  }
}

TEST(GzipTest, ConcurrentResponses) {
  const metrics::Gathered g = GatherLarge();
  const std::string want = testing::Render(
      g, [](std::string& o, const auto& f) { AppendTextFamily(o, f, Escaping::Underscores); });
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<int> good(12, 0);
  for (size_t t = 0; t < good.size(); ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        good[t] += Gunzip(Encode(g, Format::Text, Escaping::Underscores, Encoding::Gzip)) == want;
      }
    });
  }
  // The counts may be read only after the joins.
  for (auto& th : threads) th.join();
  for (int n : good) EXPECT_EQ(n, 5);
}

TEST(GatherErrorBodyTest, Text) {
  // Newlines within the error text pass through unchanged, and one more is added at the end.
  EXPECT_EQ(GatherErrorBody(Error("2 error(s) occurred:\n* a\n* b")),
            "An error has occurred while serving metrics:\n\n2 error(s) occurred:\n* a\n* b\n");
}

}  // namespace
}  // namespace korvane::expfmt
