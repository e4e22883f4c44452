/*
 * Compiles the include and exclude texts and decides for a name whether it is left out. New and
 * Exclusion settle which one expression applies, so Ignored needs at most one match per name. Both
 * return the first error instead of a filter.
 */
#include "collectors/device_filter.h"

#include <re2/re2.h>

#include <string>
#include <utility>

#include "base/quote.h"

namespace korvane::collectors {
namespace {

Result<std::shared_ptr<const re2::RE2>> Compile(std::string_view option, std::string_view pattern) {
  // Null marks an expression that is not in use. Compiled as it stands, an empty include would
  // match only the empty name and so leave out every device.
  if (pattern.empty()) return std::shared_ptr<const re2::RE2>();
  re2::RE2::Options options;
  // A bad expression is reported through the error we return, never on
  // standard error.
  options.set_log_errors(false);
  auto re =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    return Error(std::string(option) + ": invalid regular expression " + Quote(pattern) + ": " +
                 re->error());
  }
  return std::shared_ptr<const re2::RE2>(std::move(re));
}

}  // namespace

Result<DeviceFilter> DeviceFilter::New(std::string_view include, std::string_view exclude,
                                       std::string_view default_exclude) {
  if (!include.empty() && !exclude.empty()) {
    return Error("device-include and device-exclude are mutually exclusive");
  }
  DeviceFilter filter;
  auto in = Compile("device-include", include);
  if (!in) return std::move(in).error();
  filter.include_ = std::move(*in);
  // With an include the default is not even compiled, so include_ and exclude_ are never both set.
  if (include.empty()) {
    auto out = exclude.empty() ? Compile("default device exclusion", default_exclude)
                               : Compile("device-exclude", exclude);
    if (!out) return std::move(out).error();
    filter.exclude_ = std::move(*out);
  }
  return filter;
}

Result<DeviceFilter> DeviceFilter::Exclusion(std::string_view option, std::string_view exclude,
                                             std::string_view default_exclude) {
  auto out = exclude.empty() ? Compile("default " + std::string(option), default_exclude)
                             : Compile(option, exclude);
  if (!out) return std::move(out).error();
  DeviceFilter filter;
  filter.exclude_ = std::move(*out);
  return filter;
}

bool DeviceFilter::Ignored(std::string_view name) const {
  const re2::StringPiece text(name.data(), name.size());
  // A name must match include_ to stay. Without either expression the last line yields false and
  // the name is kept.
  if (include_) return !re2::RE2::FullMatch(text, *include_);
  return exclude_ && re2::RE2::FullMatch(text, *exclude_);
}

}  // namespace korvane::collectors
