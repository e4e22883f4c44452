// The first part of every metric name the collectors send ("node_load1").
#pragma once

#include <string_view>

namespace korvane::collectors {

inline constexpr std::string_view kNamespace = "node";

}  // namespace korvane::collectors
