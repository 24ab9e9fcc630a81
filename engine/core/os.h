#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// What the program knows about where it runs: the build's feature flavours,
// the user arguments it was started with, the environment and the OS name.
// One per tree, and every part can be set by a test.
class Os {
 public:
  // Features of this build: "linux" or "android" for the platform, plus the
  // flavour the build was configured with ("pcvr_ad", "vistel_preview").
  static Os from_build(int argc = 0, const char* const* argv = nullptr);

  bool has_feature(std::string_view name) const { return features_.count(std::string(name)) > 0; }
  void set_feature(std::string_view name, bool on);
  const std::set<std::string>& features() const { return features_; }

  // "Linux" or "Android".
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // Running without a display (no window, nothing presented on screen).
  bool headless() const { return headless_; }
  void set_headless(bool on) { headless_ = on; }

  // The movie file the run records its frames into ("--write-movie PATH"
  // among the arguments); empty when it records none.
  const std::string& movie_file() const { return movie_file_; }
  void set_movie_file(std::string path) { movie_file_ = std::move(path); }
  bool records_movie() const { return !movie_file_.empty(); }

  // Arguments after the program name (and after a "--" separator when one
  // is given, as a launcher passes them).
  const std::vector<std::string>& user_args() const { return args_; }
  bool has_arg(std::string_view arg) const;
  void set_user_args(std::vector<std::string> args) { args_ = std::move(args); }

  // The environment variable, with test overrides taking precedence. An
  // override of nullopt hides a variable that the process has.
  std::optional<std::string> env(std::string_view name) const;
  std::string env_or(std::string_view name, std::string_view fallback) const;
  void set_env(std::string_view name, std::optional<std::string> value);

 private:
  std::set<std::string> features_;
  std::string name_ = "Linux";
  bool headless_ = false;
  std::string movie_file_;
  std::vector<std::string> args_;
  std::map<std::string, std::optional<std::string>, std::less<>> env_overrides_;
};

}  // namespace orv
