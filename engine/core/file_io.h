#pragma once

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

// Writes in place (settings files and traces are saved this way).
Error write_file(const std::string& path, std::string_view bytes);
Error append_file(const std::string& path, std::string_view bytes);

// The whole file. FileNotFound when it does not exist, FileCantOpen when it
// exists but cannot be opened, FileCantRead when reading fails midway.
Error read_file(const std::string& path, std::string& out);
std::optional<std::string> read_file(const std::string& path);

bool exists(const std::string& path);
bool is_dir(const std::string& path);
// Creates the folder and its parents; Ok when it already exists.
Error make_dirs(const std::string& path);
Error remove(const std::string& path);
// Removes a folder with everything in it.
Error remove_all(const std::string& path);
// Renames a file or folder; a file replaces a file of the target's name,
// a folder only an empty one. FileNotFound when `from` does not exist.
Error rename(const std::string& from, const std::string& to);
// The names a folder holds (files, links and folders, without "." and
// ".."), sorted. FileNotFound for a missing folder, FileCantOpen when the
// path is no folder or cannot be opened.
Error list_dir(const std::string& path, std::vector<std::string>& names);

std::string join(std::string_view a, std::string_view b);
std::string parent_dir(std::string_view path);
std::string file_name(std::string_view path);

// A fresh empty folder under the system temp dir (for tests and scratch work).
std::string make_temp_dir(std::string_view prefix);

}  // namespace orv::fs
