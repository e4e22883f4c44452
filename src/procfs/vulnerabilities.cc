#include "procfs/vulnerabilities.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/path_buf.h"
#include "procfs/read.h"

namespace korvane::procfs {
namespace {

// All fields but the first, joined with single blanks.
std::string AfterFirstField(std::string_view s) {
  FieldScanner fs(s);
  std::string_view field;
  std::string out;
  if (!fs.Next(field)) return out;
  while (fs.Next(field)) {
    if (!out.empty()) out += ' ';
    out += field;
  }
  return out;
}

}  // namespace

std::string_view VulnerabilityStateText(VulnerabilityState state) {
  switch (state) {
    case VulnerabilityState::NotAffected:
      return "not affected";
    case VulnerabilityState::Vulnerable:
      return "vulnerable";
    case VulnerabilityState::Mitigation:
      return "mitigation";
    case VulnerabilityState::Unknown:
      return "unknown";
  }
  return "unknown";
}

// vulnerabilities/spectre_v2:
//   Mitigation: Retpolines; STIBP: disabled; RSB filling; PBRSB-eIBRS: Not affected
// vulnerabilities/mds:
//   Not affected
Vulnerability ParseVulnerability(std::string code_name, std::string_view content) {
  Vulnerability v;
  v.CodeName = std::move(code_name);
  const std::string_view s = TrimSpace(content);
  if (HasPrefixFoldASCII(s, "not affected")) {
    v.State = VulnerabilityState::NotAffected;
    return v;
  }
  if (HasPrefixFoldASCII(s, "vulnerable")) {
    v.State = VulnerabilityState::Vulnerable;
  } else if (HasPrefixFoldASCII(s, "mitigation")) {
    v.State = VulnerabilityState::Mitigation;
  } else {
    v.State = VulnerabilityState::Unknown;
    if (!HasPrefixFoldASCII(s, "unknown")) {
      // Some other wording ("Processor vulnerable"): keep it all.
      v.Mitigation = s;
      return v;
    }
  }
  v.Mitigation = AfterFirstField(s);
  return v;
}

Result<std::map<std::string, Vulnerability>> ReadCPUVulnerabilities(const FS& sys) {
  const std::string dir = sys.Path("devices/system/cpu/vulnerabilities");
  std::vector<std::string> names;
  if (!ListDir(dir, names)) return std::map<std::string, Vulnerability>{};
  std::sort(names.begin(), names.end());
  std::map<std::string, Vulnerability> out;
  std::string content;
  PathBuf path(dir);
  for (std::string& name : names) {
    if (auto st = ReadFileInto(path.Truncate(dir.size()).Join(name), content); !st)
      return std::move(st).error();
    Vulnerability v = ParseVulnerability(name, content);
    out.emplace(std::move(name), std::move(v));
  }
  return out;
}

}  // namespace korvane::procfs
