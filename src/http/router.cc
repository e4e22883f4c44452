/*
 * Turns a request target into a route, a redirect or a 404. ParseTarget splits off the query and
 * decodes the path; Resolve works on the decoded path and tries the redirects before it looks up a
 * route. EscapePath encodes a path again for the Location header. Handle fills routes_, which
 * resolving only reads.
 */
#include "http/router.h"

#include <algorithm>

#include "base/ascii.h"

namespace korvane::http {
namespace {

Result<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must lie inside the input: for "%41" i + 2 is 2, below the size of 3, while
    // "%4" is refused.
    if (i + 2 >= s.size()) {
      return Error("invalid URL escape");
    }
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return Error("invalid URL escape");
    // "%2F" gives 2 * 16 + 15 = 47, a slash, which path cleaning then treats like one sent
    // plainly.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Lexical cleaning of a rooted path: the result always begins with "/" and
// never ends with one unless it is "/".
std::string CleanRooted(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view seg : parts) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string cleaned = CleanRooted(path);
  // CleanRooted drops the final slash, which tells a subtree from a plain path, so it is put back:
  // "/a//b/" becomes "/a/b/".
  if (path.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

Result<Target> ParseTarget(std::string_view target) {
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    // Absolute form, as proxies send it: keep only what follows the authority.
    size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
      return Error("malformed request target");
    }
    rest.remove_prefix(scheme_end + 3);
    // The authority may be followed by a query alone; the path is then empty and becomes "/"
    // below.
    size_t path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  Target t;
  std::string_view raw_path = rest;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    raw_path = rest.substr(0, q);
    t.query = std::string(rest.substr(q + 1));
  }
  if (size_t h = t.query.find('#'); h != std::string::npos) t.query.resize(h);
  Result<std::string> path = PercentDecode(raw_path);
  if (!path) return path.error();
  t.path = raw_path.empty() ? "/" : std::move(*path);
  return t;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // "%" and "?" are not in the kept set, so a decoded "?" goes out as "%3F" and cannot start a
    // query.
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      AppendHex(out, c, 2, /*upper=*/true);
    }
  }
  return out;
}

void Router::Handle(std::string pattern, Route route) {
  // emplace keeps an existing entry, so the first route for a pattern stays. The pattern must not
  // be empty, since match reads its last character.
  routes_.emplace(std::move(pattern), std::move(route));
}

const Route* Router::match(std::string_view path) const {
  if (auto it = routes_.find(path); it != routes_.end()) return &it->second;
  // The longest subtree pattern that is a prefix of the path wins.
  const Route* best = nullptr;
  size_t best_len = 0;
  for (const auto& [pattern, route] : routes_) {
    // With "/" and "/a/" registered, "/a/b" matches both and takes "/a/", whatever order they are
    // visited in.
    if (pattern.back() == '/' && pattern.size() > best_len && path.starts_with(pattern)) {
      best = &route;
      best_len = pattern.size();
    }
  }
  return best;
}

Router::Resolution Router::Resolve(const HttpRequest& request) const {
  Resolution r;
  auto with_query = [&](std::string path) {
    std::string location = EscapePath(path);
    // The query was never decoded, so it is appended as it came.
    if (!request.query.empty()) location += "?" + request.query;
    return location;
  };
  std::string cleaned = CleanPath(request.path);
  // Cleaning a cleaned path changes nothing, so following this redirect does not lead to another
  // one here.
  if (cleaned != request.path) {
    r.response = MovedPermanently(request.method, with_query(std::move(cleaned)));
    return r;
  }
  // "/x" where only the subtree "/x/" is registered: send the client there.
  if (!routes_.contains(request.path)) {
    // Checked before match, because a registered "/" would otherwise take "/x" and the redirect to
    // "/x/" would never happen.
    std::string slashed = request.path + "/";
    if (auto it = routes_.find(slashed); it != routes_.end()) {
      r.response = MovedPermanently(request.method, with_query(std::move(slashed)));
      return r;
    }
  }
  r.route = match(request.path);
  if (r.route == nullptr) r.response = NotFound();
  return r;
}

}  // namespace korvane::http
