#pragma once

#include <array>
#include <memory>
#include <optional>

#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/reach/hand_continuity.h"

namespace orv {
class MeshInstance;
class ShaderMaterial;
class Skeleton3D;
class TwistDispersalModifier3D;
}  // namespace orv

namespace orv::shell {

class LimbIKModifier3D;
class MatrixHandPoseModifier;
class SpineIKModifier3D;

// The wearer's hands and arms, fingertips to shoulders, as one rigged arm
// model drawn by the glyph skin. It keeps the glass hands' records (skin
// material, joint points, pinch) so every consumer of glass hands can take
// the arms instead, but never shows the glass: a skeleton posed every frame
// by "TorsoIK", "LeftArmIK", "RightArmIK", "OpenXRHandPose" and
// "ForearmTwist", in that order, draws them. Without its model (or with a
// bone or mesh missing) it warns once and stays inert.
class MatrixHands : public CobaltHands {
 public:
  enum class Variant { Reach, AdvertLesson, PalmShadedLesson };
  static constexpr const char* REACH_MODEL = "showcase/reach/Reach.glb";
  static constexpr const char* ANATOMY_MODEL = "showcase/anatomy/Hands.glb";
  static constexpr const char* SKIN_SHADER = "showcase/reach/glyph_skin";
  static constexpr std::array<const char*, 2> SIDE_NAMES = {"Left", "Right"};
  static constexpr int SKIN_PRIORITY = 8;

  explicit MatrixHands(Variant variant = Variant::Reach);
  ~MatrixHands() override;

  Variant variant() const { return variant_; }
  // The rig was built: the model has every bone and mesh it needs.
  bool rigged() const { return skeleton_ != nullptr; }

  void set_presence(float value) override;
  void sample_openxr(Node3D* origin) override;
  void update_from_tracker(int side, const XRHandTracker* tracker, const Transform3D& frame,
                           float world_scale = 1.0f) override;

  Skeleton3D* get_rig_skeleton() const { return skeleton_; }
  Node3D* rig_root() const { return rig_root_; }
  // Null for a side outside 0..1.
  MeshInstance* get_arm_mesh(int side) const;
  // World points of the lower-arm and upper-arm bones after the last
  // update; none for a side outside 0..1, a hidden hand or an unmeasured one.
  [[nodiscard]] std::optional<Vec3> elbow_position(int side) const;
  [[nodiscard]] std::optional<Vec3> shoulder_position(int side) const;
  bool side_active(int side) const { return side == 0 || side == 1 ? active_[std::size_t(side)] : false; }

 protected:
  void _enter_tree() override;
  void _hide_hand(int side) override;

 private:
  struct Side;
  void build_rig();
  // The side's wrist in rig space from a tracker, or none for a missed sample.
  std::optional<Transform3D> hand_sample(int side, const XRHandTracker* tracker);
  void hide_side(int side);
  void drive(const std::array<Transform3D, 2>& wrists);
  void after_update();
  void apply_pinch(int side, float scale);

  Variant variant_;
  bool started_ = false;
  Node3D* rig_root_ = nullptr;
  Skeleton3D* skeleton_ = nullptr;
  SpineIKModifier3D* torso_ = nullptr;
  MatrixHandPoseModifier* hand_pose_ = nullptr;
  TwistDispersalModifier3D* twist_ = nullptr;
  Node3D* head_target_ = nullptr;
  Node3D* hip_target_ = nullptr;
  std::array<std::unique_ptr<Side>, 2> sides_;
  std::array<bool, 2> active_{};
  std::array<Vec3, 2> elbows_{Vec3(INFINITY), Vec3(INFINITY)};
  std::array<Vec3, 2> shoulders_{Vec3(INFINITY), Vec3(INFINITY)};
  std::array<Vec3, 26> rest_in_wrist_[2];
  float world_scale_ = 1.0f;
};

}  // namespace orv::shell
