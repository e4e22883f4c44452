// Texts of failed system calls, in one form for the whole service:
// "open /proc/stat: no such file or directory" (what failed, and the system's
// description with its first letter in lower case).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane {

// A system's description of an error in the service's form: the first letter
// in lower case unless it starts an acronym ("no such file or directory",
// "RPC version wrong"). Serves errno texts and the messages of other error
// codes alike.
std::string SystemMessageText(std::string text);

// The description of errno value err_no in that form.
std::string ErrnoText(int err_no);

// "<what>: <ErrnoText(err_no)>".
Error SystemError(std::string_view what, int err_no);

// "<op> <path>: <ErrnoText(err_no)>".
Error PathError(std::string_view op, std::string_view path, int err_no);

}  // namespace korvane
