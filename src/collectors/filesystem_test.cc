#include "collectors/filesystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <map>
#include <set>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The samples of one scrape, as "name{labels} value" lines; the values that
// move while the test runs (free space, free file nodes) read "*".
std::vector<std::string> Scrape(const FilesystemCollector& c) {
  RecordingSink sink;
  c.Collect(sink);
  std::vector<std::string> out;
  for (const auto& s : sink.samples) {
    std::string line = SampleLine(s);
    if (s.name() == "node_filesystem_free_bytes" || s.name() == "node_filesystem_avail_bytes" ||
        s.name() == "node_filesystem_files_free") {
      line = line.substr(0, line.rfind(' ')) + " *";
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The samples of a file system that answered statfs like dir does.
std::vector<std::string> Answered(const std::string& dir, std::string_view labels, int readonly) {
  struct statfs st {};
  EXPECT_EQ(::statfs(dir.c_str(), &st), 0) << dir;
  const auto unit = static_cast<double>(st.f_frsize);
  const std::string l(labels);
  return {fmt::format("node_filesystem_size_bytes{{{}}} {}", l,
                      static_cast<double>(st.f_blocks) * unit),
          fmt::format("node_filesystem_free_bytes{{{}}} *", l),
          fmt::format("node_filesystem_avail_bytes{{{}}} *", l),
          fmt::format("node_filesystem_files{{{}}} {}", l, static_cast<double>(st.f_files)),
          fmt::format("node_filesystem_files_free{{{}}} *", l),
          fmt::format("node_filesystem_readonly{{{}}} {}", l, readonly),
          fmt::format("node_filesystem_device_error{{{}}} 0", l)};
}

// The samples of a file system that gave no statistics.
std::vector<std::string> Failed(std::string_view labels, int readonly) {
  return {fmt::format("node_filesystem_readonly{{{}}} {}", labels, readonly),
          fmt::format("node_filesystem_device_error{{{}}} 1", labels)};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::unique_ptr<FilesystemCollector> MustBuild(const procfs::Roots& roots, std::string rootfs,
                                               FilesystemOptions options = {}) {
  auto c = NewFilesystemCollector(roots, std::move(rootfs), std::move(options));
  EXPECT_TRUE(c) << c.error().text();
  return c ? std::move(*c) : nullptr;
}

// The host's table, read through the host's /proc: its mount points are the
// host's paths, which this process reaches under the rootfs path.
TEST(FilesystemCollectorTest, HostTableUnderRootfs) {
  TempTree tree;
  const std::string host = tree.root() + "/host";
  for (const char* dir : {"", "/data", "/mnt/my disk", "/mnt/tab\there", "/ro-bind", "/ro-super",
                          "/devices", "/run/credentials", "/var/lib/docker", "/dev/shm"}) {
    std::filesystem::create_directories(host + dir);
  }
  // The fixture holds, besides plain mounts: /data mounted twice (the tmpfs
  // lies on top), escaped names (a space, a tab), a bind mount read-only as a
  // mount only (/ro-bind) and a file system read-only itself (/ro-super),
  // a mount point that does not exist here (/gone), the kernel and container
  // mounts the defaults leave out, names close to them that they keep
  // (/devices, /run/credentials, /var/lib/docker), and an overlay over
  // /mnt/my disk, which then goes too: the mount on top decides.
  LogCapture log;
  auto c = MustBuild({std::string(KORVANE_SOURCE_DIR) + "/testdata/filesystem/proc", "/sys"},
                     host + "/");
  ASSERT_TRUE(c);
  const auto labels = [](std::string_view device, std::string_view type, std::string_view mp) {
    return fmt::format("device={},fstype={},mountpoint={}", Quote(device), Quote(type), Quote(mp));
  };
  const std::vector<std::string> want = Concat({
      Answered(host, labels("/dev/sda1", "ext4", "/"), 0),
      Answered(host + "/data", labels("scratch", "tmpfs", "/data"), 0),
      Answered(host + "/mnt/tab\there", labels("/dev/sdc1", "vfat", "/mnt/tab\there"), 0),
      Answered(host + "/ro-bind", labels("/dev/sda1", "ext4", "/ro-bind"), 0),
      Answered(host + "/ro-super", labels("/dev/sr0", "iso8859", "/ro-super"), 1),
      Failed(labels("/dev/sdd1", "ext4", "/gone"), 0),
      Answered(host + "/devices", labels("tmpfs", "tmpfs", "/devices"), 0),
      Answered(host + "/run/credentials", labels("tmpfs", "tmpfs", "/run/credentials"), 0),
      Answered(host + "/var/lib/docker", labels("/dev/sde1", "ext4", "/var/lib/docker"), 0),
  });
  EXPECT_EQ(Scrape(*c), want);
  // A statfs error is logged when it begins, not at every scrape.
  EXPECT_EQ(Scrape(*c), want);
  EXPECT_THAT(
      log.lines,
      ElementsAre("ERROR Error getting file system statistics mountpoint=/gone error=\"statfs " +
                  host + "/gone: no such file or directory\""));
}

// This process's own table, where the host's root is mounted at the rootfs
// path: only what lies there is the host's, named without the prefix.
TEST(FilesystemCollectorTest, OwnTableKeepsWhatLiesUnderRootfs) {
  TempTree tree;
  const std::string host = tree.root() + "/host";
  std::filesystem::create_directories(host + "/data");
  // No table of pid 1 here: the process's own is read.
  tree.Write("proc/self/mountinfo",
             "600 500 0:60 / / rw - overlay overlay rw\n"
             "601 600 0:61 / /etc/hosts rw - ext4 /dev/vdb rw\n"
             "602 600 8:1 / " +
                 host + " ro,rslave - ext4 /dev/sda1 rw\n" + "603 602 8:17 / " + host +
                 "/data ro,rslave - xfs /dev/sdb1 rw\n" + "604 602 0:20 / " + host +
                 "/proc rw - proc proc rw\n" + "605 600 0:62 / " + host +
                 "-other rw - ext4 /dev/sdz rw\n");
  auto c = MustBuild(tree.roots(), host);
  ASSERT_TRUE(c);
  EXPECT_EQ(Scrape(*c),
            Concat({Answered(host, R"(device="/dev/sda1",fstype="ext4",mountpoint="/")", 0),
                    Answered(host + "/data",
                             R"(device="/dev/sdb1",fstype="xfs",mountpoint="/data")", 0)}));
}

TEST(FilesystemCollectorTest, OptionsReplaceTheDefaults) {
  TempTree tree;
  tree.Write("proc/1/mountinfo",
             "1 0 0:1 / / rw - ext4 /dev/sda1 rw\n"
             "2 1 0:2 / /data rw - ext4 /dev/sdb1 rw\n"
             "3 1 0:3 / /dev/shm rw - tmpfs tmpfs rw\n"
             "4 1 0:4 / /proc rw - proc proc rw\n"
             "5 1 0:5 / /data2 rw - overlay overlay rw\n");
  struct Case {
    FilesystemOptions options;  // mount points, types, timeout
    std::set<std::string> want;
  };
  const Case cases[] = {
      {{"", "", ""}, {"/", "/data"}},
      // Each pattern matches whole names only.
      {{"/dat", "", ""}, {"/", "/data", "/dev/shm"}},
      {{"/data", "", ""}, {"/", "/dev/shm"}},
      {{"/data.*|/", "", ""}, {"/dev/shm"}},
      {{"", "ext", ""}, {"/data", "/data2", "/"}},
      {{"", "ext4|overlay", ""}, {}},
      {{"^/(dev|proc)($|/).*", "overlay", ""}, {"/", "/data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.mount_points_exclude + " | " + c.options.fs_types_exclude);
    // Nothing under this rootfs: every statfs fails, only the labels matter.
    LogCapture log;
    auto collector = MustBuild(tree.roots(), tree.root() + "/nothing", c.options);
    ASSERT_TRUE(collector);
    RecordingSink sink;
    collector->Collect(sink);
    std::set<std::string> got;
    for (const auto& s : sink.samples) got.insert(Label(s, "mountpoint"));
    EXPECT_EQ(got, c.want);
  }
}

TEST(FilesystemCollectorTest, NoMountTable) {
  TempTree tree;
  LogCapture log;
  auto c = MustBuild(tree.roots(), "");
  ASSERT_TRUE(c);
  EXPECT_THAT(Scrape(*c), IsEmpty());
  EXPECT_THAT(log.lines, ElementsAre(ErrorLine("Error reading the mount table",
                                               "open " + tree.roots().proc +
                                                   "/self/mountinfo: no such file or directory")));
}

TEST(FilesystemCollectorTest, MalformedLineCostsOnlyItself) {
  TempTree tree;
  std::filesystem::create_directories(tree.root() + "/r/a");
  tree.Write("proc/1/mountinfo",
             "1 0 0:1 / /a rw - ext4 /dev/sda1 rw\n"
             "2 1 0:2 / /b rw ext4\n");
  LogCapture log;
  auto c = MustBuild(tree.roots(), tree.root() + "/r");
  ASSERT_TRUE(c);
  EXPECT_EQ(Scrape(*c), Answered(tree.root() + "/r/a",
                                 R"(device="/dev/sda1",fstype="ext4",mountpoint="/a")", 0));
  EXPECT_THAT(log.lines,
              ElementsAre(ErrorLine("Error reading the mount table",
                                    R"(malformed mountinfo line "2 1 0:2 / /b rw ext4")")));
}

TEST(FilesystemCollectorTest, OptionErrors) {
  struct Case {
    std::string rootfs;
    FilesystemOptions options;
    std::string want;
  };
  const Case cases[] = {
      {"/",
       {"(", "", ""},
       R"(collector filesystem: mount-points-exclude: invalid regular expression "(": missing ): ()"},
      {"/",
       {"", "a**", ""},
       R"(collector filesystem: fs-types-exclude: invalid regular expression "a**": bad repetition operator: **)"},
      {"/",
       {"", "", "5"},
       R"(collector filesystem: mount-timeout: time: missing unit in duration "5")"},
      {"/",
       {"", "", "soon"},
       R"(collector filesystem: mount-timeout: time: invalid duration "soon")"},
      {"/", {"", "", "0s"}, R"(collector filesystem: mount-timeout: must be positive, not "0s")"},
      {"/", {"", "", "-1s"}, R"(collector filesystem: mount-timeout: must be positive, not "-1s")"},
      {"host/root",
       {"", "", ""},
       R"(collector filesystem: rootfs: not an absolute path: "host/root")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = NewFilesystemCollector({}, c.rootfs, c.options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace korvane::collectors
