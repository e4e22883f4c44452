#include "procfs/batch.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "procfs/parallel.h"
#include "procfs/read.h"

namespace korvane::procfs {
namespace {

// Kernel files whose content stays put while the test runs: short sysfs
// attributes, short proc files and one of several pages (/proc/crypto),
// which comes a page per read and so takes several rounds.
std::vector<std::string> SteadyFiles() {
  std::vector<std::string> out;
  for (const char* p :
       {"/proc/version", "/proc/filesystems", "/proc/sys/kernel/ostype", "/proc/crypto",
        "/proc/devices", "/proc/cmdline", "/sys/devices/system/cpu/possible",
        "/sys/devices/system/cpu/online", "/sys/devices/system/cpu/cpu0/topology/core_id",
        "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    if (::access(p, R_OK) == 0) out.emplace_back(p);
  }
  return out;
}

std::vector<std::string> Lines(File& f) {
  std::vector<std::string> out;
  LineScanner scanner(f);
  std::string_view line;
  while (scanner.Next(line)) out.emplace_back(line);
  EXPECT_FALSE(scanner.error());
  return out;
}

// Every test starts with an empty table with room and the io_uring reader,
// and leaves the table empty; where the system refuses io_uring they are
// skipped (the service's fallback is shown by the integration test).
class ReadBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeptFiles::Get().Clear();
    KeptFiles::Get().SetLimit(256);
    const ReaderChoice choice = ChooseKernelFileReader(true);
    if (choice.reader != KernelFileReader::kIoUring) GTEST_SKIP() << choice.refusal;
    files_ = SteadyFiles();
    ASSERT_GE(files_.size(), 4u);
    for (const std::string& p : files_) {
      auto text = ReadFile(p);
      ASSERT_TRUE(text) << text.error().text();
      pread_.push_back(*text);
    }
    ASSERT_EQ(KeptFiles::Get().size(), files_.size());
  }
  void TearDown() override {
    KeptFiles::Get().Clear();
    KeptFiles::Get().SetLimit(0);
  }

  std::vector<std::string> files_;
  std::vector<std::string> pread_;  // each file as read with pread
};

TEST_F(ReadBatchTest, ServesTheBytesPreadGivesThroughEveryReader) {
  for (int gather = 0; gather < 3; ++gather) {
    SCOPED_TRACE(gather);
    ReadBatch batch;
    ASSERT_EQ(ReadBatch::Current(), &batch);
    EXPECT_EQ(batch.size(), files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
      SCOPED_TRACE(files_[i]);
      const auto held = batch.Find(files_[i]);
      ASSERT_TRUE(held);
      EXPECT_EQ(*held, pread_[i]);
      auto text = ReadFile(files_[i]);
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, pread_[i]);
      auto limited = ReadFile(files_[i], 3);
      ASSERT_TRUE(limited);
      EXPECT_EQ(*limited, pread_[i].substr(0, 3));
      auto f = OpenFile(files_[i]);
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->batched());
      std::vector<std::string> want;
      LineScanner in_memory(pread_[i]);
      std::string_view line;
      while (in_memory.Next(line)) want.emplace_back(line);
      EXPECT_EQ(Lines(*f), want);
    }
  }
  EXPECT_EQ(ReadBatch::Current(), nullptr);
}

TEST_F(ReadBatchTest, ReadsAFreshValueAtEachGather) {
  const std::string path = "/proc/" + std::to_string(::getpid()) + "/stat";
  char old_name[17] = {};
  ::prctl(PR_GET_NAME, old_name);
  ASSERT_TRUE(ReadFile(path));
  for (const char* name : {"batch-first", "batch-second"}) {
    ::prctl(PR_SET_NAME, name);
    ReadBatch batch;
    const auto held = batch.Find(path);
    ASSERT_TRUE(held) << name;
    EXPECT_NE(held->find(std::string("(") + name + ")"), std::string::npos) << *held;
  }
  ::prctl(PR_SET_NAME, old_name);
}

