#include "base/syserror.h"

#include <cstring>

namespace korvane {

std::string ErrnoText(int err_no) {
  char buf[128];
  // The GNU strerror_r returns the text, which may not be buf.
  std::string text = ::strerror_r(err_no, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err_no) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(err_no));
  return Error(std::move(text));
}

}  // namespace korvane
