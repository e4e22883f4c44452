#include "web/basic_auth.h"

#include <gtest/gtest.h>

#include "web/config.h"

namespace korvane::web {
namespace {

std::string Basic(std::string_view user_password) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  size_t i = 0;
  for (; i + 3 <= user_password.size(); i += 3) {
    uint32_t v = uint32_t{uint8_t(user_password[i])} << 16 |
                 uint32_t{uint8_t(user_password[i + 1])} << 8 | uint8_t(user_password[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t rest = user_password.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{uint8_t(user_password[i])} << 16;
    if (rest == 2) v |= uint32_t{uint8_t(user_password[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

TEST(PasswordTest, HashIsBcryptAndMatchesOnlyItsPassword) {
  auto hash = HashPassword("s3cret:with colon", 4);
  ASSERT_TRUE(hash) << hash.error().text();
  EXPECT_TRUE(IsBcryptHash(*hash)) << *hash;
  EXPECT_EQ(hash->substr(0, 7), "$2b$04$");
  EXPECT_TRUE(PasswordMatches("s3cret:with colon", *hash));
  EXPECT_FALSE(PasswordMatches("s3cret:with colon ", *hash));
  EXPECT_FALSE(PasswordMatches("", *hash));
  // The other spellings of the bcrypt prefix are read too.
  std::string y = *hash;
  y[2] = 'y';
  EXPECT_TRUE(PasswordMatches("s3cret:with colon", y));
  EXPECT_FALSE(PasswordMatches("x", "not a hash"));
}

// bcrypt reads 72 bytes at most and stops at a NUL: what it does not read
// must not be a way in, nor something a hash is made of.
TEST(PasswordTest, NoPasswordBcryptReadsOnlyInPart) {
  const std::string longest(72, 'a');
  auto hash = HashPassword(longest, 4);
  ASSERT_TRUE(hash) << hash.error().text();
  EXPECT_TRUE(PasswordMatches(longest, *hash));
  EXPECT_FALSE(PasswordMatches(longest + "b", *hash));
  auto secret = HashPassword("secret", 4);
  ASSERT_TRUE(secret) << secret.error().text();
  EXPECT_FALSE(PasswordMatches(std::string("secret\0anything", 15), *secret));
  EXPECT_FALSE(HashPassword(longest + "b", 4));
  EXPECT_FALSE(HashPassword(std::string("secret\0x", 8), 4));
}

TEST(BasicAuthTest, AllowsOnlyTheRightPairAndRemembersSuccessOnly) {
  auto alice = HashPassword("wonderland", 4);
  ASSERT_TRUE(alice);
  BasicAuth auth({{"alice", *alice}});
  const std::string good = Basic("alice:wonderland");
  struct Case {
    std::optional<std::string> header;
    BasicAuth::Verdict quick;
    bool check;
  } cases[] = {
      {std::nullopt, BasicAuth::Verdict::Deny, false},
      {"Bearer abc", BasicAuth::Verdict::Deny, false},
      {"Basic !!!!", BasicAuth::Verdict::Deny, false},
      {Basic("alicewonderland"), BasicAuth::Verdict::Deny, false},  // no colon
      {Basic("alice:wrong"), BasicAuth::Verdict::Unknown, false},
      {Basic("bob:wonderland"), BasicAuth::Verdict::Unknown, false},
      {Basic("alice:"), BasicAuth::Verdict::Unknown, false},
      {good, BasicAuth::Verdict::Unknown, true},
  };
  for (const Case& c : cases) {
    auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(auth.Quick(header), c.quick) << c.header.value_or("(none)");
    EXPECT_EQ(auth.Check(header), c.check) << c.header.value_or("(none)");
  }
  // Remembered after the success; failures are not.
  EXPECT_EQ(auth.Quick(good), BasicAuth::Verdict::Allow);
  std::string spelled("basic ");
  spelled.append(good.substr(6)).append("  ");
  EXPECT_EQ(auth.Quick(spelled), BasicAuth::Verdict::Allow);
  EXPECT_EQ(auth.Quick(Basic("alice:wrong")), BasicAuth::Verdict::Unknown);
  EXPECT_EQ(auth.Quick(Basic("bob:wonderland")), BasicAuth::Verdict::Unknown);
}

std::string User(size_t i) {
  std::string s("u");
  s.append(std::to_string(i));
  return s;
}

TEST(BasicAuthTest, RemembersABoundedNumberOfPairs) {
  // One user, a hash every password fails against: nothing is remembered,
  // so fill the memory through successes of one pair per user instead.
  std::vector<std::pair<std::string, std::string>> users;
  auto hash = HashPassword("p", 4);
  ASSERT_TRUE(hash);
  for (size_t i = 0; i <= kRememberedCredentials; ++i) users.emplace_back(User(i), *hash);
  BasicAuth auth(users);
  for (size_t i = 0; i <= kRememberedCredentials; ++i) {
    ASSERT_TRUE(auth.Check(Basic(User(i).append(":p"))));
  }
  EXPECT_EQ(auth.Quick(Basic("u0:p")), BasicAuth::Verdict::Unknown);  // the oldest went
  EXPECT_EQ(auth.Quick(Basic("u1:p")), BasicAuth::Verdict::Allow);
  EXPECT_EQ(auth.Quick(Basic(User(kRememberedCredentials).append(":p"))),
            BasicAuth::Verdict::Allow);
}

}  // namespace
}  // namespace korvane::web
