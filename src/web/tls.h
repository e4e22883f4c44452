// TlsContextSource: the server's TLS context, built from the TLS settings
// of the web configuration and built again when the certificate or key file
// changes. Current() is asked once per new connection; it looks at the two
// files' identity and change time (two stat calls) and rebuilds only when
// they differ from the pair in use. A new pair that fails to load leaves the
// old context serving, and that failure is logged once per change. Safe to
// call from any thread.
#pragma once

#include <sys/stat.h>

#include <memory>

#include "base/mutex.h"
#include "base/result.h"
#include "web/config.h"

namespace boost::asio::ssl {
class context;
}

namespace korvane::web {

class TlsContextSource {
 public:
  // Builds the first context; the error names the file and key at fault:
  //   web config file "<path>": tls_server_config.<key>: <reason>
  static Result<std::unique_ptr<TlsContextSource>> New(const WebConfig& config);

  std::shared_ptr<boost::asio::ssl::context> Current();

 private:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    off_t size = 0;
    bool operator==(const Stamp& o) const;
  };
  struct Stamps {
    Stamp cert, key;
    bool operator==(const Stamps& o) const = default;
  };
  static Stamps Look(const TlsSettings& tls);

  TlsContextSource(WebConfig config) : config_(std::move(config)) {}

  WebConfig config_;
  Mutex mu_;
  std::shared_ptr<boost::asio::ssl::context> current_ GUARDED_BY(mu_);
  Stamps in_use_ GUARDED_BY(mu_);
  Stamps failed_ GUARDED_BY(mu_);  // the last pair that failed, not tried again
  bool failed_set_ GUARDED_BY(mu_) = false;
};

// Builds a context from the settings; exposed for tests of the settings.
Result<std::shared_ptr<boost::asio::ssl::context>> NewTlsContext(const WebConfig& config);

}  // namespace korvane::web
