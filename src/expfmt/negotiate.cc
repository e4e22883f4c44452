// Accept and Accept-Encoding negotiation. Both parsers work on views into the
// header text, read every byte at most a few times, and treat anything they do
// not understand as "skip" or "stop", never as an error: a scraper always gets
// an answer in some format.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "expfmt/expfmt.h"

namespace korvane::expfmt {
namespace {

// Exact texts, do not reword: scrapers match them.
constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kProtoContentType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
constexpr std::string_view kEscapingPrefix = "; escaping=";

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A quality that does not parse counts as 0. Non-finite values count as 0
// too: a NaN would break the ordering of the entries.
double ParseAcceptQuality(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double q = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), q);
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(q)) return 0;
  return q;
}

struct AcceptEntry {
  std::string_view type;
  std::string_view subtype;
  double q = 1;
  std::optional<std::string_view> escaping, proto, encoding, version;
};

std::optional<AcceptEntry> ParseAcceptEntry(std::string_view part) {
  part = TrimBlanks(part);
  AcceptEntry e;
  const size_t semi = part.find(';');
  const std::string_view range = part.substr(0, semi);
  const size_t slash = range.find('/');
  if (slash == std::string_view::npos) {
    if (TrimBlanks(range) != "*") return std::nullopt;
    e.type = e.subtype = "*";
  } else {
    if (range.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
    e.type = TrimBlanks(range.substr(0, slash));
    e.subtype = TrimBlanks(range.substr(slash + 1));
  }
  if (semi == std::string_view::npos) return e;
  std::string_view rest = part.substr(semi + 1);
  while (true) {
    const size_t next = rest.find(';');
    const std::string_view param = rest.substr(0, next);
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && param.find('=', eq + 1) == std::string_view::npos) {
      const std::string_view key = TrimBlanks(param.substr(0, eq));
      const std::string_view value = TrimBlanks(param.substr(eq + 1));
      if (key == "q") {
        e.q = ParseAcceptQuality(value);
      } else if (key == "escaping") {
        e.escaping = value;
      } else if (key == "proto") {
        e.proto = value;
      } else if (key == "encoding") {
        e.encoding = value;
      } else if (key == "version") {
        e.version = value;
      }
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return e;
}

std::optional<Escaping> ParseEscaping(std::string_view v) {
  if (v == "underscores") return Escaping::Underscores;
  if (v == "dots") return Escaping::Dots;
  if (v == "values") return Escaping::Values;
  if (v == "allow-utf-8") return Escaping::AllowUTF8;
  return std::nullopt;
}

std::string_view EscapingName(Escaping e) {
  switch (e) {
    case Escaping::Underscores:
      return "underscores";
    case Escaping::Dots:
      return "dots";
    case Escaping::Values:
      return "values";
    case Escaping::AllowUTF8:
      return "allow-utf-8";
  }
  return "underscores";
}

NegotiatedFormat MakeFormat(Format format, std::string_view proto_encoding, Escaping escaping) {
  NegotiatedFormat out;
  out.format = format;
  out.escaping = escaping;
  if (format == Format::Text) {
    out.content_type = kTextContentType;
  } else {
    out.content_type = kProtoContentType;
    out.content_type += proto_encoding;
  }
  out.content_type += kEscapingPrefix;
  out.content_type += EscapingName(escaping);
  return out;
}

// HTTP token characters: visible ASCII except the separators.
bool IsTokenChar(unsigned char c) {
  if (c <= 31 || c >= 127) return false;
  return std::string_view(" \t\"(),/:;<=>?@[]\\{}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

// "0" or "1", optionally followed by "." and decimal digits; negative when
// malformed. Digits past the precision of a double are read and ignored.
double ExpectQuality(std::string_view& s) {
  if (s.empty() || (s.front() != '0' && s.front() != '1')) return -1;
  double q = s.front() == '0' ? 0 : 1;
  s.remove_prefix(1);
  if (s.empty() || s.front() != '.') return q;
  s.remove_prefix(1);
  double scale = 0.1;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    if (scale > 1e-18) q += (s.front() - '0') * scale;
    scale /= 10;
    s.remove_prefix(1);
  }
  return q;
}

struct EncodingEntry {
  std::string_view token;
  double q;
};

// One Accept-Encoding line. A malformed entry, or one with a parameter other
// than q, ends the line; the entries before it stand.
void ParseAcceptEncodingLine(std::string_view s, std::vector<EncodingEntry>& out) {
  while (true) {
    size_t n = 0;
    while (n < s.size() && (IsTokenChar(static_cast<unsigned char>(s[n])) || s[n] == '/')) ++n;
    if (n == 0) return;
    EncodingEntry e{s.substr(0, n), 1};
    s = SkipSpace(s.substr(n));
    if (!s.empty() && s.front() == ';') {
      s = SkipSpace(s.substr(1));
      if (!s.starts_with("q=")) return;
      s.remove_prefix(2);
      e.q = ExpectQuality(s);
      if (e.q < 0) return;
    }
    out.push_back(e);
    s = SkipSpace(s);
    if (s.empty() || s.front() != ',') return;
    s = SkipSpace(s.substr(1));
  }
}

}  // namespace

NegotiatedFormat NegotiateFormat(std::string_view accept) {
  std::vector<AcceptEntry> entries;
  while (true) {
    const size_t comma = accept.find(',');
    if (auto e = ParseAcceptEntry(accept.substr(0, comma))) entries.push_back(*e);
    if (comma == std::string_view::npos) break;
    accept = accept.substr(comma + 1);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const AcceptEntry& a, const AcceptEntry& b) {
    if (a.q != b.q) return a.q > b.q;
    const bool a_type = a.type != "*", b_type = b.type != "*";
    if (a_type != b_type) return a_type;
    return a.subtype != "*" && b.subtype == "*";
  });

  Escaping escaping = Escaping::Underscores;
  for (const AcceptEntry& e : entries) {
    // An entry's escaping counts even when the entry itself does not decide
    // the format.
    if (e.escaping) {
      if (auto scheme = ParseEscaping(*e.escaping)) escaping = *scheme;
    }
    if (e.type == "application" && e.subtype == "vnd.google.protobuf" &&
        e.proto == "io.prometheus.client.MetricFamily") {
      if (e.encoding == "delimited")
        return MakeFormat(Format::ProtoDelimited, "delimited", escaping);
      if (e.encoding == "text") return MakeFormat(Format::ProtoText, "text", escaping);
      if (e.encoding == "compact-text") {
        return MakeFormat(Format::ProtoCompactText, "compact-text", escaping);
      }
    }
    if (e.type == "text" && e.subtype == "plain" && (!e.version || *e.version == "0.0.4")) {
      return MakeFormat(Format::Text, {}, escaping);
    }
  }
  // Never refuse: whatever was asked for, the text format is the answer.
  return MakeFormat(Format::Text, {}, escaping);
}

Encoding NegotiateEncoding(std::span<const std::string_view> accept_encoding_lines) {
  std::vector<EncodingEntry> entries;
  for (std::string_view line : accept_encoding_lines) ParseAcceptEncodingLine(line, entries);

  static constexpr struct {
    std::string_view name;
    Encoding encoding;
  } kOffers[] = {
      {"identity", Encoding::Identity}, {"gzip", Encoding::Gzip}, {"zstd", Encoding::Zstd}};
  Encoding best = Encoding::Identity;
  double best_q = -1;
  for (const auto& offer : kOffers) {
    for (const EncodingEntry& e : entries) {
      if (e.q > best_q && (e.token == "*" || e.token == offer.name)) {
        best_q = e.q;
        best = offer.encoding;
      }
    }
  }
  // Nothing acceptable: send it uncompressed rather than refuse.
  if (best_q == 0) return Encoding::Identity;
  return best;
}

std::string_view EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::Identity:
      return "identity";
    case Encoding::Gzip:
      return "gzip";
    case Encoding::Zstd:
      return "zstd";
  }
  return "identity";
}

}  // namespace korvane::expfmt
