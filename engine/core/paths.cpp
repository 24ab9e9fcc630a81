#include "engine/core/paths.h"

#include <cstdlib>

#include "engine/core/file_io.h"

namespace orv {

Paths Paths::from_environment() {
  Paths p;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') {
    p.user_dir_ = fs::join(xdg, "orvane-reality");
  } else {
    const char* home = std::getenv("HOME");
    p.user_dir_ = fs::join(fs::join(home && *home ? home : "/tmp", ".local/share"), "orvane-reality");
  }
  const char* pkg = std::getenv("ORVANE_PACKAGE_DIR");
  p.package_dir_ = (pkg && *pkg) ? pkg : ORVANE_PACKAGE_DIR;
  return p;
}

std::string Paths::user(std::string_view relative) const { return fs::join(user_dir_, relative); }

std::string Paths::package(std::string_view relative) const { return fs::join(package_dir_, relative); }

bool Paths::ensure_user_dir() const { return fs::make_dirs(user_dir_) == Error::Ok; }

}  // namespace orv
