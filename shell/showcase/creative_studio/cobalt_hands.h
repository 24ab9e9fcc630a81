#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/scene/node3d.h"
#include "engine/xr/xr_types.h"

namespace orv {
class Mesh;
class MeshInstance;
class ShaderMaterial;
class XRHandTracker;
}  // namespace orv

namespace orv::shell {

// The wearer's tracked hands as cobalt glass inside the studies, where the
// real hands are no longer seen: per hand a flat palm, a wrist, a thenar pad
// and one stretched ellipsoid per finger bone, all from one shared unit
// sphere in one glass material per hand, plus a pinch point while the thumb
// and index tips touch. Owners fade `presence` in and out, call
// `sample_openxr` every frame while it shows and read the pinch points.
// Fun Mode's glyph arms derive from it and replace the virtual steps.
class CobaltHands : public Node3D {
 public:
  static constexpr std::array<const char*, 2> TRACKERS = {"/user/hand_tracker/left", "/user/hand_tracker/right"};
  static constexpr int COUNT = kHandJointCount;
  static constexpr int PALM = 0;
  static constexpr int WRIST = 1;
  static constexpr int THUMB_TIP = 5;
  static constexpr int INDEX_TIP = 10;
  // Where each bone segment starts: the wrist for every metacarpal, the
  // previous joint along the finger otherwise; -1 for palm and wrist.
  static constexpr std::array<int, COUNT> JOINT_PARENT = {-1, -1, 1, 2,  3,  4,  1,  6,  7,  8,  9,  1,  11,
                                                          12, 13, 14, 1, 16, 17, 18, 19, 1, 21, 22, 23, 24};
  static constexpr std::uint32_t POS_TRACKED = kJointPositionValid | kJointPositionTracked;
  static constexpr float WRIST_FADE_M = 0.03f;
  static constexpr const char* SHADER = "showcase/creative_studio/cobalt_hands";

  struct Hand {
    Node3D* rig = nullptr;  // world-placed, parents the glass meshes
    std::shared_ptr<ShaderMaterial> surface;
    MeshInstance* palm = nullptr;
    MeshInstance* wrist = nullptr;
    MeshInstance* thenar = nullptr;
    std::array<MeshInstance*, COUNT> bones{};  // joints 2..25
    // World points last drawn, an infinite vector for a joint not tracked;
    // empty before the first pose.
    std::vector<Vec3> points;
    std::optional<Vec3> pinch;
  };

  CobaltHands();

  float presence() const { return presence_; }
  // Clamped to 0..1; the node shows only above 0.001.
  virtual void set_presence(float value);
  bool fixture_enabled() const { return fixture_enabled_; }
  std::vector<Hand>& hands() { return hands_; }
  const std::vector<Hand>& hands() const { return hands_; }
  const std::shared_ptr<Mesh>& unit_sphere() const { return sphere_; }

  // Both hands from the runtime, placed through the tracking origin (and
  // the XR reference frame); without an origin both are hidden. Nothing
  // while the fixture pose is on. `delta` is the frame's length in seconds
  // (0 for a one-off sample); the glass needs none, the arms built on it do.
  virtual void sample_openxr(Node3D* origin, double delta = 0.0);
  // One hand from a tracker (null or untracked hides it); `frame` carries
  // scaled tracking space into the world.
  virtual void update_from_tracker(int side, const XRHandTracker* tracker, const Transform3D& frame,
                                   float world_scale = 1.0f);
  // Nothing unless both hands exist.
  std::optional<Vec3> pinch_point(int side) const;
  // A synthetic hand holding `grasp` (world points, metres): live sampling
  // stops for good. Closed, its thumb and index tips are 6 mm apart.
  virtual void set_fixture_pose(int side, const Vec3& wrist, const Vec3& grasp, const Vec3& palm_up,
                                bool closed = true);

 protected:
  void _enter_tree() override;
  // Forgets the pinch and hides the hand's glass.
  virtual void _hide_hand(int side);
  // Live sampling stops for good.
  void _enable_fixture() { fixture_enabled_ = true; }
  // Draws a hand from 26 world points; `radii` may be empty.
  void _apply_pose(int side, const std::array<Vec3, COUNT>& points, const std::vector<float>& radii, float scale);

 private:
  void build();
  Hand build_hand(int side);

  float presence_ = 0.0f;
  bool fixture_enabled_ = false;
  std::shared_ptr<Mesh> sphere_;
  std::vector<Hand> hands_;
};

}  // namespace orv::shell
