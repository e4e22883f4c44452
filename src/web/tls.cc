/*
 * Turns the decoded TLS settings into an OpenSSL server context and keeps that context current
 * while the server runs. NewTlsContext applies the settings in a fixed order and stops at the
 * first failure, with an error naming the key to correct. TlsContextSource calls it once at the
 * start and again when the stamps of the certificate or key file change, then swaps the shared
 * pointer under its mutex. Connections that hold the earlier pointer keep their context alive
 * until they let go.
 */
#include "web/tls.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <cerrno>

#include "base/quote.h"
#include "base/syserror.h"
#include "logging/logger.h"

namespace korvane::web {
namespace {

namespace ssl = boost::asio::ssl;

// The oldest queued OpenSSL error, in words; empties the queue.
std::string OpenSslReason() {
  // Zero means nothing was queued, which is possible when a call fails without recording an error.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS library error";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : fmt::format("TLS library error {:#x}", code);
}

// The key is given without its section, so "key_file" is reported as tls_server_config.key_file.
Error Fault(const WebConfig& config, std::string_view key, std::string_view reason) {
  return Error(
      fmt::format("web config file {}: tls_server_config.{}: {}", Quote(config.path), key, reason));
}

// A file that cannot be opened says so in the system's words, before
// OpenSSL turns it into "system lib".
std::optional<Error> Unreadable(const WebConfig& config, std::string_view key,
                                const std::string& file) {
  // The file is opened only as a probe and closed at once; OpenSSL opens it again by name.
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fclose(f);
    return std::nullopt;
  }
  return Fault(config, key, PathError("open", file, errno).text());
}

// The first argument is OpenSSL's own verdict, ignored here. Returning 1 lets the handshake go on
// even when the chain does not verify.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

Result<std::shared_ptr<ssl::context>> NewTlsContext(const WebConfig& config) {
  const TlsSettings& tls = config.tls_settings;
  // The shared pointer owns the native handle, so the early returns below free it and ctx must not
  // be freed by hand.
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  // OpenSslReason reports the oldest entry of this thread's queue, so an error left by earlier
  // work would otherwise be blamed on these settings.
  ERR_clear_error();
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_min_proto_version(ctx, tls.min_version) != 1) {
    return Fault(config, "min_version", OpenSslReason());
  }
  if (SSL_CTX_set_max_proto_version(ctx, tls.max_version) != 1) {
    return Fault(config, "max_version", OpenSslReason());
  }
  // An empty list leaves the library's defaults in place. Otherwise the names are joined with
  // colons, for example "ECDHE-RSA-AES128-GCM-SHA256:AES256-SHA".
  if (!tls.cipher_suites.empty()) {
    std::string list;
    for (const std::string& s : tls.cipher_suites) list += (list.empty() ? "" : ":") + s;
    if (SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1) {
      return Fault(config, "cipher_suites", OpenSslReason());
    }
  }
  if (!tls.curves.empty()) {
    std::string list;
    for (const std::string& c : tls.curves) list += (list.empty() ? "" : ":") + c;
    if (SSL_CTX_set1_groups_list(ctx, list.c_str()) != 1) {
      return Fault(config, "curve_preferences", OpenSslReason());
    }
  }

