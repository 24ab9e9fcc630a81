/*
 * Bends a three-bone limb so that its leaf bone follows a target node, with the bones taken from a
 * preset or from names set one by one. Changing a bone name drops its number; the next validity
 * check looks it up again and reads the rest pose into the solver. An update takes the target and
 * pole into skeleton space, finds the bend axis, turns the shoulder if the limb has one, writes
 * the local rotations and last scales bone offsets. The solver does the geometry, while this class
 * reads and writes the skeleton.
 */
#include "shell/xr/ik/limb_ik_modifier3d.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/scene/skeleton3d.h"
#include "shell/xr/ik/ik_helper.h"

namespace orv::shell {

namespace {

// One row of the preset table. Empty pole names leave the limb without a dynamic pole, and
// shoulder lets the solve turn the parent of the upper bone as well.
struct PresetBones {
  const char* leaf;
  const char* lower;
  const char* upper;
  bool mirror;
  const char* pole_root;
  const char* pole_head;
  bool shoulder;
};

// The rows must stand in the order of the Preset values, because preset_bones() uses the value as
// the index.
const PresetBones kPresets[4] = {
    {"LeftHand", "LeftLowerArm", "LeftUpperArm", false, "Hips", "Head", true},
    {"RightHand", "RightLowerArm", "RightUpperArm", true, "Hips", "Head", true},
    {"LeftFoot", "LeftLowerLeg", "LeftUpperLeg", false, "", "", false},
    {"RightFoot", "RightLowerLeg", "RightUpperLeg", true, "", "", false},
};

const PresetBones* preset_bones(LimbIKModifier3D::Preset p) {
  return p == LimbIKModifier3D::Preset::Custom ? nullptr : &kPresets[int(p)];
}

}  // namespace

// ---- Settings ------------------------------------------------------------------

void LimbIKModifier3D::set_preset(Preset preset) {
  preset_ = preset;
  const PresetBones* b = preset_bones(preset);
  solver_.mirror_factor = b && b->mirror ? -1 : 1;
  clear_bones();
  dynamic_pole_root_id_ = dynamic_pole_head_id_ = -1;
}

std::string LimbIKModifier3D::leaf_bone() const {
  return preset_bones(preset_) ? preset_bones(preset_)->leaf : leaf_bone_;
}
std::string LimbIKModifier3D::lower_bone() const {
  return preset_bones(preset_) ? preset_bones(preset_)->lower : lower_bone_;
}
std::string LimbIKModifier3D::upper_bone() const {
  return preset_bones(preset_) ? preset_bones(preset_)->upper : upper_bone_;
}
bool LimbIKModifier3D::mirror() const { return preset_bones(preset_) ? preset_bones(preset_)->mirror : mirror_; }
std::string LimbIKModifier3D::dynamic_pole_root_bone() const {
  return preset_bones(preset_) ? preset_bones(preset_)->pole_root : dynamic_pole_root_bone_;
}
std::string LimbIKModifier3D::dynamic_pole_head_bone() const {
  return preset_bones(preset_) ? preset_bones(preset_)->pole_head : dynamic_pole_head_bone_;
}

void LimbIKModifier3D::set_leaf_bone(std::string name) {
  leaf_bone_ = std::move(name);
  // One number at -1 is enough to make update_bones() search and read the rest pose again. Under a
  // preset the stored name has no effect, since leaf_bone() returns the preset's.
  leaf_id_ = -1;
}
void LimbIKModifier3D::set_lower_bone(std::string name) {
  lower_bone_ = std::move(name);
  lower_id_ = -1;
}
void LimbIKModifier3D::set_upper_bone(std::string name) {
  upper_bone_ = std::move(name);
  upper_id_ = -1;
}
void LimbIKModifier3D::set_mirror(bool on) {
  mirror_ = on;
  solver_.mirror_factor = on ? -1 : 1;
}
void LimbIKModifier3D::set_dynamic_pole_root_bone(std::string name) {
  dynamic_pole_root_bone_ = std::move(name);
  dynamic_pole_root_id_ = -1;
}
void LimbIKModifier3D::set_dynamic_pole_head_bone(std::string name) {
  dynamic_pole_head_bone_ = std::move(name);
  dynamic_pole_head_id_ = -1;
}

double LimbIKModifier3D::safe_acos(double f) { return ik_helper::safe_acos(f); }

// ---- Bones -----------------------------------------------------------------------

void LimbIKModifier3D::clear_bones() {
  upper_id_ = lower_id_ = leaf_id_ = -1;
  upper_extra_bone_ids_.clear();
  lower_extra_bone_ids_.clear();
  zero_segment_ = false;
}

void LimbIKModifier3D::update_bones() {
  const Skeleton3D* sk = skeleton();
  if (!sk) return;
  if (upper_id_ < 0 || lower_id_ < 0 || leaf_id_ < 0) {
    if (const PresetBones* b = preset_bones(preset_)) has_shoulder_ = b->shoulder;
    auto find = [sk](int& id, const std::string& name) {
      if (id < 0 && !name.empty()) id = sk->find_bone(name);
    };
    find(leaf_id_, leaf_bone());
    find(lower_id_, lower_bone());
    find(upper_id_, upper_bone());
    // Naming the leaf alone is enough when no bones lie in between: a lower bone not found becomes
    // the leaf's parent, and an upper bone not found the lower bone's parent.
    if (leaf_id_ >= 0 && lower_id_ < 0) lower_id_ = sk->bone_parent(leaf_id_);
    if (leaf_id_ >= 0 && lower_id_ >= 0 && upper_id_ < 0) upper_id_ = sk->bone_parent(lower_id_);
    if (upper_id_ >= 0 && lower_id_ >= 0 && leaf_id_ >= 0) read_rest(*sk);
  }
  // The pole bones are optional: not finding them does not make the limb invalid, and the search
  // is repeated at each call until they turn up.
  if (dynamic_pole_root_id_ < 0 && !dynamic_pole_root_bone().empty())
    dynamic_pole_root_id_ = sk->find_bone(dynamic_pole_root_bone());
  if (dynamic_pole_head_id_ < 0 && !dynamic_pole_head_bone().empty())
    dynamic_pole_head_id_ = sk->find_bone(dynamic_pole_head_bone());
}

void LimbIKModifier3D::read_rest(const Skeleton3D& sk) {
  LimbRest& r = solver_.rest;
  r.upper_extra_bones = get_extra_bones(sk, upper_id_, lower_id_);
  r.lower_extra_bones = get_extra_bones(sk, lower_id_, leaf_id_);
  upper_extra_bone_ids_ = get_extra_bone_ids(sk, upper_id_, lower_id_);
  lower_extra_bone_ids_ = get_extra_bone_ids(sk, lower_id_, leaf_id_);
  r.upper = sk.bone_rest(upper_id_).origin;
  r.lower = sk.bone_rest(lower_id_).origin;
  r.leaf = sk.bone_rest(leaf_id_).origin;
  // A segment of no length has no direction to bend about: solving it would
  // give NaN poses, so the limb is left alone until its bones are set again.
  zero_segment_ = r.has_zero_segment();
  if (zero_segment_)
    log::warn("%s: the limb from %s to %s has a segment of no length; it is not solved", name().c_str(),
              log::escape(sk.bone_name(upper_id_)).c_str(), log::escape(sk.bone_name(leaf_id_)).c_str());
}

bool LimbIKModifier3D::is_valid() {
  update_bones();
  return upper_id_ >= 0 && lower_id_ >= 0 && leaf_id_ >= 0;
}

bool LimbIKModifier3D::is_valid_in_skeleton(Skeleton3D* sk) {
  update_bones();
  if (!sk) return false;
  const int n = sk->bone_count();
  for (int id : {upper_id_, lower_id_, leaf_id_})
    if (id < 0 || id >= n) return false;
  if (zero_segment_) return false;
  // Climbs from the leaf to the lower bone and on to the upper. If either is not an ancestor, the
  // walk runs off the root to -1, which cannot equal upper_id_ because that was checked above.
  int bone = sk->bone_parent(leaf_id_);
  while (bone >= 0 && bone != lower_id_) bone = sk->bone_parent(bone);
  while (bone >= 0 && bone != upper_id_) bone = sk->bone_parent(bone);
  return bone == upper_id_;
}

std::vector<int> LimbIKModifier3D::bone_id_order_limb() const {
  std::vector<int> order{upper_id_};
  // The extra bones come tip first, as get_extra_bone_ids() collects them. This does not affect
  // the pose, since the rotations written are local to each bone's parent.
  order.insert(order.end(), upper_extra_bone_ids_.begin(), upper_extra_bone_ids_.end());
  order.push_back(lower_id_);
  order.insert(order.end(), lower_extra_bone_ids_.begin(), lower_extra_bone_ids_.end());
  order.push_back(leaf_id_);
  return order;
}

Transform3D LimbIKModifier3D::get_extra_bones(const Skeleton3D& sk, int root, int tip) {
  Transform3D product;
  // Walking up from the tip and multiplying on the left gives root-to-tip order: for the chain
  // root, a, b, tip the product is rest(a) * rest(b). Both ends are left out, and a tip directly
  // under the root gives the identity.
  for (int bone = sk.bone_parent(tip); bone >= 0 && bone != root; bone = sk.bone_parent(bone))
    product = sk.bone_rest(bone) * product;
  return product;
}

std::vector<int> LimbIKModifier3D::get_extra_bone_ids(const Skeleton3D& sk, int root, int tip) {
  std::vector<int> ids;
  for (int bone = sk.bone_parent(tip); bone >= 0 && bone != root; bone = sk.bone_parent(bone)) ids.push_back(bone);
  return ids;
}

// ---- The solve -------------------------------------------------------------------

std::map<int, Basis> LimbIKModifier3D::solve_trig_ik_redux(const Transform3D& root, const Transform3D& target,
                                                           const Vec3& joint_axis) {
  LimbRotations rot = solver_.solve_trig_ik_redux(root, target, joint_axis);
  std::map<int, Basis> map;
  // The bones in between get the identity, so the whole bend lies in the three limb bones.
  for (int id : upper_extra_bone_ids_) map[id] = Basis();
  for (int id : lower_extra_bone_ids_) map[id] = Basis();
  map[upper_id_] = Basis::from_quat(rot.upper);
  map[lower_id_] = Basis::from_quat(rot.lower);
  map[leaf_id_] = Basis::from_quat(rot.leaf);
  return map;
}

void LimbIKModifier3D::apply_ik_map_basis(const std::map<int, Basis>& ik_map, const Transform3D&,
                                          const std::vector<int>& apply_order) {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  for (int id : apply_order)
    if (auto it = ik_map.find(id); it != ik_map.end()) sk->set_bone_pose_rotation(id, it->second.get_rotation_quat());
}

std::optional<Transform3D> LimbIKModifier3D::skeleton_pose_of(const Node3D* node) const {
  if (!node) return std::nullopt;
  // Orthonormalising keeps the scale of a node or skeleton out of the solve. skeleton() is used
  // unchecked, so the caller must know that it is not null.
  return (skeleton()->global_transform().affine_inverse() * node->global_transform()).orthonormalized();
}

void LimbIKModifier3D::_process_modification(double) {
  Skeleton3D* sk = skeleton();
  if (!is_valid_in_skeleton(sk)) return;
  Node3D* goal = target_.get();
  if (!goal) return;
  const int shoulder_id = sk->bone_parent(upper_id_);
  const Transform3D parent = shoulder_id >= 0 ? sk->bone_global_pose(shoulder_id) : Transform3D();
  const Transform3D target = *skeleton_pose_of(goal);
  std::optional<Transform3D> pole;
  // A hidden pole target counts as none, and the dynamic pole takes over if both its bones were
  // found.
  if (Node3D* p = pole_target_.get(); p && p->is_visible()) pole = skeleton_pose_of(p);
  if (!goal->is_visible()) return;

  Vec3 pole_point(0.0f);
  if (pole) {
    pole_point = solver_.explicit_pole_point(*pole);
  } else if (dynamic_pole_root_id_ >= 0 && dynamic_pole_head_id_ >= 0) {
    pole_point = solver_.dynamic_pole(sk->bone_global_pose(dynamic_pole_root_id_),
                                      sk->bone_global_pose(dynamic_pole_head_id_), parent, target);
  }
  const bool has_pole = pole || (dynamic_pole_root_id_ >= 0 && dynamic_pole_head_id_ >= 0);
  Vec3 hinge = solver_.get_joint_axis(parent, target, has_pole, pole_point);
  Transform3D root = parent;
  if (has_shoulder_ && shoulder_id >= 0) {
    ShoulderTurn turn = solver_.shoulder(parent, hinge, target, pole ? &*pole : nullptr);
    // Multiplying on the right applies the turn in the shoulder's own frame. The root and hinge
    // are then replaced, because the earlier ones belong to the shoulder before it moved.
    sk->set_bone_pose_rotation(shoulder_id, sk->bone_pose_rotation(shoulder_id) * turn.rotation);
    root = turn.root;
    hinge = turn.joint_axis;
  }
  apply_ik_map_basis(solve_trig_ik_redux(root, target, hinge), root, bone_id_order_limb());
  // Has to follow the rotations, because it measures from the upper and leaf positions of the
  // posed limb.
  stretch(*sk, target);
}

void LimbIKModifier3D::stretch(Skeleton3D& sk, const Transform3D& target) {
  const double k = solver_.stretch_factor(target.origin, sk.bone_global_pose(upper_id_).origin,
                                          sk.bone_global_pose(leaf_id_).origin);
  std::vector<int> scaled{lower_id_};
  scaled.insert(scaled.end(), lower_extra_bone_ids_.begin(), lower_extra_bone_ids_.end());
  scaled.push_back(leaf_id_);
  // Starting from the rest offset keeps the factor from being applied on top of an earlier one: at
  // k = 1.1 an offset of 0.25 becomes 0.275 each time. The upper bone is not in the list, as its
  // offset places the limb on the shoulder.
  for (int id : scaled) sk.set_bone_pose_position(id, sk.bone_rest(id).origin * float(k));
}

// ---- Editor actions ----------------------------------------------------------------

void LimbIKModifier3D::create_target() {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  const std::string marker = leaf_bone() + "Target";
  if (auto* existing = dynamic_cast<Node3D*>(sk->find_child(marker))) {
    set_target(existing);
    return;
  }
  auto node = std::make_unique<Node3D>(marker);
  const int leaf = sk->find_bone(leaf_bone());
  // The node becomes a child of the skeleton, so the bone's pose in skeleton space serves as its
  // local transform. Without the bone the node is still added, at its default transform.
  if (leaf >= 0) node->set_transform(sk->bone_global_pose(leaf));
  set_target(sk->add_child(std::move(node)));
}

void LimbIKModifier3D::reset_targets_to_rest() {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  const int leaf = sk->find_bone(leaf_bone());
  if (leaf < 0) return;
  // With no target set, it is the modifier's own node that moves to the leaf's rest pose.
  Node3D* node = target_ ? target_.get() : this;
  node->set_global_transform(sk->global_transform() * sk->bone_global_rest(leaf));
}

}  // namespace orv::shell
