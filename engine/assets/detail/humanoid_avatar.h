#pragma once

// The humanoid bone-map extension that avatar files carry, in both its
// versions ("VRM" and "VRMC_vrm"), read from the document's extensions into
// one form. Internal to engine/assets.
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/detail/gltf_document.h"

namespace orv::detail {

struct AvatarExtension {
  int version = 1;
  struct Bone {
    int node = -1;
    std::string humanoid;  // "LeftUpperArm"
  };
  // A bind names the node whose mesh holds the shape (newer version) or the
  // mesh itself (older version; every node showing it is meant).
  struct Bind {
    int node = -1;
    int mesh = -1;
    int shape = -1;
    float weight = 0.0f;  // 0..1
  };
  struct Expression {
    std::string name;  // the newer version's name ("aa", "happy", "blinkLeft")
    std::vector<Bind> binds;
  };
  std::vector<Bone> bones;
  std::vector<Expression> expressions;
};

// Nothing when the file carries neither version. Throws ImportFailure for an
// extension that names nodes, meshes or shapes the file does not have, or
// one humanoid bone twice.
std::optional<AvatarExtension> read_avatar(const GltfDocument& doc);

// Turns the whole model half a turn about +y in every frame (nodes, meshes,
// inverse binds, animation keys), so that a model built facing -z faces +z
// while every bone keeps its place in the hierarchy.
void turn_half_about_y(GltfDocument& doc);

}  // namespace orv::detail
