#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"

namespace orv::shell {

// The file operations the room's own files need, in one place, so that a
// test can make any of them fail the way a full disk or a broken card does.
// The base class works on the real disk.
class RoomFiles {
 public:
  virtual ~RoomFiles() = default;

  virtual Error read(const std::string& path, std::string& out) const;
  // Writes beside the target (the suffix appended) and renames over it.
  virtual Error write_atomic(const std::string& path, std::string_view bytes, std::string_view suffix);
  virtual Error make_dirs(const std::string& path);
  virtual Error rename(const std::string& from, const std::string& to);
  virtual Error remove(const std::string& path);
  virtual bool is_dir(const std::string& path) const;
  // The names the folder holds; false when it does not open.
  virtual bool list(const std::string& dir, std::vector<std::string>& names) const;

  // A file, link or folder of that name stands in its folder, and the folder
  // opens. An empty path never exists.
  bool exists(const std::string& path) const;
};

}  // namespace orv::shell
