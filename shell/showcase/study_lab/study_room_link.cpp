/*
 * Keeps one catalogue per scene tree of the makers that build study rooms and the dive, and turns
 * a table pose into twelve plain numbers and back. The first caller of `of` creates the catalogue
 * and later callers share it. Failed lookups and bad records come back as null or none.
 */
#include "shell/showcase/study_lab/study_room_link.h"

#include <cmath>

#include "engine/scene/node3d.h"

namespace orv::shell {

Node3D* find_bench_oil_flame(const Node& room) {
  Node3D* found = nullptr;
  room.walk_descendants([&found](Node* n) {
    if (n->name() == "OilFlame" && !n->has_meta(kLanternFlameKey)) found = dynamic_cast<Node3D*>(n);
    // The walk goes on while this is true, so a matching node that is no Node3D does not end the
    // search.
    return found == nullptr;
  });
  return found;
}

StudyRooms& StudyRooms::of(SceneTree& tree) {
  if (auto* rooms = tree.service<StudyRooms>()) return *rooms;
  return *tree.add_service(std::make_unique<StudyRooms>());
}

std::unique_ptr<Node3D> StudyRooms::make_room(const std::string& id) const {
  auto it = rooms_.find(id);
  // An empty maker counts as missing, since calling an empty std::function throws.
  if (it == rooms_.end() || !it->second) return nullptr;
  return it->second();
}

std::unique_ptr<Node3D> StudyRooms::make_dive() const { return dive_ ? dive_() : nullptr; }

Record fit_pose_record(const Transform3D& pose) {
  Record r = Record::array();
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) r.push_back(double(pose.basis[c][k]));
  }
  for (int k = 0; k < 3; ++k) r.push_back(double(pose.origin[k]));
  return r;
}

std::optional<Transform3D> fit_pose(const Record& fit) {
  const Record* p = rec::find(fit, "table_in_conservatory");
  if (!p || !p->is_array() || p->size() != 12) return std::nullopt;
  float v[12];
  for (int i = 0; i < 12; ++i) {
    if (!rec::is_number((*p)[i])) return std::nullopt;
    v[i] = float(rec::to_double((*p)[i]));
    // Tested after narrowing, so a double too large for float, such as 1e300, is refused too.
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  return Transform3D(Basis(Vec3(v[0], v[1], v[2]), Vec3(v[3], v[4], v[5]), Vec3(v[6], v[7], v[8])),
                     Vec3(v[9], v[10], v[11]));
}

std::string study_room_script(const std::string& id) { return "showcase/study_lab/rooms/" + id + "_room"; }

}  // namespace orv::shell
