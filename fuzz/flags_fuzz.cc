// The command line: NUL-separated arguments; the first byte picks the width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cli/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no width to take.
  if (size == 0) return 0;
  const int width = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> args;
  // "a\0b" gives two arguments and "a\0" only one, as nothing is left after the NUL; a lone NUL
  // gives one empty argument.
  while (!rest.empty()) {
    const size_t nul = rest.find('\0');
    args.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  const auto out = korvane::cli::ParseArgs(args, "korvane", width);
  // A failure must explain itself, and help must open with the usage line at widths from 0 to 255.
  if (out.kind == korvane::cli::ParseOutcome::Kind::Failure && out.text.empty()) std::abort();
  if (out.kind == korvane::cli::ParseOutcome::Kind::Help && !out.text.starts_with("usage:")) {
    std::abort();
  }
  return 0;
}
