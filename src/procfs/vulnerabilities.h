// The kernel's verdict on each CPU hardware vulnerability, one file per
// vulnerability under <sys>/devices/system/cpu/vulnerabilities. Pure reads,
// safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "procfs/fs.h"

namespace korvane::procfs {

enum class VulnerabilityState : int {
  NotAffected = 0,
  Vulnerable = 1,
  Mitigation = 2,
  Unknown = 3
};

// The "state" label of a state (exact texts, do not reword).
std::string_view VulnerabilityStateText(VulnerabilityState state);

struct Vulnerability {
  std::string CodeName;  // the file's name: "spectre_v2"
  VulnerabilityState State = VulnerabilityState::Unknown;
  std::string Mitigation;
};

// Classifies one file's content; never fails.
Vulnerability ParseVulnerability(std::string code_name, std::string_view content);

// Every file of the directory, keyed by code name. A missing or unreadable
// directory gives an empty map; an entry that cannot be read fails the whole
// reading with its read error.
Result<std::map<std::string, Vulnerability>> ReadCPUVulnerabilities(const FS& sys);

}  // namespace korvane::procfs
