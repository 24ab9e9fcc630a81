#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/math/transform.h"

namespace orv {
class MeshInstance;
class Node3D;
class ShaderMaterial;
class Skeleton3D;
class XRHandTracker;
}  // namespace orv

namespace orv::shell {

class HandPoseModifier3D;
class LimbIKModifier3D;
class SpineIKModifier3D;

// What the rig needs of its owner at each update.
struct RigInputs {
  bool visible = false;       // the owner is shown
  bool enabled = false;       // hand cut-outs wanted
  bool arms_enabled = false;  // arm cut-outs wanted
};

// The rigged upper body behind the "openxr_rig" backend: hands, forearms and
// upper arms drawn as depth-only cut-outs. Hand tracking gives only the
// hands; a torso that turns with the head and the hands, a spine from the
// head to the hips, two-bone arms bent toward an estimated (or a body
// tracker's) elbow and a forearm fitted to the wrist are inferred every
// frame by the skeleton's modifiers, which run in this order: "TorsoIK",
// "LeftArmIK", "RightArmIK", "OpenXRHandPose", "ForearmTwist".
//
// The rig root "TrackingRig" carries tracking space (the owner sets its
// transform), and the skeleton's space is the rig root's.
class UpperBodyRig {
 public:
  static constexpr const char* ASSET = "xr/assets/UpperBodyOcclusion.gltf";
  static constexpr const char* BODY_TRACKER = "/user/body_tracker";

  // Adds "TrackingRig" with the asset, its markers and modifiers under
  // `owner`. Null, with one warning and nothing added, when the asset cannot
  // be read or lacks its skeleton or one of the named meshes.
  [[nodiscard]] static std::unique_ptr<UpperBodyRig> build(Node3D& owner, const std::string& package_dir);
  ~UpperBodyRig();

  // Visibility, masks and calibration of both sides, the modifier switches
  // and inputs, and the targets the modifiers reach for; `seconds` 0 leaves
  // everything that eases where it is.
  void update(double seconds, const RigInputs& in);

  Node3D* root() const;
  Skeleton3D* skeleton() const;
  MeshInstance* arm_mesh(int side) const;
  MeshInstance* wrist_cap_mesh(int side) const;
  ShaderMaterial* material(int side) const;
  HandPoseModifier3D* hand_pose() const;
  std::optional<double> torso_yaw() const { return torso_yaw_; }
  Node3D* marker(const std::string& name) const;

  // A wrist with every pose flag, or a whole hand that can be drawn.
  static bool wrist_pose_usable(const XRHandTracker* hand);
  static bool hand_pose_usable(const XRHandTracker* hand);

 private:
  struct Nodes;
  UpperBodyRig();

  void update_side(int side, double seconds, const RigInputs& in, const XRHandTracker* hand);
  void update_arm_targets(double seconds);
  Transform3D head_camera_pose() const;
  void update_torso_yaw(const Basis& raw_head, double seconds);
  bool update_elbow_pole(int side, const Vec3& head_point, const Basis& hip);
  void on_skeleton_updated();

  std::unique_ptr<Nodes> n_;
  std::array<bool, 2> show_hand_{}, show_arm_{};
  std::array<std::optional<Transform3D>, 2> wrists_;
  std::optional<double> torso_yaw_;
};

}  // namespace orv::shell
