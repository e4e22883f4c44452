// What an operator asked of the collectors, as the command line and the
// configuration file say it: for each name, whether it is switched on or off
// and its options as written. Plain values, read by modules that know
// nothing of the collectors themselves; the collectors module checks the
// names, options and values and builds from them.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace korvane {

struct CollectorChoice {
  std::optional<bool> enabled;                 // none: the collector's own default
  std::map<std::string, std::string> options;  // option name -> value as written
  friend bool operator==(const CollectorChoice&, const CollectorChoice&) = default;
};

// By collector name.
using CollectorChoices = std::map<std::string, CollectorChoice>;

// `over` laid on `under`: per collector, over's switch where it sets one, and
// each option over sets; everything else stays as under has it.
inline CollectorChoices Overlay(CollectorChoices under, const CollectorChoices& over) {
  for (const auto& [name, choice] : over) {
    CollectorChoice& merged = under[name];
    if (choice.enabled) merged.enabled = choice.enabled;
    for (const auto& [option, value] : choice.options) merged.options[option] = value;
  }
  return under;
}

}  // namespace korvane
