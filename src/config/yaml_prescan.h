// A pass over a YAML text before the reader sees it. The reader builds its
// tree by recursion and holds every pending token of a line, so a file of
// nothing but "[" costs seconds and gigabytes; and it rejects some plain
// scalars that are plain text to a person (`address: ::`). The pass follows
// the structure the reader will see (block indentation, flow brackets,
// quoted and block scalars, comments) without building anything.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::config {

// Collections nested deeper than this are refused.
inline constexpr int kMaxYamlDepth = 64;
// So are documents with more collections and scalars than this: the reader
// spends about 500 bytes on each, so a long flat list under the file size cap
// would cost gigabytes too.
inline constexpr int kMaxYamlNodes = 50000;

// Returns the text for the reader: `yaml` itself, except that a plain scalar
// which is the value of a block mapping key and ends in ":" (`::`, `fe80::`)
// is put in double quotes, which the reader then reads as the same text.
// Every such line is an error to the reader otherwise, so no text it reads
// today changes meaning; lines keep their numbers. Fails with
// "yaml: line N: collections nested deeper than 64 levels" where the
// nesting first goes too deep, or "yaml: line N: more than 50000 values"
// where the count is passed; only the first document is looked at.
Result<std::string> PrepareYaml(std::string_view yaml);

}  // namespace korvane::config
