/*
 * Exercises the web configuration decoder with YAML text held in the tests, and the loader with a
 * small temporary file. Good text is checked field by field after decoding, so the translation of
 * paths, versions, cipher names and curves is pinned down. Bad text runs through a table that
 * fixes the wording of the errors, since operators find the faulty key from it. The tests share
 * only two constants and can run in any order.
 */
#include "web/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvane::web {
namespace {

// Nothing is read from this path when text is parsed. It only names the file in messages and
// supplies the folder, /etc/korvane, against which relative certificate paths are resolved.
const std::string kPath = "/etc/korvane/web.yml";
// Right in form only: 7 characters of prefix and cost plus 53 of salt and digest make the 60 of a
// bcrypt hash. The decoder checks the form, so no real password is needed.
const std::string kHash = "$2y$10$" + std::string(53, 'a');

TEST(WebConfigTest, GoodFiles) {
  {
    // Empty text is a success with everything off, not an error about a missing section.
    auto c = ParseWebConfig("", kPath);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_FALSE(c->tls);
    EXPECT_TRUE(c->users.empty());
  }
  {
    // The three paths cover the three cases of resolution: a bare name, an absolute path and one
    // that climbs out of the folder. Bob's hash sits at the lower edge, with cost 04 and a digest
    // made only of "/", which belongs to the bcrypt alphabet.
    auto c = ParseWebConfig(
        "tls_server_config:\n"
        "  cert_file: server.crt\n"
        "  key_file: /keys/server.key\n"
        "  client_auth_type: VerifyClientCertIfGiven\n"
        "  client_ca_file: ../ca/ca.crt\n"
        "  min_version: TLS13\n"
        "  max_version: TLS13\n"
        "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_RSA_WITH_AES_256_CBC_SHA]\n"
        "  curve_preferences: [X25519, CurveP256]\n"
        "http_server_config:\n"
        "  headers: {Strict-Transport-Security: max-age=31536000, X-Frame-Options: deny}\n"
        "basic_auth_users:\n"
        "  alice: " +
            kHash +
            "\n"
            "  bob: $2b$04$" +
            std::string(53, '/') + "\n",
        kPath);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE(c->tls);
    const TlsSettings& t = c->tls_settings;
    EXPECT_EQ(t.cert_file, "/etc/korvane/server.crt");
    EXPECT_EQ(t.key_file, "/keys/server.key");
    // "../ca/ca.crt" is joined to /etc/korvane and the ".." is folded away, so the stored path
    // holds no dots.
    EXPECT_EQ(t.client_ca_file, "/etc/ca/ca.crt");
    EXPECT_EQ(t.client_auth, ClientAuth::VerifyClientCertIfGiven);
    EXPECT_EQ(t.min_version, 0x0304);
    // The file uses the standard TLS suite names, while the settings hold OpenSSL's names in the
    // order given, ready to be joined into a cipher list.
    EXPECT_EQ(t.cipher_suites,
              (std::vector<std::string>{"ECDHE-RSA-AES128-GCM-SHA256", "AES256-SHA"}));
    // CurveP256 becomes P-256, but X25519 has the same name on both sides.
    EXPECT_EQ(t.curves, (std::vector<std::string>{"X25519", "P-256"}));
    EXPECT_EQ(c->headers.size(), 2u);
    // Headers are kept as a list of pairs, so the order of the file can be checked by index.
    EXPECT_EQ(c->headers[0].first, "Strict-Transport-Security");
    EXPECT_EQ(c->headers[0].second, "max-age=31536000");
    ASSERT_EQ(c->users.size(), 2u);
    EXPECT_EQ(c->users[0], (std::pair<std::string, std::string>{"alice", kHash}));
  }
  {
    // Defaults, and a client CA alone asks for verified certificates.
    auto c = ParseWebConfig(
        "tls_server_config:\n  cert_file: a\n  key_file: b\n  client_ca_file: c\n", "web.yml");
    ASSERT_TRUE(c) << c.error().text();
    // "web.yml" has no folder part, so a relative name stays as written.
    EXPECT_EQ(c->tls_settings.cert_file, "a");
    // No client_auth_type was given, so this value comes from the presence of client_ca_file and
    // not from the default in TlsSettings, which is NoClientCert.
    EXPECT_EQ(c->tls_settings.client_auth, ClientAuth::RequireAndVerifyClientCert);
    EXPECT_EQ(c->tls_settings.min_version, 0x0303);
    EXPECT_EQ(c->tls_settings.max_version, 0x0304);
  }
}

TEST(WebConfigTest, BadFilesNameTheFileTheKeyAndTheReason) {
  // The smallest section that passes, left open at its end: a case appends a line indented by two
  // spaces and so adds one more key to the same mapping.
  const std::string tls = "tls_server_config:\n  cert_file: a\n  key_file: b\n";
  std::string long_list = "basic_auth_users: [";
  for (int i = 0; i < 60000; ++i) long_list += "a,";
  long_list += "]\n";
  struct Case {
    std::string yaml, error;
  } cases[] = {
      {"tls_server_config: {cert_file: a}\n", "tls_server_config.key_file: missing"},
      {"tls_server_config: {key_file: a}\n", "tls_server_config.cert_file: missing"},
      {tls + "  certfile: x\n", "tls_server_config.certfile: unknown key"},
      {tls + "  client_auth_type: RequireCert\n",
       "tls_server_config.client_auth_type: unknown client auth type \"RequireCert\""},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "tls_server_config.client_ca_file: missing: the client auth type verifies certificates"},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_ca_file: c\n",
       "tls_server_config.client_ca_file: given, but the client auth type verifies no certificate"},
      {tls + "  min_version: TLS14\n",
       "tls_server_config.min_version: unknown TLS version \"TLS14\" (one of TLS10, TLS11, TLS12, "
       "TLS13)"},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "tls_server_config.min_version: above max_version"},
      {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       "tls_server_config.cipher_suites: unknown or unsupported cipher suite "
       "\"TLS_AES_128_GCM_SHA256\""},
      {tls + "  curve_preferences: X25519\n",
       "tls_server_config.curve_preferences: must be a list"},
      {tls + "  curve_preferences: [P-256]\n",
       "tls_server_config.curve_preferences: unknown curve \"P-256\" (one of CurveP256, CurveP384, "
       "CurveP521, X25519)"},
      {tls + "  cert_file: again\n", "tls_server_config.cert_file: given twice"},
      {"basic_auth_users:\n  alice: secret\n", "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $1$abc$" + std::string(22, 'a') + "\n",
       "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $2y$03$" + std::string(53, 'a') + "\n",
       "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $2y$10$" + std::string(52, 'a') + "!\n",
       "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users:\n  \"a:b\": " + kHash + "\n",
       "basic_auth_users.a:b: a user name cannot hold \":\""},
      {"basic_auth_users: [alice]\n", "basic_auth_users: must be a mapping"},
      {"http_server_config:\n  header: {}\n", "http_server_config.header: unknown key"},
      {"http_server_config:\n  headers: {Content-Length: \"5\"}\n",
       "http_server_config.headers.Content-Length: set by the server itself"},
      {"http_server_config:\n  headers: {\"X Bad\": a}\n",
       "http_server_config.headers.X Bad: not a valid header name"},
      {"http_server_config:\n  headers: {X-A: \"a\\r\\nSet-Cookie: b\"}\n",
       "http_server_config.headers.X-A: control characters in the value"},
      {"tls_config: {}\n", "tls_config: unknown key"},
      {"- a\n", "must be a mapping"},
      {"http_server_config:\n  http2: \"true\"\n",
       "http_server_config.http2: must be true or false"},
      {"http_server_config:\n  http2: 2\n", "http_server_config.http2: must be true or false"},
      {"http_server_config:\n  http2: [true]\n", "http_server_config.http2: must be true or false"},
      {"tls_server_config: [\n", "yaml: line 2"},
      // Refused by the pre-scan, before the reader could recurse or fill memory.
      {"tls_server_config: " + std::string(100000, '['),
       "yaml: line 1: collections nested deeper than 64 levels"},
      {long_list, "yaml: line 1: more than 50000 values"},
  };
  // The bcrypt cases break one rule at a time: a foreign prefix, cost 03 just under the minimum,
  // and a final "!" that keeps the length at 60 but lies outside the alphabet. The curve case
  // shows that "P-256", the name stored after decoding, is not accepted as input.
  for (const Case& c : cases) {
    auto got = ParseWebConfig(c.yaml, kPath);
    ASSERT_FALSE(got) << c.yaml;
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this prefix.
    EXPECT_EQ(got.error().text().rfind("web config file \"/etc/korvane/web.yml\": ", 0), 0u)
        << got.error().text();
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << c.yaml << "\n"
                                                                   << got.error().text();
  }
}

