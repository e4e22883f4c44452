#include "web/basic_auth.h"

#include <crypt.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "base/ascii.h"

namespace korvane::web {
namespace {

std::optional<std::string> DecodeBase64(std::string_view in) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '=') {
      // Padding only at the end, at most two.
      if (i + 2 < in.size()) return std::nullopt;
      ++pad;
      continue;
    }
    if (pad > 0) return std::nullopt;
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  if (pad > 2) return std::nullopt;
  return out;
}

}  // namespace

bool BcryptReadsWhole(std::string_view password) {
  return password.size() <= kMaxBcryptPasswordBytes &&
         password.find('\0') == std::string_view::npos;
}

Result<std::string> HashPassword(std::string_view password, int cost) {
  if (!BcryptReadsWhole(password)) {
    return Error("bcrypt reads at most 72 bytes of a password, and none after a NUL byte");
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt.data(),
                       static_cast<int>(salt.size())) == nullptr) {
    return Error("cannot make a bcrypt salt");
  }
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* hash = crypt_r(text.c_str(), salt.data(), data.get());
  if (hash == nullptr || hash[0] != '$') return Error("bcrypt failed");
  return std::string(hash);
}

bool PasswordMatches(std::string_view password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* got = crypt_r(text.c_str(), hash.c_str(), data.get());
  if (got == nullptr || got[0] != '$') return false;
  const std::string_view result(got);
  // Refused only after the hash is worked out, so that a refusal takes as
  // long as a check.
  return result.size() == hash.size() &&
         CRYPTO_memcmp(result.data(), hash.data(), hash.size()) == 0 && BcryptReadsWhole(password);
}

BasicAuth::BasicAuth(const std::vector<std::pair<std::string, std::string>>& users) {
  int cost = 10;
  for (const auto& [user, hash] : users) {
    hashes_.emplace(user, hash);
    cost = std::max(cost, (hash[4] - '0') * 10 + (hash[5] - '0'));
  }
  std::array<unsigned char, 32> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    // Without a random key the remembered entries are still no passwords,
    // only easier to test against; never expected on Linux.
    key.fill(0x5c);
  }
  hmac_key_.assign(reinterpret_cast<const char*>(key.data()), key.size());
  // Random text hashed at the highest cost in use: no password matches it.
  // In hex, as the key's bytes may hold a NUL.
  std::string random_text;
  for (unsigned char b : key) random_text += fmt::format("{:02x}", b);
  Result<std::string> dummy = HashPassword(random_text, cost);
  dummy_hash_ = dummy ? *dummy : "$2b$10$" + std::string(53, '.');
}

std::optional<BasicAuth::Credentials> BasicAuth::Decode(
    std::optional<std::string_view> authorization) {
  if (!authorization) return std::nullopt;
  std::string_view value = *authorization;
  if (!HasPrefixFoldASCII(value, "basic ")) return std::nullopt;
  value.remove_prefix(6);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  std::optional<std::string> decoded = DecodeBase64(value);
  if (!decoded) return std::nullopt;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::string BasicAuth::key(const Credentials& c) const {
  // Length first, so that no other pair of user and password gives the same
  // input.
  std::string input = std::to_string(c.user.size()) + ':' + c.user + c.password;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), hmac_key_.data(), static_cast<int>(hmac_key_.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(), &size);
  OPENSSL_cleanse(input.data(), input.size());
  return std::string(reinterpret_cast<const char*>(mac.data()), size);
}

BasicAuth::Verdict BasicAuth::Quick(std::optional<std::string_view> authorization) const {
  std::optional<Credentials> c = Decode(authorization);
  if (!c) return Verdict::Deny;
  const std::string k = key(*c);
  MutexLock lock(mu_);
  return remembered_.contains(k) ? Verdict::Allow : Verdict::Unknown;
}

bool BasicAuth::Check(std::optional<std::string_view> authorization) {
  std::optional<Credentials> c = Decode(authorization);
  if (!c) return false;
  auto it = hashes_.find(c->user);
  const bool known = it != hashes_.end();
  const bool matches = PasswordMatches(c->password, known ? it->second : dummy_hash_);
  if (!known || !matches) return false;
  std::string k = key(*c);
  MutexLock lock(mu_);
  if (remembered_.insert(k).second) {
    order_.push_back(std::move(k));
    if (order_.size() > kRememberedCredentials) {
      remembered_.erase(order_.front());
      order_.pop_front();
    }
  }
  return true;
}

}  // namespace korvane::web
