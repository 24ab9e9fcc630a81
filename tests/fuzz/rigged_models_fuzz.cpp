// Rigged and animated model files come from the network like any model:
// whatever the bytes, importing them as the figures do (baked at 30 frames a
// second, constant tracks dropped, pictures left out), putting an instance
// into a tree, playing every clip and skinning every surface must answer
// without crashing, throwing or looping, and what imports must hold together.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/assets/gltf_importer.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"

namespace {

void check_skeleton(const orv::ModelAsset& asset) {
  for (const auto& s : asset.skeletons)
    for (std::size_t b = 0; b < s.bones.size(); ++b)
      if (s.bones[b].parent >= int(b)) __builtin_trap();  // parents come first
}

void pose_and_skin(orv::SceneTree& tree, orv::Node3D* model) {
  auto* player = model->get_node_as<orv::AnimationPlayer>("AnimationPlayer");
  if (player) {
    player->set_callback_mode(orv::AnimationCallbackMode::Manual);
    for (const std::string& name : player->animation_list()) {
      if (player->play(name) != orv::Error::Ok) __builtin_trap();
      player->advance(0.37);
      tree.step(16);
    }
  }
  tree.step(16);
  model->walk_descendants([](orv::Node* n) {
    if (auto* mi = dynamic_cast<orv::MeshInstance*>(n))
      for (int s = 0; s < mi->surface_count(); ++s)
        if (mi->deformed_surface(s).positions.size() != std::size_t(mi->mesh()->surface(s)->arrays.vertex_count()))
          __builtin_trap();
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orv::GltfImportOptions options;
  options.bake_fps = 30.0;
  options.remove_constant_tracks = true;
  options.drop_images = true;
  orv::ModelAsset asset;
  std::string why;
  if (orv::import_gltf(bytes, asset, &why, options) != orv::Error::Ok) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  check_skeleton(asset);
  orv::SceneTree tree(std::make_unique<orv::ManualClock>());
  auto* model = tree.root()->add_child(asset.instance());
  if (asset.animations && !model->get_node_as<orv::AnimationPlayer>("AnimationPlayer")) __builtin_trap();
  pose_and_skin(tree, model);
  return 0;
}
