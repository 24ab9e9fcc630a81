#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/scene/skeleton_modifier3d.h"
#include "shell/xr/ik/limb_solver.h"

namespace orv {
class Skeleton3D;
}

namespace orv::shell {

// Poses a two-segment limb of its parent skeleton (upper bone, lower bone,
// leaf) so that the leaf reaches the target node's position and takes its
// orientation, the middle joint bending toward the pole node, a pole from
// the torso or the built-in pole frame. Bones between the three limb bones
// are carried along unrotated. Writes the pose of the frame it runs in;
// writes nothing while its target is missing or hidden.
class LimbIKModifier3D : public SkeletonModifier3D {
 public:
  enum class Preset { LeftHand = 0, RightHand = 1, LeftFoot = 2, RightFoot = 3, Custom = 4 };
  static constexpr int LEFT_HAND = 0, RIGHT_HAND = 1, LEFT_FOOT = 2, RIGHT_FOOT = 3, CUSTOM = 4;

  explicit LimbIKModifier3D(std::string name = "LimbIKModifier3D") : SkeletonModifier3D(std::move(name)) {}

  // ---- Settings --------------------------------------------------------------
  Preset preset() const { return preset_; }
  // Fixes bone names, mirroring and the dynamic-pole bones; clears every
  // cached bone.
  void set_preset(Preset preset);
  // Under a preset these read the preset's values whatever is stored.
  std::string leaf_bone() const;
  std::string lower_bone() const;  // empty: the leaf's parent
  std::string upper_bone() const;  // empty: the lower bone's parent
  bool mirror() const;
  std::string dynamic_pole_root_bone() const;
  std::string dynamic_pole_head_bone() const;
  void set_leaf_bone(std::string name);
  void set_lower_bone(std::string name);
  void set_upper_bone(std::string name);
  void set_mirror(bool on);
  void set_dynamic_pole_root_bone(std::string name);
  void set_dynamic_pole_head_bone(std::string name);
  bool has_shoulder() const { return has_shoulder_; }
  void set_has_shoulder(bool on) { has_shoulder_ = on; }
  // The solve's twist, pole, stretch and shoulder settings.
  LimbSettings& settings() { return solver_.settings; }
  const LimbSettings& settings() const { return solver_.settings; }
  // The goal of the leaf and the explicit pole, each used only while its own
  // visibility flag is on.
  Node3D* target() const { return target_.get(); }
  void set_target(Node3D* node) { target_ = Ref<Node3D>(node); }
  Node3D* pole_target() const { return pole_target_.get(); }
  void set_pole_target(Node3D* node) { pole_target_ = Ref<Node3D>(node); }

  int mirror_factor() const { return solver_.mirror_factor; }
  int overflow_state() const { return solver_.overflow_state; }

  // ---- Bones -----------------------------------------------------------------
  void update_bones();
  bool is_valid();
  bool is_valid_in_skeleton(Skeleton3D* skeleton);
  // Upper, the bones to the lower (nearest it first), lower, the bones to
  // the leaf (nearest it first), leaf.
  std::vector<int> bone_id_order_limb() const;
  int upper_id() const { return upper_id_; }
  int lower_id() const { return lower_id_; }
  int leaf_id() const { return leaf_id_; }
  // The accumulated rest transform of the bones strictly between `root` and
  // `tip` (identity for none; every ancestor of the tip when the root is not one).
  static Transform3D get_extra_bones(const Skeleton3D& skeleton, int root, int tip);
  // Their indices, from the tip's parent upward.
  static std::vector<int> get_extra_bone_ids(const Skeleton3D& skeleton, int root, int tip);

  // ---- The solve ---------------------------------------------------------------
  static LimbAngles trig_angles(const Vec3& side1, const Vec3& side2, const Vec3& side3) {
    return LimbSolver::trig_angles(side1, side2, side3);
  }
  static double safe_acos(double f);
  Vec3 get_joint_axis(const Transform3D& root, const Transform3D& target, bool has_pole, const Vec3& target_pole) {
    return solver_.get_joint_axis(root, target, has_pole, target_pole);
  }
  // Bone index to local rotation basis, for the bones of bone_id_order_limb.
  std::map<int, Basis> solve_trig_ik_redux(const Transform3D& root, const Transform3D& target, const Vec3& joint_axis);
  void apply_ik_map_basis(const std::map<int, Basis>& ik_map, const Transform3D& global_parent,
                          const std::vector<int>& apply_order);

  // ---- Editor actions ------------------------------------------------------------
  void assign_arm_defaults() { solver_.settings.assign_arm_defaults(); }
  void assign_leg_defaults() { solver_.settings.assign_leg_defaults(); }
  // Uses (or makes under the skeleton) the marker "<leaf>Target" at the
  // leaf's pose as the target.
  void create_target();
  // Puts the target (or this node without one) at the leaf's rest pose.
  void reset_targets_to_rest();

 protected:
  void _process_modification(double delta) override;

 private:
  void clear_bones();
  void read_rest(const Skeleton3D& skeleton);
  std::optional<Transform3D> skeleton_pose_of(const Node3D* node) const;
  void stretch(Skeleton3D& skeleton, const Transform3D& target);

  Preset preset_ = Preset::Custom;
  std::string leaf_bone_, lower_bone_, upper_bone_;
  bool mirror_ = false;
  std::string dynamic_pole_root_bone_, dynamic_pole_head_bone_;
  bool has_shoulder_ = true;
  Ref<Node3D> target_, pole_target_;

  LimbSolver solver_;
  int upper_id_ = -1, lower_id_ = -1, leaf_id_ = -1;
  int dynamic_pole_root_id_ = -1, dynamic_pole_head_id_ = -1;
  std::vector<int> upper_extra_bone_ids_, lower_extra_bone_ids_;
  bool zero_segment_ = false;  // the rest limb has a segment of no length: nothing is solved
};

}  // namespace orv::shell
