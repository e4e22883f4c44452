#include "cli/flags.h"

namespace korvane::cli {

FlagValues& Flags() {
  static FlagValues* values = new FlagValues();  // lives until the process ends
  return *values;
}

}  // namespace korvane::cli