// The shared layout's http2 switch: off is what korvane does, on is accepted
// with one warning for the caller to log.
TEST(WebConfigTest, Http2IsAcceptedAndOnlyOnIsWarnedAbout) {
  const std::string warning =
      "web config file \"/etc/korvane/web.yml\": http_server_config.http2: true, but korvane "
      "serves HTTP/1.1 only";
  struct Case {
    std::string value;
    bool warned;
  } cases[] = {{"false", false}, {"", false}, {"off", false}, {"true", true}, {"yes", true}};
  // An empty value is a YAML null and counts as off, and the words off and yes work as booleans.
  // The quoted "true" in the table of bad files is a string and is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = ParseWebConfig(
        "http_server_config:\n  http2: " + c.value + "\n  headers: {X-A: b}\n", kPath);
    ASSERT_TRUE(got) << got.error().text();
    // Comparing the whole list also catches a second warning, or one given for a value that means
    // off.
    EXPECT_EQ(got->warnings,
              c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{});
    EXPECT_EQ(got->headers.size(), 1u);  // the rest of the section still applies
  }
}

TEST(WebConfigTest, NoHashInAnyMessage) {
  // The length is right, 7 + 52 + 1 = 60, and only the last character is wrong, as in a hash
  // damaged while being copied. Such a value is still close to a real secret, so the error must
  // not quote it.
  const std::string almost = "$2y$10$" + std::string(52, 'q') + "?";
  auto got = ParseWebConfig("basic_auth_users:\n  alice: " + almost + "\n", kPath);
  ASSERT_FALSE(got);
  // Four letters in a row are enough to catch a message that quotes just a part of the hash.
  EXPECT_EQ(got.error().text().find("qqqq"), std::string::npos) << got.error().text();
}

TEST(WebConfigTest, LoadReadsTheFileNamesAMissingOneAndCapsItsSize) {
  auto missing = LoadWebConfig("/nonexistent/web.yml");
  ASSERT_FALSE(missing);
  // The full text is compared: the loader puts the file prefix before the system's own reason.
  EXPECT_EQ(missing.error().text(),
            "web config file \"/nonexistent/web.yml\": open /nonexistent/web.yml: no such file or "
            "directory");
  std::string path = ::testing::TempDir() + "/web_config_test.yml";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is loaded.
  std::ofstream(path) << "basic_auth_users:\n  alice: " << kHash << "\n";
  auto loaded = LoadWebConfig(path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->users.size(), 1u);

  // Past the main configuration's cap the file is refused unread; the reader
  // never sees it.
  std::ofstream(path, std::ios::trunc) << std::string((1 << 20) + 1, '[');
  // The file is one byte over the limit, 1048577 against 1048576. Its brackets would also break
  // the nesting limit, so the error text tells which check came first.
  auto large = LoadWebConfig(path);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(),
            "web config file \"" + path + "\": read " + path + ": file larger than 1048576 bytes");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace korvane::web
