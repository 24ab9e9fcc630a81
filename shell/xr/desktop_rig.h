#pragma once

#include "engine/core/signal.h"
#include "engine/scene/node3d.h"

namespace orv {
class Camera;
class TextLabel;
struct InputEvent;
}

namespace orv::shell {

class Room;

// The flat-window rig: a first-person camera that walks with W, A, S, D and
// looks around while the right mouse button is held, and the grey box room
// inside the room frame that stands in for the real room.
class DesktopRig : public Node3D {
 public:
  static constexpr float WALK_SPEED = 1.8f;
  static constexpr float LOOK_SENSITIVITY = 0.004f;
  static constexpr float ROOM_LIMIT = 1.8f;
  static constexpr float PITCH_LIMIT = 1.45f;
  static constexpr float EYE_HEIGHT = 1.6f;

  DesktopRig();

  // Makes the camera current, shows the overlay, builds the grey room and
  // starts walking and looking. Called once by the start-up scene.
  void start();
  bool started() const { return started_; }

  Camera* camera() const { return camera_; }
  Node3D* hud() const { return hud_; }
  TextLabel* perf_label() const { return perf_; }
  float yaw() const { return yaw_; }
  float pitch() const { return pitch_; }

  // The grey room: "DesktopRoom" with its named boxes, a child of the room.
  static Node3D* build_room(Room& room);

 protected:
  void _process(double delta) override;

 private:
  void on_input(InputEvent& e);
  void apply_look();

  Camera* camera_ = nullptr;
  Node3D* hud_ = nullptr;
  TextLabel* perf_ = nullptr;
  bool started_ = false;
  float yaw_ = 0.0f;
  float pitch_ = 0.0f;
  Connection input_;
};

}  // namespace orv::shell
