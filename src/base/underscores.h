// The digit-separator rule of Go-style integer texts, shared by the command
// line and the kernel-file number parsers.
#pragma once

#include <string_view>

namespace korvane {

// Whether the underscores of s (an integer text with an optional sign and
// base prefix) are only digit separators: each sits between two digits, or
// between the base prefix ("0x", "0o", "0b") and a digit. Underscores are
// allowed only with a prefix; callers decide that part.
bool UnderscoresOK(std::string_view s);

}  // namespace korvane
