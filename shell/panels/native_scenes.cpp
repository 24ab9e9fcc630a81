/*
 * Maps scene paths to factories in a service of the scene tree, which is created on the first
 * request for it.
 */
#include "shell/panels/native_scenes.h"

namespace orv::shell {

NativeScenes& NativeScenes::of(SceneTree& tree) {
  if (auto* s = tree.service<NativeScenes>()) return *s;
  return *tree.add_service(std::make_unique<NativeScenes>());
}

void NativeScenes::register_scene(std::string path, Factory make) { factories_[std::move(path)] = std::move(make); }

bool NativeScenes::has(std::string_view path) const { return factories_.find(path) != factories_.end(); }

std::unique_ptr<Control> NativeScenes::instantiate(std::string_view path) const {
  auto it = factories_.find(path);
  // An empty factory counts as present in has(), yet gives null here.
  return it == factories_.end() || !it->second ? nullptr : it->second();
}

}  // namespace orv::shell
