#include "procfs/batch.h"

#include <liburing.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

#include "base/mutex.h"
#include "base/syserror.h"

namespace korvane::procfs {

// The ring, one for the process, used by one batch at a time for the few
// tens of microseconds its reads take. A gather that finds it in use reads
// as before rather than wait: a read stuck in the kernel holds up one
// gather, never every gather after it.
struct IoRing {
  std::atomic<bool> busy{false};
  // The rest belongs to the holder of busy.
  io_uring ring{};
  // Set when a submission failed: the ring is not used again.
  bool broken = false;
};

namespace {

// Reads in flight at once; more files take more submissions of this many.
constexpr unsigned kRingEntries = 256;
// A file longer than this at its last read is read as before: its bytes
// would sit in the batch for the whole gather.
constexpr std::size_t kMaxBatchedFile = 256 * 1024;
// The most bytes one batch holds, its bookkeeping included, so that a host
// of thousands of kept files pays a bounded amount of memory per gather
// (the 512-CPU host's 8,709 files take some 700 KiB); the files beyond it
// are read as before.
constexpr std::size_t kMaxBatchBytes = 1024 * 1024;
// A proc file longer than a page comes a page or so per read: it is read on,
// a submission for every step, this many at most.
constexpr int kMaxRounds = 32;
// What a sysfs attribute shorter than this gives in one read is whole.
constexpr std::size_t kSysfsPage = 4096;

std::atomic<IoRing*> the_ring{nullptr};

struct Choice {
  Mutex mu;
  bool made GUARDED_BY(mu) = false;
  ReaderChoice choice GUARDED_BY(mu);
};

Choice& TheChoice() {
  static Choice* choice = new Choice;
  return *choice;
}

thread_local const ReadBatch* current_batch = nullptr;

// The buffer of a file: its last length and room to grow.
std::size_t BufferFor(std::size_t last_length) { return last_length + last_length / 8 + 16; }

// Sets up the ring; the refusal's text when the system refuses it.
std::string SetUpRing(IoRing& r) {
  if (const int rc = io_uring_queue_init(kRingEntries, &r.ring, 0); rc < 0) {
    return "io_uring_setup: " + ErrnoText(-rc);
  }
  io_uring_probe* probe = io_uring_get_probe_ring(&r.ring);
  const bool reads = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_READ);
  if (probe != nullptr) io_uring_free_probe(probe);
  if (!reads) {
    io_uring_queue_exit(&r.ring);
    return "io_uring: the kernel has no read operation";
  }
  return {};
}

}  // namespace

ReaderChoice ChooseKernelFileReader(bool want_io_uring) {
  Choice& c = TheChoice();
  MutexLock lock(c.mu);
  if (c.made) return c.choice;
  c.made = true;
  if (want_io_uring) {
    auto* ring = new IoRing;  // never freed: a gather may still run while the process ends
    c.choice.refusal = SetUpRing(*ring);
    if (c.choice.refusal.empty()) {
      c.choice.reader = KernelFileReader::kIoUring;
      the_ring.store(ring, std::memory_order_release);
    } else {
      delete ring;
    }
  }
  return c.choice;
}

KernelFileReader CurrentKernelFileReader() {
  return the_ring.load(std::memory_order_acquire) != nullptr ? KernelFileReader::kIoUring
                                                             : KernelFileReader::kPread;
}

ReadBatch::ReadBatch() : previous_(current_batch) {
  current_batch = this;
  IoRing* r = the_ring.load(std::memory_order_acquire);
  if (r == nullptr) return;
  bool idle = false;
  if (!r->busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return;
  if (!r->broken) {
    KeptFiles& kept = KeptFiles::Get();
    kept.NextGather();
    std::vector<KeptLease> leases;
    // Per file beyond its bytes: its buffer's room to grow, its item and
    // index slots, its place in the lists of files still to read, its lease
    // while the batch is made, and its place in the next batch's list.
    constexpr std::size_t kPerFile = 16 + sizeof(Item) + 2 * sizeof(std::uint32_t) +
                                     2 * sizeof(std::uint32_t) + sizeof(KeptLease) + sizeof(void*);
    kept.LeaseRecentFiles(kMaxBatchedFile, kMaxBatchBytes, kPerFile, leases);
    if (!leases.empty()) {
      count_ = leases.size();
      items_ = std::make_unique<Item[]>(count_);
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < count_; ++i) {
        Item& item = items_[i];
        item.room = static_cast<std::uint32_t>(BufferFor(leases[i].LastLength()));
        item.offset = static_cast<std::uint32_t>(bytes);
        bytes += item.room;
      }
      // Written by the kernel alone: not zeroed first.
      arena_ = std::make_unique_for_overwrite<char[]>(bytes);
      arena_bytes_ = bytes;
      ReadAll(*r, leases);
    }
  }
  r->busy.store(false, std::memory_order_release);
  if (whole_ > 0) Index();
}

