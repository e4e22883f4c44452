// The pieces of the text exposition format 0.0.4 and of name escaping, shared
// by the encoders. Everything appends to a caller's buffer, so encoding a
// family allocates nothing once the buffer has grown. Pure functions, safe
// from any thread; output never depends on the locale.
#pragma once

#include <string>
#include <string_view>

#include "expfmt/expfmt.h"
#include "metrics/gather.h"

namespace korvane::expfmt {

// Whether a name is made only of ASCII letters, digits, "_" and ":" and does
// not begin with a digit. Such names are never rewritten or quoted.
bool IsLegacyName(std::string_view name);

// Appends the name as the scheme writes it: a legacy name unchanged; any other
// name rewritten by underscores, dots or values, and left as it is by
// allow-utf-8 (quoting it is the text format's business).
void AppendEscapedName(std::string& out, std::string_view name, Escaping scheme);
std::string EscapeName(std::string_view name, Escaping scheme);

// Appends a sample value: "0", "1", "-1", "NaN", "+Inf", "-Inf", or else the
// shortest decimal that reads back to the same double, in exponent form
// (e, sign, at least two digits) when the decimal exponent is below -4 or at
// least 6. Negative zero equals zero and prints as "0".
void AppendFloat(std::string& out, double value);

// Appends one family in the text format: HELP and TYPE lines, then one line
// per sample, with names written under the scheme; a summary or histogram
// sample gives one line per quantile or bucket, then its _sum and _count.
void AppendTextFamily(std::string& out, const metrics::MetricFamily& family, Escaping scheme);

}  // namespace korvane::expfmt
