/*
 * Checks the procfs readers on real files: bounded reads, probes, folder looks, single-number
 * files, line scans and field splitting. Inputs are written below the test temp folder with
 * WriteTemp, or taken from the live /proc, and then go through the same open and read path as any
 * other file. Errors are compared by their full text, so the wording is pinned along with the
 * behaviour. The folder test also uses the shared KeptFiles table and has to empty it before and
 * after its checks.
 */
#include "procfs/read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>

namespace korvane::procfs {
namespace {

// Binary mode keeps bytes such as "\r\n" as given. The stream is a temporary that is flushed and
// closed at the end of its statement, so the file is complete before the path is returned. Writing
// to the same name again replaces the content, which the loops over cases rely on.
std::string WriteTemp(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(ReadFileTest, BoundedReadAndErrors) {
  // 100 bytes over the limit, so a result of exactly kMaxFileBytes shows that a longer file is cut
  // and not refused.
  const std::string big(kMaxFileBytes + 100, 'a');
  const std::string path = WriteTemp("read_test_big", big);
  auto got = ReadFile(path);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), kMaxFileBytes);

  // Content that differs all along, over many read steps, into a buffer that
  // held something before.
  std::string varied;
  // Gives "0\n1 2 3 4 5 6 7\n8 ...", with a line feed after each multiple of 7. As the numbers
  // keep rising, a block that is lost, repeated or misplaced between two read steps changes the
  // result, which a run of equal bytes would hide.
  for (int i = 0; varied.size() < 100000; ++i) varied += std::to_string(i) + (i % 7 ? " " : "\n");
  std::string into = "left over";
  ASSERT_TRUE(ReadFileInto(WriteTemp("read_test_varied", varied), into));
  EXPECT_EQ(into, varied);

  auto small = ReadFile(path, 10);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, "aaaaaaaaaa");

  // An empty file is a success with an empty string, distinct from a failed read.
  auto empty = ReadFile(WriteTemp("read_test_empty", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  // The error number comes back beside the text, so a caller can tell an absent file without
  // comparing messages.
  int err_no = 0;
  auto missing = ReadFile("/nonexistent/meminfo", kMaxFileBytes, &err_no);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open /nonexistent/meminfo: no such file or directory");
  EXPECT_EQ(err_no, ENOENT);

  // A directory can be opened for reading and only the read itself fails, hence "read" and not
  // "open" at the front of the message.
  auto dir = ReadFile(::testing::TempDir());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "read " + ::testing::TempDir() + ": is a directory");
}

// A probe reports an absent file by its error number alone, a present one
// with the contents a read gives, and a failure's text as ReadFile's.
TEST(ReadFileTest, ProbeReportsAbsentAndReadsPresentFiles) {
  const std::string present = WriteTemp("read_test_probe", "1800000\n");
  PathBuf path(::testing::TempDir());
  path.Append("read_test_probe");
  std::string out = "left over";
  ReadFault fault = ProbeFileInto(path, out);
  EXPECT_FALSE(fault.failed);
  EXPECT_EQ(out, "1800000\n");
  EXPECT_EQ(out, *ReadFile(present));

  // Append adds no separator, so this names the sibling "read_test_probe_absent". With a slash in
  // between, the present file would become a parent folder and the error would be ENOTDIR, not
  // ENOENT.
  path.Append("_absent");
  fault = ProbeFileInto(path, out);
  EXPECT_TRUE(fault.failed);
  EXPECT_TRUE(fault.at_open);
  EXPECT_EQ(fault.err_no, ENOENT);
  // out still held "1800000\n" from the probe before, so this shows that a failed probe empties
  // the buffer.
  EXPECT_EQ(out, "");
  EXPECT_EQ(fault.ToError(path), ReadFile(path).error());

  // The open succeeds here and the read fails, so at_open is false and the text starts with
  // "read".
  fault = ProbeFileInto(::testing::TempDir(), out);
  EXPECT_TRUE(fault.failed);
  EXPECT_FALSE(fault.at_open);
  EXPECT_EQ(fault.err_no, EISDIR);
  EXPECT_EQ(fault.ToError(::testing::TempDir()).message,
            "read " + ::testing::TempDir() + ": is a directory");
}

// Reads the live /proc: its files report a size of 0 and must still be read
// to their end.
// A look for a folder answers as stat(2) would, a file in its place
// included; only ENOENT makes it absent. A kernel folder is kept at its
// first look and found in the table after.
TEST(ReadFileTest, LookForFolderAnswersAsStatAndKeepsKernelFolders) {
  const std::string file = WriteTemp("folder_look_file", "x");
  struct Case {
    std::string path;
    int err_no;
  };
  // A missing parent gives ENOENT just as a missing last part does. A path that runs through a
  // plain file gives ENOTDIR, so FolderAbsent is false for it although nothing exists there.
  for (const Case& c : {Case{::testing::TempDir() + "folder_look_none", ENOENT},
                        Case{::testing::TempDir() + "folder_look_none/deeper", ENOENT},
                        Case{::testing::TempDir(), 0}, Case{file, 0},
                        Case{file + "/below", ENOTDIR}, Case{"/proc/self", 0}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LookForFolder(c.path), c.err_no);
    EXPECT_EQ(FolderAbsent(c.path), c.err_no == ENOENT);
  }
  KeptFiles& kept = KeptFiles::Get();
  // The looks above include "/proc/self", so the shared table is emptied first; otherwise the
  // count of 1 below could include an earlier entry.
  kept.Clear();
  kept.SetLimit(8);
  EXPECT_EQ(LookForFolder("/proc/self/fd"), 0);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.Acquire("/proc/self/fd"));
  EXPECT_EQ(LookForFolder(::testing::TempDir()), 0);
  EXPECT_EQ(kept.size(), 1u) << "a folder of another file system is not kept";
  // Leaves the table empty and its limit at 0, so that nothing kept here reaches a later test in
  // the same process.
  kept.Clear();
  kept.SetLimit(0);
}

