// Number parsers: the short decimal path agrees with the general one, and a
// failed parse always has its error text.
#include <cstdlib>
#include <string_view>

#include "base/number.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  uint64_t fast = 0, general = 0;
  const bool short_ok = ParseShortDecimal(s, fast);
  const NumError e = ParseUint64(s, 10, general);
  if (short_ok && (e != NumError::None || fast != general)) std::abort();
  uint64_t any = 0;
  const NumError e0 = ParseUint64(s, 0, any);
  int64_t i = 0;
  const NumError ei = ParseInt64(s, i);
  double d = 0;
  const NumError ef = ParseFloat64(s, d);
  if (short_ok && (ef != NumError::None || d != static_cast<double>(fast))) std::abort();
  for (NumError x : {e, e0, ei, ef}) {
    if (x != NumError::None && !NumErrorText(s, x).message.starts_with("parsing \"")) std::abort();
  }
  return 0;
}
