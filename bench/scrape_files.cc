/*
 * Builds the file and directory lists of a scrape by probing the host, then reads them in three
 * ways whose costs can be compared. ScrapeFiles admits a path only after ReadOne has read it to
 * the end, and ScrapeDirs only after the directory opens. Both results feed the free ReadAll,
 * which opens everything anew, and the KeptReader constructor, which opens once and records
 * lengths and file system kind. KeptReader's two read methods share those descriptors and rewind
 * the directories before listing; the io_uring one also needs the recorded lengths to lay out its
 * buffer.
 */
#include "bench/scrape_files.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "base/fd.h"

namespace korvane::bench {
namespace {

// The entries of dir (none when it cannot be listed) that keep accepts, as
// full paths in byte order.
template <typename Keep>
std::vector<std::string> ListSorted(const std::string& dir, Keep keep) {
  std::vector<std::string> names;
  (void)ListDirectory(dir, names);
  // The filter sees bare names, so it has to run before dir is prefixed. Byte order then puts
  // cpu10 ahead of cpu2.
  std::erase_if(names, [&](const std::string& name) { return !keep(name); });
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = dir + "/" + n;
  return names;
}

// Entries of dir whose names start with prefix followed by a digit (the way
// the collectors list CPU and node directories).
std::vector<std::string> ListNumbered(const std::string& dir, std::string_view prefix) {
  return ListSorted(dir, [&](std::string_view name) {
    // The size test comes first so that the index after the prefix stays in range. With prefix
    // "cpu", cpu0 passes while cpufreq and a bare cpu do not.
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           IsDigitASCII(name[prefix.size()]);
  });
}

// Every entry of dir.
std::vector<std::string> ListAll(const std::string& dir) {
  return ListSorted(dir, [](std::string_view) { return true; });
}

// Reads a whole file; false when it cannot be opened or read.
bool ReadOne(const std::string& path, std::string* text, size_t* bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (text) text->append(buf, static_cast<size_t>(n));
    // Added to, not set, so that one counter can total many files, as the free ReadAll does.
    if (bytes) *bytes += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

int OpenDir(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Lists an open directory from where its offset stands to the end; returns
// the bytes of entries read.
size_t ListFrom(int fd) {
  // The kernel fills this with directory records that hold 64-bit fields, hence the alignment.
  alignas(8) char buf[32 * 1024];
  size_t bytes = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero marks the end of the directory; an error stops here too and keeps the bytes counted so
    // far.
    if (n <= 0) break;
    bytes += static_cast<size_t>(n);
  }
  return bytes;
}

// Reads to the end instead of only opening, because a kernel file can open and still fail on read.
bool Readable(const std::string& path) { return ReadOne(path, nullptr, nullptr); }

// Appends path when it can be read; returns whether it was.
bool AddIfReadable(std::vector<std::string>& files, const std::string& path) {
  if (!Readable(path)) return false;
  files.push_back(path);
  return true;
}

// The CPU numbers of a list such as "4-5,7\n".
std::vector<int> ParseList(std::string_view text) {
  std::vector<int> out;
  size_t i = 0;
  auto number = [&](int& v) {
    bool any = false;
    v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i++] - '0');
      any = true;
    }
    return any;
  };
  while (i < text.size()) {
    int a = 0, b = 0;
    // For "4-5,7\n" the loop yields 4 and 5, then 7, and the newline stops it here. A lone newline
    // gives an empty list.
    if (!number(a)) break;
    b = a;
    if (i < text.size() && text[i] == '-') {
      ++i;
      // A range without an upper end is dropped whole: "4-" adds nothing.
      if (!number(b)) break;
    }
    for (int c = a; c <= b; ++c) out.push_back(c);
    if (i < text.size() && text[i] == ',') ++i;
  }
  return out;
}

}  // namespace

