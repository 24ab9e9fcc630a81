#pragma once

// Skeletons for the IK and hand pose suites: the occlusion rig's upper body
// from its own bone table, at rest.
#include <memory>
#include <string>

#include "engine/scene/skeleton3d.h"
#include "scripts/occlusion_rig/occlusion_rig_model.h"

namespace orv::test {

inline Skeleton3D* add_rig_skeleton(Node* parent, const std::string& name = "Skeleton3D") {
  auto* s = parent->add_child(std::make_unique<Skeleton3D>(name));
  for (const rig::RigBone& b : rig::rig_bones()) {
    const int id = s->add_bone(b.name);
    if (b.parent >= 0) (void)s->set_bone_parent(id, b.parent);
    s->set_bone_rest(id, b.rest);
  }
  s->reset_bone_poses();
  return s;
}

}  // namespace orv::test
