/*
 * Builds error texts by joining what failed with the errno description, which passes through
 * SystemMessageText for its first letter.
 */
#include "base/syserror.h"

#include <cstring>

#include "base/ascii.h"

namespace korvane {

std::string SystemMessageText(std::string text) {
  // A second capital marks an acronym: "No such file" becomes "no such file", while "RPC version
  // wrong" stays. A text of one capital is lowered.
  if (!text.empty() && IsUpperASCII(text[0]) && (text.size() < 2 || !IsUpperASCII(text[1]))) {
    text[0] = ToLowerASCII(text[0]);
  }
  return text;
}

std::string ErrnoText(int err_no) {
  char buf[128];
  // The GNU strerror_r returns the text, which may not be buf.
  return SystemMessageText(::strerror_r(err_no, buf, sizeof buf));
}

Error SystemError(std::string_view what, int err_no) {
  std::string text(what);
  text.append(": ").append(ErrnoText(err_no));
  return Error(std::move(text));
}

Error PathError(std::string_view op, std::string_view path, int err_no) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(err_no));
  return Error(std::move(text));
}

}  // namespace korvane
