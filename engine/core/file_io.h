#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"

namespace orv::fs {

// Writes `bytes` to the sibling `path + suffix`, flushes and fsyncs it, then
// renames it over `path` (and syncs the folder). On any failure the previous
// file is left as it was, the sibling is removed, a warning line is printed
// and the error is returned. `suffix` is ".tmp", ".new" or ".part".
Error write_atomic(const std::string& path, std::string_view bytes, std::string_view suffix = ".tmp");
// The same without the warning: the system's reason for a failure goes to
// `why` ("" on success), for a caller that reports it in its own words.
// `mode` is the new file's permission bits (0600 for the user's secrets).
Error write_atomic(const std::string& path, std::string_view bytes, std::string_view suffix, std::string& why,
                   unsigned mode = 0644);

// Writes a whole file in place and fsyncs it, for a file that a later
// `rename_replacing` publishes. On failure the partial file is removed.
// Prints nothing: the caller decides what a failure means.
Error write_synced(const std::string& path, std::string_view bytes);
// Renames `from` over `to` (replacing it) and syncs the folder. FileCantWrite
// when the rename fails; both files are then as they were.
Error rename_replacing(const std::string& from, const std::string& to);

// Writes in place: only for files that nothing reads back as the shell's
// own state (pictures for people to look at); settings, records and traces
// go through `write_atomic`.
Error write_file(const std::string& path, std::string_view bytes);
// The same, with the system's reason for a failure in `why` ("" on success).
Error write_file(const std::string& path, std::string_view bytes, std::string& why);
Error append_file(const std::string& path, std::string_view bytes);
// The same, with the system's reason for a failure in `why` ("" on success).
Error append_file(const std::string& path, std::string_view bytes, std::string& why);

// The whole file. FileNotFound when it does not exist, FileCantOpen when it
// exists but cannot be opened, FileCantRead when reading fails midway.
Error read_file(const std::string& path, std::string& out);
std::optional<std::string> read_file(const std::string& path);

// The first bytes of a file: at most `limit`, and whether more followed.
// `os_error` is the errno of a failed open or read (0 on success), so the
// caller can show the platform's own text for it (`std::strerror`). A
// folder at the path fails with EISDIR.
struct FileHead {
  Error error = Error::Ok;
  int os_error = 0;
  std::string bytes;
  bool truncated = false;
};
FileHead read_head(const std::string& path, std::size_t limit);

bool exists(const std::string& path);
// Whether anything (a file, a folder, a link, even a dangling one) has this
// name; unlike `exists`, links are not followed.
bool entry_exists(const std::string& path);
// Whether the path is a folder that can be opened for listing.
bool dir_opens(const std::string& path);
bool is_dir(const std::string& path);
// Creates the folder and its parents; Ok when it already exists.
Error make_dirs(const std::string& path);
// The same, with the system's reason in `why` when it fails.
Error make_dirs(const std::string& path, std::string& why);
Error remove(const std::string& path);
// Removes a folder with everything in it.
Error remove_all(const std::string& path);
// The names a folder holds (files, links and folders, without "." and
// ".."), sorted. FileNotFound for a missing folder, FileCantOpen when the
// path is no folder or cannot be opened.
Error list_dir(const std::string& path, std::vector<std::string>& names);

// One entry of a folder: its name, whether it is a folder, and for files
// their size and last modification (ns since the Unix epoch).
struct DirEntry {
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};
// The entries of a folder as `list_dir` names them, sorted by name; empty
// when the folder cannot be read.
std::vector<DirEntry> dir_entries(const std::string& path);
// Sets a file's modification time to now (the cache marks its use this way).
Error touch(const std::string& path);

std::string join(std::string_view a, std::string_view b);
// Whether `path` names something below a folder by plain names only: not
// empty or absolute, no backslash or NUL, and no empty, "." or ".." part,
// so joining it under the folder can never leave it. `folder_entry` allows
// one trailing "/" (a folder's own entry in an archive).
bool plain_relative(std::string_view path, bool folder_entry = false);
std::string parent_dir(std::string_view path);
std::string file_name(std::string_view path);

// A fresh empty folder under the system temp dir (for tests and scratch work).
std::string make_temp_dir(std::string_view prefix);

}  // namespace orv::fs
