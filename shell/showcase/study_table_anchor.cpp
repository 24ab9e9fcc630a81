/*
 * Decides where the study table stands in a room and turns that into world poses for the zipper,
 * table and portal. `resolve` prefers an enabled stored override that fits the room, then the
 * measured table of the one recorded room, then none. `nudge` reads the same override, adds to its
 * nudge fields and writes it back through `save_override`. Using and saving an override both go
 * through `apply_override`, so a record it refuses is neither used nor written.
 */
#include "shell/showcase/study_table_anchor.h"

#include <algorithm>
#include <cmath>

#include "engine/core/paths.h"
#include "engine/core/settings.h"
#include "engine/math/scalar.h"

namespace orv::shell {

namespace {

constexpr Vec3 kUp(0.0f, 1.0f, 0.0f);

Record vec_record(const Vec3& v) { return Record::array({double(v.x), double(v.y), double(v.z)}); }

// A finite number stored as an integer or a real.
std::optional<double> number(const Record& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// A number that may be absent (its default then); none when present but bad.
std::optional<double> number_or(const Record& map, const char* key, double fallback) {
  return map.contains(key) ? number(map, key) : std::optional<double>(fallback);
}

std::optional<Vec3> vector(const Record& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || !it->is_array() || it->size() != 3) return std::nullopt;
  Vec3 v;
  for (int i = 0; i < 3; ++i) {
    const Record& c = (*it)[std::size_t(i)];
    if (!c.is_number() || !std::isfinite(c.get<double>())) return std::nullopt;
    v[i] = float(c.get<double>());
  }
  return v;
}

std::string text_or_empty(const Record& map, const char* key) {
  auto it = map.find(key);
  return (it != map.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Absent, "" or equal.
bool applies_to(const Record& map, const char* key, const std::string& value) {
  auto it = map.find(key);
  if (it == map.end()) return true;
  if (!it->is_string()) return false;
  const std::string& stored = it->get_ref<const std::string&>();
  return stored.empty() || stored == value;
}

// A vector straight up or down has no horizontal part, so callers test the result for zero before
// building on it.
Vec3 horizontal_unit(const Vec3& v) { return normalized(Vec3(v.x, 0.0f, v.z)); }

}  // namespace

Record TableMatch::to_record() const {
  Record r = Record::object();
  r["room_id"] = room_id;
  r["mesh_binding"] = mesh_binding;
  r["center_floor"] = vec_record(center_floor);
  r["front_normal"] = vec_record(front_normal);
  r["width"] = double(width);
  r["depth"] = double(depth);
  r["height"] = double(height);
  r["zipper_front_clearance"] = double(zipper_front_clearance);
  // Not read back: `apply_override` derives it afresh from clearance and depth.
  r["table_center_z"] = double(table_center_z);
  return r;
}

std::string StudyTableAnchor::config_path(const Paths& paths) { return paths.user(CONFIG_PATH); }

// With a depth of 0.8202 the centre lies 0.4101 beyond the clearance. Passing the result through a
// record, as `nudge` does, brings in the clamp of `apply_override`.
TableMatch StudyTableAnchor::orvane_room_1_table(bool ad) {
  TableMatch s;
  s.room_id = ORVANE_ROOM_1_ID;
  s.mesh_binding = ORVANE_ROOM_1_BINDING;
  s.center_floor = Vec3(1.326f, -0.07524f, 4.2329f);
  s.front_normal = normalized(Vec3(-0.2637f, 0.0f, -0.96461f));
  s.width = 1.4341f;
  s.depth = 0.8202f;
  s.height = 0.736f;
  s.zipper_front_clearance = ad ? ADVERT_CLEARANCE : DEFAULT_CLEARANCE;
  // Measured, not clamped to the study's range.
  s.table_center_z = s.zipper_front_clearance + s.depth * 0.5f;
  return s;
}

Record StudyTableAnchor::read_override(const std::string& path) {
  Settings file;
  // A file that fails to load and a missing section look alike to callers: an empty record,
  // meaning no override.
  if (file.load(path) != Error::Ok || !file.has_section(SECTION)) return Record::object();
  Record map = Record::object();
  for (const std::string& key : file.keys(SECTION)) map[key] = file.get(SECTION, key);
  return map;
}

// Accepts a record whole or not at all. Centre, front, width, depth and height are required; the
// nudges and the clearance may be absent, but a bad value in one of them still refuses the record.
std::optional<TableMatch> StudyTableAnchor::apply_override(const Record& stored) {
  if (!stored.is_object()) return std::nullopt;
  const auto center = vector(stored, "center_floor");
  const auto front = vector(stored, "front_normal");
  const auto offset = stored.contains("nudge_offset") ? vector(stored, "nudge_offset") : std::optional<Vec3>(Vec3(0.0f));
  if (!center || !front || !offset) return std::nullopt;
  const Vec3 normal = horizontal_unit(*front);
  if (is_zero_approx(normal)) return std::nullopt;
  const auto width = number(stored, "width"), depth = number(stored, "depth"), height = number(stored, "height");
  const auto nudge_height = number_or(stored, "nudge_height", 0.0);
  const auto yaw = number_or(stored, "nudge_yaw_deg", 0.0);
  // `nudge` writes "zipper_distance", so it outranks the clearance the record began with.
  const auto clearance = stored.contains("zipper_distance")
                             ? number(stored, "zipper_distance")
                             : number_or(stored, "zipper_front_clearance", DEFAULT_CLEARANCE);
  if (!width || !depth || !height || !nudge_height || !yaw || !clearance) return std::nullopt;
  const double nudged_height = *height + *nudge_height;
  // Checked after the nudge: a height of 0.736 lowered by 0.8 gives -0.064 and is refused.
  if (*width <= 0.0 || *depth <= 0.0 || nudged_height <= 0.0) return std::nullopt;
  const double center_depth = std::clamp(*clearance + *depth / 2.0, double(MIN_TABLE_Z), double(MAX_TABLE_Z));
  TableMatch s;
  s.room_id = text_or_empty(stored, "room_id");
  s.mesh_binding = text_or_empty(stored, "mesh_binding");
  s.center_floor = *center + *offset;
  // Positive yaw turns counter-clockwise seen from above.
  s.front_normal = Basis::from_axis_angle(kUp, float(deg_to_rad(*yaw))) * normal;
  s.width = float(*width);
  s.depth = float(*depth);
  s.height = float(nudged_height);
  // Worked back from the clamped centre, so that clearance plus half the depth still equals
  // `table_center_z`. With depth 0.8 and a centre clamped to c it becomes c - 0.4, whatever was
  // stored.
  s.zipper_front_clearance = float(center_depth - *depth / 2.0);
  s.table_center_z = float(center_depth);
  return s;
}

std::optional<TableMatch> StudyTableAnchor::resolve(const TableRoom* room, const std::string& path, bool ad) {
  const std::string id = room ? room->room_id : std::string();
  const std::string binding = room ? room->mesh_binding : std::string();
  const Record stored = read_override(path);
  if (!stored.empty()) {
    auto enabled = stored.find("enabled");
    const bool on = enabled != stored.end() && enabled->is_boolean() && enabled->get<bool>();
    if (on && applies_to(stored, "room_id", id) && applies_to(stored, "mesh_binding", binding)) {
      // An override that cannot be used falls through to the measured table instead of ending the
      // search.
      if (auto match = apply_override(stored)) return match;
    }
  }
  if (!room) return std::nullopt;
  if (binding == ORVANE_ROOM_1_BINDING) return orvane_room_1_table(ad);
  // The link names every room "orvane-room-1" until told otherwise, so the
  // id alone (with a scan the size of the recorded one) counts only while
  // filming in the recorded room.
  if (ad && binding.empty() && id == ORVANE_ROOM_1_ID && room->mesh_tiles && *room->mesh_tiles >= RECORDED_ROOM_TILES)
    return orvane_room_1_table(ad);
  return std::nullopt;
}

TableWorldPoses StudyTableAnchor::compute_world_poses(const TableRoom* room, const TableMatch& match) {
  const Transform3D r = room ? room->world : Transform3D();
  const Vec3 c = r * match.center_floor;
  Vec3 f = horizontal_unit(r.basis * match.front_normal);
  if (is_zero_approx(f)) f = Vec3(0.0f, 0.0f, 1.0f);
  // Up cross front gives the side axis of a right-handed, upright frame whose +z is the front; for
  // f = (0, 0, 1) it is the identity.
  const Basis facing(glm::cross(kUp, f), kUp, f);
  TableWorldPoses p;
  // The zipper stays at floor level in front of the table, while the table's origin is raised to
  // half its height, 0.368 for 0.736.
  p.zipper = Transform3D(facing, c + f * match.table_center_z);
  p.table = Transform3D(facing, c + kUp * (match.height * 0.5f));
  const Transform3D z = p.zipper.orthonormalized();
  // Half a turn about the vertical, so the portal's +z points back towards the table from the
  // zipper's place.
  p.portal = Transform3D(z.basis * Basis::from_axis_angle(kUp, float(kPi)), z.origin);
  p.table_center_world = c;
  p.width = match.width;
  p.depth = match.depth;
  p.height = match.height;
  return p;
}

Error StudyTableAnchor::save_override(const Record& stored, const std::string& path) {
  if (!apply_override(stored)) return Error::InvalidParameter;
  Settings file;
  // Set first, so an "enabled" entry in `stored` replaces it; a record from `to_record` has none
  // and is saved as on.
  if (Error e = file.set(SECTION, "enabled", true); e != Error::Ok) return e;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (Error e = file.set(SECTION, it.key(), it.value()); e != Error::Ok) return e;
  }
  return file.save_atomic(path, ".tmp");
}

Error StudyTableAnchor::save_override(const TableMatch& match, const std::string& path) {
  return save_override(match.to_record(), path);
}

Error StudyTableAnchor::nudge(const Vec3& translation_room, double yaw_deg, double height_delta,
                              double zipper_distance_delta, const std::string& path, bool ad) {
  Record stored = read_override(path);
  if (stored.empty()) stored = orvane_room_1_table(ad).to_record();
  const auto applied = apply_override(stored);
  if (!applied) return Error::ParseError;
  // Nudges add up in their own fields and leave the stored centre alone: 0.1 and then 0.1 along x
  // stores 0.2.
  const Vec3 offset = vector(stored, "nudge_offset").value_or(Vec3(0.0f)) + translation_room;
  stored["nudge_offset"] = vec_record(offset);
  stored["nudge_yaw_deg"] = number(stored, "nudge_yaw_deg").value_or(0.0) + yaw_deg;
  stored["nudge_height"] = number(stored, "nudge_height").value_or(0.0) + height_delta;
  // Starts from the clamped clearance, not the stored one, so steps past the limit do not pile up
  // and a step back takes effect at once.
  stored["zipper_distance"] = double(applied->zipper_front_clearance) + zipper_distance_delta;
  return save_override(stored, path);
}

}  // namespace orv::shell
