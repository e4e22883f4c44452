// The byte-size texts of the log settings ("10MB", "1.5 KiB", "1,024").
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace korvane::logging {

// Turns a size text into a number of bytes: a decimal number (commas are
// dropped, a fraction is allowed) followed by one of the units b, k/kb, ki/kib
// ... e/eb, ei/eib in any case, or none; white space around the unit is
// ignored. Fractions of a byte are cut off.
// Errors: the number parser's text for a missing or malformed number,
// "unhandled size name: <unit>" for an unknown unit, and "too large: <text>"
// when the result is 2^63 bytes or more (it must fit a signed 64-bit size).
Result<int64_t> ParseByteSize(std::string_view text);

}  // namespace korvane::logging