ReadBatch::~ReadBatch() {
  current_batch = previous_;
  if (count_ == 0) return;
  std::vector<const KeptPin*> asked;
  asked.reserve(whole_);
  for (std::size_t i = 0; i < count_; ++i) {
    if (items_[i].asked.load(std::memory_order_relaxed)) asked.push_back(&items_[i].pin);
  }
  KeptFiles::Get().NoteBatchRead(asked);
  // items_ goes next, and with it every pin.
}

const ReadBatch* ReadBatch::Current() { return current_batch; }

void ReadBatch::ReadAll(IoRing& ring, std::vector<KeptLease>& leases) {
  IoRing* r = &ring;
  // An item's length counts the bytes read so far. A file read whole is
  // pinned as its last read completes, and one that will not be has its
  // lease go back then; the leases left at the end go back with the vector.
  {
    std::vector<std::uint32_t> pending(count_);
    for (std::size_t i = 0; i < count_; ++i) pending[i] = static_cast<std::uint32_t>(i);
    std::vector<std::uint32_t> next;
    for (int round = 0; round < kMaxRounds && !pending.empty() && !r->broken; ++round) {
      next.clear();
      for (std::size_t from = 0; from < pending.size() && !r->broken; from += kRingEntries) {
        const std::size_t count = std::min<std::size_t>(kRingEntries, pending.size() - from);
        for (std::size_t k = from; k < from + count; ++k) {
          const std::uint32_t i = pending[k];
          const Item& item = items_[i];
          io_uring_sqe* sqe = io_uring_get_sqe(&r->ring);
          io_uring_prep_read(sqe, leases[i].fd(), arena_.get() + item.offset + item.length,
                             item.room - item.length, item.length);
          io_uring_sqe_set_data64(sqe, i);
        }
        int rc = 0;
        do {
          rc = io_uring_submit_and_wait(&r->ring, static_cast<unsigned>(count));
        } while (rc == -EINTR);
        if (rc != static_cast<int>(count)) {
          // Reads may be left in the queue, so the ring is given up: the
          // files are read with pread from here on.
          r->broken = true;
          the_ring.store(nullptr, std::memory_order_release);
          break;
        }
        for (std::size_t done = 0; done < count;) {
          io_uring_cqe* cqe = nullptr;
          if (io_uring_wait_cqe(&r->ring, &cqe) != 0) continue;  // only EINTR: all were submitted
          const auto i = static_cast<std::uint32_t>(io_uring_cqe_get_data64(cqe));
          const int res = cqe->res;
          io_uring_cqe_seen(&r->ring, cqe);
          ++done;
          Item& item = items_[i];
          if (res < 0) {
            leases[i] = KeptLease();  // gone with its CPU: the reader drops it
            continue;
          }
          item.length += static_cast<std::uint32_t>(res);
          if (res == 0 || (leases[i].ShortReadIsWhole() && item.length < kSysfsPage)) {
            leases[i].NoteLength(item.length);
            item.pin = std::move(leases[i]).Pin();
            ++whole_;
          } else if (item.length >= item.room) {
            leases[i] = KeptLease();  // grown past its buffer: read as before
          } else {
            next.push_back(i);
          }
        }
      }
      pending.swap(next);
    }
  }
  // Every lease goes back by here: the descriptors serve other gathers, and
  // this one's reads of the files not read whole, while it works from the
  // bytes.
  leases.clear();
}

void ReadBatch::Index() {
  std::size_t slots = 2;
  while (slots < 2 * whole_) slots *= 2;
  index_ = std::make_unique<std::uint32_t[]>(slots);
  mask_ = slots - 1;
  for (std::size_t i = 0; i < count_; ++i) {
    if (!items_[i].pin) continue;
    std::size_t at = items_[i].pin.hash() & mask_;
    while (index_[at] != 0) at = (at + 1) & mask_;
    index_[at] = static_cast<std::uint32_t>(i + 1);
  }
}

std::size_t ReadBatch::bytes() const {
  return arena_bytes_ + count_ * sizeof(Item) + (index_ ? (mask_ + 1) * sizeof(std::uint32_t) : 0);
}

std::optional<std::string_view> ReadBatch::Find(std::string_view path) const {
  if (!index_) return std::nullopt;
  const std::size_t h = std::hash<std::string_view>{}(path);
  for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
    const std::uint32_t slot = index_[at];
    if (slot == 0) return std::nullopt;
    const Item& item = items_[slot - 1];
    if (item.pin.hash() != h || item.pin.path() != path) continue;
    item.asked.store(true, std::memory_order_relaxed);
    return std::string_view(arena_.get() + item.offset, item.length);
  }
}

BatchScope::BatchScope(const ReadBatch* batch) : previous_(current_batch) { current_batch = batch; }

BatchScope::~BatchScope() { current_batch = previous_; }

}  // namespace korvane::procfs
