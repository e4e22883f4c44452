/*
 * Feeds chosen system records, or a failing call, to the uname collector through its replaceable
 * function and checks the labels, the log and the samples. Most tests fill a record with Set and
 * hand over a copy of it; the last makes the real call.
 */
#include "collectors/uname.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// Clears the array first, since the records start uninitialised. A value of N bytes or more is cut
// to N and leaves no zero byte.
template <size_t N>
void Set(char (&a)[N], std::string_view v) {
  std::memset(a, 0, N);
  std::memcpy(a, v.data(), std::min(N, v.size()));
}

TEST(UnameCollectorTest, LabelsInLabelOrder) {
  struct utsname u;
  Set(u.sysname, "Linux");
  Set(u.nodename, std::string(64, 'h'));  // longest host name: carried whole
  Set(u.release, "6.18.44");
  Set(u.version, "#1 SMP PREEMPT_DYNAMIC");
  Set(u.machine, "x86_64");
  Set(u.domainname, "");
  UnameCollector c([&](struct utsname* out) {
    *out = u;
    return 0;
  });
  // The rendered line lists labels by name, not in the order UnameLabels returns them.
  EXPECT_EQ(
      CollectLines(c),
      std::vector<std::string>{
          "node_uname_info{domainname=\"\",machine=\"x86_64\",nodename=\"" + std::string(64, 'h') +
          "\",release=\"6.18.44\",sysname=\"Linux\",version=\"#1 SMP PREEMPT_DYNAMIC\"} 1 gauge "
          "\"Labeled system information as provided by the uname system call.\""});
}

TEST(UnameCollectorTest, BytesAreReplacedNotRejected) {
  struct utsname u;
  Set(u.sysname, "Linux");
  Set(u.nodename, "caf\xc3\xa9-\xff\xfe");              // valid é, then two stray bytes
  std::memset(u.domainname, 'd', sizeof u.domainname);  // no zero byte at all
  Set(u.release, "");
  Set(u.version, "");
  Set(u.machine, "");
  const auto labels = UnameLabels(u);
  EXPECT_EQ(labels[4], "caf\xc3\xa9-\xef\xbf\xbd\xef\xbf\xbd");  // one U+FFFD per stray byte
  EXPECT_EQ(labels[5], std::string(sizeof u.domainname, 'd'));
  UnameCollector c([&](struct utsname* out) {
    *out = u;
    return 0;
  });
  LogCapture log;
  RecordingSink sink;
  c.Collect(sink);
  ASSERT_EQ(sink.samples.size(), 1u);
  EXPECT_TRUE(log.lines.empty());
}

TEST(UnameCollectorTest, FailedCallLogsAndSendsNothing) {
  UnameCollector c([](struct utsname*) {
    errno = EFAULT;
    return -1;
  });
  LogCapture log;
  EXPECT_TRUE(CollectLines(c).empty());
  EXPECT_EQ(log.lines,
            std::vector<std::string>{ErrorLine("Error getting uname information", "bad address")});
}

TEST(UnameCollectorTest, RealCallGivesOneSample) {
  RecordingSink sink;
  NewUnameCollector()->Collect(sink);
  ASSERT_EQ(sink.samples.size(), 1u);
  EXPECT_EQ(sink.samples[0].value(), 1);
  // Labels are sorted by name here: domainname, machine, nodename and release come before sysname,
  // hence index 4.
  EXPECT_EQ(sink.samples[0].labels()[4].name, "sysname");
  EXPECT_EQ(sink.samples[0].labels()[4].value, "Linux");
}

}  // namespace
}  // namespace korvane::collectors
