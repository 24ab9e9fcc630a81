#include "shell/panels/panel_handler.h"

#include "engine/core/scene_tree.h"
#include "shell/core/scene_view.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/native_scenes.h"

namespace orv::shell {

std::string PanelHandler::refusal(const HubThing& thing) const {
  return ARPanel::size_refusal(thing, ARPanel::view_side_of(owner_->tree()));
}

std::unique_ptr<Node3D> PanelHandler::create(const HubThing& thing, const Transform3D& room_pose) {
  auto panel = std::make_unique<ARPanel>();
  if (SceneTree* tree = owner_->tree()) {
    panel->set_home(tree);
    panel->set_native_scenes(&NativeScenes::of(*tree));
  }
  if (!panel->setup(thing)) return nullptr;
  panel->set_transform(room_pose);
  const std::string id = panel->id();
  // The connections end with the owner, so the view is alive whenever they run.
  SceneView* scene = scene_;
  panel->moved.connect(owner_, [scene, id](const Record& pose, const Record& size) {
    scene->panel_moved(id, pose, size);
  });
  panel->closed.connect(owner_, [scene, id] { scene->panel_closed(id); });
  return panel;
}

bool PanelHandler::update(Node3D* node, const ThingFields& changes) {
  if (auto* panel = dynamic_cast<ARPanel*>(node)) return panel->patch(changes);
  return true;
}

SceneWindow* PanelHandler::window_of(Node3D* node) const { return dynamic_cast<ARPanel*>(node); }

}  // namespace orv::shell
