#include "collectors/device_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/diskstats.h"

namespace korvane::collectors {
namespace {

TEST(DeviceFilterTest, WholeNameMatchesDecide) {
  struct Case {
    std::string_view include, exclude, default_exclude;
    std::vector<std::string_view> kept, ignored;
  };
  const std::string_view def = kDiskstatsDefaultExclude;
  const Case cases[] = {
      {"", "", "", {"sda", "sda1", "loop0", ""}, {}},
      {"",
       "",
       def,
       {"sda", "vdb", "xvda", "nvme0n1", "dm-0", "md127", "sr0", "cciss/c0d0", "mmcblk0", "loop",
        "sdaa"},
       {"sda1", "vdb12", "xvda1", "hdc3", "nvme0n1p1", "nvme10n2p15", "loop0", "ram1", "zram0",
        "fd0"}},
      // An expression must match the whole name: "sd" matches no device.
      {"", "sd", def, {"sd1", "sda", "sdb", "loop0", "sda1"}, {"sd"}},
      // device-exclude replaces the default exclusion.
      {"", "sd[a-z]", def, {"sda1", "loop0", "nvme0n1p1"}, {"sda", "sdz"}},
      // Alternatives are anchored as a whole, not only the first and last.
      {"", "a|sd", "", {"sda", "asd", "sdx"}, {"a", "sd"}},
      // With device-include only the names it matches are kept, and the
      // default exclusion no longer applies.
      {"sd[a-z]\\d*", "", def, {"sda", "sda1"}, {"sd", "loop0", "xsda", "nvme0n1"}},
      {"loop\\d+", "", def, {"loop0"}, {"sda"}},
      {"", "cciss/.*", "", {"cciss", "sda"}, {"cciss/c0d0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.include) + " | " + std::string(c.exclude) + " | " +
                 std::string(c.default_exclude));
    auto f = DeviceFilter::New(c.include, c.exclude, c.default_exclude);
    ASSERT_TRUE(f) << f.error().message;
    const DeviceFilter copy = *f;  // copies share the compiled expressions
    for (std::string_view name : c.kept) {
      EXPECT_FALSE(f->Ignored(name)) << name;
      EXPECT_FALSE(copy.Ignored(name)) << name;
    }
    for (std::string_view name : c.ignored) {
      EXPECT_TRUE(f->Ignored(name)) << name;
      EXPECT_TRUE(copy.Ignored(name)) << name;
    }
  }
  EXPECT_FALSE(DeviceFilter().Ignored("sda1"));
}

TEST(DeviceFilterTest, ErrorTexts) {
  struct Case {
    std::string_view include, exclude, default_exclude, want;
  };
  const Case cases[] = {
      {"sd.*", "loop.*", "", "device-include and device-exclude are mutually exclusive"},
      {"", "(", "", R"(device-exclude: invalid regular expression "(": missing ): ()"},
      {"[", "", "", R"(device-include: invalid regular expression "[": missing ]: [)"},
      {"", "", "(", R"(default device exclusion: invalid regular expression "(": missing ): ()"},
      // RE2 syntax: no look-around, no back-references.
      {"", "sd(?!a)", "",
       R"re(device-exclude: invalid regular expression "sd(?!a)": invalid perl operator: (?!)re"},
      {"(a)\\1", "", "",
       R"(device-include: invalid regular expression "(a)\\1": invalid escape )"
       R"(sequence: \1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto f = DeviceFilter::New(c.include, c.exclude, c.default_exclude);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message, c.want);
  }
}

}  // namespace
}  // namespace korvane::collectors
