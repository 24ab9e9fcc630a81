#include "engine/core/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/log.h"

namespace orv::fs {

namespace {

Error write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FileCantWrite;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return Error::Ok;
}

void sync_dir_of(const std::string& path) {
  std::string dir = parent_dir(path);
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// `os_error` gets the errno of the step that failed (0 on success).
Error write_with_flags(const std::string& path, std::string_view bytes, int flags, int* os_error = nullptr) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (os_error) *os_error = errno;
    return Error::FileCantOpen;
  }
  Error e = write_all(fd, bytes);
  int saved = e == Error::Ok ? 0 : errno;
  if (::close(fd) != 0 && e == Error::Ok) {
    e = Error::FileCantWrite;
    saved = errno;
  }
  if (os_error) *os_error = saved;
  return e;
}

}  // namespace

Error write_atomic(const std::string& path, std::string_view bytes, std::string_view suffix, std::string& why,
                   unsigned mode) {
  const std::string temp = path + std::string(suffix);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_t(mode));
  if (fd < 0) {
    why = std::strerror(errno);
    return Error::FileCantOpen;
  }
  Error e = write_all(fd, bytes);
  if (e == Error::Ok && ::fsync(fd) != 0) e = Error::FileCantWrite;
  if (::close(fd) != 0 && e == Error::Ok) e = Error::FileCantWrite;
  if (e == Error::Ok && std::rename(temp.c_str(), path.c_str()) != 0) e = Error::FileCantWrite;
  if (e != Error::Ok) {
    why = std::strerror(errno);
    ::unlink(temp.c_str());
    return e;
  }
  sync_dir_of(path);
  why.clear();
  return Error::Ok;
}

Error write_atomic(const std::string& path, std::string_view bytes, std::string_view suffix) {
  std::string why;
  const Error e = write_atomic(path, bytes, suffix, why);
  if (e != Error::Ok) log::warn("could not write %s: %s", log::escape(path).c_str(), why.c_str());
  return e;
}

Error write_synced(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::FileCantOpen;
  Error e = write_all(fd, bytes);
  if (e == Error::Ok && ::fsync(fd) != 0) e = Error::FileCantWrite;
  if (::close(fd) != 0 && e == Error::Ok) e = Error::FileCantWrite;
  if (e != Error::Ok) ::unlink(path.c_str());
  return e;
}

Error rename_replacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Error::FileCantWrite;
  sync_dir_of(to);
  return Error::Ok;
}

Error write_file(const std::string& path, std::string_view bytes) {
  return write_with_flags(path, bytes, O_CREAT | O_TRUNC);
}

Error write_file(const std::string& path, std::string_view bytes, std::string& why) {
  int os_error = 0;
  const Error e = write_with_flags(path, bytes, O_CREAT | O_TRUNC, &os_error);
  why = e == Error::Ok ? std::string() : std::string(os_error ? std::strerror(os_error) : error_name(e));
  return e;
}

Error append_file(const std::string& path, std::string_view bytes) {
  return write_with_flags(path, bytes, O_CREAT | O_APPEND);
}

Error append_file(const std::string& path, std::string_view bytes, std::string& why) {
  int os_error = 0;
  const Error e = write_with_flags(path, bytes, O_CREAT | O_APPEND, &os_error);
  why = e == Error::Ok ? std::string() : std::string(os_error ? std::strerror(os_error) : error_name(e));
  return e;
}

Error read_file(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Error::FileNotFound : Error::FileCantOpen;
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error::FileCantOpen;
  }
  // Room for exactly the file: appending chunk by chunk would leave up to
  // as much again unused, which a kept file (a font's face) holds for life.
  if (stated && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(std::size_t(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out.clear();
      return Error::FileCantRead;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return Error::Ok;
}

std::optional<std::string> read_file(const std::string& path) {
  std::string out;
  if (read_file(path, out) != Error::Ok) return std::nullopt;
  return out;
}

FileHead read_head(const std::string& path, std::size_t limit) {
  FileHead out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.os_error = errno;
    out.error = errno == ENOENT || errno == ENOTDIR ? Error::FileNotFound : Error::FileCantOpen;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    out.os_error = EISDIR;
    out.error = Error::FileCantOpen;
    return out;
  }
  // One byte past the limit tells a file that is longer from one that fits.
  const std::size_t want = limit + 1;
  if (st.st_size > 0) out.bytes.reserve(std::min<std::size_t>(want, static_cast<std::size_t>(st.st_size)));
  char buf[65536];
  while (out.bytes.size() < want) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - out.bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.os_error = errno;
      out.error = Error::FileCantRead;
      out.bytes.clear();
      break;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.bytes.size() > limit) {
    out.bytes.resize(limit);
    out.truncated = true;
  }
  return out;
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool dir_opens(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error make_dirs(const std::string& path) {
  std::string why;
  return make_dirs(path, why);
}

Error make_dirs(const std::string& path, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec && !is_dir(path)) {
    why = ec.message();
    return Error::FileCantWrite;
  }
  return Error::Ok;
}

Error remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Error::Ok;
  return errno == ENOENT ? Error::FileNotFound : Error::FileCantWrite;
}

Error remove_all(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec ? Error::FileCantWrite : Error::Ok;
}

Error list_dir(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return errno == ENOENT ? Error::FileNotFound : Error::FileCantOpen;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return Error::Ok;
}

std::vector<DirEntry> dir_entries(const std::string& path) {
  std::vector<std::string> names;
  std::vector<DirEntry> out;
  if (list_dir(path, names) != Error::Ok) return out;
  for (auto& name : names) {
    struct stat st {};
    if (::lstat(join(path, name).c_str(), &st) != 0) continue;  // gone meanwhile
    DirEntry entry;
    entry.name = std::move(name);
    entry.is_dir = S_ISDIR(st.st_mode);
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.modified_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.push_back(std::move(entry));
  }
  return out;
}

Error touch(const std::string& path) {
  return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0 ? Error::Ok
         : errno == ENOENT                                    ? Error::FileNotFound
                                                              : Error::FileCantWrite;
}

bool plain_relative(std::string_view path, bool folder_entry) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    const bool trailing = end == path.size() && start == path.size() && folder_entry;
    if ((part.empty() && !trailing) || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  if (b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

std::string parent_dir(std::string_view path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string_view::npos) return {};
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

std::string file_name(std::string_view path) {
  auto pos = path.find_last_of('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string make_temp_dir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = join(base && *base ? base : "/tmp", std::string(prefix) + "-XXXXXX");
  std::string buf = tmpl;
  if (::mkdtemp(buf.data()) == nullptr) return {};
  return buf;
}

}  // namespace orv::fs
