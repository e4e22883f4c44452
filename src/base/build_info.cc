/*
 * Turns macros known at compile time into the version, revision and compiler texts, so the calls
 * do no work beyond choosing the fallback version.
 */
#include "base/build_info.h"

#include "korvane_build_revision.h"

#ifndef KORVANE_VERSION
#define KORVANE_VERSION ""
#endif

namespace korvane {
namespace {

#define KORVANE_TEXT(x) #x
// Goes through KORVANE_TEXT so that the arguments are expanded first: a # applied here directly
// would give the text "__GNUC__" instead of its number.
#define KORVANE_DOTTED(a, b, c) KORVANE_TEXT(a) "." KORVANE_TEXT(b) "." KORVANE_TEXT(c)
#if defined(__clang__)
constexpr std::string_view kCompiler =
    "clang " KORVANE_DOTTED(__clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
constexpr std::string_view kCompiler =
    "gcc " KORVANE_DOTTED(__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
constexpr std::string_view kCompiler = "unknown";
#endif
#undef KORVANE_DOTTED
#undef KORVANE_TEXT

}  // namespace

// A build that names no version serves the one the service has always
// shown then.
std::string_view BuildVersion() {
  constexpr std::string_view version = KORVANE_VERSION;
  return version.empty() ? "1.0.0" : version;
}

std::string_view BuildRevision() { return KORVANE_REVISION; }

std::string_view BuildCompiler() { return kCompiler; }

}  // namespace korvane
