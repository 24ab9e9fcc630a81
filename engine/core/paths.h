#pragma once

#include <string>
#include <string_view>

namespace orv {

// Where a tree reads and writes. Every tree has its own, so a test points
// the user folder at a fresh temporary directory without touching others.
class Paths {
 public:
  // User data: $XDG_DATA_HOME/orvane-reality, else ~/.local/share/orvane-reality.
  // Package: the build's package folder, or $ORVANE_PACKAGE_DIR when set.
  static Paths from_environment();

  // The variable that chose the package folder ("ORVANE_PACKAGE_DIR"), or
  // "" for the build's own folder (and one set by hand).
  static constexpr const char* PACKAGE_DIR_VARIABLE = "ORVANE_PACKAGE_DIR";

  const std::string& user_dir() const { return user_dir_; }
  const std::string& package_dir() const { return package_dir_; }
  const std::string& package_dir_variable() const { return package_dir_variable_; }
  void set_user_dir(std::string dir) { user_dir_ = std::move(dir); }
  void set_package_dir(std::string dir) {
    package_dir_ = std::move(dir);
    package_dir_variable_.clear();
  }

  // A path inside the user folder (created on first use by `ensure_user_dir`).
  std::string user(std::string_view relative) const;
  std::string package(std::string_view relative) const;
  bool ensure_user_dir() const;
  // Creates the user folder and proves that a file can be written in it (a
  // probe is written and removed). "" when it can, else the system's reason
  // ("Permission denied", "Not a directory", ...).
  std::string prepare_user_dir() const;

 private:
  std::string user_dir_;
  std::string package_dir_;
  std::string package_dir_variable_;
};

}  // namespace orv
