#pragma once

#include <string>

namespace orv {
class SceneTree;
class XROrigin;
}  // namespace orv

namespace orv::shell {

// What the room asks of the start-up scene, the root's child "Bootstrap":
// the tracking origin and the headset's room permissions and prompt.
class RoomHost {
 public:
  virtual ~RoomHost() = default;

  // The start-up scene of that tree, or null while there is none.
  static RoomHost* of(const SceneTree& tree);

  // The XR tracking origin; null on the desktop or before the XR start.
  virtual XROrigin* origin() const = 0;
  virtual bool scene_permission_granted() const = 0;
  virtual bool scene_mesh_permission_granted() const = 0;
  // What the wearer is told while the scene permission is missing.
  virtual std::string scene_permission_prompt() const = 0;
  virtual void request_room_permission() = 0;
  virtual void show_room_prompt(const std::string& text) = 0;
};

}  // namespace orv::shell
