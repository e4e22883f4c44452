// Kept kernel files read ahead, all at once, at the start of a gather. A
// scrape re-reads some eighty kept descriptors; one io_uring submission for
// all of them costs well under half the CPU of as many pread calls. The
// readers of procfs/read.h ask the thread's batch first, so collectors read
// as before and get bytes read whole at the gather's start; files the batch
// does not hold (read for the first time, grown past their buffer, failed)
// are read as before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procfs/kept.h"

namespace korvane::procfs {

enum class KernelFileReader { kPread, kIoUring };
struct IoRing;

struct ReaderChoice {
  KernelFileReader reader = KernelFileReader::kPread;
  // Why io_uring is not used when it was wanted: the system's refusal
  // ("io_uring_setup: operation not permitted"); empty otherwise.
  std::string refusal;
};

// Decides how the process reads its kept files at each gather, once, at
// start: with want_io_uring, sets up a ring and keeps it where the kernel
// has io_uring, allows it (kernel.io_uring_disabled) and a seccomp filter
// lets it through; everywhere else the files are read with pread, with the
// same bytes. Later calls change nothing and return the first choice.
ReaderChoice ChooseKernelFileReader(bool want_io_uring);
KernelFileReader CurrentKernelFileReader();

// One gather's read of every kept file the last gather read, opened around
// the gather on its thread (helpers of ParallelFor see it too). Nothing is
// read when the reader is pread. It holds the files' leases only while it
// reads them, and then pins the entries of those it read whole, so that
// their paths need no copy; another gather at the same time reads the kept
// descriptors as before.
class ReadBatch {
 public:
  ReadBatch();
  ~ReadBatch();
  ReadBatch(const ReadBatch&) = delete;
  ReadBatch& operator=(const ReadBatch&) = delete;

  // The content of path as this batch read it, when it read it whole.
  std::optional<std::string_view> Find(std::string_view path) const;
  // How many files it holds, and the memory it holds them in.
  std::size_t size() const { return whole_; }
  std::size_t bytes() const;

  // The batch of the gather running on this thread; null when none.
  static const ReadBatch* Current();

 private:
  struct Item {
    KeptPin pin;               // empty for a file not read whole
    std::uint32_t offset = 0;  // in arena_
    std::uint32_t room = 0;
    std::uint32_t length = 0;
    // Whether the gather asked for it: then the next gather's batch reads
    // it again. Set from any thread of the gather.
    mutable std::atomic<bool> asked{false};
  };
  void ReadAll(IoRing& ring, std::vector<KeptLease>& leases);
  void Index();

  const ReadBatch* previous_;
  std::unique_ptr<char[]> arena_;
  std::size_t arena_bytes_ = 0;
  std::unique_ptr<Item[]> items_;
  std::size_t count_ = 0;
  std::size_t whole_ = 0;
  // Open addressing by the paths' hashes: an item's number plus one, 0 for
  // a free slot; twice as many slots as files read whole.
  std::unique_ptr<std::uint32_t[]> index_;
  std::size_t mask_ = 0;
};

// Lets a helper thread see, while it runs work handed over by a gather's
// thread, the batch of that gather.
class BatchScope {
 public:
  explicit BatchScope(const ReadBatch* batch);
  ~BatchScope();
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;

 private:
  const ReadBatch* previous_;
};

}  // namespace korvane::procfs