std::vector<std::string> ScrapeFiles(const std::string& proc_root, const std::string& sys_root) {
  std::vector<std::string> files;
  const std::string cpu_root = sys_root + "/devices/system/cpu";
  const std::vector<std::string> cpus = ListNumbered(cpu_root, "cpu");

  AddIfReadable(files, proc_root + "/buddyinfo");
  // CPU collector: times, thermal throttle counts (topology only where both
  // counts exist), online state (cpu0 has no online file to read).
  AddIfReadable(files, proc_root + "/stat");
  for (const std::string& dir : cpus) {
    // A core count that was read stays listed even when the package count is missing; only the
    // topology files depend on both.
    if (AddIfReadable(files, dir + "/thermal_throttle/core_throttle_count") &&
        AddIfReadable(files, dir + "/thermal_throttle/package_throttle_count")) {
      AddIfReadable(files, dir + "/topology/physical_package_id");
      AddIfReadable(files, dir + "/topology/core_id");
    }
  }
  for (const std::string& dir : cpus) {
    if (!dir.ends_with("/cpu0")) AddIfReadable(files, dir + "/online");
  }
  // Vulnerabilities: every entry of the directory.
  for (const std::string& f : ListAll(cpu_root + "/vulnerabilities")) AddIfReadable(files, f);
  // cpufreq: the offline list, then the cpufreq files of every online CPU.
  std::string offline_text;
  // Listed even when it names no CPU. If it cannot be opened, the text stays empty and no CPU is
  // skipped below.
  if (ReadOne(cpu_root + "/offline", &offline_text, nullptr))
    files.push_back(cpu_root + "/offline");
  const std::vector<int> offline = ParseList(offline_text);
  static constexpr std::string_view kFreqFiles[] = {
      "cpuinfo_cur_freq",  "cpuinfo_max_freq",    "cpuinfo_min_freq", "cpuinfo_transition_latency",
      "scaling_cur_freq",  "scaling_max_freq",    "scaling_min_freq", "scaling_available_governors",
      "scaling_driver",    "scaling_governor",    "related_cpus",     "scaling_setspeed",
      "stats/total_trans", "stats/time_in_state", "stats/trans_table"};
  for (const std::string& dir : cpus) {
    // The last "/cpu" is the one in the entry name, so ".../cpu/cpu12" leaves "12" to convert.
    const int num = std::atoi(dir.c_str() + dir.rfind("/cpu") + 4);
    if (std::find(offline.begin(), offline.end(), num) != offline.end()) continue;
    for (std::string_view f : kFreqFiles) AddIfReadable(files, dir + "/cpufreq/" + std::string(f));
  }
  // Same-page merging.
  static constexpr std::string_view kKSMFiles[] = {
      "full_scans",     "merge_across_nodes", "pages_shared", "pages_sharing",  "pages_to_scan",
      "pages_unshared", "pages_volatile",     "run",          "sleep_millisecs"};
  for (std::string_view f : kKSMFiles)
    AddIfReadable(files, sys_root + "/kernel/mm/ksm/" + std::string(f));
  AddIfReadable(files, proc_root + "/loadavg");
  // NUMA nodes.
  for (const std::string& dir : ListNumbered(sys_root + "/devices/system/node", "node")) {
    AddIfReadable(files, dir + "/meminfo");
    AddIfReadable(files, dir + "/numastat");
  }
  AddIfReadable(files, proc_root + "/meminfo");
  AddIfReadable(files, proc_root + "/vmstat");
  return files;
}

std::vector<std::string> ScrapeDirs(const std::string& sys_root) {
  std::vector<std::string> dirs;
  auto add = [&](const std::string& dir, int times) {
    const int fd = OpenDir(dir);
    if (fd < 0) return;
    ::close(fd);
    for (int i = 0; i < times; ++i) dirs.push_back(dir);
  };
  add(sys_root + "/devices/system/cpu", 4);
  add(sys_root + "/devices/system/cpu/vulnerabilities", 1);
  add(sys_root + "/devices/system/node", 1);
  return dirs;
}

size_t ReadAll(const std::vector<std::string>& files, const std::vector<std::string>& dirs) {
  size_t bytes = 0;
  for (const std::string& f : files) ReadOne(f, nullptr, &bytes);
  for (const std::string& d : dirs) {
    const int fd = OpenDir(d);
    if (fd < 0) continue;
    bytes += ListFrom(fd);
    ::close(fd);
  }
  return bytes;
}

struct KeptReader::Ring {
  io_uring ring{};
  // Set only once the queue is initialised, so the destructor never tears down one that was not
  // set up.
  bool ready = false;
  std::vector<char> buffer;
  ~Ring() {
    if (ready) io_uring_queue_exit(&ring);
  }
};

