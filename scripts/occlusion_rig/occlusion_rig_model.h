#pragma once

// The upper body that the hand occlusion rig poses: its skeleton and its
// skinned cut-out meshes, written out as the package's glTF file by
// make_occlusion_rig. Tests build skeletons from the same bone table.
//
// Conventions (those the rig's modifiers rely on): the body faces +z with
// +x to its left and +y up, in metres; every spine and arm bone has its
// child on its own +y axis; hand and finger bones use the hand tracker's
// joint frames (fingers along -z, back of the hand +y), so that a joint
// relative to its parent joint is that bone's local pose.
#include <string>
#include <vector>

#include "engine/math/transform.h"

namespace orv::rig {

struct RigBone {
  std::string name;
  int parent = -1;
  Transform3D rest;  // relative to the parent bone
};

// Hips, Spine, Chest, UpperChest, Neck, Head, then per side (Left, Right)
// the shoulder, the arm with three forearm twist bones, the hand and the 24
// finger bones in hand-joint order. Parents come before their children.
const std::vector<RigBone>& rig_bones();

// The rest length of each arm segment, metres.
inline constexpr float UPPER_ARM_LENGTH = 0.28f;
inline constexpr float FOREARM_LENGTH = 0.25f;

// The whole file: a ".gltf" text with its buffer embedded. The same bytes
// on every run.
std::string occlusion_rig_gltf();

}  // namespace orv::rig
