// Descriptors of kernel files kept open from scrape to scrape. The proc and
// sysfs file systems make a file's content afresh at every read from offset
// 0, so a descriptor opened once and re-read from there gives values exactly
// as fresh as a new open, for the cost of one read. Only files of those two
// file systems are kept: a file of any other (a fixture tree, a file mounted
// over a kernel file) is opened afresh at every scrape, so a replaced file is
// always seen; a folder found on another file system is remembered, so its
// files are not asked about at every open. Safe from any thread: a kept descriptor serves one
// reader at a time, and a reader that finds it busy opens the path as before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::procfs {

class KeptEntry;
class KeptPin;

// A kept descriptor held by one reader until the lease goes.
class KeptLease {
 public:
  KeptLease() = default;
  KeptLease(KeptLease&& other) noexcept;
  KeptLease& operator=(KeptLease&& other) noexcept;
  KeptLease(const KeptLease&) = delete;
  KeptLease& operator=(const KeptLease&) = delete;
  ~KeptLease();

  explicit operator bool() const { return entry_ != nullptr; }
  int fd() const;
  // Whether a read that returns less than a page has read the whole file: so
  // for a sysfs attribute, which the kernel makes whole, at most a page, at
  // every read from offset 0; not so for proc files, whose longer ones come
  // in steps.
  bool ShortReadIsWhole() const;
  // Closes the descriptor and forgets it: the next reader opens the path
  // afresh. For a descriptor whose read failed (a CPU or node that went away
  // gives ENODEV).
  void Drop();

  // The key the table keeps the descriptor under, and its hash.
  std::string_view path() const;
  std::size_t hash() const;
  // The length of the file at its last whole read (0 before the first), by
  // which the next batched read is sized.
  std::size_t LastLength() const;
  void NoteLength(std::size_t length) const;
  // Marks the file as read by the current gather outside its batch: the
  // next gather's batch reads it ahead (procfs/batch.h).
  void NoteRead() const;
  // Gives the descriptor back to other readers and keeps the entry, its path
  // and its hash, alive for the pin's holder, even if the table lets it go.
  KeptPin Pin() &&;

 private:
  friend class KeptFiles;
  explicit KeptLease(KeptEntry* entry) : entry_(entry) {}
  KeptEntry* entry_ = nullptr;
};

// An entry a batch read, kept alive while the batch works from its bytes,
// without holding its descriptor: other gathers read that as before.
class KeptPin {
 public:
  KeptPin() = default;
  KeptPin(KeptPin&& other) noexcept;
  KeptPin& operator=(KeptPin&& other) noexcept;
  KeptPin(const KeptPin&) = delete;
  KeptPin& operator=(const KeptPin&) = delete;
  ~KeptPin();

  explicit operator bool() const { return entry_ != nullptr; }
  std::string_view path() const;
  std::size_t hash() const;

 private:
  friend class KeptLease;
  friend class KeptFiles;
  explicit KeptPin(KeptEntry* entry) : entry_(entry) {}
  KeptEntry* entry_ = nullptr;
};

class KeptFiles {
 public:
  // The one table of the process.
  static KeptFiles& Get();

  // The kept descriptor of path, when there is one and no other reader holds
  // it; an empty lease otherwise.
  KeptLease Acquire(std::string_view path);
  // Whether a descriptor opened for path could be kept: the table has room,
  // and the path's folder is not one found on another file system. A
  // caller that would open a path only to offer it asks this first.
  bool MayKeep(std::string_view path) const;
  // Offers a descriptor just opened for path. When the file lives on proc or
  // sysfs and the table has room, the table keeps it and the returned lease
  // holds it; otherwise the lease is empty and the caller still owns fd.
  KeptLease Offer(std::string_view path, int fd);

  // At most this many descriptors are kept; beyond it files are opened at
  // every read. Lowering it does not close descriptors already kept.
  void SetLimit(std::size_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  std::size_t Limit() const { return limit_.load(std::memory_order_relaxed); }
  std::size_t size() const;
  // How many folders were found on another file system: their files are
  // opened afresh without being offered again.
  std::size_t OtherFolders() const;
  // Closes every kept descriptor not in use and forgets the folders found
  // on other file systems.
  void Clear();

  // Starts a gather: files read from now on count as read by it.
  std::uint64_t NextGather();
  // Marks the files a batch read and the gather asked for as read by the
  // current gather. When every file the gather read came from that batch,
  // they are the next batch's files as they are, without a search of the
  // whole table.
  void NoteBatchRead(const std::vector<const KeptPin*>& read);
  // Appends to out a lease of every idle kept file that the last gather or
  // this one read whole, no longer than max_length at that read, as long as
  // their lengths, with per_file added for each, come to no more than
  // max_total.
  void LeaseRecentFiles(std::size_t max_length, std::size_t max_total, std::size_t per_file,
                        std::vector<KeptLease>& out);

 private:
  KeptFiles() = default;
  std::atomic<std::size_t> limit_{0};
};

// Raises the soft limit of open files to the hard limit and keeps at most a
// quarter of it for kernel files, so that connections always have room.
// Called once at start; without it nothing is kept.
void KeepFilesWithinOpenFileLimit();

// Which kernel file system an open descriptor lives on.
enum class KernelFileSystem { kNone, kProc, kSysfs };
KernelFileSystem KernelFileSystemOf(int fd);
// The same for a statfs f_type.
KernelFileSystem KernelFileSystemOfType(long f_type);

}  // namespace korvane::procfs
