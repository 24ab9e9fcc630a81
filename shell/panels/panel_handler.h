#pragma once

#include "shell/core/thing_handler.h"

namespace orv::shell {

class Scene;

// The handler of kind "panel": windows for web and native content.
class PanelHandler : public ThingHandler {
 public:
  explicit PanelHandler(Scene* scene) : scene_(scene) {}
  std::unique_ptr<Node3D> create(const HubThing& thing, const Transform3D& room_pose) override;
  bool update(Node3D* node, const ThingFields& changes) override;

 private:
  Scene* scene_;
};

}  // namespace orv::shell
