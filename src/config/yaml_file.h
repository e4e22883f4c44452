// What every YAML file korvane reads has in common, whichever module decodes
// it: a bounded read of the file, giving back the reader's heap afterwards,
// and the truth values of plain scalars. Pure functions, safe from any
// thread; the pre-scan that bounds nesting is in config/yaml_prescan.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::config {

// A configuration file is a few hundred bytes. The cap keeps a path such as
// /dev/zero from filling memory, and bounds what the YAML reader spends on a
// file: about eight times its size for one long scalar.
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;

// The text of the file open at `fd`. Errors: "read <path>: <reason>" and
// "read <path>: file larger than 1048576 bytes"; `path` only names the file.
Result<std::string> ReadConfigText(int fd, const std::string& path);

// Opens, reads and closes the file. Errors: "open <path>: <reason>" and
// those of ReadConfigText.
Result<std::string> ReadConfigFile(const std::string& path);

// To be called once the tree read from a text of `text_bytes` is gone: after
// a large one, hands the reader's freed heap back to the system, which
// malloc would otherwise keep for the life of the process.
void GiveBackReaderMemory(std::size_t text_bytes);

// The truth value a plain (unquoted, untagged) scalar stands for, as YAML 1.1
// readers take it: y, yes, true, on and their negatives, in lower, capitalised
// or upper case. None for any other text.
std::optional<bool> PlainBool(std::string_view text);

}  // namespace korvane::config
