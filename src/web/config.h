// The web configuration file: TLS, client certificates, extra response
// headers and basic-authentication users, in the YAML layout operators write
// for Prometheus targets. Parsing is pure (no file is touched), so the same
// code serves the service and its fuzz target; the certificate files are
// read when the TLS context is built (web/tls.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvane::web {

enum class ClientAuth {
  NoClientCert,
  RequestClientCert,           // asked for, never checked
  RequireAnyClientCert,        // must be sent, never checked
  VerifyClientCertIfGiven,     // checked against the client CA when sent
  RequireAndVerifyClientCert,  // must be sent and pass the client CA
};

struct TlsSettings {
  std::string cert_file;  // absolute, or relative to the folder of the file
  std::string key_file;
  std::string client_ca_file;  // empty: none
  ClientAuth client_auth = ClientAuth::NoClientCert;
  int min_version = 0x0303;                // TLS 1.2, as the protocol numbers it
  int max_version = 0x0304;                // TLS 1.3
  std::vector<std::string> cipher_suites;  // OpenSSL names, TLS 1.2 and older; empty: defaults
  std::vector<std::string> curves;         // OpenSSL group names; empty: defaults
};

struct WebConfig {
  std::string path;  // the file, as given
  bool tls = false;  // tls_server_config present
  TlsSettings tls_settings;
  std::vector<std::pair<std::string, std::string>> headers;  // added to every answer
  std::vector<std::pair<std::string, std::string>> users;    // name and bcrypt hash
  // Settings accepted but not acted on, one sentence each naming the file
  // and the key; web logs nothing itself, the caller logs these as warnings.
  std::vector<std::string> warnings;
};

// Decodes the text of the file at `path` (which only names it in messages
// and anchors relative paths). Every error reads
//   web config file "<path>": <key>: <reason>
// where <key> is the dotted key at fault ("tls_server_config.key_file").
// An empty document configures nothing. Nesting deeper than 64 levels or
// more than 50000 values are refused before the YAML reader starts.
Result<WebConfig> ParseWebConfig(std::string_view text, const std::string& path);

// Reads and decodes the file, at most 1 MiB of it (the cap of the main
// configuration file); "web config file \"<path>\": <reason>" when it cannot
// be read or is larger.
Result<WebConfig> LoadWebConfig(const std::string& path);

// Whether the text has the form of a bcrypt hash ($2a$, $2b$ or $2y$, a cost
// of 04 to 31, 53 characters of salt and digest).
bool IsBcryptHash(std::string_view hash);

}  // namespace korvane::web
