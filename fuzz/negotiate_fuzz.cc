// Arbitrary bytes as an Accept header, and split at line feeds as the lines
// of Accept-Encoding: the negotiation must answer with a format and an
// encoding it offers, and never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "expfmt/expfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::expfmt;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const NegotiatedFormat f = NegotiateFormat(in);
  const std::string_view ct = f.content_type;
  const bool text = ct.starts_with("text/plain; version=0.0.4; charset=utf-8; escaping=");
  const bool proto = ct.starts_with(
      "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=");
  if (text != (f.format == Format::Text) || text == proto) std::abort();

  std::vector<std::string_view> lines;
  std::string_view rest = in;
  while (true) {
    const size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const Encoding e = NegotiateEncoding(lines);
  if (e != Encoding::Identity && e != Encoding::Gzip && e != Encoding::Zstd) std::abort();
  return 0;
}
