// Number and duration texts as the command line and the configuration file
// spell them. Pure functions, safe from any thread; every refusal is an Error
// whose text names the input.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::cli {

// A signed 64-bit integer: optional sign; "0x", "0o" or "0b" (either case)
// select base 16, 8 or 2, any other leading "0" base 8, else base 10; a single
// "_" may separate two digits or the base prefix and a digit.
// Errors: strconv.ParseInt: parsing "<text>": invalid syntax | value out of range
Result<int64_t> ParseInt(std::string_view text);

// A duration such as "1s", "1.5h", "2h45m" or "-3us": an optional sign, then one
// or more numbers with an optional fraction, each followed by a unit (ns, us,
// µs, μs, ms, s, m, h). "0" alone is zero.
// Errors: time: invalid duration "<text>" | time: missing unit in duration
// "<text>" | time: unknown unit "<unit>" in duration "<text>"
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The text ParseDuration reads back to the same value, in the form the
// duration flags' defaults use: "168h0m0s", "1m30s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace korvane::cli
