// The mount table of /proc/<pid>/mountinfo: where each file system is
// mounted, its type, its source and the options of the mount and of the file
// system itself. Pure functions over the file's lines, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "procfs/read.h"

namespace korvane::procfs {

// One mount, its texts decoded (see UnescapeMountField).
struct MountInfo {
  std::string mount_point;
  std::string mount_options;  // the flags of this mount alone: a bind mount may be ro over rw
  std::string fs_type;
  std::string source;
  std::string super_options;  // the file system's own options, shared by all its mounts

  friend bool operator==(const MountInfo&, const MountInfo&) = default;
};

// The kernel writes a space, tab, line feed or backslash of a path or source
// as a backslash and three octal digits ("/mnt/my\040disk"); this turns every
// such escape back into its byte and leaves any other text as it stands.
std::string UnescapeMountField(std::string_view field);

// Whether an option list ("rw,relatime,size=1024k") holds the option "ro".
bool HasReadOnlyOption(std::string_view options);

// Appends the mounts of a mountinfo file to out, in the file's order (a mount
// made later over the same point comes later). A line that is not a mount
// (too few fields, no "-" separator) is left out and the other lines still
// count; the first such line is returned as the error
// `malformed mountinfo line "<line>"`. A read error (a line over 64 KiB, a
// failed read) ends the parse and is returned, with out holding what was read.
Status ParseMountInfo(LineScanner& lines, std::vector<MountInfo>& out);

}  // namespace korvane::procfs
