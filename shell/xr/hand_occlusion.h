#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "engine/xr/xr_types.h"
#include "shell/core/hand_cutouts.h"
#include "shell/xr/session_focus.h"

namespace orv {
class MeshInstance;
class ShaderMaterial;
class Skeleton3D;
class XRHandTracker;
class XRInterface;
}  // namespace orv

namespace orv::shell {

class UpperBodyRig;

// Where the hand cut-outs come from: the XR runtime's own hand mesh (hands
// only), or the rigged upper body posed from hand tracking (hands and arms).
enum class OcclusionBackend { VendorMesh, OpenXRRig };
// "vendor_mesh" or "openxr_rig".
const char* backend_name(OcclusionBackend backend);

// Cuts the wearer's real hands (and, when asked, arms) out of the virtual
// content in passthrough: they are drawn first as invisible depth-only
// cut-outs, so content behind them is not drawn and the real hands show.
class HandOcclusion : public Node3D, public HandCutouts {
 public:
  static constexpr const char* TRACKERS[2] = {"/user/hand_tracker/left", "/user/hand_tracker/right"};
  static constexpr const char* SIDE_NAMES[2] = {"Left", "Right"};
  static constexpr double SPINE_HEIGHT = 0.62;  // the hip target's drop below the head target, metres
  static constexpr double TORSO_DEADZONE = 28.0 * 3.14159265358979323846 / 180.0;  // head yaw to torso yaw at most
  static constexpr BodyJoint ELBOW_JOINTS[2] = {BodyJoint::LeftLowerArm, BodyJoint::RightLowerArm};
  static constexpr std::uint32_t ELBOW_TRACKED = kJointPositionValid | kJointPositionTracked;
  static constexpr std::uint32_t POSITION_TRACKED = kJointPositionValid | kJointPositionTracked;
  static constexpr std::uint32_t POSE_VALID = kJointPositionValid | kJointOrientationValid;
  static constexpr std::uint32_t POSE_TRACKED = POSE_VALID | kJointPositionTracked | kJointOrientationTracked;
  // The finger joints whose radii calibrate the cut-out.
  static constexpr HandJoint RADIUS_JOINTS[6] = {HandJoint::IndexProximal,  HandJoint::IndexIntermediate,
                                                 HandJoint::MiddleProximal, HandJoint::MiddleIntermediate,
                                                 HandJoint::RingProximal,   HandJoint::RingIntermediate};
  static constexpr double REF_FINGER_RADIUS_M = 0.0093;  // the finger radius the cut-out mesh is modelled for
  // The cut-outs draw before everything else.
  static constexpr int CUTOUT_RENDER_PRIORITY = -128;
  static constexpr const char* CUTOUT_SHADER = "xr/hand_occlusion.shader";
  // Focused seconds the runtime's hand mesh may take to become ready before
  // the rig takes over.
  static constexpr double HAND_MESH_READY_TIMEOUT_S = 5.0;

  HandOcclusion();
  ~HandOcclusion() override;

  bool enabled() const { return enabled_; }
  // Hand cut-outs on; re-evaluates visibility at once.
  void set_enabled(bool on);
  bool arms_enabled() const { return arms_enabled_; }
  // Arm cut-outs on (the rig backend alone draws arms); re-evaluates at once.
  void set_arms_enabled(bool on);
  // Follows the session's focus (subscribing once however often called),
  // then re-evaluates visibility. Without an interface focus stays on.
  void start(XRInterface* xr);
  // One flag, not a count: the last call wins.
  void set_suppressed(bool on) override;
  bool suppressed() const override { return suppressed_; }
  bool focused() const { return focus_.focused(); }

  OcclusionBackend backend() const { return backend_; }
  std::string backend_mode() const { return backend_name(backend_); }
  bool uses_integrated_arms() const { return backend_ == OcclusionBackend::OpenXRRig; }
  // Once, with "openxr_rig", when the runtime hand mesh gives way to the rig.
  Signal<std::string> backend_changed;

  // The rig's skeleton and a side's arm-and-hand mesh and wrist cap; null
  // for a side other than 0 or 1, without the rig or on "vendor_mesh".
  Skeleton3D* get_rig_skeleton() const;
  MeshInstance* get_arm_mesh(int side) const;
  MeshInstance* get_wrist_cap_mesh(int side) const;
  UpperBodyRig* rig() const { return rig_.get(); }
  // The "vendor_mesh" backend's occluder of a side, or null.
  Node3D* occluder(int side) const;
  // How many sides (0 to 2) have a cut-out whose mesh and shader loaded from
  // the package (the rig's arm-and-hand meshes, or the runtime mesh's occluders).
  int loaded_cutouts() const;

  // A new cut-out material at the lowest render priority.
  [[nodiscard]] static std::shared_ptr<ShaderMaterial> cutout_material(const std::string& package_dir);
  // Eases the material's "inflate_m" toward the wearer's finger radius over
  // the radius joints, or drops it to 0 when none is usable.
  static void calibrate_radius(const XRHandTracker* hand, ShaderMaterial& material, double seconds);
  // Every component finite and the basis not collapsed.
  [[nodiscard]] static bool pose_is_usable(const Transform3D& t);

 protected:
  void _enter_tree() override;
  void _process(double delta) override;

 private:
  void refresh();
  void build_rig();
  void build_vendor_mesh();
  void on_mesh_ready(int side);
  void fall_back_to_rig();
  void wait_for_meshes(double delta);
  // One "ORVANE_HAND_OCCLUSION" line naming the backend and its cut-outs.
  void report_cutouts() const;
  void apply_tracking_space();

  bool enabled_ = true;
  bool arms_enabled_ = false;
  bool suppressed_ = false;
  SessionFocus focus_{true};
  OcclusionBackend backend_ = OcclusionBackend::OpenXRRig;
  bool started_ = false;  // the start-up step is over
  std::unique_ptr<UpperBodyRig> rig_;
  std::shared_ptr<ShaderMaterial> vendor_material_;
  std::array<Ref<Node3D>, 2> occluders_;
  double mesh_wait_s_ = 0.0;                              // focused time without both runtime meshes
  std::optional<std::pair<float, Transform3D>> applied_;  // world scale and reference frame last applied
};

}  // namespace orv::shell
