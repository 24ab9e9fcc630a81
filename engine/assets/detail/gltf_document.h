#pragma once

// What the glTF reader hands the model assembly: the file's contents decoded
// and checked against the data that is really there (every index in range,
// every array as long as it must be), but not yet arranged into the
// engine's node kinds. Internal to engine/assets.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/animation.h"

namespace orv::detail {

// Thrown inside the importer for a file it refuses; import_gltf turns it
// into Error::ParseError with the reason.
struct ImportFailure {
  std::string why;
};

struct GltfNode {
  std::string name;
  Transform3D transform;
  int mesh = -1;
  int skin = -1;
  std::vector<int> children;
  // Initial blend shape weights (the node's, else the mesh's; may be empty).
  std::vector<float> weights;
};

struct GltfSkin {
  std::vector<int> joints;                // node indices, distinct
  std::vector<Transform3D> inverse_binds;  // one per joint
};

enum class ChannelPath { Translation, Rotation, Scale, Weights };

struct GltfChannel {
  int node = -1;
  ChannelPath path = ChannelPath::Translation;
  TrackInterpolation interpolation = TrackInterpolation::Linear;
  std::vector<double> times;  // finite, non-negative, increasing
  // Per key: 3 floats (translation, scale), 4 (rotation x y z w) or one per
  // blend shape of the node's mesh (weights). Cubic spline keys arrive as
  // their values alone.
  std::vector<float> values;
};

struct GltfAnimation {
  std::string name;
  std::vector<GltfChannel> channels;
};

struct GltfDocument {
  std::vector<std::shared_ptr<StandardMaterial>> materials;
  std::vector<std::shared_ptr<Mesh>> meshes;
  // Per mesh: the highest joint index a vertex names, -1 without skinning.
  std::vector<int> mesh_max_joint;
  std::vector<GltfNode> nodes;
  // The shown scene's root nodes (every parentless node when the file names
  // no scene); the hierarchy is not yet checked to be a tree.
  std::vector<int> roots;
  bool roots_from_scene = false;
  std::vector<GltfSkin> skins;
  std::vector<GltfAnimation> animations;
  // The file's top-level "extensions" object (or null).
  Record extensions;
};

}  // namespace orv::detail
