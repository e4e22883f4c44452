// build/korvane with a web configuration file, and its real peers: curl,
// the openssl command and a Prometheus server, all on loopback. The
// certificates (a CA, a server pair, a client pair) are made here with the
// openssl command. Every wait is bounded; every process started here is
// ended here by its PID.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_util.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::FreePort;
using ::testing::HasSubstr;
using testing::kBinary;
using testing::MakeTempDir;
using ::testing::Not;
using testing::ReadFile;
using testing::Service;

constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr char kCurl[] = "/usr/bin/curl";
constexpr char kPassword[] = "correct horse";

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran Exec(const std::vector<std::string>& argv, int seconds = 30) {
  Child c(argv);
  Ran r;
  std::optional<int> st = c.Wait(std::chrono::seconds(seconds));
  r.status = st.value_or(-1);
  r.out = c.Stdout();
  r.err = c.Stderr();
  return r;
}

// A CA, a server certificate for 127.0.0.1 signed by it (under the given
// common name, so that tests can tell two apart), and a client pair.
class Pki {
 public:
  Pki() : dir_(MakeTempDir()) {
    ok_ = Make({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", dir_ + "/ca.key", "-out", dir_ + "/ca.crt", "-days", "2",
                "-subj", "/CN=korvane test CA"}) &&
          Issue("server", "first server", true) && Issue("client", "scraper", false);
  }
  ~Pki() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // name.key and name.crt, signed by the CA.
  bool Issue(const std::string& name, const std::string& cn, bool server) {
    std::ofstream(path(name + ".ext"))
        << (server ? "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                   : "extendedKeyUsage=clientAuth\n");
    return Make({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj",
                 "/CN=" + cn}) &&
           Make({kOpenssl, "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.crt"),
                 "-CAkey", path("ca.key"), "-CAcreateserial", "-out", path(name + ".crt"), "-days",
                 "2", "-extfile", path(name + ".ext")});
  }

 private:
  bool Make(const std::vector<std::string>& argv) {
    Ran r = Exec(argv);
    if (r.status != 0) ADD_FAILURE() << argv[1] << ": " << r.err;
    return r.status == 0;
  }
  std::string dir_;
  bool ok_ = false;
};

