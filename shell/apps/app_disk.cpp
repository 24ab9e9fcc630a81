/*
 * Measures the app folders on disk and deletes the least recently used ones until they fit the
 * limits read from the settings. A recursive walk adds up file sizes and finds the newest file
 * time; the listings built on it come back sorted oldest first, and the removal functions rely on
 * that order. Nothing is cached between calls: each removal function lists the disk again and
 * reports only what was really deleted. A folder that can't be deleted is skipped, so a total may
 * stay above its bound.
 */
#include "shell/apps/app_disk.h"

#include <algorithm>
#include <map>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"

namespace orv::shell {

AppBounds AppBounds::read(const Settings& settings) {
  AppBounds b;
  auto mb = [&](const char* key, std::uint64_t& bytes) {
    // A missing key reads as 0, which fails the test below just as a negative value does, so the
    // default in the struct stands.
    const std::int64_t v = settings.get_int(SECTION, key, 0);
    // A petabyte at most keeps the product inside an integer.
    if (v > 0) bytes = std::uint64_t(std::min<std::int64_t>(v, 1000000000)) * MB;
  };
  mb(PACK_KEY, b.pack_bytes);
  mb(UNPACKED_KEY, b.unpacked_bytes);
  mb(MODULES_KEY, b.module_bytes);
  mb(DISK_KEY, b.disk_bytes);
  mb(DATA_KEY, b.data_bytes);
  return b;
}

namespace app_disk {

namespace {

struct Walked {
  std::uint64_t bytes = 0;
  std::int64_t newest_ns = 0;
};

// Adds to `out` without resetting it, so callers pass a fresh Walked. Files deeper than the limit
// are not counted in the size or the time.
void walk(const std::string& dir, Walked& out, int depth = 0) {
  // Deeper than any pack's folders go: a link loop or a hostile tree ends here.
  if (depth > 64) return;
  for (const fs::DirEntry& e : fs::dir_entries(dir)) {
    if (e.is_dir) {
      walk(fs::join(dir, e.name), out, depth + 1);
      continue;
    }
    out.bytes += e.size;
    // Stays 0 for a folder without files, so empty data sorts ahead of data with real file times
    // and goes first.
    out.newest_ns = std::max(out.newest_ns, e.modified_ns);
  }
}

std::vector<std::string> folders(const std::string& dir) {
  std::vector<std::string> out;
  for (const fs::DirEntry& e : fs::dir_entries(dir))
    if (e.is_dir) out.push_back(e.name);
  return out;
}

// One app's data in one room.
struct Data {
  std::string room;
  Walked walked;
};

std::vector<Data> data_of(const std::string& data_dir, const std::string& app_folder) {
  std::vector<Data> out;
  for (const std::string& room : folders(data_dir)) {
    const std::string dir = fs::join(fs::join(data_dir, room), app_folder);
    if (!fs::is_dir(dir)) continue;
    Data d{room, {}};
    walk(dir, d.walked);
    out.push_back(std::move(d));
  }
  // The room name breaks ties, so equal times still give one fixed order.
  std::sort(out.begin(), out.end(), [](const Data& a, const Data& b) {
    return a.walked.newest_ns != b.walked.newest_ns ? a.walked.newest_ns < b.walked.newest_ns : a.room < b.room;
  });
  return out;
}

// Removes a version's folder, and its app's folder once no version is left.
bool remove_version(const std::string& apps_dir, const Version& v) {
  const std::string app_dir = fs::join(apps_dir, v.id);
  // On failure the caller neither lists the version nor takes its bytes off the total.
  if (fs::remove_all(fs::join(app_dir, v.version)) != Error::Ok) return false;
  std::vector<std::string> left;
  // The app's folder goes only when it was listed and found empty; a stray file in it is enough to
  // keep it.
  if (fs::list_dir(app_dir, left) == Error::Ok && left.empty()) (void)fs::remove_all(app_dir);
  return true;
}

// Removes an app's data in a room, and the room's folder once no app's is left.
bool remove_data(const std::string& data_dir, const std::string& room, const std::string& app_folder) {
  const std::string room_dir = fs::join(data_dir, room);
  if (fs::remove_all(fs::join(room_dir, app_folder)) != Error::Ok) return false;
  std::vector<std::string> left;
  if (fs::list_dir(room_dir, left) == Error::Ok && left.empty()) (void)fs::remove_all(room_dir);
  return true;
}

// Called only after a removal succeeded, so names and bytes describe what is gone.
void take(Removed& out, const std::string& name, std::uint64_t bytes) {
  out.names.push_back(name);
  out.bytes += bytes;
}

}  // namespace

std::string Removed::list() const {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// 16777216 gives "16 MB" and 1572864 gives "1572864 bytes"; 0 divides evenly and gives "0 MB".
std::string size_text(std::uint64_t bytes) {
  if (bytes % AppBounds::MB == 0) return std::to_string(bytes / AppBounds::MB) + " MB";
  return std::to_string(bytes) + " bytes";
}

std::uint64_t folder_bytes(const std::string& dir) {
  Walked w;
  walk(dir, w);
  return w.bytes;
}

std::vector<Version> versions(const std::string& apps_dir) {
  std::vector<Version> out;
  for (const std::string& id : folders(apps_dir)) {
    for (const std::string& version : folders(fs::join(apps_dir, id))) {
      const std::string dir = fs::join(fs::join(apps_dir, id), version);
      Walked w;
      walk(dir, w);
      // The newest file time is only a fallback, for a version folder that holds no "app.pck".
      Version v{id, version, w.bytes, w.newest_ns};
      // The pack's own time says when the version was last loaded.
      for (const fs::DirEntry& e : fs::dir_entries(dir))
        if (e.name == "app.pck" && !e.is_dir) v.used_ns = e.modified_ns;
      out.push_back(std::move(v));
    }
  }
  std::sort(out.begin(), out.end(), [](const Version& a, const Version& b) {
    return a.used_ns != b.used_ns ? a.used_ns < b.used_ns : a.name() < b.name();
  });
  return out;
}

Removed remove_other_versions(const std::string& apps_dir, const std::string& id, const std::string& keep,
                              const std::set<std::string>& in_use) {
  Removed out;
  for (const Version& v : versions(apps_dir)) {
    if (v.id != id || v.version == keep || in_use.count(v.name())) continue;
    if (remove_version(apps_dir, v)) take(out, v.name(), v.bytes);
  }
  return out;
}

// Takes no set of versions in use, so it must run before any app is loaded from these folders.
Removed keep_newest_versions(const std::string& apps_dir) {
  Removed out;
  std::map<std::string, std::string> newest;  // id -> its last used version
  const std::vector<Version> all = versions(apps_dir);
  for (const Version& v : all) newest[v.id] = v.version;  // oldest first: the last one wins
  for (const Version& v : all) {
    if (newest[v.id] == v.version) continue;
    if (remove_version(apps_dir, v)) take(out, v.name(), v.bytes);
  }
  return out;
}

// Versions in use count towards the total but are never removed. With 300, 500 and 400 MB, oldest
// first, and a bound of 1024 MB, the total of 1200 drops to 900 after the first removal and the
// loop stops.
Removed bound_versions(const std::string& apps_dir, std::uint64_t bound, const std::set<std::string>& in_use) {
  Removed out;
  const std::vector<Version> all = versions(apps_dir);
  std::uint64_t total = 0;
  for (const Version& v : all) total += v.bytes;
  for (const Version& v : all) {
    if (total <= bound) break;
    if (in_use.count(v.name())) continue;
    if (!remove_version(apps_dir, v)) continue;
    total -= v.bytes;
    take(out, v.name(), v.bytes);
  }
  return out;
}

std::uint64_t data_bytes(const std::string& data_dir, const std::string& app_folder, const std::string& except_room) {
  std::uint64_t total = 0;
  for (const Data& d : data_of(data_dir, app_folder))
    if (d.room != except_room) total += d.walked.bytes;
  return total;
}

Removed bound_data(const std::string& data_dir, const std::string& app_folder, std::uint64_t bound,
                   const std::string& keep_room, std::uint64_t keep_bytes) {
  Removed out;
  const std::vector<Data> all = data_of(data_dir, app_folder);
  // The kept room enters with the caller's figure in place of its size on disk, so room can be
  // made for data not yet written. With `keep_bytes` at 10 MB, other rooms at 4 and 5 MB and a
  // bound of 16 MB, the total is 19 and removing the older 4 MB room leaves 15.
  std::uint64_t total = keep_room.empty() ? 0 : keep_bytes;
  for (const Data& d : all)
    if (keep_room.empty() || d.room != keep_room) total += d.walked.bytes;
  for (const Data& d : all) {
    if (total <= bound) break;
    if (!keep_room.empty() && d.room == keep_room) continue;
    if (!remove_data(data_dir, d.room, app_folder)) continue;
    // Can't wrap below zero: each room reaching this line was added to the total above.
    total -= d.walked.bytes;
    take(out, d.room + "/" + app_folder, d.walked.bytes);
  }
  return out;
}

Removed bound_all_data(const std::string& data_dir, std::uint64_t bound) {
  // A set, because the same app folder can appear in several rooms and needs bounding once. The
  // bound applies to each app separately, not to their sum.
  std::set<std::string> apps;
  for (const std::string& room : folders(data_dir))
    for (const std::string& app : folders(fs::join(data_dir, room))) apps.insert(app);
  Removed out;
  for (const std::string& app : apps) {
    Removed r = bound_data(data_dir, app, bound);
    out.names.insert(out.names.end(), r.names.begin(), r.names.end());
    out.bytes += r.bytes;
  }
  return out;
}

}  // namespace app_disk

}  // namespace orv::shell
