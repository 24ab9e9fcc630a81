#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/math/vector.h"
#include "shell/widgets/spatial.h"

namespace orv {
class AudioClip;
class Mesh;
class Shader;
class Texture2D;
}  // namespace orv

namespace orv::shell::detail {

// What the glass kit builds once per run and shares: kept by the tree, so
// trees in one process stay apart.
class SpatialCache : public TreeService {
 public:
  static SpatialCache& of(SceneTree& tree) {
    if (SpatialCache* c = tree.service<SpatialCache>()) return *c;
    return *tree.add_service(std::make_unique<SpatialCache>());
  }

  // Builder tag and parameters after clamping, compared by value.
  using MeshKey = std::pair<std::string, std::vector<float>>;
  std::map<MeshKey, std::shared_ptr<Mesh>> meshes;
  std::map<std::pair<float, float>, std::shared_ptr<Mesh>> quads;
  std::map<std::string, std::shared_ptr<Texture2D>, std::less<>> icon_textures;
  std::map<std::string, std::shared_ptr<AudioClip>, std::less<>> sounds;
  Spatial::UiSoundAsks sound_asks;
  // By package path; a shader that failed to load is remembered as null.
  std::map<std::string, std::shared_ptr<Shader>, std::less<>> shaders;
};

}  // namespace orv::shell::detail
