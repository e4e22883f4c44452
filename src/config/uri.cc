/*
 * Checks that a text can stand as the target of a request line and has the scheme http or https.
 * ParseRequestURI takes the text apart from the left: scheme, then query, then authority, then
 * path, with a check of its own for each part but the query. The first failure ends the work, and
 * ValidateURI puts the quoted text in front of the reason. Apart from the scheme, the parts are
 * views into the caller's text and nothing is unescaped.
 */
#include <string>

#include "base/ascii.h"
#include "base/quote.h"
#include "config/load.h"

namespace korvane::config {
namespace {

struct SchemeSplit {
  std::string scheme;
  // A view into the text given to SplitScheme, so it must not outlive that text.
  std::string_view rest;
};

// A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by
// ":"; anything else means there is none.
Result<SchemeSplit> SplitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (IsAlphaASCII(c)) continue;
    if (IsDigitASCII(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      // "localhost:9100" splits into the scheme "localhost" and the rest "9100", which is why
      // ValidateURI complains about its scheme and not about a missing one.
      return SchemeSplit{LowerASCII(raw.substr(0, i)), raw.substr(i + 1)};
    }
    return SchemeSplit{"", raw};
  }
  return SchemeSplit{"", raw};
}

// The text includes the leading colon. Nothing at all and a lone ":" both pass; ":abc" does not.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigitASCII(c)) return false;
  }
  return true;
}

// Percent escapes must be complete; in a host, only a few ASCII characters
// may stand unescaped and "%XX" may not encode an ASCII control or space.
Status CheckEscapes(std::string_view s, bool host) {
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text. For "%4" i + 2 is already its length, and the
      // message then quotes just the two characters there are.
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return Error("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      // A first digit below 8 means a byte below 0x80. In a host the escapes of ASCII characters
      // are thus refused, "%41" as much as "%20", with "%25" as the exception; "%C3" passes.
      if (host && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Error("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      i += 3;
      continue;
    }
    if (host && static_cast<unsigned char>(c) < 0x80 && !IsAlnumASCII(c) &&
        std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(c) == std::string_view::npos) {
      return Error("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  return {};
}

Status CheckHost(std::string_view host) {
  // The colons inside the brackets belong to the address, so the port is sought only after the
  // last "]": "[::1]:9100" leaves ":9100".
  if (host.starts_with("[")) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) return Error("invalid port " + Quote(port) + " after host");
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) return Error("invalid port " + Quote(port) + " after host");
  }
  return CheckEscapes(host, true);
}

Status CheckAuthority(std::string_view authority) {
  // The last "@" separates, so an earlier one stays in the user part. The host is checked first,
  // and its error wins when both parts are wrong.
  const size_t at = authority.rfind('@');
  if (Status st = CheckHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
      !st) {
    return st;
  }
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  for (char c : userinfo) {
    if (!IsAlnumASCII(c) &&
        std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) {
      return Error("net/url: invalid userinfo");
    }
  }
  return CheckEscapes(userinfo, false);
}

// Parses the text as the target of a request line; returns the lower-cased
// scheme (empty for a bare path).
Result<std::string> ParseRequestURI(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return Error("net/url: invalid control character in URL");
    }
  }
  if (raw.empty()) return Error("empty url");
  if (raw == "*") return std::string();
  auto split = SplitScheme(raw);
  if (!split) return split.error();
  std::string_view rest = split->rest;
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    // From here on only authority and path are left; the query is not examined further.
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!split->scheme.empty()) return split->scheme;  // opaque, like "mailto:x"
    return Error("invalid URI for request");
  }
  if (!split->scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Status st = CheckAuthority(authority); !st) return st.error();
  }
  if (Status st = CheckEscapes(rest, false); !st) return st.error();
  return split->scheme;
}

}  // namespace

Status ValidateURI(std::string_view text) {
  auto scheme = ParseRequestURI(text);
  if (!scheme) {
    return Error("invalid URI format: parse " + Quote(text) + ": " + scheme.error().text());
  }
  if (*scheme != "http" && *scheme != "https") return Error("unsupported scheme: " + *scheme);
  return {};
}

}  // namespace korvane::config
