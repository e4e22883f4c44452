#include "web/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <filesystem>
#include <optional>
#include <set>

#include "base/ascii.h"
#include "base/quote.h"
#include "config/yaml_file.h"
#include "config/yaml_prescan.h"

namespace korvane::web {
namespace {

// Thrown inside the decoder only; ParseWebConfig turns it into an Error.
struct Fault {
  std::string key;
  std::string reason;
};

[[noreturn]] void Fail(std::string key, std::string reason) {
  throw Fault{std::move(key), std::move(reason)};
}

std::string Join(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

std::string Text(const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) Fail(key, "must be a string");
  return node.Scalar();
}

// The entries of a mapping, refusing keys met twice (a reader that kept
// one of them silently would hide a mistake).
std::vector<std::pair<std::string, YAML::Node>> Entries(const YAML::Node& node,
                                                        const std::string& key) {
  std::vector<std::pair<std::string, YAML::Node>> out;
  if (node.IsNull()) return out;
  if (!node.IsMap()) Fail(key, "must be a mapping");
  std::set<std::string> seen;
  for (const auto& kv : node) {
    if (!kv.first.IsScalar()) Fail(key, "keys must be strings");
    const std::string& name = kv.first.Scalar();
    if (!seen.insert(name).second) Fail(Join(key, name), "given twice");
    out.emplace_back(name, kv.second);
  }
  return out;
}

std::vector<std::string> List(const YAML::Node& node, const std::string& key) {
  std::vector<std::string> out;
  if (node.IsNull()) return out;
  if (!node.IsSequence()) Fail(key, "must be a list");
  for (const auto& item : node) out.push_back(Text(item, key));
  return out;
}

// Relative paths hang off the folder of the web configuration file.
std::string Resolve(const std::string& file, const std::string& base) {
  if (file.empty() || file.front() == '/') return file;
  return (std::filesystem::path(base).parent_path() / file).lexically_normal().string();
}

int Version(const YAML::Node& node, const std::string& key) {
  static constexpr std::array<std::pair<std::string_view, int>, 4> kVersions{
      {{"TLS10", 0x0301}, {"TLS11", 0x0302}, {"TLS12", 0x0303}, {"TLS13", 0x0304}}};
  const std::string text = Text(node, key);
  for (const auto& [name, number] : kVersions) {
    if (text == name) return number;
  }
  Fail(key, fmt::format("unknown TLS version {} (one of TLS10, TLS11, TLS12, TLS13)", Quote(text)));
}

ClientAuth ClientAuthType(const YAML::Node& node, const std::string& key) {
  static constexpr std::array<std::pair<std::string_view, ClientAuth>, 5> kTypes{{
      {"NoClientCert", ClientAuth::NoClientCert},
      {"RequestClientCert", ClientAuth::RequestClientCert},
      {"RequireAnyClientCert", ClientAuth::RequireAnyClientCert},
      {"VerifyClientCertIfGiven", ClientAuth::VerifyClientCertIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerifyClientCert},
  }};
  const std::string text = Text(node, key);
  for (const auto& [name, type] : kTypes) {
    if (text == name) return type;
  }
  Fail(key, fmt::format("unknown client auth type {}", Quote(text)));
}

// The IANA names of the TLS 1.2 suites worth offering, with OpenSSL's names.
std::string CipherSuite(const std::string& name, const std::string& key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kSuites{{
      {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
      {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
      {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
      {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
      {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
      {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
      {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
      {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
      {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
      {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
      {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
      {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
      {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
  }};
  for (const auto& [iana, openssl] : kSuites) {
    if (name == iana) return std::string(openssl);
  }
  Fail(key, fmt::format("unknown or unsupported cipher suite {}", Quote(name)));
}

std::string Curve(const std::string& name, const std::string& key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurves{
      {{"CurveP256", "P-256"},
       {"CurveP384", "P-384"},
       {"CurveP521", "P-521"},
       {"X25519", "X25519"}}};
  for (const auto& [ours, openssl] : kCurves) {
    if (name == ours) return std::string(openssl);
  }
  Fail(key, fmt::format("unknown curve {} (one of CurveP256, CurveP384, CurveP521, X25519)",
                        Quote(name)));
}

void DecodeTls(const YAML::Node& node, const std::string& path, TlsSettings& tls) {
  const std::string parent = "tls_server_config";
  bool auth_given = false;
  for (const auto& [name, value] : Entries(node, parent)) {
    const std::string key = Join(parent, name);
    if (name == "cert_file") {
      tls.cert_file = Resolve(Text(value, key), path);
    } else if (name == "key_file") {
      tls.key_file = Resolve(Text(value, key), path);
    } else if (name == "client_ca_file") {
      tls.client_ca_file = Resolve(Text(value, key), path);
    } else if (name == "client_auth_type") {
      tls.client_auth = ClientAuthType(value, key);
      auth_given = true;
    } else if (name == "min_version") {
      tls.min_version = Version(value, key);
    } else if (name == "max_version") {
      tls.max_version = Version(value, key);
    } else if (name == "cipher_suites") {
      for (const std::string& s : List(value, key))
        tls.cipher_suites.push_back(CipherSuite(s, key));
    } else if (name == "curve_preferences") {
      for (const std::string& c : List(value, key)) tls.curves.push_back(Curve(c, key));
    } else {
      Fail(key, "unknown key");
    }
  }
  if (tls.cert_file.empty()) Fail(Join(parent, "cert_file"), "missing");
  if (tls.key_file.empty()) Fail(Join(parent, "key_file"), "missing");
  if (tls.min_version > tls.max_version) {
    Fail(Join(parent, "min_version"), "above max_version");
  }
  // A client CA given without a type means the operator wants it used.
  if (!auth_given && !tls.client_ca_file.empty()) {
    tls.client_auth = ClientAuth::RequireAndVerifyClientCert;
  }
  const bool verifies = tls.client_auth == ClientAuth::VerifyClientCertIfGiven ||
                        tls.client_auth == ClientAuth::RequireAndVerifyClientCert;
  if (verifies && tls.client_ca_file.empty()) {
    Fail(Join(parent, "client_ca_file"), "missing: the client auth type verifies certificates");
  }
  if (!verifies && !tls.client_ca_file.empty()) {
    Fail(Join(parent, "client_ca_file"), "given, but the client auth type verifies no certificate");
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok =
        IsAlnumASCII(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string Prefix(const std::string& path) {
  return fmt::format("web config file {}", Quote(path));
}

// A truth value written plainly (true, false, yes, off ...); absent or null
// is false.
bool Bool(const YAML::Node& node, const std::string& key) {
  if (node.IsNull()) return false;
  const std::string& tag = node.Tag();
  if (node.IsScalar() && (tag == "?" || tag == "tag:yaml.org,2002:bool")) {
    if (const std::optional<bool> b = config::PlainBool(node.Scalar())) return *b;
  }
  Fail(key, "must be true or false");
}

void DecodeHttp(const YAML::Node& node, WebConfig& config) {
  const std::string parent = "http_server_config";
  // Headers that frame the message or its connection are the server's own.
  static constexpr std::array<std::string_view, 9> kReserved{
      "Content-Length", "Transfer-Encoding", "Connection",   "Keep-Alive",      "Upgrade",
      "Trailer",        "Content-Encoding",  "Content-Type", "WWW-Authenticate"};
  for (const auto& [name, value] : Entries(node, parent)) {
    const std::string key = Join(parent, name);
    if (name == "http2") {
      // Files written for servers that offer HTTP/2 carry the switch; off is
      // what korvane does anyway, on cannot be honoured but is no reason to
      // refuse the start.
      if (Bool(value, key)) {
        config.warnings.push_back(fmt::format("{}: {}: true, but korvane serves HTTP/1.1 only",
                                              Prefix(config.path), key));
      }
      continue;
    }
    if (name != "headers") Fail(key, "unknown key");
    for (const auto& [header, header_value] : Entries(value, key)) {
      const std::string hkey = Join(key, header);
      if (!IsToken(header)) Fail(hkey, "not a valid header name");
      for (std::string_view r : kReserved) {
        if (EqualsFoldASCII(header, r)) Fail(hkey, "set by the server itself");
      }
      std::string text = Text(header_value, hkey);
      for (char c : text) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
          Fail(hkey, "control characters in the value");
        }
      }
      config.headers.emplace_back(header, std::move(text));
    }
  }
}

void DecodeUsers(const YAML::Node& node, WebConfig& config) {
  const std::string parent = "basic_auth_users";
  for (const auto& [name, value] : Entries(node, parent)) {
    const std::string key = Join(parent, name);
    if (name.empty()) Fail(key, "empty user name");
    if (name.find(':') != std::string::npos) Fail(key, "a user name cannot hold \":\"");
    // The hash itself never goes into a message.
    if (!value.IsScalar() || !IsBcryptHash(value.Scalar())) Fail(key, "not a bcrypt hash");
    config.users.emplace_back(name, value.Scalar());
  }
}

}  // namespace

bool IsBcryptHash(std::string_view hash) {
  // $2b$10$ + 22 characters of salt + 31 of digest.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$')
    return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9') return false;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (char c : hash.substr(7)) {
    const bool ok = IsAlnumASCII(c) || c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

Result<WebConfig> ParseWebConfig(std::string_view text, const std::string& path) {
  WebConfig config;
  config.path = path;
  // The pre-scan refuses what would make the reader recurse or allocate
  // without bound, before it starts.
  Result<std::string> prepared = config::PrepareYaml(text);
  if (!prepared) return Error(fmt::format("{}: {}", Prefix(path), prepared.error().text()));
  YAML::Node root;
  try {
    root = YAML::Load(*prepared);
  } catch (const YAML::ParserException& e) {
    return Error(fmt::format("{}: yaml: line {}: {}", Prefix(path), e.mark.line + 1, e.msg));
  } catch (const std::exception& e) {
    return Error(fmt::format("{}: yaml: {}", Prefix(path), e.what()));
  }
  try {
    if (!root.IsDefined() || root.IsNull()) return config;
    if (!root.IsMap()) return Error(fmt::format("{}: must be a mapping", Prefix(path)));
    for (const auto& [name, value] : Entries(root, "")) {
      if (name == "tls_server_config") {
        config.tls = true;
        DecodeTls(value, path, config.tls_settings);
      } else if (name == "http_server_config") {
        DecodeHttp(value, config);
      } else if (name == "basic_auth_users") {
        DecodeUsers(value, config);
      } else {
        Fail(name, "unknown key");
      }
    }
  } catch (const Fault& f) {
    return Error(fmt::format("{}: {}: {}", Prefix(path), f.key, f.reason));
  } catch (const std::exception& e) {
    return Error(fmt::format("{}: {}", Prefix(path), e.what()));
  }
  return config;
}

Result<WebConfig> LoadWebConfig(const std::string& path) {
  Result<std::string> text = config::ReadConfigFile(path);
  if (!text) return Error(fmt::format("{}: {}", Prefix(path), text.error().text()));
  Result<WebConfig> web = ParseWebConfig(*text, path);
  config::GiveBackReaderMemory(text->size());
  return web;
}

}  // namespace korvane::web
