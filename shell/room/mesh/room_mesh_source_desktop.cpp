/*
 * Stands in for a scanned room by serving fixture or simulated surfaces as chunk records. A start
 * builds one room-space triangle array per key; each poll then applies at most one queued change,
 * carries the chunks into world space and keeps those near the query box. Comparing them with the
 * arrays the last poll handed out decides between updated, unchanged and absent. Arrays are shared
 * by pointer with whoever received them, so a change makes a new array instead of editing one.
 */
#include "shell/room/mesh/room_mesh_source_desktop.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "shell/room/mesh/fixture_room.h"

namespace orv::shell {

std::optional<MeshChange> mesh_change_from_name(std::string_view word) {
  struct Name {
    const char* word;
    MeshChange change;
  };
  static const Name kNames[] = {
      {"pose-only", MeshChange::PoseOnly},     {"deleted", MeshChange::Deleted},
      {"omit-table", MeshChange::OmitTable},   {"empty", MeshChange::Empty},
      {"moved-table", MeshChange::MovedTable}, {"unchanged", MeshChange::Unchanged},
  };
  for (const Name& n : kNames)
    if (word == n.word) return n.change;
  return std::nullopt;
}

namespace {

bool served_kind(const std::string& kind) { return kind == "floor" || kind == "desk" || kind == "wall"; }

// A face's rectangle as two triangles whose (b - a) x (c - a) points along
// its normal: across and side span the face, x and z for a horizontal one,
// horizontal and vertical for a wall.
Points face_chunk(const SurfaceFace& face) {
  const Vec3 n = face.plane.normal;
  // The reference must not be parallel to the normal, or the cross product is zero and has no
  // direction. For a floor with normal (0, 1, 0), across becomes (-1, 0, 0) and side (0, 0, 1).
  const Vec3 reference = face.kind == "wall" ? Vec3(0, 1, 0) : Vec3(0, 0, 1);
  const Vec3 across = normalized(glm::cross(reference, n));
  const Vec3 side = glm::cross(n, across);
  const Vec3 p = face.center;
  // The extent counts from the centre to each edge: 0.6 by 0.4 gives a rectangle of 1.2 by 0.8.
  const float hx = face.extent.x, hy = face.extent.y;
  const Vec3 a = p - across * hx - side * hy, b = p + across * hx - side * hy;
  const Vec3 c = p + across * hx + side * hy, d = p - across * hx + side * hy;
  return Points{a, b, c, a, c, d};
}

// Gives "table" for a desk because apply and poll look for that key. A wall is named by its normal
// alone, so walls whose normals print alike share one key, and start keeps the last of them.
std::string face_key(const SurfaceFace& face) {
  if (face.kind == "desk") return "table";
  if (face.kind != "wall") return face.kind;
  char text[96];
  std::snprintf(text, sizeof text, "wall(%g,%g,%g)", face.plane.normal.x, face.plane.normal.y, face.plane.normal.z);
  return text;
}

Aabb box_of(const Points& pts) {
  if (pts.empty()) return Aabb();
  Vec3 lo = pts.front(), hi = pts.front();
  for (const Vec3& p : pts) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return Aabb(lo, hi - lo);
}

}  // namespace

void RoomMeshSourceDesktop::use_simulator(const std::vector<SurfaceFace>& faces, const Transform3D& frame) {
  simulator_faces_.clear();
  for (const SurfaceFace& f : faces)
    if (served_kind(f.kind)) simulator_faces_.push_back(f);
  frame_ = frame;
}

void RoomMeshSourceDesktop::start() {
  if (running_) return;
  // Rebuilding from scratch undoes the deletions and table moves of the previous run; changes
  // queued while stopped stay queued.
  chunks_.clear();
  if (simulator_faces_.empty()) {
    chunks_ = FixtureRoom::chunks();
  } else {
    for (const SurfaceFace& f : simulator_faces_) {
      const std::string key = face_key(f);
      auto points = std::make_shared<const Points>(face_chunk(f));
      auto same = std::find_if(chunks_.begin(), chunks_.end(), [&](const auto& c) { return c.first == key; });
      if (same != chunks_.end()) same->second = std::move(points);
      else chunks_.emplace_back(key, std::move(points));
    }
  }
  shelf_pose_ = Transform3D();
  running_ = true;
  status_ = RoomMeshTypes::STATUS_SCANNING;
}

void RoomMeshSourceDesktop::stop() {
  running_ = false;
  // With nothing reported, the first poll after a restart calls its chunks updated and sends no
  // absent records for the old run.
  reported_.clear();
  changes_.clear();
  status_ = RoomMeshTypes::STATUS_UNAVAILABLE;
}

void RoomMeshSourceDesktop::apply(MeshChange change, bool& omit_table) {
  switch (change) {
    case MeshChange::PoseOnly:
      shelf_pose_ = shelf_pose_.translated(SHELF_MOVE);
      break;
    case MeshChange::Deleted:
      std::erase_if(chunks_, [](const auto& c) { return c.first == "shelf"; });
      break;
    case MeshChange::OmitTable:
      omit_table = true;
      break;
    case MeshChange::MovedTable:
      for (auto& [key, points] : chunks_) {
        if (key != "table") continue;
        // A new array: the one delivered before must never change.
        auto moved = std::make_shared<Points>(*points);
        for (Vec3& p : *moved) p += TABLE_MOVE;
        points = std::move(moved);
      }
      break;
    case MeshChange::Empty:
    case MeshChange::Unchanged:
      break;
  }
}

PointsPtr RoomMeshSourceDesktop::world_points(const std::string& key, const PointsPtr& room_points) const {
  const bool moved_shelf = key == "shelf" && !(shelf_pose_ == Transform3D());
  // Handing back the same pointer lets poll recognise an unmoved chunk without comparing points.
  if (!moved_shelf && frame_ == Transform3D()) return room_points;
  const Transform3D to_world = moved_shelf ? frame_ * shelf_pose_ : frame_;
  auto out = std::make_shared<Points>();
  out->reserve(room_points->size());
  for (const Vec3& p : *room_points) out->push_back(to_world * p);
  return out;
}

std::vector<MeshChunk> RoomMeshSourceDesktop::poll(const Vec3& center_world, const Vec3& half_extent) {
  std::vector<MeshChunk> out;
  if (!running_) return out;
  bool omit_table = false;
  if (!changes_.empty()) {
    const MeshChange change = changes_.front();
    changes_.pop_front();
    // Returning before reported_ is touched means the next poll still compares with what was
    // delivered before the gap.
    if (change == MeshChange::Empty) {
      status_ = RoomMeshTypes::STATUS_SCANNING;
      return out;
    }
    apply(change, omit_table);
  }
  const Aabb query(center_world - half_extent, half_extent * 2.0f);
  std::map<std::string, PointsPtr> reported;
  for (const auto& [key, room_points] : chunks_) {
    if (omit_table && key == "table") continue;
    PointsPtr points = world_points(key, room_points);
    const Aabb box = box_of(*points);
    auto last = reported_.find(key);
    // Transformed chunks get a new array on every poll, so equal points count as unchanged even
    // when the pointers differ.
    const bool unchanged = last != reported_.end() && (last->second == points || *last->second == *points);
    // Horizontal chunks have no height: the growth lets a box that reaches
    // their plane see them, while boxes that only touch stay apart.
    if (!box.grow(RoomMeshTiles::EPS).intersects(query)) continue;
    if (unchanged) points = last->second;
    MeshChunk c;
    c.key = key;
    c.state = unchanged ? ChunkState::Unchanged : ChunkState::Updated;
    c.triangles = points;
    c.bounds = box;
    out.push_back(std::move(c));
    // Only chunks that pass the box test get here, so one that leaves the box turns absent below.
    reported[key] = points;
  }
  // reported_ still holds the previous poll here; replacing it afterwards makes each absent record
  // go out once.
  for (const auto& [key, points] : reported_) {
    if (reported.count(key)) continue;
    MeshChunk c;
    c.key = key;
    c.state = ChunkState::Absent;
    out.push_back(std::move(c));
  }
  reported_ = std::move(reported);
  status_ = reported_.empty() ? RoomMeshTypes::STATUS_SCANNING : RoomMeshTypes::STATUS_LIVE;
  return out;
}

}  // namespace orv::shell
