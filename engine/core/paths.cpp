/*
 * Works out the user and package folders from the environment and joins relative names onto them.
 * from_environment picks both folders without touching the disk. ensure_user_dir and
 * prepare_user_dir create the user folder later, and the second also tests writing.
 */
#include "engine/core/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/core/file_io.h"

namespace orv {

Paths Paths::from_environment() {
  Paths p;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and HOME decides instead.
  if (xdg && *xdg == '/') {
    p.user_dir_ = fs::join(xdg, "orvane-reality");
  } else {
    const char* home = std::getenv("HOME");
    p.user_dir_ = fs::join(fs::join(home && *home ? home : "/tmp", ".local/share"), "orvane-reality");
  }
  const char* pkg = std::getenv(PACKAGE_DIR_VARIABLE);
  p.package_dir_ = (pkg && *pkg) ? pkg : ORVANE_PACKAGE_DIR;
  if (pkg && *pkg) p.package_dir_variable_ = PACKAGE_DIR_VARIABLE;
  return p;
}

std::string Paths::user(std::string_view relative) const { return fs::join(user_dir_, relative); }

std::string Paths::package(std::string_view relative) const { return fs::join(package_dir_, relative); }

bool Paths::ensure_user_dir() const { return fs::make_dirs(user_dir_) == Error::Ok; }

std::string Paths::prepare_user_dir() const {
  std::error_code ec;
  std::filesystem::create_directories(user_dir_, ec);
  // An error from creation is ignored when the folder exists anyway.
  if (ec && !fs::is_dir(user_dir_)) return ec.message();
  if (!fs::is_dir(user_dir_)) return std::strerror(ENOTDIR);
  const std::string probe = fs::join(user_dir_, ".write-probe");
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  const bool written = ::write(fd, "x", 1) == 1;
  // errno is saved at once, because close and unlink may overwrite it before the message is made.
  const int write_error = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return written ? std::string() : std::strerror(write_error);
}

}  // namespace orv
