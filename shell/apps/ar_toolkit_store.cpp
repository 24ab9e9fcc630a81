// The toolkit's store: one app's data in one room, read once and answered
// from memory, bounded for the app in every room together (its oldest
// rooms' data goes first to make room), and written without rewriting a
// large store whole (see AppStore).
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "shell/apps/app_disk.h"
#include "shell/apps/ar_toolkit.h"

namespace orv::shell {

// Both the open store and the measure of the other rooms are taken on the first call and kept, so
// a store that is never used costs no disk read. The path is taken apart from its end: the last
// folder is the app, its parent the room, and the folder above holds all rooms. Callers rule out
// an empty `store_dir_` first.
AppStore& ARToolkit::store() {
  if (!store_) {
    store_ = AppStore::open(store_dir_);
    const std::string room_dir = fs::parent_dir(store_dir_);
    other_rooms_bytes_ = app_disk::data_bytes(fs::parent_dir(room_dir), fs::file_name(store_dir_), fs::file_name(room_dir));
  }
  return *store_;
}

// `keep_bytes` is the size this room's data will have after the coming write, so the bound
// accounts for it before it is on disk.
void ARToolkit::make_room(std::uint64_t keep_bytes) {
  const std::string room_dir = fs::parent_dir(store_dir_);
  const std::string data_dir = fs::parent_dir(room_dir);
  const std::string app = fs::file_name(store_dir_), room = fs::file_name(room_dir);
  const app_disk::Removed removed = app_disk::bound_data(data_dir, app, limits_.data_bytes, room, keep_bytes);
  if (!removed.empty())
    log::line("ORVANE_APPS", "app data of %s over %s, oldest first: removed %s (%llu bytes)",
              log::escape(app_id_).c_str(), app_disk::size_text(limits_.data_bytes).c_str(),
              log::escape(removed.list()).c_str(), static_cast<unsigned long long>(removed.bytes));
  // Measured again because the removal changed it; the next write_store compares against this
  // number.
  other_rooms_bytes_ = app_disk::data_bytes(data_dir, app, room);
}

bool ARToolkit::write_store(const std::vector<std::pair<std::string, Record>>& values) {
  AppStore& s = store();
  const std::uint64_t after = s.bytes_with(values);
  // A write that is too large by itself skips this and is refused by set() below, so no other room
  // loses data for it. With a limit of 100 and 60 bytes elsewhere, a store growing to 50 makes
  // room, while one growing to 120 removes nothing.
  if (after <= limits_.data_bytes && after + other_rooms_bytes_ > limits_.data_bytes) make_room(after);
  std::string why;
  switch (s.set(values, limits_.data_bytes, why)) {
    case AppStore::Write::Ok: return true;
    case AppStore::Write::TooLarge:
      return refuse(KitLimit::Data, "its data would grow past " + std::to_string(limits_.data_bytes) +
                                        " bytes; the write is refused");
    case AppStore::Write::Failed: break;
  }
  log::warn("Could not save app data for %s: %s", log::escape(app_id_).c_str(), why.c_str());
  return false;
}

Record ARToolkit::store_get(const std::string& key, const Record& fallback) {
  if (disposed_ || store_dir_.empty()) return fallback;
  // A queued value is newer than the stored one, so it is looked up first.
  if (const Record* q = rec::find(queued_, key)) return *q;
  if (const Record* v = store().find(key)) return *v;
  return fallback;
}

bool ARToolkit::store_set(const std::string& key, const Record& value) {
  if (disposed_ || store_dir_.empty()) return false;
  if (active_) return write_store({{key, value}});
  // Held until activation, within the same bound as what is written.
  const std::uint64_t entry = rec::dump(Record(key)).size() + rec::dump(value).size() + 2;
  if (store().bytes() + queued_bytes_ + entry > limits_.data_bytes)
    return refuse(KitLimit::Data, "its data would grow past " + std::to_string(limits_.data_bytes) +
                                      " bytes; the write is refused");
  queued_[key] = value;
  queued_bytes_ += entry;
  return true;
}

}  // namespace orv::shell
