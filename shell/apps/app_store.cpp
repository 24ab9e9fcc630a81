/*
 * Holds an app's keys and values in memory, with a running count of their JSON length, and keeps
 * them on disk as a snapshot and a log. Opening replays the snapshot and then the log through
 * `put`, which writes use too, so object and count move together. A write is measured first and
 * then, by the resulting size, either rewrites the snapshot or appends to the log.
 */
#include "shell/apps/app_store.h"

#include <optional>

#include "engine/core/file_io.h"

namespace orv::shell {

AppStore AppStore::open(std::string dir) {
  AppStore s;
  s.dir_ = std::move(dir);
  const std::optional<std::string> snapshot = fs::read_file(fs::join(s.dir_, SNAPSHOT));
  s.snapshot_bytes_ = snapshot ? snapshot->size() : 0;
  if (snapshot) {
    const std::optional<Record> r = rec::parse(*snapshot);
    if (r && r->is_object())
      for (const auto& [key, value] : r->items()) s.put(key, value);
  }
  // Read after the snapshot, since its lines are newer and the last `put` of a key wins.
  const std::optional<std::string> log = fs::read_file(fs::join(s.dir_, LOG));
  if (!log) return s;
  s.log_bytes_ = log->size();
  s.log_torn_ = !log->empty() && log->back() != '\n';
  std::size_t start = 0;
  while (start < log->size()) {
    const std::size_t end = log->find('\n', start);
    if (end == std::string::npos) break;  // cut short: never finished
    const std::optional<Record> line = rec::parse(std::string_view(*log).substr(start, end - start));
    if (line && line->is_array() && line->size() == 2 && (*line)[0].is_string())
      s.put((*line)[0].get<std::string>(), (*line)[1]);
    start = end + 1;
  }
  return s;
}

const Record* AppStore::find(const std::string& key) const { return rec::find(object_, key); }

// For key "a" and value 1 this is 3 for the quoted key, 1 for the colon and 1 for the value: 5.
// With the two braces, {"a":1} has 7 bytes.
std::uint64_t AppStore::entry_bytes(const std::string& key, const Record& value) {
  return rec::dump(Record(key)).size() + 1 + rec::dump(value).size();
}

void AppStore::put(const std::string& key, const Record& value) {
  const std::uint64_t entry = entry_bytes(key, value);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    bytes_ -= it->second;
    it->second = entry;
  } else {
    // Tested before the new key goes in, as the first key has no comma. Adding "b" with 22 to
    // {"a":1} costs 1 + 6, which makes 14.
    if (!entries_.empty()) bytes_ += 1;  // the comma before it
    entries_.emplace(key, entry);
  }
  bytes_ += entry;
  object_[key] = value;
}

std::uint64_t AppStore::bytes_with(const std::vector<std::pair<std::string, Record>>& values) const {
  // Remembers sizes set earlier in the same list, so a repeated key replaces itself. On an empty
  // store, "a" as 1 and then as 22 gives 7, then 7 - 5 + 6 = 8.
  std::map<std::string, std::uint64_t> changed;
  std::uint64_t bytes = bytes_;
  std::size_t count = entries_.size();
  for (const auto& [key, value] : values) {
    const std::uint64_t entry = entry_bytes(key, value);
    std::optional<std::uint64_t> before;
    if (auto c = changed.find(key); c != changed.end()) before = c->second;
    else if (auto e = entries_.find(key); e != entries_.end()) before = e->second;
    if (before) {
      bytes -= *before;
    } else {
      if (count > 0) bytes += 1;  // the comma before it
      ++count;
    }
    changed[key] = entry;
    bytes += entry;
  }
  return bytes;
}

AppStore::Write AppStore::set(const std::vector<std::pair<std::string, Record>>& values, std::uint64_t limit,
                              std::string& why) {
  why.clear();
  const std::uint64_t bytes = bytes_with(values);
  if (bytes > limit) return Write::TooLarge;
  if (fs::make_dirs(dir_, why) != Error::Ok) return Write::Failed;
  // The size after the write decides, so a store that shrinks to 65536 bytes goes back to being
  // written whole. The values go into a copy that replaces this store only once the snapshot is on
  // disk.
  if (bytes <= WHOLE_BYTES) {
    // Written whole, or not at all.
    AppStore next = *this;
    for (const auto& [key, value] : values) next.put(key, value);
    if (!next.compact(why)) return Write::Failed;
    *this = std::move(next);
    return Write::Ok;
  }

  // The line break ends the unfinished line, which would otherwise swallow the first new one.
  std::string lines = log_torn_ ? "\n" : "";
  for (const auto& [key, value] : values) lines += rec::dump(Record::array({key, value})) + "\n";
  if (fs::append_file(fs::join(dir_, LOG), lines, why) != Error::Ok) {
    // Whatever part of it went in ends without its line break.
    log_torn_ = true;
    return Write::Failed;
  }
  log_torn_ = false;
  log_bytes_ += lines.size();
  // Memory follows the disk: a failed append has returned by now with the object unchanged.
  for (const auto& [key, value] : values) put(key, value);
  if (log_bytes_ > snapshot_bytes_ && !compact(why)) return Write::Failed;
  return Write::Ok;
}

bool AppStore::compact(std::string& why) {
  const std::string text = rec::dump(object_);
  // Written before the log is removed; the other way round, a failed write would lose the values
  // that only the log held.
  if (fs::write_atomic(fs::join(dir_, SNAPSHOT), text, ".part", why) != Error::Ok) return false;
  snapshot_bytes_ = text.size();
  // The snapshot holds every line of the log now; a log that stays (its
  // removal failed) only sets the same values again.
  if (fs::remove(fs::join(dir_, LOG)) == Error::Ok) log_bytes_ = 0;
  log_torn_ = false;
  return true;
}

}  // namespace orv::shell
