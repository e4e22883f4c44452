// Texts of failed system calls, in one form for the whole service:
// "open /proc/stat: no such file or directory" (the operation, the path, and
// the system's description with its first letter in lower case).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane {

// The description of errno value err_no, first letter in lower case
// ("no such file or directory"); acronyms stay as they are.
std::string ErrnoText(int err_no);

// "<op> <path>: <ErrnoText(err_no)>".
Error PathError(std::string_view op, std::string_view path, int err_no);

}  // namespace korvane
