#include "shell/room/planes/plane_store.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "shell/room/file_numbers.h"

namespace orv::shell {

namespace {

Record triple(const Vec3& v) { return Record::array({double(v.x), double(v.y), double(v.z)}); }

std::optional<Vec2> pair(const Record& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  auto x = file_float(v[0]), y = file_float(v[1]);
  if (!x || !y) return std::nullopt;
  return Vec2(*x, *y);
}

std::optional<Vec3> read_triple(const Record& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  auto x = file_float(v[0]), y = file_float(v[1]), z = file_float(v[2]);
  if (!x || !y || !z) return std::nullopt;
  return Vec3(*x, *y, *z);
}

std::optional<Transform3D> frame(const Record& v) {
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  Vec3 t[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto p = read_triple(v[i]);
    if (!p) return std::nullopt;
    t[i] = *p;
  }
  Transform3D out(Basis(t[0], t[1], t[2]), t[3]);
  if (!(std::abs(out.basis.determinant()) >= 0.001f)) return std::nullopt;
  return out;
}

// Ids past 2^31 - 1 (or 1e300) would wrap into duplicates once they are ints.
std::optional<int> plane_id(const Record& v) {
  std::int64_t id = 0;
  if (!rec::whole_int64(v, id) || id < 1 || id > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(id);
}

std::optional<PlaneRecord> row(const Record& r) {
  if (!r.is_object()) return std::nullopt;
  const Record* kind = rec::find(r, "kind");
  const Record* id = rec::find(r, "id");
  const Record* extents = rec::find(r, "extents");
  const Record* boundary = rec::find(r, "boundary");
  const Record* pose = rec::find(r, "room_from_plane");
  if (!kind || !kind->is_string() || !id || !extents || !boundary || !boundary->is_array() || !pose) return std::nullopt;
  PlaneRecord out;
  auto pid = plane_id(*id);
  auto ext = pair(*extents);
  auto t = frame(*pose);
  if (!pid || !ext || !(ext->x > 0.0f) || !(ext->y > 0.0f) || !t) return std::nullopt;
  out.id = *pid;
  out.kind = kind->get<std::string>();
  out.extents = *ext;
  out.room_from_plane = *t;
  for (const Record& p : *boundary)
    if (auto point = pair(p)) out.boundary.push_back(*point);
  out.seen = "saved";
  return out;
}

}  // namespace

std::string PlaneStore::encode(const std::vector<PlaneRecord>& records, bool include_boundaries) {
  Record out = Record::array();
  for (const PlaneRecord& r : records) {
    Record boundary = Record::array();
    if (include_boundaries)
      for (const Vec2& p : r.boundary) boundary.push_back(Record::array({double(p.x), double(p.y)}));
    const Basis& b = r.room_from_plane.basis;
    out.push_back(Record{{"boundary", boundary},
                         {"extents", Record::array({double(r.extents.x), double(r.extents.y)})},
                         {"id", r.id},
                         {"kind", r.kind},
                         {"room_from_plane", Record::array({triple(b[0]), triple(b[1]), triple(b[2]),
                                                            triple(r.room_from_plane.origin)})}});
  }
  return rec::dump(out);
}

std::vector<PlaneRecord> PlaneStore::decode(std::string_view json) {
  std::vector<PlaneRecord> out;
  auto parsed = rec::parse(json);
  if (!parsed || !parsed->is_array()) return out;
  for (const Record& r : *parsed)
    if (auto record = row(r)) out.push_back(std::move(*record));
  return out;
}

}  // namespace orv::shell

namespace orv::shell {

bool PlaneStore::save_records(const std::string& path, const std::vector<PlaneRecord>& records) {
  if (path.empty()) return false;
  if (fs::make_dirs(fs::parent_dir(path)) != Error::Ok) {
    log::warn("planes not saved: the folder of %s cannot be made", log::escape(path).c_str());
    return false;
  }
  return fs::write_atomic(path, encode(records), ".new") == Error::Ok;
}

std::vector<PlaneRecord> PlaneStore::load_records(const std::string& path) {
  if (path.empty()) return {};
  std::string text;
  if (fs::read_file(path, text) != Error::Ok) return {};
  return decode(text);
}

}  // namespace orv::shell