std::string Hash(const std::string& password) {
  Child c({"/bin/sh", "-c", "printf '%s' \"$0\" | \"$1\" --hash-password", password, kBinary});
  c.Wait(std::chrono::seconds(10));
  std::string out = c.Stdout();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Writes web.yml into the PKI folder; the service's configuration names it.
std::string WebConfig(const Pki& pki, const std::string& body) {
  std::ofstream(pki.path("web.yml")) << body;
  return "webConfigFile: " + pki.path("web.yml") + "\n";
}

// curl against the service; -i puts the answer's head into the output.
Ran Curl(uint16_t port, const std::string& path, std::vector<std::string> extra) {
  std::vector<std::string> argv{kCurl, "-sS", "-i", "--max-time", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("https://127.0.0.1:" + std::to_string(port) + path);
  return Exec(argv);
}

// Waits for the listening line, then until a TLS client completes a request.
uint16_t WaitTls(Service& s, const std::vector<std::string>& curl_args) {
  std::string addr = s.WaitAddress();
  if (addr.empty()) return 0;
  auto port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  for (int i = 0; i < 100; ++i) {
    if (Curl(port, "/healthz", curl_args).out.starts_with("HTTP/1.1 ")) return port;
    if (s.child().Exited()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

bool Tools() { return access(kOpenssl, X_OK) == 0 && access(kCurl, X_OK) == 0; }

std::string Head(const std::string& response) {
  return response.substr(0, response.find("\r\n\r\n"));
}

TEST(TlsBinaryTest, BasicAuthOverTlsAndEveryRefusalAsTheClientSawIt) {
  if (!Tools()) GTEST_SKIP() << "no openssl or curl";
  Pki pki;
  ASSERT_TRUE(pki.ok());
  const std::string hash = Hash(kPassword);
  ASSERT_TRUE(hash.starts_with("$2b$10$")) << hash;
  Service s(
      WebConfig(pki,
                "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                "http_server_config:\n  headers:\n    Strict-Transport-Security: max-age=31536000\n"
                "basic_auth_users:\n  alice: " +
                    hash + "\n"));
  const std::vector<std::string> ca{"--cacert", pki.path("ca.crt")};
  uint16_t port = WaitTls(s, ca);
  ASSERT_NE(port, 0) << s.child().Stderr();
  std::vector<std::string> alice = ca;
  alice.insert(alice.end(), {"-u", std::string("alice:") + kPassword});

  // Every path answers the right pair, with the configured header.
  for (const char* path : {"/metrics", "/", "/favicon.ico", "/healthz"}) {
    Ran r = Curl(port, path, alice);
    EXPECT_THAT(r.out, HasSubstr("HTTP/1.1 200 OK\r\n")) << path;
    EXPECT_THAT(Head(r.out), HasSubstr("Strict-Transport-Security: max-age=31536000")) << path;
  }
  // Compressed and kept alive: two scrapes over one connection.
  Ran two = Exec({kCurl, "-sS", "-o", "/dev/null", "-o", "/dev/null", "-w",
                  "%{http_code} %{num_connects}\n", "--compressed", "--cacert", pki.path("ca.crt"),
                  "-u", std::string("alice:") + kPassword,
                  "https://127.0.0.1:" + std::to_string(port) + "/metrics",
                  "https://127.0.0.1:" + std::to_string(port) + "/metrics"});
  EXPECT_EQ(two.out, "200 1\n200 0\n") << two.err;

  // Refused: the same answer for a wrong password, an unknown user, no
  // credentials, and on every path, unknown ones included.
  struct Refusal {
    std::string path;
    std::vector<std::string> args;
  } refusals[] = {
      {"/metrics", {"-u", "alice:wrong"}},
      {"/metrics", {"-u", std::string("mallory:") + kPassword}},
      {"/metrics", {}},
      {"/healthz", {"-u", "alice:wrong"}},
      {"/nowhere", {}},
  };
  std::string first;
  for (const Refusal& r : refusals) {
    std::vector<std::string> args = ca;
    args.insert(args.end(), r.args.begin(), r.args.end());
    Ran got = Curl(port, r.path, args);
    const std::string head = Head(got.out);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out.substr(got.out.find("\r\n\r\n") + 4), "Unauthorized\n");
    if (first.empty()) first = head;
    EXPECT_EQ(head, first) << r.path;
  }
  EXPECT_EQ(first,
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nWWW-Authenticate: Basic\r\n"
            "Strict-Transport-Security: max-age=31536000\r\nContent-Length: 13");

  // Plain HTTP to the TLS port: the connection closes, nothing answers.
  Ran plain = Exec(
      {kCurl, "-sS", "--max-time", "10", "http://127.0.0.1:" + std::to_string(port) + "/healthz"});
  EXPECT_EQ(plain.status, 52) << plain.err;  // empty reply from server
  EXPECT_THAT(plain.err, HasSubstr("Empty reply from server"));
  // TLS 1.1 against the default minimum of TLS 1.2.
  std::vector<std::string> old = ca;
  old.insert(old.end(), {"--tlsv1.1", "--tls-max", "1.1"});
  Ran tls11 = Curl(port, "/healthz", old);
  EXPECT_EQ(tls11.status, 35) << tls11.err;  // TLS handshake failed
  EXPECT_THAT(tls11.err, HasSubstr("alert protocol version"));
  // The service still serves.
  EXPECT_THAT(Curl(port, "/healthz", alice).out, HasSubstr("HTTP/1.1 200 OK\r\n"));

  // A stop closes an idle TLS connection rather than wait for it.
  Child idle({"/bin/sh", "-c",
              "sleep 5 | exec \"$0\" s_client -quiet -CAfile \"$1\" -connect 127.0.0.1:\"$2\"",
              kOpenssl, pki.path("ca.crt"), std::to_string(port)});
  for (int i = 0; i < 100 && idle.Stderr().find("verify return:1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_THAT(idle.Stderr(), HasSubstr("verify return:1"));
  s.child().Signal(SIGTERM);
  EXPECT_EQ(s.child().Wait(std::chrono::seconds(10)), 0);
  const std::string log = s.Log();
  EXPECT_THAT(log, HasSubstr("Server gracefully stopped"));
  // The failed handshakes at debug level only; no password, no hash.
  EXPECT_THAT(log, HasSubstr("http: TLS handshake failed: http request"));
  for (const std::string& line : {std::string("handshake failed")}) {
    size_t at = 0;
    while ((at = log.find(line, at)) != std::string::npos) {
      size_t start = log.rfind('\n', at);
      std::string text = log.substr(start + 1, at - start);
      EXPECT_THAT(text, HasSubstr("DEBUG")) << text;
      ++at;
    }
  }
  EXPECT_THAT(log, Not(HasSubstr(kPassword)));
  EXPECT_THAT(log, Not(HasSubstr(hash.substr(7))));
}

TEST(TlsBinaryTest, ClientCertificatesUnderRequireAndVerify) {
  if (!Tools()) GTEST_SKIP() << "no openssl or curl";
  Pki pki;
  ASSERT_TRUE(pki.ok());
  Service s(
      WebConfig(pki,
                "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"));
  const std::vector<std::string> client{"--cacert", pki.path("ca.crt"),
                                        "--cert",   pki.path("client.crt"),
                                        "--key",    pki.path("client.key")};
  uint16_t port = WaitTls(s, client);
  ASSERT_NE(port, 0) << s.child().Stderr();
  Ran with = Curl(port, "/metrics", client);
  EXPECT_THAT(with.out, HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(with.out, HasSubstr("# TYPE "));

  Ran without = Curl(port, "/metrics", {"--cacert", pki.path("ca.crt")});
  EXPECT_NE(without.status, 0);
  EXPECT_EQ(without.out, "");
  EXPECT_THAT(without.err, HasSubstr("alert certificate required")) << without.err;

  // A certificate from another CA fails its verification.
  Pki other;
  ASSERT_TRUE(other.ok());
  Ran stranger = Curl(port, "/metrics",
                      {"--cacert", pki.path("ca.crt"), "--cert", other.path("client.crt"), "--key",
                       other.path("client.key")});
  EXPECT_NE(stranger.status, 0);
  EXPECT_EQ(stranger.out, "");
}

// The subject the server shows on a new connection.
std::string ServedSubject(uint16_t port, const Pki& pki) {
  Ran r = Exec({kCurl, "-sS", "-v", "-o", "/dev/null", "--max-time", "10", "--cacert",
                pki.path("ca.crt"), "https://127.0.0.1:" + std::to_string(port) + "/healthz"});
  size_t at = r.err.find("subject: ");
  if (at == std::string::npos) return r.err;
  return r.err.substr(at + 9, r.err.find('\n', at) - at - 9);
}

TEST(TlsBinaryTest, ARenewedCertificateIsServedOnTheNextConnection) {
  if (!Tools()) GTEST_SKIP() << "no openssl or curl";
  Pki pki;
  ASSERT_TRUE(pki.ok());
  Service s(
      WebConfig(pki, "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"));
  uint16_t port = WaitTls(s, {"--cacert", pki.path("ca.crt")});
  ASSERT_NE(port, 0) << s.child().Stderr();
  EXPECT_EQ(ServedSubject(port, pki), "CN=first server");

  // A key that does not belong to the certificate: the old pair goes on.
  ASSERT_TRUE(pki.Issue("next", "second server", true));
  fs::copy_file(pki.path("next.crt"), pki.path("server.crt"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(ServedSubject(port, pki), "CN=first server");
  EXPECT_THAT(s.Log(), HasSubstr("TLS certificate reload failed, still serving the previous one"));
  // The matching key arrives: the new pair serves from the next connection.
  fs::copy_file(pki.path("next.key"), pki.path("server.key"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(ServedSubject(port, pki), "CN=second server");
}

TEST(TlsBinaryTest, VersionsCipherSuitesAndCurvesAreThoseConfigured) {
  if (!Tools()) GTEST_SKIP() << "no openssl or curl";
  Pki pki;
  ASSERT_TRUE(pki.ok());
  Service s(WebConfig(pki,
                      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                      "  max_version: TLS12\n"
                      "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n"
                      "  curve_preferences: [CurveP384]\n"));
  // The client accepts the server's P-256 certificate and offers P-384 for the
  // key exchange.
  const std::vector<std::string> ca{"--cacert", pki.path("ca.crt"), "--curves", "P-384:P-256"};
  uint16_t port = WaitTls(s, ca);
  ASSERT_NE(port, 0) << s.child().Stderr();
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--ciphers", "ECDHE-ECDSA-AES256-GCM-SHA384"}, 0},
      {{"--ciphers", "ECDHE-ECDSA-AES128-GCM-SHA256"}, 35},  // a suite not configured
      {{"--tlsv1.3"}, 35},                                   // above the maximum
      {{"--curves", "X25519:P-256"}, 35},                    // no configured curve
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = ca;
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = Curl(port, "/healthz", args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out.starts_with("HTTP/1.1 200 OK\r\n"), c.status == 0) << c.args.back();
  }
}

TEST(TlsBinaryTest, AFaultyWebConfigurationEndsTheStartWithStatus1) {
  if (!Tools()) GTEST_SKIP() << "no openssl or curl";
  Pki pki;
  ASSERT_TRUE(pki.ok());
  struct Case {
    std::string yaml, message;
  } cases[] = {
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n",
       "tls_server_config.key_file: " + pki.path("client.key") +
           " does not match the certificate " + pki.path("server.crt")},
      {"tls_server_config:\n  cert_file: none.crt\n  key_file: server.key\n",
       "tls_server_config.cert_file: open " + pki.path("none.crt") + ": no such file or directory"},
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_auth_type: "
       "Maybe\n",
       "tls_server_config.client_auth_type: unknown client auth type \"Maybe\""},
      {"basic_auth_users:\n  alice: plaintext\n", "basic_auth_users.alice: not a bcrypt hash"},
  };
  for (const Case& c : cases) {
    Service s(WebConfig(pki, c.yaml));
    ASSERT_EQ(s.child().Wait(std::chrono::seconds(10)), 1) << c.yaml;
    std::string err = s.child().Stderr();
    EXPECT_THAT(err,
                HasSubstr("web config file \"" + pki.path("web.yml") + "\": " + c.message + "\n"))
        << err;
  }
}

// Settings that cannot be honoured as written start the service and are
// logged as warnings, each once.
TEST(TlsBinaryTest, BasicAuthOverPlainHttpAndHttp2Warn) {
  if (!Tools()) GTEST_SKIP() << "no openssl or curl";
  Pki pki;
  ASSERT_TRUE(pki.ok());
  Service s(WebConfig(pki, "basic_auth_users:\n  alice: " + Hash(kPassword) +
                               "\nhttp_server_config:\n  http2: true\n"));
  std::string addr = s.WaitAddress();
  ASSERT_FALSE(addr.empty()) << s.child().Stderr();
  std::string base = "http://" + addr;
  Ran refused = Exec({kCurl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--retry-connrefused",
                      "--retry", "20", "--retry-delay", "0", base + "/healthz"});
  EXPECT_EQ(refused.out, "401");
  Ran allowed = Exec({kCurl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                      std::string("alice:") + kPassword, base + "/healthz"});
  EXPECT_EQ(allowed.out, "200");
  const std::string log = s.Log();
  EXPECT_THAT(log, HasSubstr("Basic authentication over plain HTTP"));
  const std::string http2 = "web config file \"" + pki.path("web.yml") +
                            "\": http_server_config.http2: true, but korvane serves HTTP/1.1 only";
  const size_t at = log.find(http2);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(http2, at + 1), std::string::npos) << "said twice: " << log;
}

// A client that stops in the middle of its handshake (or never starts it)
// is closed at the header limit, which covers the handshake; a client that
// completes one is served as before.
TEST(TlsBinaryTest, AStalledHandshakeIsClosedAtTheHeaderLimit) {
  if (!Tools()) GTEST_SKIP() << "no openssl or curl";
  Pki pki;
  ASSERT_TRUE(pki.ok());
  Service s(WebConfig(pki, "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"),
            {"--web.read-header-timeout=300ms"});
  uint16_t port = WaitTls(s, {"--cacert", pki.path("ca.crt")});
  ASSERT_NE(port, 0) << s.child().Stderr();
  // The first bytes of a ClientHello record: its header and the start of
  // the message.
  const std::string hello_start("\x16\x03\x01\x02\x00\x01\x00\x01", 8);
  for (const std::string& sent : {std::string(), hello_start}) {
    SCOPED_TRACE(sent.size());
    http::testing::Connection c(port);
    ASSERT_TRUE(c.connected());
    boost::system::error_code ec;
    boost::asio::write(c.socket(), boost::asio::buffer(sent), ec);
    ASSERT_FALSE(ec);
    EXPECT_TRUE(http::testing::ClosedByServer(c));
  }
  EXPECT_TRUE(
      Curl(port, "/healthz", {"--cacert", pki.path("ca.crt")}).out.starts_with("HTTP/1.1 200"));
}

// Polls Prometheus's API until the korvane job's up series is 1; returns
// the last answer.
std::string WaitUp(uint16_t web) {
  std::string body;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    body = Exec({kCurl, "-sS", "--max-time", "5",
                 "http://127.0.0.1:" + std::to_string(web) +
                     "/api/v1/query?query=up%7Bjob%3D%22korvane%22%7D"})
               .out;
    if (body.find("\"value\":[") != std::string::npos && body.find(",\"1\"]") != std::string::npos)
      break;
  }
  return body;
}

TEST(TlsPrometheusTest, ScrapesOverHttpsWithClientCertificateAndBasicAuth) {
  if (!Tools()) GTEST_SKIP() << "no openssl or curl";
  if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "no prometheus";
  Pki pki;
  ASSERT_TRUE(pki.ok());
  Service s(WebConfig(pki,
                      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
                      "basic_auth_users:\n  prometheus: " +
                          Hash(kPassword) + "\n"));
  uint16_t port = WaitTls(s, {"--cacert", pki.path("ca.crt"), "--cert", pki.path("client.crt"),
                              "--key", pki.path("client.key")});
  ASSERT_NE(port, 0) << s.child().Stderr();

  std::string dir = MakeTempDir();
  uint16_t web = FreePort();
  std::ofstream(dir + "/prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
      << "scrape_configs:\n  - job_name: korvane\n    scheme: https\n"
      << "    tls_config:\n      ca_file: " << pki.path("ca.crt")
      << "\n      cert_file: " << pki.path("client.crt")
      << "\n      key_file: " << pki.path("client.key") << "\n"
      << "    basic_auth:\n      username: prometheus\n      password: '" << kPassword << "'\n"
      << "    static_configs:\n      - targets: ['127.0.0.1:" << port << "']\n";
  std::string answer;
  {
    Child prometheus({"/usr/bin/prometheus", "--config.file=" + dir + "/prometheus.yml",
                      "--storage.tsdb.path=" + dir + "/data",
                      "--web.listen-address=127.0.0.1:" + std::to_string(web)});
    answer = WaitUp(web);
    prometheus.Signal(SIGTERM);
    if (!prometheus.Wait(std::chrono::seconds(10))) prometheus.Signal(SIGKILL);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  EXPECT_THAT(answer, HasSubstr(",\"1\"]")) << answer;
  EXPECT_THAT(answer, HasSubstr("\"job\":\"korvane\""));
}

}  // namespace
}  // namespace korvane
