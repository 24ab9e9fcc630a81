#pragma once

// The package's companion avatar: a small humanoid of boxes written as an
// avatar file (a ".vrm", which is a binary glTF with the humanoid bone map
// of the older avatar-file version, so it faces -z in the file), by
// make_companion_avatar. Tests build fixtures from the same figure.
//
// The figure stands 1.70 m tall in the file with its feet at y = 0, arms
// held out to the sides. It has the humanoid bones Hips, Spine, Chest, Neck,
// Head, both eyes, and per side the upper arm, lower arm, hand, upper leg,
// lower leg and foot; two skinned meshes, "Body" (skin and cloth) and
// "Face" (eyes and mouth, dark), the face with one blend shape per
// expression: "aa", "ih", "ou", "ee", "oh", "blink" and "happy", bound to
// the expressions of those names at full weight.
#include <string>
#include <vector>

#include "engine/math/vector.h"

namespace orv::avatar {

struct FigureBone {
  const char* humanoid;  // the bone map's name ("leftUpperArm")
  const char* name;      // the node's name in the file
  int parent;            // index into the table, -1 for the root
  Vec3 at;               // global rest position, facing +z (+x the figure's left)
};

// The bones, parents before their children.
const std::vector<FigureBone>& figure_bones();

// The packaged figure is the default; tests make it at other sizes
// (every length times `size`) and with a hat (a box of that height on top of
// the head), which changes how tall it is against its head-to-foot length.
struct FigureScale {
  float size = 1.0f;
  float hat = 0.0f;
};

// The whole ".vrm" file; the same bytes on every run.
std::string companion_avatar_vrm(const FigureScale& scale = {});

}  // namespace orv::avatar
