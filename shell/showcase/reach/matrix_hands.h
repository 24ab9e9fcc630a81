#pragma once

#include <array>
#include <memory>
#include <optional>

#include "engine/core/object.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/reach/arm_solve.h"
#include "shell/showcase/reach/hand_continuity.h"

namespace orv {
class MeshInstance;
class Shader;
class ShaderMaterial;
class Skeleton3D;
class Texture;
class TwistDispersalModifier3D;
class SceneTree;
}  // namespace orv

namespace orv::shell {

class Foley;
class LetterTrail;
class LimbIKModifier3D;
class MatrixHandPoseModifier;
class PortalGate;
class SpineIKModifier3D;
struct JointReading;

// The wearer's hands and arms, fingertips to shoulders, as one rigged arm
// model drawn by the glyph skin. It keeps the glass hands' records (skin
// material, joint points, pinch) so every consumer of glass hands can take
// the arms instead, but never shows the glass: a skeleton posed every frame
// by "TorsoIK", "LeftArmIK", "RightArmIK", "OpenXRHandPose" and
// "ForearmTwist", in that order, draws them. Without its model (or with a
// bone or mesh missing) it warns once and stays inert.
//
// Points and frames called "rig space" are the tracking space under the
// rig root "MatrixArmRig" (origin x reference frame x world scale); in
// fixture mode the rig root is the identity, so rig space is the world.
class MatrixHands : public CobaltHands {
 public:
  // Reach arms draw with the glyph skin; the two lesson variants draw the
  // anatomy hands with the skin maps, the advert one fading a lost hand
  // out (HandContinuity), the palm-shaded one with its caller's shader.
  enum class Variant { Reach, AdvertLesson, PalmShadedLesson };
  static constexpr const char* REACH_MODEL = "showcase/reach/Reach.glb";
  static constexpr const char* ANATOMY_MODEL = "showcase/anatomy/Hands.glb";
  static constexpr const char* SKIN_SHADER = "showcase/reach/glyph_skin";
  static constexpr const char* GLYPH_SHEET = "showcase/matrix_katakana_atlas.png";
  static constexpr std::array<const char*, 3> SKIN_MAPS = {"showcase/anatomy/hand_albedo.png",
                                                           "showcase/anatomy/hand_normal.png",
                                                           "showcase/anatomy/hand_specular.png"};
  static constexpr std::array<const char*, 2> SIDE_NAMES = {"Left", "Right"};
  static constexpr int SKIN_PRIORITY = 8;
  // Below this the arms are hidden and nothing is solved.
  static constexpr float SHOWN_PRESENCE = 0.001f;
  // The joints whose rig-space origins the lesson skin shades the fingers'
  // shadows from: thumb proximal, distal and tip, then proximal,
  // intermediate and tip of each finger.
  static constexpr std::array<int, 15> FINGER_LINK_JOINTS = {3, 4, 5, 7, 8, 10, 12, 13, 15, 17, 18, 20, 22, 23, 25};

  // `skin_shader` serves only the palm-shaded lesson variant (null: the
  // glyph skin); the others always draw with the glyph skin.
  explicit MatrixHands(Variant variant = Variant::Reach, std::shared_ptr<Shader> skin_shader = nullptr);
  ~MatrixHands() override;

  // The advert lesson hands in the advert flavour ("pcvr_ad"), the reach
  // arms in every other.
  [[nodiscard]] static Variant default_variant(const SceneTree& tree);

  Variant variant() const { return variant_; }
  bool lesson_skin() const { return variant_ != Variant::Reach; }
  // The rig was built: the model has every bone and mesh it needs.
  bool rigged() const { return skeleton_ != nullptr; }

  void set_presence(float value) override;
  // Samples both hand trackers through `origin` (null: both hands missing)
  // and drives the skeleton; `delta` in seconds, 0 for a one-off sample.
  // In fixture mode it only drives the fixture poses again.
  void sample_openxr(Node3D* origin, double delta = 0.0) override;
  void update_from_tracker(int side, const XRHandTracker* tracker, const Transform3D& frame,
                           float world_scale = 1.0f) override;

  // Fixture mode (never left once entered): one hand reaching toward
  // `grasp` (closed around it or open), or an open hand with its fingers
  // along `forward`; world points and directions, the palm facing
  // `palm_up`. Nothing is posed for a side outside 0..1 or an inert rig.
  void set_fixture_pose(int side, const Vec3& wrist, const Vec3& grasp, const Vec3& palm_up,
                        bool closed = true) override;
  void set_open_palm_pose(int side, const Vec3& wrist, const Vec3& forward, const Vec3& palm_up);
  // The head the fixture drives solve the torso from (world space); a pose
  // that is not finite clears it. Given before fixture mode, it is kept
  // for it.
  void set_head_pose(const Transform3D& head);
  void clear_head_pose();

