/*
 * Bends the bones between a root and a leaf so that the torso follows head, hip and chest targets.
 * The setters only invalidate cached state; update_bones later resolves names to indices and
 * rebuilds the chain. Each run then gathers goals, lets chain_ solve them and writes local
 * rotations back, from the root through the chain to the leaf. A target that is missing or hidden
 * is replaced by the current pose of its bone.
 */
#include "shell/xr/ik/spine_ik_modifier3d.h"

#include "engine/core/log.h"
#include "engine/scene/skeleton3d.h"

namespace orv::shell {

// ---- Settings ------------------------------------------------------------------

void SpineIKModifier3D::set_leaf_bone(std::string name) {
  leaf_bone_ = std::move(name);
  // A negative index is enough to make update_bones look the name up again and rebuild the chain.
  leaf_id_ = -1;
}

void SpineIKModifier3D::set_root_bone(std::string name) {
  root_bone_ = std::move(name);
  root_id_ = -1;
}

void SpineIKModifier3D::set_chest_bone(std::string name) {
  chest_bone_ = std::move(name);
  chest_id_ = -1;
  // A missing chest index does not trigger a rebuild by itself, and the chain is built with that
  // index, so the dirty flag is needed too.
  skel_dirty_ = true;
}

void SpineIKModifier3D::set_settings(const SpineSettings& settings) {
  settings_ = settings;
  skel_dirty_ = true;
}

// ---- Chain -----------------------------------------------------------------------

void SpineIKModifier3D::update_bones(Skeleton3D* sk) {
  if (!sk) return;
  // The chest is resolved before init_chain runs, because the build takes its index.
  if ((skel_dirty_ || chest_id_ < 0) && !chest_bone_.empty()) chest_id_ = sk->find_bone(chest_bone_);
  // A failed build leaves the chain empty, so its negative first index causes another attempt on
  // the next call.
  if (skel_dirty_ || root_id_ < 0 || leaf_id_ < 0 || chain_.first_id() < 0) {
    skel_dirty_ = false;
    if (root_id_ < 0 && !root_bone_.empty()) root_id_ = sk->find_bone(root_bone_);
    if (leaf_id_ < 0 && !leaf_bone_.empty()) leaf_id_ = sk->find_bone(leaf_bone_);
    init_chain(sk);
  }
}

void SpineIKModifier3D::init_chain(Skeleton3D* sk) {
  // Clearing first means that every early return below leaves an empty chain, which
  // is_valid_in_skeleton rejects.
  chain_.clear();
  if (!sk || root_id_ < 0 || leaf_id_ < 0 || root_id_ >= sk->bone_count() || leaf_id_ >= sk->bone_count()) return;
  std::vector<int> ids = calculate_bone_chain(root_id_, leaf_id_);
  // This turns away a root that is not an ancestor of the leaf, for which the walk returns the
  // leaf alone, and a root equal to the leaf.
  if (ids.size() < 2 || ids.front() != root_id_) return;
  std::vector<SpineBone> bones;
  // The root at index 0 is left out; perform_torso_ik poses it separately from the hip goal.
  for (std::size_t i = 1; i < ids.size(); ++i) bones.push_back({ids[i], sk->bone_rest(ids[i])});
  const SpineChainError error = chain_.build(bones, chest_id_, settings_);
  // A joint on the one before it has no direction: the chain is left alone
  // (and tried again each frame) with one warning instead of NaN poses.
  if (error == SpineChainError::ZeroSegment && !zero_segment_warned_) {
    zero_segment_warned_ = true;
    log::warn("%s: the chain from %s to %s has a segment of no length; it is not solved", name().c_str(),
              log::escape(root_bone_).c_str(), log::escape(leaf_bone_).c_str());
  }
  // A successful build re-arms the warning, so a later bad chain is reported again.
  if (error == SpineChainError::Ok) zero_segment_warned_ = false;
}

bool SpineIKModifier3D::is_valid_in_skeleton(Skeleton3D* sk) {
  update_bones(sk);
  if (!sk) return false;
  const int n = sk->bone_count();
  // The upper bound matters when indices were cached from a skeleton with more bones.
  for (int id : {root_id_, leaf_id_, chain_.first_id()})
    if (id < 0 || id >= n) return false;
  return true;
}

std::vector<int> SpineIKModifier3D::bone_id_order_spine() const {
  std::vector<int> ids;
  for (const SpineJoint& j : chain_.joints()) ids.push_back(j.id);
  return ids;
}

bool SpineIKModifier3D::contains_bone(const Skeleton3D& sk, int bone) const {
  // The walk runs to the top of the skeleton, so ancestors of the root count as contained as well.
  for (int b = leaf_id_; b >= 0; b = sk.bone_parent(b))
    if (b == bone) return true;
  return false;
}

std::vector<int> SpineIKModifier3D::calculate_bone_chain(int root, int leaf) const {
  const Skeleton3D* sk = skeleton();
  if (!sk) return {leaf};
  std::vector<int> up;
  // Bones are collected from the leaf upward and returned reversed, root first.
  for (int b = leaf; b >= 0; b = sk->bone_parent(b)) {
    up.push_back(b);
    if (b == root) return std::vector<int>(up.rbegin(), up.rend());
  }
  return {leaf};
}

// ---- The solve -------------------------------------------------------------------

void SpineIKModifier3D::_process_modification(double) {
  if (is_valid_in_skeleton(skeleton())) perform_torso_ik();
}

std::optional<Transform3D> SpineIKModifier3D::skeleton_pose_of(const Node3D* node) const {
  if (!node || !node->is_visible()) return std::nullopt;
  // Scale is stripped from the node first and again after the skeleton's inverse, which can bring
  // in its own. The caller must make sure that a skeleton exists.
  return (skeleton()->global_transform().affine_inverse() * node->global_transform().orthonormalized())
      .orthonormalized();
}

TorsoGoals SpineIKModifier3D::goals(const Skeleton3D& sk, const Transform3D& parent, bool& hip_tracked) const {
  TorsoGoals g;
  g.head = skeleton_pose_of(head_target_.get()).value_or(sk.bone_global_pose(leaf_id_).orthonormalized());
  // Without a chest bone the head goal also serves as the twist goal.
  g.twist = g.head;
  if (chest_id_ >= 0) {
    std::optional<Transform3D> chest = skeleton_pose_of(chest_target_.get());
    g.use_chest_twist = chest.has_value();
    g.twist = chest.value_or(sk.bone_global_pose(chest_id_).orthonormalized());
  }
  std::optional<Transform3D> hip = skeleton_pose_of(hip_target_.get());
  hip_tracked = hip.has_value();
  g.hip = hip.value_or(sk.bone_global_pose(root_id_).orthonormalized());
  // For a root not named "Hips" the head goal moves by the hip goal's offset from the root's
  // parent: a hip at height 1.0 over a parent at 0.9 raises it by 0.1.
  if (root_bone_ != "Hips") g.head.origin += g.hip.origin - parent.origin;
  return g;
}

bool SpineIKModifier3D::perform_torso_ik() {
  Skeleton3D* sk = skeleton();
  if (!sk || chain_.joints().empty()) return false;
  const int root_parent = sk->bone_parent(root_id_);
  const Transform3D parent = root_parent >= 0 ? sk->bone_global_pose(root_parent) : Transform3D();
  bool hip_tracked = false;
  TorsoGoals g = goals(*sk, parent, hip_tracked);
  chain_.reach(g, chest_id_ >= 0 ? sk->bone_global_pose(chest_id_).origin : Vec3(0.0f));
  SpineSolve solve = chain_.solve_ifabrik(g.hip, g.head, g.twist, g.use_chest_twist);
  // The root is written only for a visible hip target; otherwise it keeps the pose it had. The
  // parent's inverse turns the goal into a local rotation, and the position is set only for
  // "Hips".
  if (hip_tracked) {
    sk->set_bone_pose_rotation(root_id_, (parent.basis.inverse() * g.hip.basis).get_rotation_quat());
    if (root_bone_ == "Hips") sk->set_bone_pose_position(root_id_, g.hip.origin);
  }
  apply_ik_map_quat(solve.rotations, g.hip, bone_id_order_spine());
  // The head comes last because its local rotation is derived from the ancestor rotations written
  // just above.
  pose_head(*sk, g.head);
  return true;
}

void SpineIKModifier3D::apply_ik_map_quat(const std::vector<Quat>& ik_map, const Transform3D&,
                                          const std::vector<int>& apply_order) {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  // Rotations pair with bones by position, so apply_order must follow the joint order of the
  // solve; the shorter list ends the loop.
  for (std::size_t i = 0; i < apply_order.size() && i < ik_map.size(); ++i)
    sk->set_bone_pose_rotation(apply_order[i], ik_map[i]);
}

void SpineIKModifier3D::pose_head(Skeleton3D& sk, const Transform3D& goal) {
  Quat ancestors;
  for (int b = sk.bone_parent(leaf_id_); b >= 0; b = sk.bone_parent(b))
    ancestors = sk.bone_pose_rotation(b) * ancestors;
  const Quat wanted = ancestors.inverse() * goal.basis.get_rotation_quat();
  sk.set_bone_pose_rotation(leaf_id_,
                            sk.bone_pose_rotation(leaf_id_).slerp(wanted, float(settings_.target_rotation_influence)));
}

// ---- Editor actions ----------------------------------------------------------------

Node3D* SpineIKModifier3D::marker_for(const std::string& bone) {
  Skeleton3D* sk = skeleton();
  if (!sk) return nullptr;
  const std::string marker = bone + "Target";
  // Reusing a marker of that name keeps repeated calls from piling up nodes. A new marker for an
  // unknown bone keeps its initial transform, and the skeleton owns it; callers get a plain
  // pointer.
  if (auto* existing = dynamic_cast<Node3D*>(sk->find_child(marker))) return existing;
  auto node = std::make_unique<Node3D>(marker);
  const int id = sk->find_bone(bone);
  if (id >= 0) node->set_transform(sk->bone_global_pose(id));
  return sk->add_child(std::move(node));
}

void SpineIKModifier3D::create_head_target() {
  if (Node3D* m = marker_for(leaf_bone_)) set_head_target(m);
}

void SpineIKModifier3D::create_hip_target() {
  if (Node3D* m = marker_for(root_bone_)) set_hip_target(m);
}

void SpineIKModifier3D::reset_targets_to_rest() {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  // Names are looked up afresh instead of using the cached indices, so this works before any
  // update_bones call.
  const int root = sk->find_bone(root_bone_), leaf = sk->find_bone(leaf_bone_);
  if (Node3D* hip = hip_target_.get(); hip && root >= 0)
    hip->set_global_transform(sk->global_transform() * sk->bone_global_rest(root));
  if (Node3D* head = head_target_.get(); head && leaf >= 0)
    head->set_global_transform(sk->global_transform() * sk->bone_global_rest(leaf));
}

}  // namespace orv::shell
