#pragma once

#include <map>
#include <string>

#include "engine/core/object.h"
#include "shell/core/thing_handler.h"

namespace orv::shell {

class SceneView;
class ARPanel;

// The handler of kind "panel": windows for web and native content. Its
// windows report their moves and closes to the scene, the node `owner`
// that offers `scene`, while that node lives.
//
// The hub's windows are bounded in number: each holds a page or a scene
// drawn into textures of its own, so thousands of them would take
// gigabytes and slow every frame. Past `max_windows` (key "max_windows" of
// section "windows" in the wearer's settings, DEFAULT_MAX_WINDOWS when
// unset) a put of a new window is refused with a text naming the bound.
class PanelHandler : public ThingHandler {
 public:
  static constexpr const char* SECTION = "windows";
  static constexpr const char* MAX_WINDOWS_KEY = "max_windows";
  static constexpr int DEFAULT_MAX_WINDOWS = 64;

  // Reads the bound from the settings of the owner's tree, when it is in one.
  PanelHandler(Node& owner, SceneView& scene);
  // A window larger than the renderer can draw, or one more than the bound.
  std::string refusal(const HubThing& thing) const override;
  int max_windows() const { return max_windows_; }
  void set_max_windows(int n) { max_windows_ = n; }
  // The windows it made that still live.
  int live_windows() const;
  std::unique_ptr<Node3D> create(const HubThing& thing, const Transform3D& room_pose) override;
  bool update(Node3D* node, const ThingFields& changes) override;
  SceneWindow* window_of(Node3D* node) const override;

 private:
  Node* owner_;
  SceneView* scene_;
  int max_windows_ = DEFAULT_MAX_WINDOWS;
  mutable std::map<ObjectId, Ref<ARPanel>> made_;
};

}  // namespace orv::shell
