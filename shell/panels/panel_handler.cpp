#include "shell/panels/panel_handler.h"

#include "engine/core/scene_tree.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/native_scenes.h"

namespace orv::shell {

std::unique_ptr<Node3D> PanelHandler::create(const HubThing& thing, const Transform3D& room_pose) {
  auto panel = std::make_unique<ARPanel>();
  if (SceneTree* tree = scene_ ? scene_->tree() : nullptr) {
    panel->set_home(tree);
    panel->set_native_scenes(&NativeScenes::of(*tree));
  }
  if (!panel->setup(thing)) return nullptr;
  panel->set_transform(room_pose);
  const std::string id = panel->id();
  Ref<Scene> scene(scene_);
  panel->moved.connect(scene_, [scene, id](const Record& pose, const Record& size) {
    if (scene) scene->panel_moved(id, pose, size);
  });
  panel->closed.connect(scene_, [scene, id] {
    if (scene) scene->panel_closed(id);
  });
  return panel;
}

bool PanelHandler::update(Node3D* node, const ThingFields& changes) {
  if (auto* panel = dynamic_cast<ARPanel*>(node)) return panel->patch(changes);
  return true;
}

}  // namespace orv::shell
