// BasicAuth: checks the Authorization header of a request against the
// bcrypt hashes of the web configuration. A bcrypt check costs a tenth of a
// second of CPU or more, so a pair of user and password that passed is
// remembered, as a keyed hash (the key is random and lives in this process
// only), and later requests with it cost no bcrypt. Failures are never
// remembered. Safe to share between threads.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"

namespace korvane::web {

inline constexpr size_t kRememberedCredentials = 256;

class BasicAuth {
 public:
  // users: names with their bcrypt hashes (checked by the web configuration).
  explicit BasicAuth(const std::vector<std::pair<std::string, std::string>>& users);

  enum class Verdict { Allow, Deny, Unknown };
  // Cheap: Allow for remembered credentials, Deny for a header that is no
  // basic credential at all, else Unknown (Check must decide).
  Verdict Quick(std::optional<std::string_view> authorization) const;
  // The full check, bcrypt included; remembers success. An unknown user
  // costs the same bcrypt as a known one.
  bool Check(std::optional<std::string_view> authorization);

 private:
  struct Credentials {
    std::string user, password;
  };
  static std::optional<Credentials> Decode(std::optional<std::string_view> authorization);
  std::string key(const Credentials& c) const;

  std::unordered_map<std::string, std::string> hashes_;  // user -> hash
  std::string dummy_hash_;  // checked for unknown users, so they take as long
  std::string hmac_key_;
  mutable Mutex mu_;
  std::unordered_set<std::string> remembered_ GUARDED_BY(mu_);
  std::deque<std::string> order_ GUARDED_BY(mu_);  // oldest first
};

// bcrypt reads no more of a password than this, and no further than its
// first NUL byte.
inline constexpr size_t kMaxBcryptPasswordBytes = 72;

// Whether bcrypt reads the whole password. One it reads only in part would
// let in everyone who knows the part it reads.
bool BcryptReadsWhole(std::string_view password);

// A bcrypt ($2b$) hash of the password at the given cost; fails for a
// password bcrypt would read only in part.
Result<std::string> HashPassword(std::string_view password, int cost = 10);

// Whether the password matches the crypt(3) hash, compared in constant time.
// A password bcrypt would read only in part never matches.
bool PasswordMatches(std::string_view password, const std::string& hash);

}  // namespace korvane::web
