// The one place that builds the collectors and enrols them, in their fixed
// order. Called once, at the start of main, before anything else runs.
#pragma once

#include "metrics/registry.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// Builds every collector on the given roots and enrols each in the registry
// in order; a collector whose constructor fails has logged why and is left
// out, and the enrolment goes on with the next.
void RegisterAll(metrics::Registry& registry, const procfs::Roots& roots = {});

}  // namespace korvane::collectors