// "Name:" stands near the top and "Threads:" further down, so finding both shows that reading went
// on past the start.
TEST(ReadFileTest, LiveProcFileOfSizeZeroIsReadWhole) {
  auto status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
  EXPECT_NE(status->find("\nThreads:"), std::string::npos);
}

// Lines of a scan, or the error text after the last line.
TEST(ReadUintFileTest, OneNumberWithWhiteSpaceAround) {
  // An empty want means that the read must fail with the text in error; otherwise error is unused.
  struct Case {
    std::string content;
    std::optional<uint64_t> want;
    std::string error;
  };
  // The second and third cases sit on either side of the uint64_t limit. The quoted text in an
  // error is the trimmed content: "-1\n" is reported as "-1".
  const Case cases[] = {
      {"1\n", 1, ""},
      {" \t18446744073709551615 \n", UINT64_MAX, ""},
      {"18446744073709551616\n", std::nullopt,
       R"(parsing "18446744073709551616": value out of range)"},
      {"-1\n", std::nullopt, R"(parsing "-1": invalid syntax)"},
      {"+1\n", std::nullopt, R"(parsing "+1": invalid syntax)"},
      {"0x10\n", std::nullopt, R"(parsing "0x10": invalid syntax)"},
      {"1.5\n", std::nullopt, R"(parsing "1.5": invalid syntax)"},
      {"1 2\n", std::nullopt, R"(parsing "1 2": invalid syntax)"},
      {"", std::nullopt, R"(parsing "": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto got = ReadUintFile(WriteTemp("read_uint", c.content));
    // Must stop the test on a mismatch, because the branches below read either the value or the
    // error of got.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message, c.error);
    }
  }
  const std::string missing = ::testing::TempDir() + "read_uint_missing";
  auto got = ReadUintFile(missing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "open " + missing + ": no such file or directory");
}

// Next returns false both at the end and on an error, so error() is looked at after the loop. Its
// text goes in as a last element, which lets one vector comparison cover the lines, their order
// and how the scan ended.
std::vector<std::string> ScanAll(LineScanner& sc) {
  std::vector<std::string> out;
  std::string_view line;
  while (sc.Next(line)) out.emplace_back(line);
  if (sc.error()) out.push_back("ERROR: " + sc.error()->message);
  return out;
}

TEST(LineScannerTest, SameLinesFromMemoryAndFromFile) {
  // The limit counts the line without its line feed: 65536 bytes pass, one more ends the scan.
  const std::string exact(kMaxLineBytes, 'x');
  const std::string over(kMaxLineBytes + 1, 'y');
  const std::string too_long = "ERROR: line longer than 65536 bytes";
  struct Case {
    std::string name;
    std::string in;
    std::vector<std::string> want;
  };
  // A final line feed ends a line and does not open another. A lone "\r" at the end of the input
  // still counts as a line, an empty one. After an overlong line nothing more is returned, so "t"
  // is missing from that case. The binary input needs its explicit length because it starts with a
  // zero byte.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one newline", "\n", {""}},
      {"last line without line feed", "a b\nc", {"a b", "c"}},
      {"carriage return dropped before line feed only", "a\r\nb\rc\r\n\r", {"a", "b\rc", ""}},
      {"blank lines kept", "a\n\nb\n", {"a", "", "b"}},
      {"longest line", "s\n" + exact + "\nt\n", {"s", exact, "t"}},
      {"longest line at the end", "s\n" + exact, {"s", exact}},
      {"overlong line ends the scan", "s\n" + over + "\nt\n", {"s", too_long}},
      {"overlong last line", "s\n" + over, {"s", too_long}},
      {"binary garbage",
       std::string("\0\xff\x01\n\x80", 5),
       {std::string("\0\xff\x01", 3), "\x80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineScanner mem(c.in);
    EXPECT_EQ(ScanAll(mem), c.want);
    auto file = OpenFile(WriteTemp("line_scanner_case", c.in));
    ASSERT_TRUE(file);
    LineScanner fsc(*file);
    EXPECT_EQ(ScanAll(fsc), c.want);
  }
}

// Opening the folder succeeds, so the failure appears at the first Next and no line comes before
// it.
TEST(LineScannerTest, ReadErrorEndsScan) {
  auto dir = OpenFile(::testing::TempDir());
  ASSERT_TRUE(dir);
  LineScanner sc(*dir);
  EXPECT_EQ(ScanAll(sc),
            std::vector<std::string>{"ERROR: read " + ::testing::TempDir() + ": is a directory"});

  auto missing = OpenFile("/nonexistent/vmstat");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open /nonexistent/vmstat: no such file or directory");
}

TEST(FieldsTest, RunsOfWhiteSpaceSeparate) {
  std::vector<std::string_view> f;
  EXPECT_EQ(SplitFields("  Node 0,\tzone   DMA \v1\f2\r", f), 6u);
  EXPECT_EQ(f, (std::vector<std::string_view>{"Node", "0,", "zone", "DMA", "1", "2"}));
  // f still holds six fields from the call before, so 0 shows that the count covers the new line
  // alone.
  EXPECT_EQ(SplitFields(" \t ", f), 0u);
  EXPECT_EQ(SplitFields("", f), 0u);
  EXPECT_EQ(TrimSpace(" \n12\t\n"), "12");
  EXPECT_EQ(TrimSpace("\n"), "");
}

}  // namespace
}  // namespace korvane::procfs
