#pragma once

#include <string>

#include "engine/math/aabb.h"
#include "engine/math/vector.h"
#include "shell/apps/apps.h"
#include "shell/world/hand_grab.h"

namespace orv {
class RigidBody;
class SceneTree;
}  // namespace orv

namespace orv::shell {

// An app that only built balls and boxes becomes a sculpture: one object
// the wearer grabs, either fixed where it was put (static) or a rigid body
// that falls and can be tossed (dynamic). These are the host's steps.
namespace sculpture {

// The places where a sculpture stays put unless it asks for physics.
bool fixed_place(const std::string& place);
// "app:<id>/root": the grab target and the id of its "moved" events.
std::string target_id(const std::string& app_id);
// The app id of a sculpture target id, or "" for any other text.
std::string app_of_target(const std::string& target);

// After a successful start: the box, the options and the kind, written into
// the placement's "place"; a dynamic hub load on a surface is lifted clear.
void prepare(SceneTree& tree, Apps::Start& s, const std::string& place);
// The body's mass: the option "mass", else 180 kg/m^3 of the box clamped to
// 0.08..1 kg, never below 1 g.
float mass_for(const Aabb& bounds, const Record& physics);
// At commit, for a dynamic sculpture: its body, carrying the root.
void make_body(SceneTree& tree, Apps::Start& s);
// At commit: the grab box and controller on the body or the root.
void add_grab(Apps::Start& s);

}  // namespace sculpture

// The grab of a dynamic sculpture: the hand grab, plus a sweep against the
// room every physics frame (so a fast throw does not pass through a wall),
// and the turn of the hand kept as spin when the wearer lets go.
class SculptureGrab : public HandGrab {
 public:
  static constexpr float MAX_SPIN = 12.0f;

  // `smallest` is the grab box's smallest side, in metres.
  explicit SculptureGrab(float smallest);
  const Vec3& spin() const { return spin_; }

 protected:
  void _enter_tree() override;
  void _step(double delta) override;
  void _physics_step(double delta) override;
  void _finish(bool commit, const Vec3& velocity) override;

 private:
  Quat shown_rotation() const;

  float smallest_;
  Vec3 spin_{0.0f};
};

}  // namespace orv::shell
