#include "procfs/kept.h"

#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fd.h"
#include "base/mutex.h"

namespace korvane::procfs {

class KeptEntry {
 public:
  KeptEntry(int descriptor, bool whole_in_one_read, std::string_view key)
      : fd(descriptor),
        short_read_is_whole(whole_in_one_read),
        path(key),
        hash(std::hash<std::string_view>{}(key)) {}
  ~KeptEntry() { ::close(fd); }
  // Lets go of one reference; the last one deletes the entry, closing its
  // descriptor.
  void Unref() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  const int fd;
  const bool short_read_is_whole;
  const std::string path;  // the table's key is a view of it
  const std::size_t hash;  // of path, for a batch's own index
  // The table's reference while the entry is in it, and one per pin.
  std::atomic<std::uint32_t> refs{1};
  // Taken out of the table; read and written under the table's lock.
  bool gone = false;
  std::atomic<bool> busy{true};
  std::atomic<std::size_t> last_length{0};
  // The gather that last read the file whole; 0: none yet.
  std::atomic<std::uint64_t> last_read{0};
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
// reader that holds it (or by Clear, when none does).
struct Table {
  SharedMutex mu;
  std::unordered_map<std::string_view, KeptEntry*, PathHash, std::equal_to<>> entries
      GUARDED_BY(mu);
  std::atomic<std::size_t> count{0};
  // The files the last batched gather read, all from its batch: the next
  // batch's files. Only valid while walk is false; emptied whenever an entry
  // goes, so it never points at one that went.
  std::vector<KeptEntry*> recent GUARDED_BY(mu);
  // Set when a kept file was read outside a batch (read for the first time,
  // grown past its buffer, left out of a full batch, read by a gather that
  // had none) or an entry went: the next batch finds its files by a search
  // of the whole table.
  std::atomic<bool> walk{true};
};

// Takes an entry out of the table; it goes when no batch pins it.
void Erase(Table& t, decltype(Table::entries)::iterator it) REQUIRES(t.mu) {
  t.recent.clear();
  t.walk.store(true, std::memory_order_relaxed);
  KeptEntry* entry = it->second;
  entry->gone = true;
  t.entries.erase(it);
  t.count.fetch_sub(1, std::memory_order_relaxed);
  entry->Unref();
}

Table& TheTable() {
  // Never destroyed: collectors may still read while the process ends.
  static Table* table = new Table;
  return *table;
}

// Folders that are on neither proc nor sysfs (a fixture tree, a copy of a
// host's files), found so once: files in them are opened afresh at every
// read without asking the table or the file system again. Only the folder
// itself decides, never one file of it: a single file mounted over a proc
// file (as container tools do for /proc/meminfo) leaves its folder on proc,
// and that file is still declined by its own check. Held as hashes of the
// folders' paths, at most kMaxOtherDirs of them, so that a tree of thousands
// of folders costs tens of KiB; a collision only costs a file its keeping.
constexpr std::size_t kMaxOtherDirs = 1 << 16;

struct OtherDirs {
  SharedMutex mu;
  std::unordered_set<std::size_t> hashes GUARDED_BY(mu);
  std::atomic<std::size_t> count{0};
  // Bumped when the set is cleared, so that no thread trusts its last folder
  // from before.
  std::atomic<std::uint64_t> generation{1};
};

// The number of the latest gather.
std::atomic<std::uint64_t> gathers{1};

OtherDirs& TheOtherDirs() {
  static OtherDirs* dirs = new OtherDirs;
  return *dirs;
}

// The folder of a path: what comes before its last slash.
std::string_view DirOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The last such folder this thread met: the files of one folder are read
// one after another, and a comparison costs less than a lookup.
struct LastOtherDir {
  std::string dir;
  std::uint64_t generation = 0;
};
thread_local LastOtherDir last_other_dir;

bool IsLastOtherDir(std::string_view dir) {
  return !dir.empty() && dir == last_other_dir.dir &&
         last_other_dir.generation == TheOtherDirs().generation.load(std::memory_order_relaxed);
}

void SetLastOtherDir(std::string_view dir, std::uint64_t generation) {
  last_other_dir.dir.assign(dir);
  last_other_dir.generation = generation;
}

bool InOtherDir(std::string_view dir) {
  if (dir.empty()) return false;
  if (IsLastOtherDir(dir)) return true;
  OtherDirs& o = TheOtherDirs();
  if (o.count.load(std::memory_order_relaxed) == 0) return false;
  const std::size_t h = std::hash<std::string_view>{}(dir);
  std::uint64_t generation = 0;
  {
    ReaderMutexLock lock(o.mu);
    if (!o.hashes.contains(h)) return false;
    generation = o.generation.load(std::memory_order_relaxed);
  }
  SetLastOtherDir(dir, generation);
  return true;
}

// After a file of dir was found on another file system: when dir itself is
// on neither proc nor sysfs, no file of it is asked about again.
void NoteOtherDir(std::string_view dir) {
  if (dir.empty()) return;
  const std::string copy(dir);
  struct statfs st {};
  if (RetryOnEintr([&] { return ::statfs(copy.c_str(), &st); }) != 0) return;
  if (KernelFileSystemOfType(static_cast<long>(st.f_type)) != KernelFileSystem::kNone) return;
  OtherDirs& o = TheOtherDirs();
  WriterMutexLock lock(o.mu);
  if (o.hashes.size() >= kMaxOtherDirs) return;
  if (o.hashes.insert(std::hash<std::string_view>{}(dir)).second)
    o.count.fetch_add(1, std::memory_order_relaxed);
  SetLastOtherDir(dir, o.generation.load(std::memory_order_relaxed));
}

}  // namespace

KeptLease::KeptLease(KeptLease&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}

KeptLease& KeptLease::operator=(KeptLease&& other) noexcept {
  if (this != &other) {
    if (entry_) entry_->busy.store(false, std::memory_order_release);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

KeptLease::~KeptLease() {
  if (entry_) entry_->busy.store(false, std::memory_order_release);
}

int KeptLease::fd() const { return entry_->fd; }

bool KeptLease::ShortReadIsWhole() const { return entry_->short_read_is_whole; }

std::string_view KeptLease::path() const { return entry_->path; }

std::size_t KeptLease::hash() const { return entry_->hash; }

KeptPin KeptLease::Pin() && {
  KeptEntry* entry = std::exchange(entry_, nullptr);
  // Held busy, so nothing can take it out of the table before the count
  // goes up.
  entry->refs.fetch_add(1, std::memory_order_relaxed);
  entry->busy.store(false, std::memory_order_release);
  return KeptPin(entry);
}

KeptPin::KeptPin(KeptPin&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}

KeptPin& KeptPin::operator=(KeptPin&& other) noexcept {
  if (this != &other) {
    if (entry_) entry_->Unref();
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

KeptPin::~KeptPin() {
  if (entry_) entry_->Unref();
}

std::string_view KeptPin::path() const { return entry_->path; }

std::size_t KeptPin::hash() const { return entry_->hash; }

void KeptLease::Drop() {
  if (!entry_) return;
  Table& t = TheTable();
  WriterMutexLock lock(t.mu);
  auto it = t.entries.find(entry_->path);
  if (it != t.entries.end() && it->second == entry_) {
    entry_ = nullptr;
    Erase(t, it);  // closes the descriptor, unless a batch pins the entry
  } else {
    entry_->busy.store(false, std::memory_order_release);
    entry_ = nullptr;
  }
}

std::size_t KeptLease::LastLength() const {
  return entry_->last_length.load(std::memory_order_relaxed);
}

void KeptLease::NoteLength(std::size_t length) const {
  entry_->last_length.store(length, std::memory_order_relaxed);
}

void KeptLease::NoteRead() const {
  entry_->last_read.store(gathers.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Loaded first: gathers without a ring read every file this way, and
  // should not fight over the flag's cache line.
  std::atomic<bool>& walk = TheTable().walk;
  if (!walk.load(std::memory_order_relaxed)) walk.store(true, std::memory_order_relaxed);
}

KeptFiles& KeptFiles::Get() {
  static KeptFiles* files = new KeptFiles;
  return *files;
}

KeptLease KeptFiles::Acquire(std::string_view path) {
  Table& t = TheTable();
  if (t.count.load(std::memory_order_relaxed) == 0) return {};
  if (IsLastOtherDir(DirOf(path))) return {};
  ReaderMutexLock lock(t.mu);
  auto it = t.entries.find(path);
  if (it == t.entries.end()) return {};
  bool idle = false;
  if (!it->second->busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return {};
  return KeptLease(it->second);
}

KeptLease KeptFiles::Offer(std::string_view path, int fd) {
  Table& t = TheTable();
  const std::size_t limit = limit_.load(std::memory_order_relaxed);
  if (t.count.load(std::memory_order_relaxed) >= limit) return {};
  const std::string_view dir = DirOf(path);
  if (InOtherDir(dir)) return {};
  const KernelFileSystem fs = KernelFileSystemOf(fd);
  if (fs == KernelFileSystem::kNone) {
    NoteOtherDir(dir);
    return {};
  }
  WriterMutexLock lock(t.mu);
  if (t.count.load(std::memory_order_relaxed) >= limit) return {};
  if (t.entries.contains(path)) return {};  // another reader kept its own descriptor first
  auto* entry = new KeptEntry(fd, fs == KernelFileSystem::kSysfs, path);
  t.entries.emplace(entry->path, entry);
  t.count.fetch_add(1, std::memory_order_relaxed);
  return KeptLease(entry);
}

bool KeptFiles::MayKeep(std::string_view path) const {
  return TheTable().count.load(std::memory_order_relaxed) <
             limit_.load(std::memory_order_relaxed) &&
         !InOtherDir(DirOf(path));
}

std::size_t KeptFiles::size() const { return TheTable().count.load(std::memory_order_relaxed); }

std::size_t KeptFiles::OtherFolders() const {
  return TheOtherDirs().count.load(std::memory_order_relaxed);
}

void KeptFiles::Clear() {
  {
    OtherDirs& o = TheOtherDirs();
    WriterMutexLock lock(o.mu);
    o.hashes.clear();
    o.count.store(0, std::memory_order_relaxed);
    o.generation.fetch_add(1, std::memory_order_relaxed);
  }
  Table& t = TheTable();
  WriterMutexLock lock(t.mu);
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    bool idle = false;
    if (it->second->busy.compare_exchange_strong(idle, true)) {
      Erase(t, it++);
    } else {
      ++it;
    }
  }
}

std::uint64_t KeptFiles::NextGather() {
  return gathers.fetch_add(1, std::memory_order_relaxed) + 1;
}

void KeptFiles::NoteBatchRead(const std::vector<const KeptPin*>& read) {
  Table& t = TheTable();
  const std::uint64_t gather = gathers.load(std::memory_order_relaxed);
  std::vector<KeptEntry*> entries;
  entries.reserve(read.size());
  for (const KeptPin* pin : read) {
    pin->entry_->last_read.store(gather, std::memory_order_relaxed);
    entries.push_back(pin->entry_);
  }
  // Pinned, none of these entries can have been deleted; one taken out of
  // the table since must not stay in the list once its pin goes.
  WriterMutexLock lock(t.mu);
  const bool any_gone =
      std::any_of(entries.begin(), entries.end(), [](const KeptEntry* e) { return e->gone; });
  if (any_gone || t.walk.load(std::memory_order_relaxed)) {
    t.recent.clear();
    t.walk.store(true, std::memory_order_relaxed);
  } else {
    t.recent.swap(entries);
  }
}

void KeptFiles::LeaseRecentFiles(std::size_t max_length, std::size_t max_total,
                                 std::size_t per_file, std::vector<KeptLease>& out) {
  Table& t = TheTable();
  if (t.count.load(std::memory_order_relaxed) == 0) return;
  const std::uint64_t since = gathers.load(std::memory_order_relaxed) - 1;
  std::size_t total = 0;
  // A file read outside this batch from here on sets it again.
  const bool walk = t.walk.exchange(false, std::memory_order_relaxed);
  ReaderMutexLock lock(t.mu);
  auto lease = [&](KeptEntry* entry) {
    const std::size_t length = entry->last_length.load(std::memory_order_relaxed);
    const std::size_t cost = length + per_file;
    if (length > max_length || total + cost > max_total) return;
    bool idle = false;
    if (!entry->busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return;
    total += cost;
    out.push_back(KeptLease(entry));
  };
  if (!walk) {
    out.reserve(t.recent.size());
    for (KeptEntry* entry : t.recent) lease(entry);
    return;
  }
  for (auto& [path, entry] : t.entries) {
    const std::uint64_t read = entry->last_read.load(std::memory_order_relaxed);
    if (read != 0 && read >= since) lease(entry);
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
  return KernelFileSystemOfType(static_cast<long>(st.f_type));
}

KernelFileSystem KernelFileSystemOfType(long f_type) {
  switch (f_type) {
    case kProcMagic:
      return KernelFileSystem::kProc;
    case kSysfsMagic:
      return KernelFileSystem::kSysfs;
    default:
      return KernelFileSystem::kNone;
  }
}

}  // namespace korvane::procfs