  // Once per frame while the study portal is mounted: clips the skin by
  // the gate, sprays the glyph trails where the fingers cross its opening
  // and cues "skin-l"/"skin-r" and "return" when a hand goes through and
  // comes back. `delta` 0 for a one-off update.
  void sync_threshold(const PortalGate& gate, double delta = 0.0);
  // Where the reach cues go; unset, the shell's own cue bank.
  void set_cue_bank(Foley* bank);

  Skeleton3D* get_rig_skeleton() const { return skeleton_; }
  Node3D* rig_root() const { return rig_root_; }
  // Null for a side outside 0..1 (or an inert rig).
  MeshInstance* get_arm_mesh(int side) const;
  // The depth-only pass that draws before the side's skin while the portal
  // is open or the viewer is inside; null as get_arm_mesh.
  std::shared_ptr<ShaderMaterial> depth_material(int side) const;
  LetterTrail* trail(int side) const { return valid(side) ? trails_[std::size_t(side)] : nullptr; }
  // World points of the lower-arm and upper-arm bones after the last
  // update; none for a side outside 0..1, a hidden hand or an unmeasured one.
  [[nodiscard]] std::optional<Vec3> elbow_position(int side) const;
  [[nodiscard]] std::optional<Vec3> shoulder_position(int side) const;
  bool side_active(int side) const { return valid(side) && active_[std::size_t(side)]; }

  // Solver state, read by tests and tools.
  const TorsoYaw& torso_yaw() const { return torso_yaw_; }
  Node3D* head_target() const { return head_target_; }
  Node3D* hip_target() const { return hip_target_; }
  Node3D* elbow_pole(int side) const;
  // 0..1, how much of the side's upper arm the skin shows; 0 for a bad side.
  float arm_presence(int side) const;
  // The side's unit elbow pole direction, zero before the first pole step.
  Vec3 last_pole(int side) const;
  // The advert lesson hands' fade records; null in the other variants.
  const HandContinuity* continuity(int side) const;
  // -1 in front of the portal plane, +1 through it, 0 undecided.
  int reach_side(int side) const { return valid(side) ? reach_side_[std::size_t(side)] : 0; }

 protected:
  void _enter_tree() override;
  void _hide_hand(int side) override;

 private:
  struct Side;
  static bool valid(int side) { return side == 0 || side == 1; }

  // Rig build and skin (matrix_hands.cpp).
  void build_rig();
  void bind_skin();
  void hide_side(int side);
  void clear_contact(int side);
  void apply_opacity(int side);

  // Sampling (matrix_hands_sampling.cpp). Each returns the rig-space wrist
  // the solver is driven with.
  std::optional<Transform3D> hand_sample(int side, const XRHandTracker* tracker, double delta);
  Transform3D missed_sample(int side, double delta);
  void complete_hand(int side, std::array<Transform3D, 26>& poses, const std::array<bool, 26>& oriented,
                     double delta);
  void write_finger_links(int side, const std::array<Transform3D, 26>& poses);
  void apply_pinch(int side, float scale);

  // Solving (matrix_hands_drive.cpp).
  void drive(const std::array<Transform3D, 2>& wrists, const std::array<bool, 2>& tracked, double delta,
             bool fixture);
  [[nodiscard]] Transform3D head_pose(const Vec3& wrist_centre, bool fixture) const;
  [[nodiscard]] Vec3 measured_elbow(int side) const;
  void update_poles();
  void after_update();

  // Fixtures (matrix_hands_fixture.cpp).
  void begin_fixture();
  void apply_fixture(int side, const std::array<Transform3D, 26>& poses);
  void update_fixture_rig(double delta);
  [[nodiscard]] std::array<Transform3D, 26> rest_local(int side) const;

  Variant variant_;
  std::shared_ptr<Shader> custom_shader_;
  std::shared_ptr<Texture> glyph_sheet_;
  bool started_ = false;
  Node3D* rig_root_ = nullptr;
  Skeleton3D* skeleton_ = nullptr;
  SpineIKModifier3D* torso_ = nullptr;
  MatrixHandPoseModifier* hand_pose_ = nullptr;
  TwistDispersalModifier3D* twist_ = nullptr;
  Node3D* head_target_ = nullptr;
  Node3D* hip_target_ = nullptr;
  std::array<std::unique_ptr<Side>, 2> sides_;
  std::array<LetterTrail*, 2> trails_{};
  std::array<bool, 2> active_{};
  std::array<Vec3, 2> elbows_{Vec3(INFINITY), Vec3(INFINITY)};
  std::array<Vec3, 2> shoulders_{Vec3(INFINITY), Vec3(INFINITY)};
  std::array<int, 2> reach_side_{};
  std::array<Vec3, 26> rest_in_wrist_[2];
  float world_scale_ = 1.0f;

  TorsoYaw torso_yaw_;
  // The delta of the last drive, consumed by the next end of the spine
  // pass; negative while no pole update is pending.
  double pending_delta_ = -1.0;
  bool pending_fixture_ = false;

  Ref<Foley> cue_bank_;

  Transform3D head_override_;
  bool has_head_override_ = false;
  bool head_reserved_ = false;
};

}  // namespace orv::shell
