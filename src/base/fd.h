// Reading and writing through file descriptors, for every module that talks
// to files itself: whole-file reads, full writes, directory listings, each
// retrying on EINTR. The descriptor-level calls report failure as -1 (or an
// error number) and leave the text to the caller, so the kernel file reader
// builds none on its hot path; the path-level calls return the service's
// error texts ("open <path>: ...", "read <path>: ..."). All of them are safe
// from any thread for distinct descriptors.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvane {

// Calls f again for as long as it fails with EINTR; f returns a negative
// value and sets errno when it fails.
template <typename F>
auto RetryOnEintr(F&& f) -> decltype(f()) {
  decltype(f()) r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

// open(2) for reading, close-on-exec, with extra flags such as O_DIRECTORY.
// -1 with errno set on failure.
int OpenReadOnly(const char* path, int flags = 0);
// The same by path; the error reads "open <path>: <reason>".
Result<int> OpenForReading(const std::string& path, int flags = 0);

// Where a read takes its bytes from: the descriptor's own position, which
// read(2) advances (and the only choice for pipes), or an explicit offset by
// pread(2), which lets a descriptor kept open be read afresh from offset 0
// whatever the last reader left.
enum class ReadFrom { Position, Offset };

// One read of at most n bytes. -1 with errno set on failure.
ssize_t ReadSome(int fd, char* p, std::size_t n, ReadFrom from, std::size_t offset = 0);

// Appends what the descriptor holds up to its end, but never more than limit
// bytes, to out; with ReadFrom::Offset the reading starts at offset 0. 0 on
// success; -1 with errno set on failure, with what was read so far left in
// out. Allocates nothing beyond the growth of out. With whole_below set, a
// file that has given fewer bytes than that is taken as whole without the
// read that would find its end: for files the kernel makes whole at every
// read, up to that size (a sysfs attribute, at most a page).
int ReadToEnd(int fd, std::string& out, std::size_t limit, ReadFrom from,
              std::size_t whole_below = 0);

// The whole file, at most limit bytes, into out (replacing its content).
// Errors: "open <path>: <reason>" and "read <path>: <reason>"; out is empty
// after one.
Status ReadWholeFile(const std::string& path, std::string& out, std::size_t limit);

// Writes all of bytes, going on after short writes. Returns 0, or the error
// number of the write that failed (ENOSPC for one that takes nothing without
// saying why); written, when given, receives how many bytes went out.
int WriteAll(int fd, std::string_view bytes, std::size_t* written = nullptr);

// Writes all of bytes to standard error. Error: "write standard error:
// <reason>".
Status WriteStderr(std::string_view bytes);

// Appends the names of an open directory's entries, read from its start,
// without "." and "..", in the order the file system gives them. 0, or -1
// with errno set.
int ListOpenDirectory(int fd, std::vector<std::string>& names);
// The number of entries ListOpenDirectory would give, without their names.
int CountOpenDirectory(int fd, std::size_t& count);

// The entry names of a directory, as ListOpenDirectory gives them, into names
// (replacing its content). Errors: "open <dir>: <reason>" and
// "read <dir>: <reason>"; names is empty after one.
Status ListDirectory(const std::string& dir, std::vector<std::string>& names);

}  // namespace korvane
