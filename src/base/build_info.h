// What the running binary was built from: the version, the git commit and
// the compiler. Fixed at build time.
#pragma once

#include <string_view>

namespace korvane {

// The version text as --version prints it ("0.1.0").
std::string_view BuildVersion();
// The full hash of the commit built, or "unknown" when the build did not
// come from a git checkout.
std::string_view BuildRevision();
// The compiler's name and version ("gcc 12.2.0", "clang 14.0.6").
std::string_view BuildCompiler();

}  // namespace korvane
