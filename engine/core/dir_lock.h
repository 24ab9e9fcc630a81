#pragma once

#include <optional>
#include <string>

namespace orv {

// An advisory lock on a folder, held for the life of the object: the
// folder itself is locked (flock), so no file is added to it. The first
// holder is the folder's only writer; any other (another process, or
// another holder in this one) is refused while it lasts. The lock ends with
// the object or the process, however the process ends.
class DirLock {
 public:
  // The lock, or nothing when the folder is held already or cannot be
  // opened.
  static std::optional<DirLock> take(const std::string& dir);

  DirLock(DirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirLock& operator=(DirLock&& other) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock();

 private:
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orv
