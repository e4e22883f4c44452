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
// of thousands of kept files pays a bounded amount of memory per gather;
// the files beyond it are read as before.
constexpr std::size_t kMaxBatchBytes = 384 * 1024;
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

std::size_t HashOf(std::string_view path) { return std::hash<std::string_view>{}(path); }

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
    // Per file beyond its bytes and its path: its buffer's room to grow,
    // its item, flag and index entry, and its lease and read while the
    // batch is made.
    constexpr std::size_t kPerFile = 16 + sizeof(Item) + 1 + 2 * sizeof(std::size_t) +
                                     2 * sizeof(KeptLease) + 4 * sizeof(std::size_t);
    kept.LeaseRecentFiles(kMaxBatchedFile, kMaxBatchBytes, kPerFile, leases);
    if (!leases.empty()) ReadAll(*r, std::move(leases));
  }
  r->busy.store(false, std::memory_order_release);
}

ReadBatch::~ReadBatch() {
  current_batch = previous_;
  if (items_.empty()) return;
  std::vector<std::string_view> asked;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (asked_[i].load(std::memory_order_relaxed)) {
      asked.emplace_back(paths_.data() + items_[i].path_offset, items_[i].path_length);
    }
  }
  KeptFiles::Get().NoteRead(asked);
}

const ReadBatch* ReadBatch::Current() { return current_batch; }

void ReadBatch::ReadAll(IoRing& ring, std::vector<KeptLease> leases) {
  struct Read {
    KeptLease lease;
    std::size_t offset;  // in arena_
    std::size_t room;
    std::size_t got = 0;
    enum class State { kReading, kWhole, kNot } state = State::kReading;
  };
  std::vector<Read> reads;
  reads.reserve(leases.size());
  std::size_t bytes = 0;
  for (KeptLease& lease : leases) {
    const std::size_t room = BufferFor(lease.LastLength());
    reads.push_back(Read{std::move(lease), bytes, room});
    bytes += room;
  }
  // Written by the kernel alone: not zeroed first.
  arena_ = std::make_unique_for_overwrite<char[]>(bytes);
  arena_bytes_ = bytes;

  IoRing* r = &ring;
  {
    std::vector<std::size_t> pending(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) pending[i] = i;
    std::vector<std::size_t> next;
    for (int round = 0; round < kMaxRounds && !pending.empty() && !r->broken; ++round) {
      next.clear();
      for (std::size_t from = 0; from < pending.size() && !r->broken; from += kRingEntries) {
        const std::size_t count = std::min<std::size_t>(kRingEntries, pending.size() - from);
        for (std::size_t k = from; k < from + count; ++k) {
          Read& rd = reads[pending[k]];
          io_uring_sqe* sqe = io_uring_get_sqe(&r->ring);
          io_uring_prep_read(sqe, rd.lease.fd(), arena_.get() + rd.offset + rd.got,
                             static_cast<unsigned>(rd.room - rd.got), rd.got);
          io_uring_sqe_set_data64(sqe, pending[k]);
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
          const std::size_t i = io_uring_cqe_get_data64(cqe);
          const int res = cqe->res;
          io_uring_cqe_seen(&r->ring, cqe);
          ++done;
          Read& rd = reads[i];
          if (res < 0) {
            rd.state = Read::State::kNot;  // gone with its CPU: the reader drops it
            continue;
          }
          rd.got += static_cast<std::size_t>(res);
          if (res == 0 || (rd.lease.ShortReadIsWhole() && rd.got < kSysfsPage)) {
            rd.state = Read::State::kWhole;
          } else if (rd.got >= rd.room) {
            rd.state = Read::State::kNot;  // grown past its buffer: read as before
          } else {
            next.push_back(i);
          }
        }
      }
      pending.swap(next);
    }
  }

  std::size_t path_bytes = 0;
  for (const Read& rd : reads) {
    if (rd.state == Read::State::kWhole) path_bytes += rd.lease.path().size();
  }
  paths_.reserve(path_bytes);
  items_.reserve(reads.size());
  for (Read& rd : reads) {
    if (rd.state != Read::State::kWhole) continue;
    rd.lease.NoteLength(rd.got);
    const std::string_view path = rd.lease.path();
    index_.emplace_back(HashOf(path), items_.size());
    items_.push_back(Item{paths_.size(), path.size(), rd.offset, rd.got});
    paths_.append(path);
  }
  std::sort(index_.begin(), index_.end());
  asked_ = std::make_unique<std::atomic<bool>[]>(items_.size());
  // Every lease goes back here, with reads: the descriptors serve other
  // gathers while this one works from the bytes.
}

std::size_t ReadBatch::bytes() const {
  return arena_bytes_ + paths_.capacity() + items_.capacity() * (sizeof(Item) + 1) +
         index_.capacity() * sizeof(index_[0]);
}

std::optional<std::string_view> ReadBatch::Find(std::string_view path) const {
  if (items_.empty()) return std::nullopt;
  const std::size_t h = HashOf(path);
  auto it = std::lower_bound(index_.begin(), index_.end(), std::make_pair(h, std::size_t{0}));
  for (; it != index_.end() && it->first == h; ++it) {
    const Item& item = items_[it->second];
    if (std::string_view(paths_.data() + item.path_offset, item.path_length) != path) continue;
    asked_[it->second].store(true, std::memory_order_relaxed);
    return std::string_view(arena_.get() + item.offset, item.length);
  }
  return std::nullopt;
}

BatchScope::BatchScope(const ReadBatch* batch) : previous_(current_batch) { current_batch = batch; }

BatchScope::~BatchScope() { current_batch = previous_; }

}  // namespace korvane::procfs
