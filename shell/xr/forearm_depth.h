#pragma once

#include <array>
#include <memory>
#include <optional>

#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "engine/xr/xr_types.h"
#include "shell/core/hand_cutouts.h"
#include "shell/xr/session_focus.h"

namespace orv {
class ShaderMaterial;
class XRHandTracker;
class XRBodyTracker;
class XRInterface;
}  // namespace orv

namespace orv::shell {

// One arm segment to draw, in world space: from the wrist end to the elbow.
struct ArmSegment {
  Vec3 wrist{0.0f};
  Vec3 elbow{0.0f};
  Basis basis;                 // z along the segment from wrist to elbow, x the side axis
  std::optional<Vec3> dir;     // the fixed forearm only: its direction
  std::optional<float> width;  // solved or tracked arms: the width factor of the wearer's wrist
  std::optional<Vec3> pole;    // solved arms: the elbow's bend direction
};

// Hides virtual content behind the wearer's forearms and upper arms with
// tapered cylinders, elbow spheres and wrist caps drawn as depth-only
// cut-outs: the arm cut-out beside the runtime's own hand mesh. Only the
// wrists come from hand tracking; with a head pose a torso that turns with
// the head and the hands places the shoulders and a two-bone solve (or a
// body tracker's elbow) gives the elbows. Without a head pose it draws a
// fixed forearm only.
//
// It runs exactly while enabled, focused and not suppressed; stopping hides
// every proxy at once and forgets the torso yaw.
class ForearmDepth : public Node3D, public HandCutouts {
 public:
  static constexpr const char* TRACKERS[2] = {"/user/hand_tracker/left", "/user/hand_tracker/right"};
  static constexpr const char* BODY_TRACKER = "/user/body_tracker";
  static constexpr float WRIST_OVERLAP_M = 0.012f;          // the fixed forearm starts this far past the wrist
  static constexpr float FOREARM_LENGTH_M = 0.32f;          // modelled forearm, and the fixed forearm's length
  static inline const Vec3 OVAL_SCALE{1.16f, 0.84f, 1.0f};  // forearm and wrist cap: wider along the side axis
  static constexpr float UPPER_ARM_LEN = 0.295f;
  static constexpr float FOREARM_IK_LEN = 0.275f;
  static constexpr float NECK_DOWN = 0.14f;
  static constexpr float NECK_BACK = 0.04f;
  static constexpr float SHOULDER_OUT = 0.175f;
  static constexpr float SHOULDER_DOWN = 0.055f;
  static constexpr float REF_WRIST_RADIUS_M = 0.032f;
  static constexpr std::uint32_t POS_TRACKED = kJointPositionValid | kJointPositionTracked;
  static constexpr double TORSO_DEADZONE = 28.0 * 3.14159265358979323846 / 180.0;

  // The proxies of one side, in the order they are made.
  enum class Proxy { Forearm, UpperArm, Elbow, WristCap };

  ForearmDepth() : Node3D("ForearmDepth") {}

  bool enabled() const { return enabled_; }
  void set_enabled(bool on);
  // Follows the session's focus (subscribing once however often called).
  void start(XRInterface* xr);
  // No permission gates the proxies; the start-up scene calls this after it
  // refreshed the granted permissions.
  void refresh_permission() { refresh(); }
  // One flag, not a count: the last call wins.
  void set_suppressed(bool on) override;
  bool suppressed() const override { return suppressed_; }
  bool running() const { return running_; }
  bool focused() const { return focus_.focused(); }

  // Places the proxies from the two hand trackers; does nothing unless
  // running. `to_world` carries tracking space (scaled by `world_scale`)
  // into the world; `head` is the head's world pose, if any.
  void update_from_trackers(const XRHandTracker* left, const XRHandTracker* right, const Transform3D& to_world,
                            float world_scale = 1.0f, const std::optional<Transform3D>& head = std::nullopt,
                            double seconds = 0.0);

  // The fixed forearm from a tracked wrist: 0.32 m (scaled) along the
  // wrist's back direction, starting 12 mm toward the hand.
  [[nodiscard]] static std::optional<ArmSegment> compute_segment(const XRHandTracker* hand, const Transform3D& to_world,
                                                                 float world_scale = 1.0f,
                                                                 const Vec3& last_side = Vec3(1, 0, 0));
  // The solved forearm: a two-bone arm from `shoulder` to the tracked
  // wrist bent toward a pole that eases from `last_pole`. `side_sign` is -1
  // for the left arm, +1 for the right.
  [[nodiscard]] static std::optional<ArmSegment> compute_ik_segment(const XRHandTracker* hand,
                                                                    const Transform3D& to_world, const Vec3& shoulder,
                                                                    const Vec3& torso_forward, const Vec3& torso_right,
                                                                    float side_sign, float world_scale,
                                                                    const Vec3& last_side, const Vec3& last_pole,
                                                                    double seconds);

  Node3D* proxy(int side, Proxy which) const;
  const std::shared_ptr<ShaderMaterial>& material() const { return material_; }
  std::optional<double> torso_yaw() const { return torso_yaw_; }
  const Vec3& last_side(int side) const { return last_side_[side]; }
  const Vec3& last_pole(int side) const { return last_pole_[side]; }

 protected:
  void _enter_tree() override;
  void _process(double delta) override;

 private:
  void make_proxies();
  void refresh();
  void hide_all();
  void hide_side(int side);
  Transform3D to_world() const;
  std::optional<Transform3D> head_pose(const Transform3D& to_world, float scale) const;
  void update_torso_yaw(const Transform3D& head, const XRHandTracker* left, const XRHandTracker* right,
                        const Transform3D& to_world, float scale, double seconds);
  void place_fixed(int side, const XRHandTracker* hand, const Transform3D& to_world, float scale);
  std::optional<ArmSegment> tracked_elbow_segment(int side, const XRHandTracker* hand, const XRBodyTracker* body,
                                                  const Transform3D& to_world, float scale) const;
  void place_four(int side, const ArmSegment& segment, const Vec3& shoulder, float scale);
  void place(int side, Proxy which, const Transform3D& t);

  bool enabled_ = false;
  bool suppressed_ = false;
  bool running_ = false;
  SessionFocus focus_{false};
  std::shared_ptr<ShaderMaterial> material_;
  std::array<std::array<Node3D*, 4>, 2> proxies_{};
  std::array<Vec3, 2> last_side_{Vec3(1, 0, 0), Vec3(1, 0, 0)};
  std::array<Vec3, 2> last_pole_{normalized(Vec3(-0.4f, -0.8f, 0.3f)), normalized(Vec3(0.4f, -0.8f, 0.3f))};
  std::optional<double> torso_yaw_;
};

}  // namespace orv::shell
