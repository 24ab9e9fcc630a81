#pragma once

#include <optional>
#include <string>

#include "engine/core/error.h"
#include "engine/core/record.h"
#include "engine/math/transform.h"

namespace orv {
class Paths;
}

namespace orv::shell {

// The room as the table anchor sees it, read once by Fun Mode from the room
// frame: its id, the binding of its mesh archive, how many tiles that
// archive holds (none without a room mesh) and the frame's world transform.
struct TableRoom {
  std::string room_id;
  std::string mesh_binding;
  std::optional<int> mesh_tiles;
  Transform3D world;
};

// Where a real table stands, in room coordinates (metres, y up), and how
// far in front of it the zipper goes. An empty id or binding belongs to any.
struct TableMatch {
  std::string room_id;
  std::string mesh_binding;
  Vec3 center_floor{0.0f};  // the table's centre at floor level
  Vec3 front_normal{0.0f, 0.0f, 1.0f};  // horizontal, out of its front toward the wearer
  float width = 0.0f;   // across its front
  float depth = 0.0f;   // front to back
  float height = 0.0f;  // to its top
  float zipper_front_clearance = 0.0f;  // from its front edge to the zipper
  float table_center_z = 0.0f;  // from the zipper to its centre: clearance + depth / 2

  // The keys an override file stores for it.
  Record to_record() const;
};

// The world poses of the zipper, the study portal and the table box.
struct TableWorldPoses {
  Transform3D zipper;  // +z along the table's front normal, y up
  Transform3D portal;  // the zipper's pose turned half a turn: +z toward the table
  Transform3D table;   // centred at half height
  Vec3 table_center_world{0.0f};  // at floor level
  float width = 0.0f, depth = 0.0f, height = 0.0f;
};

// Where the real table of the wearer's room stands, so that Fun Mode sets
// its zipper in front of it and the study behind the portal lines its
// workbench up with it: from an override file in the user folder, or for
// the recorded rehearsal room from built-in measurements. Static
// operations only; no state.
class StudyTableAnchor {
 public:
  // The recorded rehearsal room and its mesh archive's binding (the room
  // frame's constants under this class's own names).
  static constexpr const char* ORVANE_ROOM_1_ID = "orvane-room-1";
  static constexpr const char* ORVANE_ROOM_1_BINDING = "3f6c1e0a9b2d4c8e7a5f1b3d9e0c2a47";
  // The override file in the user folder; only its section `table` is read.
  static constexpr const char* CONFIG_PATH = "pcvr-study-table.cfg";
  static constexpr const char* SECTION = "table";
  // The study's workbench depth range behind the portal.
  static constexpr float MIN_TABLE_Z = 0.95f;
  static constexpr float MAX_TABLE_Z = 2.38f;
  static constexpr float DEFAULT_CLEARANCE = 1.15f;
  static constexpr float ADVERT_CLEARANCE = 1.0f;
  // A room without a binding needs this many archive tiles to count as the
  // recorded room.
  static constexpr int RECORDED_ROOM_TILES = 100;

  static std::string config_path(const Paths& paths);

  // The recorded room's table; the advert flavour stands the zipper closer.
  static TableMatch orvane_room_1_table(bool ad);
  // The match for a room (null: no room), none when nothing matches: an
  // enabled override for that room and binding (or for any), else the
  // recorded room's table for its binding in every flavour, or in the
  // advert flavour for its id with a bound-less mesh of enough tiles.
  static std::optional<TableMatch> resolve(const TableRoom* room, const std::string& config_path, bool ad);
  static TableWorldPoses compute_world_poses(const TableRoom* room, const TableMatch& match);

  // The section `table` of an override file as stored; empty when the file
  // is missing or unreadable or lacks the section.
  static Record read_override(const std::string& config_path);
  // A stored map validated with its nudges applied; none when a key is
  // missing or of the wrong type, a value is not finite, the front is
  // vertical or a size is 0 or less.
  static std::optional<TableMatch> apply_override(const Record& stored);

  // Writes `enabled` = true and every key of the map (via ".tmp" and a
  // rename); InvalidParameter and nothing written for a map that does not
  // validate, else the file system's code.
  [[nodiscard]] static Error save_override(const Record& stored, const std::string& config_path);
  [[nodiscard]] static Error save_override(const TableMatch& match, const std::string& config_path);
  // Moves the stored table (or the recorded room's, when nothing is stored)
  // by a room-space translation, a yaw in degrees, a height change and a
  // change of the zipper's distance, and saves it. ParseError when the
  // stored map does not validate (nothing written).
  [[nodiscard]] static Error nudge(const Vec3& translation_room, double yaw_deg, double height_delta,
                                   double zipper_distance_delta, const std::string& config_path, bool ad);
};

}  // namespace orv::shell