KeptReader::KeptReader(const std::vector<std::string>& files, const std::vector<std::string>& dirs)
    : ring_(std::make_unique<Ring>()) {
  for (const std::string& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    // Skipped before any push, so files_, sysfs_ and lengths_ keep one index per open file.
    if (fd < 0) continue;
    files_.push_back(fd);
    struct statfs st {};
    sysfs_.push_back(::fstatfs(fd, &st) == 0 && st.f_type == 0x62656572);
    std::string text;
    // A failed read records 0, which still gives the file 32 bytes of room in ReadAllAtOnce.
    lengths_.push_back(ReadToEnd(fd, text, 1 << 20, ReadFrom::Offset) == 0 ? text.size() : 0);
  }
  for (const std::string& d : dirs) {
    const int fd = OpenDir(d);
    if (fd >= 0) dirs_.push_back(fd);
  }
}

KeptReader::~KeptReader() {
  for (int fd : files_) ::close(fd);
  for (int fd : dirs_) ::close(fd);
}

size_t KeptReader::ReadAll() {
  size_t bytes = 0;
  char buf[64 * 1024];
  for (int fd : files_) {
    off_t at = 0;
    for (;;) {
      // pread leaves the descriptor's own offset alone, so a round needs no seek; at doubles as
      // the file's byte count.
      const ssize_t n = ::pread(fd, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += n;
    }
    bytes += static_cast<size_t>(at);
  }
  // A listing leaves the offset at the end, so without the seek the next round would list nothing.
  for (int fd : dirs_) {
    ::lseek(fd, 0, SEEK_SET);
    bytes += ListFrom(fd);
  }
  return bytes;
}

size_t KeptReader::ReadAllAtOnce() {
  Ring& r = *ring_;
  // The first successful call sets up the queue and buffer, and later rounds reuse them. A refused
  // queue leaves ready false, so the next call tries again.
  if (!r.ready) {
    if (io_uring_queue_init(256, &r.ring, 0) < 0) return 0;
    r.ready = true;
    std::size_t total = 0;
    // Leaves slack for growth: a length of 4096 gets 4096 + 512 + 32 = 4640 bytes. The sum must
    // match the one that fills reads, or the slices would overrun the buffer.
    for (std::size_t len : lengths_) total += len + len / 8 + 32;
    r.buffer.resize(total);
  }
  struct Read {
    std::size_t offset, room, got;
  };
  std::vector<Read> reads;
  std::size_t at = 0;
  for (std::size_t len : lengths_) {
    reads.push_back({at, len + len / 8 + 32, 0});
    at += len + len / 8 + 32;
  }
  std::vector<std::size_t> pending(files_.size()), next;
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  while (!pending.empty()) {
    next.clear();
    // Batches never exceed the 256 entries the queue was created with: 600 files go as 256, 256
    // and 88.
    for (std::size_t from = 0; from < pending.size(); from += 256) {
      const std::size_t count = std::min<std::size_t>(256, pending.size() - from);
      for (std::size_t k = from; k < from + count; ++k) {
        Read& rd = reads[pending[k]];
        io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
        // A repeated read continues at got both in the file and in its slice of the buffer.
        io_uring_prep_read(sqe, files_[pending[k]], r.buffer.data() + rd.offset + rd.got,
                           static_cast<unsigned>(rd.room - rd.got), rd.got);
        // Completions may arrive in any order, so each carries its file index.
        io_uring_sqe_set_data64(sqe, pending[k]);
      }
      if (io_uring_submit_and_wait(&r.ring, static_cast<unsigned>(count)) !=
          static_cast<int>(count)) {
        return 0;
      }
      for (std::size_t done = 0; done < count;) {
        io_uring_cqe* cqe = nullptr;
        if (io_uring_wait_cqe(&r.ring, &cqe) != 0) continue;
        const std::size_t i = io_uring_cqe_get_data64(cqe);
        const int res = cqe->res;
        // The index and result are copied out first, since the kernel may reuse the entry after
        // this.
        io_uring_cqe_seen(&r.ring, cqe);
        ++done;
        // End of file or an error: the file is not queued again, and what it gave so far still
        // counts.
        if (res <= 0) continue;
        Read& rd = reads[i];
        rd.got += static_cast<std::size_t>(res);
        // A short sysfs file is done after one read. Others are queued again until a read returns
        // nothing or the room is full, so bytes beyond the room are not read.
        if ((sysfs_[i] && rd.got < 4096) || rd.got >= rd.room) continue;
        next.push_back(i);
      }
    }
    pending.swap(next);
  }
  std::size_t bytes = 0;
  for (const Read& rd : reads) bytes += rd.got;
  for (int fd : dirs_) {
    ::lseek(fd, 0, SEEK_SET);
    bytes += ListFrom(fd);
  }
  return bytes;
}

}  // namespace korvane::bench
