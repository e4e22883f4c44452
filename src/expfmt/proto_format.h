// The protocol-buffer exposition formats of io.prometheus.client.MetricFamily,
// written straight from the gathered family into the caller's buffer: no
// message objects, nothing allocated once the buffer has grown, and no link to
// libprotobuf, whose start-up alone keeps close to 2 MiB resident. The bytes
// are what libprotobuf makes of the same message (its wire form, or its
// TextFormat printer with UTF-8 string escaping); the tests hold the two
// side by side. Pure functions, thread-safe.
#pragma once

#include <string>

#include "expfmt/expfmt.h"
#include "metrics/gather.h"

namespace korvane::expfmt {

// The family's length as a base-128 varint, then its wire form. Names are
// carried unchanged, whatever the escaping scheme.
void AppendDelimitedFamily(std::string& out, const metrics::MetricFamily& family);

// The family in protocol-buffer text form, names rewritten by the scheme,
// followed by a line break: over several lines, or on one line when compact.
void AppendProtoTextFamily(std::string& out, const metrics::MetricFamily& family, Escaping scheme,
                           bool compact);

}  // namespace korvane::expfmt
