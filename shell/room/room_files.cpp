/*
 * Passes the room's file operations on to the engine's file functions and builds the existence
 * test on the folder listing, so a subclass that replaces list also changes what exists answers.
 */
#include "shell/room/room_files.h"

#include <algorithm>

#include "engine/core/file_io.h"

namespace orv::shell {

Error RoomFiles::read(const std::string& path, std::string& out) const { return fs::read_file(path, out); }

Error RoomFiles::write_atomic(const std::string& path, std::string_view bytes, std::string_view suffix) {
  return fs::write_atomic(path, bytes, suffix);
}

Error RoomFiles::make_dirs(const std::string& path) { return fs::make_dirs(path); }

Error RoomFiles::rename(const std::string& from, const std::string& to) { return fs::rename_replacing(from, to); }

Error RoomFiles::remove(const std::string& path) { return fs::remove(path); }

bool RoomFiles::is_dir(const std::string& path) const { return fs::is_dir(path); }

bool RoomFiles::list(const std::string& dir, std::vector<std::string>& names) const {
  return fs::list_dir(dir, names) == Error::Ok;
}

bool RoomFiles::exists(const std::string& path) const {
  if (path.empty()) return false;
  std::vector<std::string> names;
  // False may also mean that the folder could not be opened, so it does not prove the name is
  // free.
  if (!list(fs::parent_dir(path), names)) return false;
  return std::find(names.begin(), names.end(), fs::file_name(path)) != names.end();
}

}  // namespace orv::shell