TEST_F(ReadBatchTest, LeavesOutWhatItCannotReadWholeAndWhatNoGatherRead) {
  const std::string crypto = "/proc/crypto";
  const auto at = std::find(files_.begin(), files_.end(), crypto);
  if (at == files_.end()) GTEST_SKIP() << "no " << crypto;
  {
    // The file seems to have been a few bytes long: its buffer is too short.
    KeptLease lease = KeptFiles::Get().Acquire(crypto);
    ASSERT_TRUE(lease);
    lease.NoteLength(10);
  }
  {
    ReadBatch batch;
    EXPECT_FALSE(batch.Find(crypto));
    EXPECT_EQ(batch.size(), files_.size() - 1);
    auto text = ReadFile(crypto);  // read with pread, which notes its length
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, pread_[static_cast<std::size_t>(at - files_.begin())]);
  }
  {
    ReadBatch batch;
    EXPECT_TRUE(batch.Find(crypto));
    // Read by none but crypto in this gather.
    EXPECT_TRUE(ReadFile(crypto));
  }
  ReadBatch batch;
  EXPECT_TRUE(batch.Find(crypto));
  EXPECT_EQ(batch.size(), 1u);
}

// A batch whose files were all asked for hands them to the next batch as a
// list; a file read outside a batch, or one that went from the table, sends
// the next batch back to a search of the whole table. A batch leaves the
// descriptors free once read, and what it read stays whole even when an
// entry goes meanwhile. Under the address sanitizer this also shows that
// neither the batch nor the list outlives an entry.
TEST_F(ReadBatchTest, TheNextBatchHoldsWhatTheLastGatherRead) {
  {
    ReadBatch batch;
    ASSERT_EQ(batch.size(), files_.size());
    ASSERT_TRUE(batch.Find(files_[0]));
    ASSERT_TRUE(batch.Find(files_[2]));
    KeptLease lease = KeptFiles::Get().Acquire(files_[2]);
    ASSERT_TRUE(lease) << "another gather reads the kept descriptor";
    lease.Drop();
    const auto held = batch.Find(files_[2]);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, pread_[2]);
  }
  ASSERT_TRUE(ReadFile(files_[2]));  // kept afresh
  {
    ReadBatch batch;
    EXPECT_EQ(batch.size(), 2u);
    ASSERT_TRUE(batch.Find(files_[0]));
  }
  {
    ReadBatch batch;  // from the list: the one file asked for
    EXPECT_EQ(batch.size(), 1u);
    ASSERT_TRUE(batch.Find(files_[0]));
  }
  ASSERT_TRUE(ReadFile(files_[1]));  // outside any batch
  {
    ReadBatch batch;
    EXPECT_EQ(batch.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto held = batch.Find(files_[i]);
      ASSERT_TRUE(held) << files_[i];
      EXPECT_EQ(*held, pread_[i]);
    }
  }
  {
    KeptLease gone = KeptFiles::Get().Acquire(files_[0]);
    ASSERT_TRUE(gone);
    gone.Drop();
  }
  {
    ReadBatch batch;
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_FALSE(batch.Find(files_[0]));
    EXPECT_TRUE(batch.Find(files_[1]));
  }
}

TEST_F(ReadBatchTest, ParallelHelpersSeeTheGathersBatch) {
  ReadBatch batch;
  std::atomic<int> seen{0};
  ParallelFor(16, 4, [&](std::size_t i) {
    if (ReadBatch::Current() != &batch) return;
    auto text = ReadFile(files_[i % files_.size()]);
    if (text && *text == pread_[i % files_.size()]) seen.fetch_add(1);
  });
  EXPECT_EQ(seen.load(), 16);
}

TEST_F(ReadBatchTest, GathersAtTheSameTimeEachReadEveryFileWhole) {
  std::atomic<int> wrong{0};
  auto gather = [&] {
    for (int round = 0; round < 200; ++round) {
      ReadBatch batch;
      for (std::size_t i = 0; i < files_.size(); ++i) {
        auto text = ReadFile(files_[i]);
        if (!text || *text != pread_[i]) wrong.fetch_add(1);
        auto f = OpenFile(files_[i]);
        std::string joined;
        if (f) {
          for (const std::string& line : Lines(*f)) joined += line + "\n";
        }
        if (!f || joined != pread_[i]) wrong.fetch_add(1);
      }
    }
  };
  std::thread other(gather);
  gather();
  other.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace korvane::procfs
