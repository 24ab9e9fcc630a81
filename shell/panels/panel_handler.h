#pragma once

#include "shell/core/thing_handler.h"

namespace orv::shell {

class SceneView;

// The handler of kind "panel": windows for web and native content. Its
// windows report their moves and closes to the scene, the node `owner`
// that offers `scene`, while that node lives.
class PanelHandler : public ThingHandler {
 public:
  PanelHandler(Node& owner, SceneView& scene) : owner_(&owner), scene_(&scene) {}
  // A window larger than the renderer can draw.
  std::string refusal(const HubThing& thing) const override;
  std::unique_ptr<Node3D> create(const HubThing& thing, const Transform3D& room_pose) override;
  bool update(Node3D* node, const ThingFields& changes) override;
  SceneWindow* window_of(Node3D* node) const override;

 private:
  Node* owner_;
  SceneView* scene_;
};

}  // namespace orv::shell
