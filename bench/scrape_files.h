// The kernel files one scrape reads, listed the way the collectors find them,
// and the cheapest possible reading of them: the "floor" that a scrape's CPU
// time is measured against. Only files that exist and open on this host are
// listed; the list is made once and read many times. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace korvane::bench {

// Every file that one scrape opens and reads successfully, in the order the
// collectors read them. /proc/stat appears once although two collectors
// read it: the floor is what a scrape has to read, not what it happens to.
// The isolated CPU list is read once at start, never per scrape, so it is
// not listed.
std::vector<std::string> ScrapeFiles(const std::string& proc_root = "/proc",
                                     const std::string& sys_root = "/sys");

// The directories one scrape lists, as often as the collectors list them
// (the CPU directory once for the times, the throttle counts, the online
// states and cpufreq; the vulnerabilities; the NUMA nodes). Only those that
// exist.
std::vector<std::string> ScrapeDirs(const std::string& sys_root = "/sys");

// Opens, reads to the end and closes each file once, then opens, lists and
// closes each directory. Returns the bytes read; a file that fails to open or
// read counts zero.
size_t ReadAll(const std::vector<std::string>& files, const std::vector<std::string>& dirs = {});

// The same accesses with every file and directory opened once and kept:
// files re-read from offset 0, directories listed again from the start.
class KeptReader {
 public:
  KeptReader(const std::vector<std::string>& files, const std::vector<std::string>& dirs);
  KeptReader(const KeptReader&) = delete;
  KeptReader& operator=(const KeptReader&) = delete;
  ~KeptReader();
  // Returns the bytes read.
  size_t ReadAll();
  // The same reads of the files as one io_uring submission (a few more for
  // the proc files longer than a page, which come a page per read), each
  // into a buffer sized from its length at the start; a sysfs attribute
  // shorter than a page is whole after one read, as the service takes it.
  // The directories are listed as by ReadAll. Returns the bytes read, or 0
  // when io_uring is refused here.
  size_t ReadAllAtOnce();

 private:
  struct Ring;
  std::vector<int> files_, dirs_;
  std::vector<bool> sysfs_;           // per file
  std::vector<std::size_t> lengths_;  // per file, at the start
  std::unique_ptr<Ring> ring_;
};

}  // namespace korvane::bench
