#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"

namespace orv {

// A settings file: sections of typed keys, stored as TOML. Values are
// booleans, integers, reals, texts, lists and maps (written as inline
// tables). Vectors are lists of numbers; transforms lists of 12 numbers
// (basis columns, then origin). Whatever is written reads back exactly,
// integers and reals kept apart. Sections keep the order they were made in.
class Settings {
 public:
  // FileNotFound when the file is missing, FileCantOpen or FileCantRead when
  // it exists but cannot be read, ParseError when it is not valid TOML (see
  // `last_error`). On failure the settings keep what they held.
  Error load(const std::string& path);
  Error parse(std::string_view text);
  // Saves through the atomic write (a ".tmp" sibling renamed over the file),
  // so a kill or a full disk leaves the previous file whole, never an empty
  // or a torn one. A file that already holds these settings (whatever its
  // layout and comments) is left untouched, its time included.
  Error save(const std::string& path) const;
  Error save_atomic(const std::string& path, std::string_view suffix = ".tmp") const;
  std::string to_text() const;

  bool has_section(std::string_view section) const;
  bool has_key(std::string_view section, std::string_view key) const;
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(std::string_view section) const;

  // The stored value, or `fallback` when the key is absent.
  Record get(std::string_view section, std::string_view key, const Record& fallback = nullptr) const;
  // Typed reads: the fallback also when the stored value has another type.
  // `get_int` takes only integers (1.0 is not an integer); `get_double`
  // takes integers and reals.
  bool get_bool(std::string_view section, std::string_view key, bool fallback) const;
  std::int64_t get_int(std::string_view section, std::string_view key, std::int64_t fallback) const;
  double get_double(std::string_view section, std::string_view key, double fallback) const;
  std::string get_string(std::string_view section, std::string_view key, std::string_view fallback) const;

  // A null value erases the key. Returns InvalidParameter for values TOML
  // cannot hold (null inside a list, integers beyond int64).
  Error set(std::string_view section, std::string_view key, const Record& value);
  void erase(std::string_view section, std::string_view key);
  void erase_section(std::string_view section);
  void clear() { sections_.clear(); }

  const std::string& last_error() const { return last_error_; }

 private:
  // Whether the file at `path` reads as the settings `text` holds.
  static bool holds_the_same(const std::string& path, const std::string& text);
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, Record>> keys;
  };
  const Section* find(std::string_view section) const;
  Section* find(std::string_view section);

  std::vector<Section> sections_;
  mutable std::string last_error_;
};

}  // namespace orv
