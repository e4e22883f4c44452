#include "app/actions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/service.h"
#include "base/result.h"
#include "cli/flags.h"
#include "web/basic_auth.h"

namespace korvane::app {

void RunCommandLineAction(Service& service) {
  const cli::ParseOutcome& command_line = service.CommandLine;
  if (command_line.kind == cli::ParseOutcome::Kind::Version) {
    // Writes the version line to standard output and exits.
    (void)cli::ValuesOrExit(std::move(service.CommandLine), service.Name + " " + service.Version);
  }
  if (command_line.kind != cli::ParseOutcome::Kind::Values) return;
  // Nothing of the service runs yet: ending the process here leaves nothing
  // behind.
  if (command_line.values.check_config) std::exit(service.CheckConfig());
  if (command_line.values.hash_password) std::exit(PrintPasswordHash());
}

// A hash of a longer password would let in everyone who knows its beginning.
constexpr size_t kMaxPasswordBytes = web::kMaxBcryptPasswordBytes;

// The password is the whole of standard input but for one final line break,
// so that "echo secret |" and a typed line both work.
int PrintPasswordHash() {
  std::string password;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) password.append(buf, n);
  if (password.ends_with("\n")) password.pop_back();
  if (password.ends_with("\r")) password.pop_back();
  if (password.empty()) {
    std::fputs("hash-password: empty password on standard input\n", stderr);
    return 1;
  }
  if (password.size() > kMaxPasswordBytes) {
    std::fprintf(stderr,
                 "hash-password: the password is %zu bytes long; bcrypt uses only the first %zu, "
                 "so choose one of at most %zu bytes\n",
                 password.size(), kMaxPasswordBytes, kMaxPasswordBytes);
    return 1;
  }
  if (password.find('\0') != std::string::npos) {
    std::fputs("hash-password: the password holds a NUL byte, where bcrypt would cut it short\n",
               stderr);
    return 1;
  }
  Result<std::string> hash = web::HashPassword(password, 10);
  if (!hash) {
    std::fprintf(stderr, "hash-password: %s\n", hash.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", hash->c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace korvane::app
