/*
 * Builds the picture of the running program from the configured flavour and the command line, then
 * answers lookups on features, arguments and environment. from_build fills the fields once, and
 * the setters can replace them later. Environment reads go through an override map before they
 * reach the process.
 */
#include "engine/core/os.h"

#include <algorithm>
#include <cstdlib>

namespace orv {

Os Os::from_build(int argc, const char* const* argv) {
  Os os;
  std::string flavour = ORVANE_DEFAULT_FLAVOUR;
  if (flavour == "android") {
    os.name_ = "Android";
    os.features_.insert("android");
  } else {
    os.features_.insert("linux");
    if (flavour != "linux") os.features_.insert(flavour);
  }
  std::vector<std::string> all;
  for (int i = 1; i < argc; ++i) all.emplace_back(argv[i]);
  auto sep = std::find(all.begin(), all.end(), "--");
  // The first "--" is dropped, and the arguments on both sides of it stay.
  if (sep != all.end()) all.erase(sep);
  auto movie = std::find(all.begin(), all.end(), "--write-movie");
  // A trailing "--write-movie" with no path after it leaves movie_file_ empty.
  if (movie != all.end() && movie + 1 != all.end()) os.movie_file_ = *(movie + 1);
  os.args_ = std::move(all);
  return os;
}

void Os::set_feature(std::string_view name, bool on) {
  if (on) features_.insert(std::string(name));
  else features_.erase(std::string(name));
}

bool Os::has_arg(std::string_view arg) const {
  return std::find(args_.begin(), args_.end(), arg) != args_.end();
}

std::optional<std::string> Os::env(std::string_view name) const {
  auto it = env_overrides_.find(name);
  if (it != env_overrides_.end()) return it->second;
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string Os::env_or(std::string_view name, std::string_view fallback) const {
  auto v = env(name);
  // A variable set to empty text counts as unset here, unlike in env.
  return v && !v->empty() ? *v : std::string(fallback);
}

void Os::set_env(std::string_view name, std::optional<std::string> value) {
  env_overrides_[std::string(name)] = std::move(value);
}

}  // namespace orv