  if (auto e = Unreadable(config, "cert_file", tls.cert_file)) return *e;
  // The certificate goes in before the key, because loading the key compares it with the
  // certificate already in the context.
  if (SSL_CTX_use_certificate_chain_file(ctx, tls.cert_file.c_str()) != 1) {
    return Fault(config, "cert_file", fmt::format("{}: {}", tls.cert_file, OpenSslReason()));
  }
  if (auto e = Unreadable(config, "key_file", tls.key_file)) return *e;
  const Error mismatch =
      Fault(config, "key_file",
            fmt::format("{} does not match the certificate {}", tls.key_file, tls.cert_file));
  if (SSL_CTX_use_PrivateKey_file(ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    // Loading compares the key with the certificate already.
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    // The error was only peeked at, so for any other reason the queue is still full when
    // OpenSslReason reads it below.
    if (reason == X509_R_KEY_VALUES_MISMATCH || reason == X509_R_KEY_TYPE_MISMATCH) {
      ERR_clear_error();
      return mismatch;
    }
    return Fault(config, "key_file", fmt::format("{}: {}", tls.key_file, OpenSslReason()));
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return mismatch;
  }

  int mode = SSL_VERIFY_NONE;
  // RequestClientCert and VerifyClientCertIfGiven share a mode, as do the two Require types. What
  // separates them is the callback chosen at the end. Without the FAIL_IF_NO_PEER_CERT flag a
  // client that sends no certificate is still let in.
  switch (tls.client_auth) {
    case ClientAuth::NoClientCert:
      break;
    case ClientAuth::RequestClientCert:
      mode = SSL_VERIFY_PEER;
      break;
    case ClientAuth::RequireAnyClientCert:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      break;
    case ClientAuth::VerifyClientCertIfGiven:
      mode = SSL_VERIFY_PEER;
      break;
    case ClientAuth::RequireAndVerifyClientCert:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      break;
  }
  const bool verifies = tls.client_auth == ClientAuth::VerifyClientCertIfGiven ||
                        tls.client_auth == ClientAuth::RequireAndVerifyClientCert;
  if (verifies) {
    if (auto e = Unreadable(config, "client_ca_file", tls.client_ca_file)) return *e;
    // The same file is read twice for two uses: these names tell clients which issuers are
    // accepted, while the verify locations are what chains are checked against.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(tls.client_ca_file.c_str());
    if (names == nullptr ||
        SSL_CTX_load_verify_locations(ctx, tls.client_ca_file.c_str(), nullptr) != 1) {
      // The names still belong to this function if the second load failed, so they are freed here.
      if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
      return Fault(config, "client_ca_file",
                   fmt::format("{}: no CA certificate could be read", tls.client_ca_file));
    }
    SSL_CTX_set_client_CA_list(ctx, names);  // takes ownership
  }
  // A null callback keeps OpenSSL's verdict. NoClientCert gets the accepting callback too, but in
  // its mode no certificate is asked for.
  SSL_CTX_set_verify(ctx, mode, verifies ? nullptr : AcceptAnyCertificate);
  // Resumed sessions of clients with certificates need a context name.
  static constexpr unsigned char kSessionContext[] = "korvane";
  // The terminating zero is left out, so the context name is 7 bytes.
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  return context;
}

bool TlsContextSource::Stamp::operator==(const Stamp& o) const {
  // Device and inode reveal a file replaced by a rename, even if its size and time are the same.
  return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
}

TlsContextSource::Stamps TlsContextSource::Look(const TlsSettings& tls) {
  auto look = [](const std::string& path) {
    Stamp s;
    struct stat st {};
    // A file that cannot be examined keeps the all-zero stamp, so its disappearance counts as a
    // change.
    if (::stat(path.c_str(), &st) == 0) s = {st.st_dev, st.st_ino, st.st_mtim, st.st_size};
    return s;
  };
  return {look(tls.cert_file), look(tls.key_file)};
}

Result<std::unique_ptr<TlsContextSource>> TlsContextSource::New(const WebConfig& config) {
  std::unique_ptr<TlsContextSource> source(new TlsContextSource(config));
  // Taken before the files are read: if they change during the load, these older stamps differ at
  // the next look and cause a rebuild. Taken afterwards, they could hide the change.
  const Stamps stamps = Look(config.tls_settings);
  auto context = NewTlsContext(config);
  if (!context) return context.error();
  {
    MutexLock lock(source->mu_);
    source->in_use_ = stamps;
    source->current_ = std::move(*context);
  }
  return source;
}

std::shared_ptr<ssl::context> TlsContextSource::Current() {
  Stamps now = Look(config_.tls_settings);
  MutexLock lock(mu_);
  // failed_set_ is needed because failed_ starts as zeros, which is also the stamp of two missing
  // files. Without the flag their loss would pass for a failure already reported and never be
  // logged.
  if (now == in_use_ || (failed_set_ && now == failed_)) return current_;
  // Built while the mutex is held, so callers arriving together wait for one rebuild instead of
  // each starting their own.
  auto context = NewTlsContext(config_);
  if (!context) {
    failed_ = now;
    failed_set_ = true;
    LOG_ERROR("TLS certificate reload failed, still serving the previous one: {}",
              context.error().text());
    return current_;
  }
  LOG_INFO("TLS certificate reloaded from {}", Quote(config_.tls_settings.cert_file));
  in_use_ = now;
  // Forgets the failed pair, so the same files are tried again if they come back later.
  failed_set_ = false;
  current_ = std::move(*context);
  return current_;
}

}  // namespace korvane::web
