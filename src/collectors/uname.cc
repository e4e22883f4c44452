#include "collectors/uname.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "base/syserror.h"
#include "collectors/common.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

template <size_t N>
std::string ArrayText(const char (&a)[N]) {
  const void* zero = std::memchr(a, '\0', N);
  const size_t len = zero ? static_cast<size_t>(static_cast<const char*>(zero) - a) : N;
  // Host and domain names are whatever the administrator set, so they may
  // hold bytes that no label value may carry.
  return ToValidUTF8(std::string_view(a, len));
}

}  // namespace

std::array<std::string, 6> UnameLabels(const struct utsname& u) {
  // The record's order differs from the labels': the node name comes second
  // in the record and fifth among the labels.
  return {ArrayText(u.sysname), ArrayText(u.release),  ArrayText(u.version),
          ArrayText(u.machine), ArrayText(u.nodename), ArrayText(u.domainname)};
}

UnameCollector::UnameCollector(UnameFunc uname_func)
    : uname_(std::move(uname_func)),
      info_(
          metrics::NewDesc(kNamespace, "uname", "info",
                           "Labeled system information as provided by the uname system call.",
                           {"sysname", "release", "version", "machine", "nodename", "domainname"})),
      logger_(logging::Default()) {}

std::unique_ptr<UnameCollector> NewUnameCollector() { return std::make_unique<UnameCollector>(); }

Result<std::array<std::string, 6>> UnameCollector::getUname() const {
  struct utsname u;
  std::memset(&u, 0, sizeof u);
  if (uname_(&u) != 0) return Error(ErrnoText(errno));
  return UnameLabels(u);
}

void UnameCollector::Collect(metrics::SampleSink& sink) const {
  auto labels = getUname();
  if (!labels) {
    logger_.Error("Error getting uname information", {{"error", labels.error()}});
    sink.Failed();
    return;
  }
  const auto& l = *labels;
  sink.Emit(info_, metrics::ValueKind::Gauge, 1, {l[0], l[1], l[2], l[3], l[4], l[5]});
}

}  // namespace korvane::collectors
