// Texts that look misspelt but must stay byte for byte as they are: the log
// searches, alerts and parsers of operators and peers match them exactly, so
// "correcting" one breaks them silently. Every use goes through these names;
// a text like them anywhere else in the tree is a real typo.
#pragma once

#include <string_view>

namespace korvane::fixed_texts {

// The first two lines a starting server logs, as format strings taking the
// service's name ("Runing" with two spaces after it).
inline constexpr std::string_view kSetUpDone = "{} sucessfully setup. SetUp running.";
inline constexpr std::string_view kRunning = "Runing  {}";

// The part of a /proc/buddyinfo parse error that names a count that is no
// number ("valid" where "value" was meant).
inline constexpr std::string_view kBuddyInfoBadCount = "Invalid valid in buddyinfo";

}  // namespace korvane::fixed_texts
