/*
 * Feeds hand-written text to ParseMeminfo and checks the values, the exact error texts and the
 * quiet stop at an overlong line. Nothing is read from /proc, so the results do not depend on the
 * machine. Bytes and Number find a key's slot through MeminfoKeyIndex, and nullopt there means the
 * key did not occur.
 */
#include "procfs/meminfo.h"

#include <gtest/gtest.h>

#include "procfs/read.h"

namespace korvane::procfs {
namespace {

// The key must be a known one, colon included: for any other the index is -1, which the cast turns
// into a position far past the array.
std::optional<uint64_t> Bytes(const Meminfo& m, std::string_view key) {
  return m.bytes[static_cast<size_t>(MeminfoKeyIndex(key))];
}
std::optional<uint64_t> Number(const Meminfo& m, std::string_view key) {
  return m.number[static_cast<size_t>(MeminfoKeyIndex(key))];
}

TEST(MeminfoParseTest, UnitsKeysAndRepeats) {
  // Without a unit, bytes equal the number. A repeated key overwrites, so Cached ends at 2 * 1024,
  // and the carriage return must not stick to "kB" or the unit compare would fail.
  auto m = ParseMeminfo(
      "MemTotal:        1000\n"
      "Hugepagesize:       2048 kB\n"
      "HugePages_Total:       7 kB\n"
      "MemFree:  0x10 kB\n"
      "Cached:   1 kB\n"
      "Cached:   2 kB\r\n"
      "Zswap:    5 kB\n");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(Bytes(*m, "MemTotal:"), 1000u);
  EXPECT_EQ(Bytes(*m, "Hugepagesize:"), 2097152u);
  EXPECT_EQ(Number(*m, "HugePages_Total:"), 7u);
  EXPECT_EQ(Bytes(*m, "MemFree:"), 16u * 1024);
  EXPECT_EQ(Bytes(*m, "Cached:"), 2048u);
  EXPECT_EQ(Bytes(*m, "CmaTotal:"), std::nullopt);
  EXPECT_EQ(MeminfoKeyIndex("Zswap:"), -1);
  EXPECT_EQ(MeminfoKeyIndex("MemTotal"), -1);
}

TEST(MeminfoParseTest, ErrorTexts) {
  struct Case {
    std::string in;
    std::string want;
  };
  // LineError puts the prefix in before Wrapped adds it again, so line errors carry it twice and
  // number errors once. 18014398509481984 is 2^54, and times 1024 that is 2^64, one past the
  // largest value.
  const Case cases[] = {
      {"MemTotal: 1 MB\n",
       R"(Error Parsing File: Error Parsing File: Unsupported unit in optional 3rd field "MB")"},
      {"MemTotal: 1 kB x\n",
       R"(Error Parsing File: Error Parsing File: Malformed line "MemTotal: 1 kB x")"},
      {"MemTotal: 1\n\nMemFree: 2\n",
       R"(Error Parsing File: Error Parsing File: Malformed line "")"},
      {"MemTotal:\n", R"(Error Parsing File: Error Parsing File: Malformed line "MemTotal:")"},
      {"Zswap: many kB\n", R"(Error Parsing File: parsing "many": invalid syntax)"},
      {"MemTotal: -5\n", R"(Error Parsing File: parsing "-5": invalid syntax)"},
      {"MemTotal: 18446744073709551616 kB\n",
       R"(Error Parsing File: parsing "18446744073709551616": value out of range)"},
      // Fits as a number, but not once turned into bytes.
      {"MemTotal: 18014398509481984 kB\n",
       R"(Error Parsing File: parsing "18014398509481984": value out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto m = ParseMeminfo(c.in);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.want);
  }
}

TEST(MeminfoParseTest, OverlongLineEndsParseQuietly) {
  auto m =
      ParseMeminfo("MemTotal: 1 kB\n" + std::string(kMaxLineBytes + 1, 'x') + "\nMemFree: 2 kB\n");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(Bytes(*m, "MemTotal:"), 1024u);
  EXPECT_EQ(Bytes(*m, "MemFree:"), std::nullopt);
}

}  // namespace
}  // namespace korvane::procfs
