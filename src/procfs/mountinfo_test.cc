/*
 * Runs mountinfo text through ParseMountInfo and checks both the returned status and the mounts
 * appended to the output. Both matter because an error does not empty the output: good lines stay
 * in it. HasReadOnlyOption is tested apart, on bare option lists.
 */
#include "procfs/mountinfo.h"

#include <gtest/gtest.h>

namespace korvane::procfs {
namespace {

Status Parse(std::string_view text, std::vector<MountInfo>& out) {
  LineScanner lines(text);
  return ParseMountInfo(lines, out);
}

TEST(MountInfoTest, FieldsOptionalFieldsAndEscapes) {
  std::vector<MountInfo> got;
  // Fields after the sixth are skipped up to a lone "-", so none, one or two optional fields parse
  // alike. The escape \040 gives (0 << 6) | (4 << 3) | 0 = 32, a space. The last line has no line
  // feed and must still count.
  const Status st = Parse(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "25 22 0:21 / /mnt/my\\040disk ro,nosuid master:3 propagate_from:2 - ext4 "
      "/dev/disk\\040one rw\n"
      "26 22 0:22 / /mnt/tab\\011nl\\012back\\134slash rw - tmpfs tmpfs ro,size=1024k\n"
      "27 22 0:23 / /mnt/odd\\\\x\\400\\12 rw - fuse.sshfs host:/srv\\134x rw\n"
      "28 22 0:24 /sub /bind rw - xfs /dev/sdb rw",
      got);
  ASSERT_TRUE(st) << st.error().text();
  const std::vector<MountInfo> want = {
      {"/", "rw,relatime", "ext4", "/dev/sda1", "rw,errors=remount-ro"},
      {"/mnt/my disk", "ro,nosuid", "ext4", "/dev/disk one", "rw"},
      {"/mnt/tab\tnl\nback\\slash", "rw", "tmpfs", "tmpfs", "ro,size=1024k"},
      // Only a backslash with three octal digits up to \377 is an escape.
      {"/mnt/odd\\\\x\\400\\12", "rw", "fuse.sshfs", "host:/srv\\x", "rw"},
      {"/bind", "rw", "xfs", "/dev/sdb", "rw"},
  };
  EXPECT_EQ(got, want);
}

TEST(MountInfoTest, MalformedLinesAreLeftOutAndTheFirstReported) {
  std::vector<MountInfo> got;
  // Four lines fail, by running out of fields before or after the "-" or by never reaching one.
  // Each is skipped, so /d is still parsed, and only the first sets the error.
  const Status st = Parse(
      "1 0 0:1 / /a rw - tmpfs none rw\n"
      "2 1 0:2 / /b rw shared:1 tmpfs none rw\n"  // no separator
      "\n"
      "3 1 0:3 / /c rw - tmpfs none\n"  // nothing after the source
      "4 1 0:4 /\n"
      "5 1 0:5 / /d rw - tmpfs none rw\n",
      got);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            R"(malformed mountinfo line "2 1 0:2 / /b rw shared:1 tmpfs none rw")");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].mount_point, "/a");
  EXPECT_EQ(got[1].mount_point, "/d");
}

TEST(MountInfoTest, ReadErrorEndsTheParse) {
  std::vector<MountInfo> got;
  const std::string text = "1 0 0:1 / /a rw - tmpfs none rw\n" + std::string(100, 'x') + "\n";
  // The limit of 64 lets the 31-byte mount line through and stops at the 100-byte one.
  LineScanner lines(text, 64);
  const Status st = ParseMountInfo(lines, got);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "line longer than 64 bytes");
  EXPECT_EQ(got.size(), 1u);
}

TEST(MountInfoTest, ReadOnlyOption) {
  struct Case {
    std::string_view options;
    bool want;
  };
  // An option must equal "ro" between commas, so "errors=ro" and "rox" do not count.
  for (const Case& c : {Case{"ro", true}, Case{"rw", false}, Case{"rw,ro", true},
                        Case{"ro,size=1k", true}, Case{"rw,errors=ro", false},
                        Case{"rw,rootcontext=ro", false}, Case{"", false}, Case{"rox", false}}) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(HasReadOnlyOption(c.options), c.want);
  }
}

}  // namespace
}  // namespace korvane::procfs
