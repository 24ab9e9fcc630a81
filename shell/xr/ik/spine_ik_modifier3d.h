#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/scene/skeleton_modifier3d.h"
#include "shell/xr/ik/spine_solver.h"

namespace orv {
class Skeleton3D;
}

namespace orv::shell {

// Poses the chain of its parent skeleton from the root bone (the hips) up to
// the leaf bone (the head) so that the head reaches the head target, the
// hips follow the hip target and the chain bends smoothly, sharing the
// head's twist along its length; the head bone then takes the goal's
// orientation. An optional chest bone with its own target steers the twist.
// Writes nothing while the chain cannot be built.
class SpineIKModifier3D : public SkeletonModifier3D {
 public:
  explicit SpineIKModifier3D(std::string name = "SpineIKModifier3D") : SkeletonModifier3D(std::move(name)) {}

  // ---- Settings --------------------------------------------------------------
  const std::string& leaf_bone() const { return leaf_bone_; }
  void set_leaf_bone(std::string name);
  const std::string& root_bone() const { return root_bone_; }
  void set_root_bone(std::string name);
  const std::string& chest_bone() const { return chest_bone_; }
  void set_chest_bone(std::string name);
  const SpineSettings& settings() const { return settings_; }
  // Every setting but the curve direction rebuilds the chain.
  void set_settings(const SpineSettings& settings);
  void set_chain_curve_direction(const Vec3& direction) { settings_.chain_curve_direction = direction; }
  // Goals, each used only while its own visibility flag is on (the chest
  // target only with a chest bone).
  Node3D* chest_target() const { return chest_target_.get(); }
  void set_chest_target(Node3D* node) { chest_target_ = Ref<Node3D>(node); }
  Node3D* head_target() const { return head_target_.get(); }
  void set_head_target(Node3D* node) { head_target_ = Ref<Node3D>(node); }
  Node3D* hip_target() const { return hip_target_.get(); }
  void set_hip_target(Node3D* node) { hip_target_ = Ref<Node3D>(node); }

  // ---- Chain -------------------------------------------------------------------
  void update_bones(Skeleton3D* skeleton);
  void init_chain(Skeleton3D* skeleton);
  bool is_valid() const { return !chain_.joints().empty(); }
  bool is_valid_in_skeleton(Skeleton3D* skeleton);
  const SpineChain& chain() const { return chain_; }
  std::vector<int> bone_id_order_spine() const;
  // True when `bone` is the leaf or one of its ancestors.
  bool contains_bone(const Skeleton3D& skeleton, int bone) const;
  // From `root` to `leaf`, both included, when the root is the leaf or one
  // of its ancestors; otherwise the leaf alone.
  std::vector<int> calculate_bone_chain(int root, int leaf) const;

  // ---- The solve ---------------------------------------------------------------
  // Poses the chain; false when it could not.
  bool perform_torso_ik();
  SpineSolve solve_ifabrik(const Transform3D& root, const Transform3D& target, const Transform3D& twist_target,
                           bool use_chest_twist, double threshold = SpineChain::DEFAULT_THRESHOLD,
                           int loop_limit = SpineChain::DEFAULT_LOOP_LIMIT) const {
    return chain_.solve_ifabrik(root, target, twist_target, use_chest_twist, threshold, loop_limit);
  }
  void apply_ik_map_quat(const std::vector<Quat>& ik_map, const Transform3D& global_parent,
                         const std::vector<int>& apply_order);

  // ---- Editor actions ------------------------------------------------------------
  // Uses (or makes under the skeleton) the marker "<bone>Target" at that
  // bone's pose as the head or hip target.
  void create_head_target();
  void create_hip_target();
  // Puts the hip and head targets at their bones' rest poses.
  void reset_targets_to_rest();

 protected:
  void _process_modification(double delta) override;

 private:
  Node3D* marker_for(const std::string& bone);
  std::optional<Transform3D> skeleton_pose_of(const Node3D* node) const;
  TorsoGoals goals(const Skeleton3D& sk, const Transform3D& parent, bool& hip_tracked) const;
  void pose_head(Skeleton3D& sk, const Transform3D& goal);

  std::string leaf_bone_ = "Head";
  std::string root_bone_ = "Hips";
  std::string chest_bone_;
  SpineSettings settings_;
  Ref<Node3D> chest_target_, head_target_, hip_target_;

  SpineChain chain_;
  int root_id_ = -1, leaf_id_ = -1, chest_id_ = -1;
  bool skel_dirty_ = true;
  bool zero_segment_warned_ = false;
};

}  // namespace orv::shell
