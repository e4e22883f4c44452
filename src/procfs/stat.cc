#include "procfs/stat.h"

#include <algorithm>

#include "base/number.h"
#include "base/quote.h"
#include "procfs/read.h"

namespace korvane::procfs {
namespace {

// "Error Parsing File: couldn't parse %q (what): %w" (exact text, do not
// reword).
Error ParseFailure(std::string_view quoted_text, std::string_view what, const Error& inner) {
  std::string text(kErrParsing);
  text += ": couldn't parse ";
  AppendQuoted(text, quoted_text);
  text += " (";
  text += what;
  text += "): ";
  text += inner.message;
  return Error(std::move(text));
}

// What a missing number reports when a line is scanned for a fixed count.
const Error kUnexpectedEOF("unexpected EOF");

// cpu3 1132 34 1441 11311718 3675 127 438 0 0 0
// Up to ten numbers; missing ones stay 0, extra ones are ignored.
Status ParseCPULine(std::string_view line, std::string_view word, FieldScanner& fields,
                    bool& summary, CPUEntry& entry) {
  double* const slots[10] = {&entry.stat.User,     &entry.stat.Nice,   &entry.stat.System,
                             &entry.stat.Idle,     &entry.stat.Iowait, &entry.stat.IRQ,
                             &entry.stat.SoftIRQ,  &entry.stat.Steal,  &entry.stat.Guest,
                             &entry.stat.GuestNice};
  entry.stat = CPUStat{};
  std::string_view f;
  for (double* slot : slots) {
    if (!fields.Next(f)) break;
    double v = 0;
    if (const NumError e = ParseFloat64(f, v); e != NumError::None) {
      return ParseFailure(line, "cpu", NumErrorText(f, e));
    }
    // Ticks to seconds: the kernel counts in USER_HZ, which is 100 on
    // every architecture it exports to user space.
    *slot = v / 100;
  }
  summary = word == "cpu";
  if (summary) return {};
  int64_t n = 0;
  const std::string_view id = word.substr(3);
  if (const NumError e = ParseInt64(id, n); e != NumError::None) {
    return ParseFailure(line, "cpu/cpuid", NumErrorText(id, e));
  }
  entry.cpu = n;
  return {};
}

void StoreCPU(std::vector<CPUEntry>& cpus, const CPUEntry& e) {
  // The kernel writes CPUs in ascending order, so appending is the rule.
  if (cpus.empty() || cpus.back().cpu < e.cpu) {
    cpus.push_back(e);
    return;
  }
  auto it = std::lower_bound(cpus.begin(), cpus.end(), e.cpu,
                             [](const CPUEntry& a, int64_t n) { return a.cpu < n; });
  if (it != cpus.end() && it->cpu == e.cpu) {
    it->stat = e.stat;  // a later line for the same CPU wins
  } else {
    cpus.insert(it, e);
  }
}

Status ParseUintField(std::string_view field, std::string_view what, uint64_t& out) {
  if (const NumError e = ParseUint64(field, 10, out); e != NumError::None) {
    return ParseFailure(field, what, NumErrorText(field, e));
  }
  return {};
}

}  // namespace

// cpu  7649 0 4293 79270 341 0 122 0 0 0
// cpu0 3223 0 1791 40742 18 0 45 0 0 0
// intr 199358 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 1 2 ...
// ctxt 368620
// btime 1765790000
// processes 5321
// procs_running 1
// procs_blocked 0
// softirq 93871 0 27473 2 3155 4213 0 22 31402 0 27604
Result<Stat> ParseStat(std::string_view data, std::string_view path) {
  Stat st;
  // The whole file is at most 1 MiB, so one line may be that long too.
  LineScanner lines(data, kMaxFileBytes);
  std::string_view line;
  while (lines.Next(line)) {
    FieldScanner fields(line);
    std::string_view key, second;
    if (!fields.Next(key)) continue;
    FieldScanner after_key = fields;
    if (!fields.Next(second)) continue;  // fewer than two fields

    if (key.substr(0, 3) == "cpu") {
      CPUEntry entry{};
      bool summary = false;
      if (auto s = ParseCPULine(line, key, after_key, summary, entry); !s)
        return std::move(s).error();
      if (!summary) StoreCPU(st.CPU, entry);
      continue;
    }
    Status s;
    if (key == "intr") {
      s = ParseUintField(second, "intr", st.IRQTotal);
      st.IRQ.clear();
      st.IRQ.reserve(line.size() / 2);  // one count per two bytes at most
      // The longest line of the file (one count per interrupt source): split
      // and convert in one pass over its bytes.
      const std::string_view rest = fields.rest();
      const char* p = rest.data();
      const char* const end = p + rest.size();
      for (int i = 0; s; ++i) {
        while (p != end && IsSpace(*p)) ++p;
        if (p == end) break;
        // Most sources never fired: "0 " is by far the commonest count.
        if (*p == '0' && end - p >= 2 && p[1] == ' ') {
          st.IRQ.push_back(0);
          p += 2;
          continue;
        }
        const char* const start = p;
        uint64_t v = 0;
        unsigned d;
        while (p != end && (d = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0')) <= 9) {
          v = v * 10 + d;
          ++p;
        }
        if ((p == end || IsSpace(*p)) && p - start <= 19) {
          st.IRQ.push_back(v);
          continue;
        }
        while (p != end && !IsSpace(*p)) ++p;
        const std::string_view f(start, static_cast<std::size_t>(p - start));
        if (const NumError e = ParseUint64(f, 10, v); e != NumError::None) {
          s = ParseFailure(f, "intr" + std::to_string(i), NumErrorText(f, e));
          break;
        }
        st.IRQ.push_back(v);
      }
    } else if (key == "ctxt") {
      s = ParseUintField(second, "ctxt", st.ContextSwitches);
    } else if (key == "btime") {
      s = ParseUintField(second, "btime", st.BootTime);
    } else if (key == "processes") {
      s = ParseUintField(second, "processes", st.ProcessCreated);
    } else if (key == "procs_running") {
      s = ParseUintField(second, "procs_running", st.ProcessesRunning);
    } else if (key == "procs_blocked") {
      s = ParseUintField(second, "procs_blocked", st.ProcessesBlocked);
    } else if (key == "softirq") {
      // A total and exactly ten vectors must be there; more are ignored.
      std::array<uint64_t, 11> v{};
      std::string_view f = second;
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && !fields.Next(f)) {
          s = ParseFailure(line, "softirq", kUnexpectedEOF);
          break;
        }
        if (const NumError e = ParseUint64(f, 10, v[i]); e != NumError::None) {
          s = ParseFailure(line, "softirq", NumErrorText(f, e));
          break;
        }
      }
      if (s) {
        st.SoftIRQTotal = v[0];
        std::copy(v.begin() + 1, v.end(), st.SoftIRQ.begin());
      }
    }
    if (!s) return std::move(s).error();
  }
  if (lines.error()) {
    std::string text(kErrParsing);
    text += ": couldn't parse ";
    AppendQuoted(text, path);
    text += ": " + lines.error()->message;
    return Error(std::move(text));
  }
  return st;
}

Result<Stat> ReadStat(const FS& proc) {
  const std::string path = proc.Path("stat");
  auto data = ReadFile(path);
  if (!data) return std::move(data).error();
  return ParseStat(*data, path);
}

}  // namespace korvane::procfs
