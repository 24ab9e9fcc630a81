#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"

namespace orv {

class SkeletonModifier3D;

// One bone's local pose relative to its parent bone (or to the skeleton for
// a bone without a parent): position, rotation and scale, applied as
// translate * rotate * scale.
struct BonePose {
  Vec3 position{0.0f};
  Quat rotation;
  Vec3 scale{1.0f};

  Transform3D transform() const;
  // Splits a transform; a negative determinant is kept in the scale.
  static BonePose from_transform(const Transform3D& t);
  // Position and scale linearly, rotation by slerp.
  BonePose interpolated(const BonePose& to, float t) const;
  bool operator==(const BonePose&) const = default;
};

// A hierarchy of named bones, each with a rest transform and a pose. Poses
// and "global" poses are in the skeleton's own space (its node's frame).
//
// Two poses are kept per bone:
// - the skeleton's own pose, which users and animation players write;
// - the final pose, which skinned meshes and bone attachments follow.
// Once per frame, after the process pass (so after every animation player
// advanced), the skeleton runs its modifier pass: the final pose starts as
// a copy of the own pose; every active SkeletonModifier3D child, in child
// order, rewrites it (blended by the modifier's influence) and announces
// `modification_processed`; then `skeleton_updated` is emitted. The own pose
// is never touched by modifiers, so every frame's pass starts afresh from
// it. While the pass runs, every pose accessor below reads and writes the
// pose being modified (including what earlier modifiers left); outside the
// pass they read and write the own pose.
//
// Bone indices out of range are ignored by the pose setters and read as
// the identity (or "" / -1) by the getters.
class Skeleton3D : public Node3D {
 public:
  explicit Skeleton3D(std::string name = "Skeleton3D");

  // ---- Bones -------------------------------------------------------------
  // The new bone's index, with no parent and identity rest and pose; -1 for
  // an empty name or one another bone has.
  int add_bone(std::string name);
  int bone_count() const { return static_cast<int>(bones_.size()); }
  int find_bone(std::string_view name) const;
  const std::string& bone_name(int bone) const;
  [[nodiscard]] Error set_bone_name(int bone, std::string name);
  int bone_parent(int bone) const;
  // -1 for no parent. InvalidParameter for an index out of range or a parent
  // that would make a cycle.
  [[nodiscard]] Error set_bone_parent(int bone, int parent);
  std::vector<int> bone_children(int bone) const;
  std::vector<int> parentless_bones() const;
  // Bones ordered so that every parent comes before its children.
  const std::vector<int>& process_order() const;

  // ---- Rest ----------------------------------------------------------------
  const Transform3D& bone_rest(int bone) const;
  void set_bone_rest(int bone, const Transform3D& rest);
  Transform3D bone_global_rest(int bone) const;

  // ---- Pose (own pose, or the pose being modified during the pass) ---------
  const BonePose& bone_pose(int bone) const;
  Transform3D bone_pose_transform(int bone) const { return bone_pose(bone).transform(); }
  Vec3 bone_pose_position(int bone) const { return bone_pose(bone).position; }
  Quat bone_pose_rotation(int bone) const { return bone_pose(bone).rotation; }
  Vec3 bone_pose_scale(int bone) const { return bone_pose(bone).scale; }
  void set_bone_pose(int bone, const BonePose& pose);
  void set_bone_pose_transform(int bone, const Transform3D& t) { set_bone_pose(bone, BonePose::from_transform(t)); }
  void set_bone_pose_position(int bone, const Vec3& position);
  void set_bone_pose_rotation(int bone, const Quat& rotation);
  void set_bone_pose_scale(int bone, const Vec3& scale);
  // In the skeleton's space.
  Transform3D bone_global_pose(int bone) const;
  // Sets the local pose that puts the bone at `global` (skeleton space).
  void set_bone_global_pose(int bone, const Transform3D& global);
  void reset_bone_pose(int bone);
  // Every bone back to its rest.
  void reset_bone_poses();

  // ---- Final pose (what is drawn) ---------------------------------------
  // The result of the last modifier pass; the own pose while the skeleton is
  // outside a tree or before its first pass.
  const BonePose& final_bone_pose(int bone) const;
  Transform3D final_bone_global_pose(int bone) const;
  // Counts passes: it changes whenever the final pose may have changed.
  std::uint64_t pose_version() const { return pose_version_; }

  // ---- Modifier pass -------------------------------------------------------
  bool in_modifier_pass() const { return in_pass_; }
  // Runs the pass now (it still runs at the end of the frame when due).
  void update_now(double delta = 0.0);
  // After every pass.
  Signal<> skeleton_updated;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _process(double delta) override;
  // The bones with their rests and poses; the modifiers are children, copied as such.
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  void copy_into(Skeleton3D& copy, DuplicateContext& copies) const;

 private:
  struct Bone {
    std::string name;
    int parent = -1;
    Transform3D rest;
    BonePose pose;
  };

  bool valid(int bone) const { return bone >= 0 && bone < bone_count(); }
  BonePose& live_pose(int bone);
  void pose_written();
  void structure_changed();
  void queue_pass();
  void run_pass(double delta);
  bool has_active_modifier() const;
  const std::vector<Transform3D>& globals_of(const std::vector<BonePose>* poses, std::vector<Transform3D>& cache,
                                             bool& dirty) const;
  const std::vector<Transform3D>& own_globals() const;
  const std::vector<Transform3D>& pass_globals() const;
  bool final_is_own() const { return !has_pass_ || !is_inside_tree(); }

  std::vector<Bone> bones_;
  std::vector<BonePose> pass_;  // the pose being modified, then the final pose
  mutable std::vector<int> order_;
  mutable bool order_dirty_ = true;
  mutable std::vector<Transform3D> own_global_, pass_global_;
  mutable bool own_global_dirty_ = true, pass_global_dirty_ = true;
  bool in_pass_ = false;
  bool has_pass_ = false;
  bool pass_queued_ = false;
  bool own_dirty_ = true;
  bool modified_ = false;  // the last pass ran a modifier
  std::uint64_t last_pass_frame_ = ~std::uint64_t(0);
  std::uint64_t pose_version_ = 1;
};

// Keeps itself at one bone's final pose: a child of the skeleton whose
// children (a mesh that is not skinned, a marker) follow that bone.
class BoneAttachment3D : public Node3D {
 public:
  explicit BoneAttachment3D(std::string bone_name = "", std::string name = "BoneAttachment3D");

  const std::string& bone_name() const { return bone_name_; }
  void set_bone_name(std::string bone_name);
  // The bone followed in the parent skeleton, -1 when it has none of that name.
  int bone_index() const;
  // Moves to the bone's final pose now (also done after every pass).
  void follow();

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  void copy_into(BoneAttachment3D& copy, DuplicateContext& copies) const;

 private:
  Skeleton3D* parent_skeleton() const;

  std::string bone_name_;
  Connection updated_;
};

}  // namespace orv
