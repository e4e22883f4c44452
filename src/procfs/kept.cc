#include "procfs/kept.h"

#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <memory>
#include <unordered_map>
#include <utility>

#include "base/fd.h"
#include "base/mutex.h"

namespace korvane::procfs {

class KeptEntry {
 public:
  KeptEntry(int descriptor, bool whole_in_one_read)
      : fd(descriptor), short_read_is_whole(whole_in_one_read) {}
  ~KeptEntry() { ::close(fd); }
  const int fd;
  const bool short_read_is_whole;
  std::atomic<bool> busy{true};
};

namespace {

constexpr long kProcMagic = 0x9fa0;
constexpr long kSysfsMagic = 0x62656572;

struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The table proper. Readers look up under the shared lock and take an entry
// by flipping its busy flag there, so an entry is only ever erased by the
// reader that holds it.
struct Table {
  SharedMutex mu;
  std::unordered_map<std::string, std::unique_ptr<KeptEntry>, PathHash, std::equal_to<>> entries
      GUARDED_BY(mu);
  std::atomic<std::size_t> count{0};
};

Table& TheTable() {
  // Never destroyed: collectors may still read while the process ends.
  static Table* table = new Table;
  return *table;
}

}  // namespace

KeptLease::KeptLease(KeptLease&& other) noexcept
    : entry_(std::exchange(other.entry_, nullptr)), path_(other.path_) {}

KeptLease& KeptLease::operator=(KeptLease&& other) noexcept {
  if (this != &other) {
    if (entry_) entry_->busy.store(false, std::memory_order_release);
    entry_ = std::exchange(other.entry_, nullptr);
    path_ = other.path_;
  }
  return *this;
}

KeptLease::~KeptLease() {
  if (entry_) entry_->busy.store(false, std::memory_order_release);
}

int KeptLease::fd() const { return entry_->fd; }

bool KeptLease::ShortReadIsWhole() const { return entry_->short_read_is_whole; }

void KeptLease::Drop() {
  if (!entry_) return;
  Table& t = TheTable();
  WriterMutexLock lock(t.mu);
  auto it = t.entries.find(path_);
  if (it != t.entries.end() && it->second.get() == entry_) {
    t.entries.erase(it);  // closes the descriptor
    t.count.fetch_sub(1, std::memory_order_relaxed);
  }
  entry_ = nullptr;
}

KeptFiles& KeptFiles::Get() {
  static KeptFiles* files = new KeptFiles;
  return *files;
}

KeptLease KeptFiles::Acquire(std::string_view path) {
  Table& t = TheTable();
  if (t.count.load(std::memory_order_relaxed) == 0) return {};
  ReaderMutexLock lock(t.mu);
  auto it = t.entries.find(path);
  if (it == t.entries.end()) return {};
  bool idle = false;
  if (!it->second->busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return {};
  return KeptLease(it->second.get(), it->first);
}

KeptLease KeptFiles::Offer(std::string_view path, int fd) {
  Table& t = TheTable();
  const std::size_t limit = limit_.load(std::memory_order_relaxed);
  if (t.count.load(std::memory_order_relaxed) >= limit) return {};
  const KernelFileSystem fs = KernelFileSystemOf(fd);
  if (fs == KernelFileSystem::kNone) return {};
  WriterMutexLock lock(t.mu);
  if (t.count.load(std::memory_order_relaxed) >= limit) return {};
  auto [it, inserted] = t.entries.try_emplace(std::string(path));
  if (!inserted) return {};  // another reader kept its own descriptor first
  it->second = std::make_unique<KeptEntry>(fd, fs == KernelFileSystem::kSysfs);
  t.count.fetch_add(1, std::memory_order_relaxed);
  return KeptLease(it->second.get(), it->first);
}

std::size_t KeptFiles::size() const { return TheTable().count.load(std::memory_order_relaxed); }

void KeptFiles::Clear() {
  Table& t = TheTable();
  WriterMutexLock lock(t.mu);
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    bool idle = false;
    if (it->second->busy.compare_exchange_strong(idle, true)) {
      it = t.entries.erase(it);
      t.count.fetch_sub(1, std::memory_order_relaxed);
    } else {
      ++it;
    }
  }
}

void KeepFilesWithinOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  if (rl.rlim_cur == RLIM_INFINITY) rl.rlim_cur = 1 << 20;
  KeptFiles::Get().SetLimit(static_cast<std::size_t>(rl.rlim_cur / 4));
}

KernelFileSystem KernelFileSystemOf(int fd) {
  struct statfs st {};
  if (RetryOnEintr([&] { return ::fstatfs(fd, &st); }) != 0) return KernelFileSystem::kNone;
  switch (static_cast<long>(st.f_type)) {
    case kProcMagic:
      return KernelFileSystem::kProc;
    case kSysfsMagic:
      return KernelFileSystem::kSysfs;
    default:
      return KernelFileSystem::kNone;
  }
}

}  // namespace korvane::procfs
