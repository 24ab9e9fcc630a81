#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/record.h"

namespace orv::shell {

// One app's data in one room: a JSON object kept in memory, and on disk in
// its folder as "store.json" (the whole object when it was last written
// whole) and "store.log" (one line `[key, value]` for every write since).
// A store of up to WHOLE_BYTES is written whole on every write (atomically,
// through "store.json.part"), as it always was. A larger one appends its
// lines to the log; once the log holds more bytes than the snapshot, the
// object is written whole again and the log removed. So a write to a large
// store costs its own size and, on average, about as much again, never the
// whole store.
//
// A line cut short by a crash, or any line that does not read as a key and
// a value, is skipped; a folder with only the snapshot (as older runs left
// it) reads as it is. Main thread only; one open store per folder at a time.
class AppStore {
 public:
  static constexpr const char* SNAPSHOT = "store.json";
  static constexpr const char* LOG = "store.log";
  static constexpr std::uint64_t WHOLE_BYTES = 64u << 10;

  enum class [[nodiscard]] Write {
    Ok,
    TooLarge,  // the object would outgrow the limit: nothing changed
    Failed,    // see `set`
  };

  AppStore() = default;
  // Reads the folder once. A missing or unreadable snapshot, or one that
  // holds no object, reads as an empty object.
  static AppStore open(std::string dir);

  const std::string& dir() const { return dir_; }
  const Record& object() const { return object_; }
  const Record* find(const std::string& key) const;
  // The length in bytes of the object's JSON text.
  std::uint64_t bytes() const { return bytes_; }
  // The same once the values were set.
  std::uint64_t bytes_with(const std::vector<std::pair<std::string, Record>>& values) const;

  // Sets the keys to the values (in order; a later one wins), unless the
  // object's text would then be longer than `limit` bytes. Failed, with the
  // system's reason in `why`, when the folder cannot be made, a small store
  // not written or the lines not appended (nothing changed then), or when
  // a large store's log went in but writing it whole failed (the values are
  // kept, in memory and in the log, and it is tried again at the next write).
  Write set(const std::vector<std::pair<std::string, Record>>& values, std::uint64_t limit, std::string& why);

 private:
  // The bytes `key` adds to the object's text with `value`, comma excluded.
  static std::uint64_t entry_bytes(const std::string& key, const Record& value);
  void put(const std::string& key, const Record& value);
  bool compact(std::string& why);

  std::string dir_;
  Record object_ = Record::object();
  std::map<std::string, std::uint64_t> entries_;  // key -> entry_bytes
  std::uint64_t bytes_ = 2;                       // "{}"
  std::uint64_t snapshot_bytes_ = 0;
  std::uint64_t log_bytes_ = 0;
  bool log_torn_ = false;  // the log does not end with a whole line
};

}  // namespace orv::shell
