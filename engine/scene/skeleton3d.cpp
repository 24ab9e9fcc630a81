/*
 * Keeps a bone hierarchy in a flat array and turns its local poses into skeleton-space transforms.
 * Pose writes land in the own pose, or in the working pose while a modifier pass runs, and mark
 * the matching cache of globals as stale. A write to the own pose also queues a deferred pass,
 * which copies the own pose, lets the active modifiers rewrite the copy and then announces the
 * result. Bone attachments listen for that announcement and move to the final pose of the bone
 * they name. Globals are computed only when asked for, parents before children.
 */
#include "engine/scene/skeleton3d.h"

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/scene/skeleton_modifier3d.h"

namespace orv {

namespace {

// Getters that return references hand these out for a bad index, so they have to outlive the call.
const BonePose kIdentityPose{};
const std::string kNoName;
const Transform3D kIdentity;

}  // namespace

// The scale acts first, along the bone's own axes. With scale 2, no rotation and position (1, 0,
// 0), the point (1, 0, 0) lands at (3, 0, 0).
Transform3D BonePose::transform() const {
  return Transform3D(Basis::from_quat(rotation).scaled_local(scale), position);
}

BonePose BonePose::from_transform(const Transform3D& t) {
  BonePose p;
  p.position = t.origin;
  p.scale = t.basis.get_scale();
  p.rotation = t.basis.get_rotation_quat().normalized();
  return p;
}

// t is not clamped here. Going from x = 2 to x = 6 at t = 0.25 gives x = 3.
BonePose BonePose::interpolated(const BonePose& to, float t) const {
  BonePose p;
  p.position = position + (to.position - position) * t;
  p.rotation = rotation.slerp(to.rotation, t);
  p.scale = scale + (to.scale - scale) * t;
  return p;
}

Skeleton3D::Skeleton3D(std::string name) : Node3D(std::move(name)) {}

std::unique_ptr<Node> Skeleton3D::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<Skeleton3D>(name());
  copy_into(*copy, copies);
  return copy;
}

void Skeleton3D::copy_into(Skeleton3D& copy, DuplicateContext& copies) const {
  Node3D::copy_into(copy, copies);
  copy.bones_ = bones_;
  copy.structure_changed();
}

// ---- Bones -----------------------------------------------------------------

int Skeleton3D::add_bone(std::string name) {
  if (name.empty() || find_bone(name) >= 0) return -1;
  // Bones are only ever appended, so indices already handed out stay valid.
  bones_.push_back(Bone{std::move(name), -1, Transform3D(), BonePose()});
  pass_.push_back(BonePose());
  structure_changed();
  return bone_count() - 1;
}

int Skeleton3D::find_bone(std::string_view name) const {
  for (std::size_t i = 0; i < bones_.size(); ++i)
    if (bones_[i].name == name) return static_cast<int>(i);
  return -1;
}

const std::string& Skeleton3D::bone_name(int bone) const { return valid(bone) ? bones_[bone].name : kNoName; }

Error Skeleton3D::set_bone_name(int bone, std::string name) {
  if (!valid(bone) || name.empty()) return Error::InvalidParameter;
  const int other = find_bone(name);
  // Giving a bone the name it already has is accepted. Names play no part in order or poses, so
  // nothing is marked stale, but attachments look bones up by name and stop following one that was
  // renamed.
  if (other >= 0 && other != bone) return Error::InvalidParameter;
  bones_[bone].name = std::move(name);
  return Error::Ok;
}

int Skeleton3D::bone_parent(int bone) const { return valid(bone) ? bones_[bone].parent : -1; }

Error Skeleton3D::set_bone_parent(int bone, int parent) {
  if (!valid(bone) || (parent != -1 && !valid(parent))) return Error::InvalidParameter;
  // The new parent must not lie below the bone (nor be the bone itself).
  for (int walk = parent; walk != -1; walk = bones_[walk].parent)
    if (walk == bone) return Error::InvalidParameter;
  // The local pose is kept as it is, so the bone's global pose changes with its new parent.
  bones_[bone].parent = parent;
  structure_changed();
  return Error::Ok;
}

std::vector<int> Skeleton3D::bone_children(int bone) const {
  std::vector<int> out;
  // The validity test matters for -1, which would otherwise match the parent field of the
  // parentless bones.
  for (int i = 0; i < bone_count(); ++i)
    if (bones_[i].parent == bone && valid(bone)) out.push_back(i);
  return out;
}

std::vector<int> Skeleton3D::parentless_bones() const {
  std::vector<int> out;
  for (int i = 0; i < bone_count(); ++i)
    if (bones_[i].parent == -1) out.push_back(i);
  return out;
}

// Walks up from each bone to the first one already placed, then appends that chain reversed. With
// parents {2, 0, -1}, bone 0 yields the chain 0, 2 and places 2, 0; bone 1 adds itself; bone 2 is
// already placed. The order is 2, 0, 1.
const std::vector<int>& Skeleton3D::process_order() const {
  if (!order_dirty_) return order_;
  order_.clear();
  std::vector<char> placed(bones_.size(), 0);
  // set_bone_parent refuses cycles, so every walk up ends at a root.
  std::vector<int> chain;
  for (int i = 0; i < bone_count(); ++i) {
    chain.clear();
    for (int walk = i; walk != -1 && !placed[walk]; walk = bones_[walk].parent) chain.push_back(walk);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      placed[*it] = 1;
      order_.push_back(*it);
    }
  }
  order_dirty_ = false;
  return order_;
}

// ---- Rest --------------------------------------------------------------------

const Transform3D& Skeleton3D::bone_rest(int bone) const { return valid(bone) ? bones_[bone].rest : kIdentity; }

void Skeleton3D::set_bone_rest(int bone, const Transform3D& rest) {
  if (!valid(bone)) return;
  // The pose is stored separately and does not move with the rest; reset_bone_pose brings it
  // there.
  bones_[bone].rest = rest;
}

Transform3D Skeleton3D::bone_global_rest(int bone) const {
  if (!valid(bone)) return Transform3D();
  Transform3D t = bones_[bone].rest;
  // Each ancestor multiplies from the left, which carries the result one level up. Nothing is
  // cached, so the cost grows with the bone's depth.
  for (int walk = bones_[bone].parent; walk != -1; walk = bones_[walk].parent) t = bones_[walk].rest * t;
  return t;
}

// ---- Pose --------------------------------------------------------------------

BonePose& Skeleton3D::live_pose(int bone) { return in_pass_ ? pass_[bone] : bones_[bone].pose; }

const BonePose& Skeleton3D::bone_pose(int bone) const {
  if (!valid(bone)) return kIdentityPose;
  return in_pass_ ? pass_[bone] : bones_[bone].pose;
}

void Skeleton3D::set_bone_pose(int bone, const BonePose& pose) {
  if (!valid(bone)) return;
  live_pose(bone) = pose;
  pose_written();
}

void Skeleton3D::set_bone_pose_position(int bone, const Vec3& position) {
  if (!valid(bone)) return;
  live_pose(bone).position = position;
  pose_written();
}

void Skeleton3D::set_bone_pose_rotation(int bone, const Quat& rotation) {
  if (!valid(bone)) return;
  live_pose(bone).rotation = rotation;
  pose_written();
}

void Skeleton3D::set_bone_pose_scale(int bone, const Vec3& scale) {
  if (!valid(bone)) return;
  live_pose(bone).scale = scale;
  pose_written();
}

Transform3D Skeleton3D::bone_global_pose(int bone) const {
  if (!valid(bone)) return Transform3D();
  return in_pass_ ? pass_globals()[bone] : own_globals()[bone];
}

// Removes the parent's global pose from the target: with pure translations, a parent at x = 2 and
// a target at x = 5 give a local x = 3. Bones below keep their local poses and so move along. A
// shear in the result is lost, as a BonePose cannot hold one.
void Skeleton3D::set_bone_global_pose(int bone, const Transform3D& global) {
  if (!valid(bone)) return;
  const int parent = bones_[bone].parent;
  const Transform3D local = parent == -1 ? global : bone_global_pose(parent).affine_inverse() * global;
  set_bone_pose(bone, BonePose::from_transform(local));
}

void Skeleton3D::reset_bone_pose(int bone) {
  if (!valid(bone)) return;
  set_bone_pose(bone, BonePose::from_transform(bones_[bone].rest));
}

void Skeleton3D::reset_bone_poses() {
  // Writes the poses directly, so that the caches are marked and the pass queued once for the
  // whole set.
  for (int i = 0; i < bone_count(); ++i) live_pose(i) = BonePose::from_transform(bones_[i].rest);
  pose_written();
}

const BonePose& Skeleton3D::final_bone_pose(int bone) const {
  if (!valid(bone)) return kIdentityPose;
  return final_is_own() ? bones_[bone].pose : pass_[bone];
}

Transform3D Skeleton3D::final_bone_global_pose(int bone) const {
  if (!valid(bone)) return Transform3D();
  return final_is_own() ? own_globals()[bone] : pass_globals()[bone];
}

// Null `poses` selects the own poses stored in the bones. The result is a reference to the cache,
// which a later recomputation overwrites.
const std::vector<Transform3D>& Skeleton3D::globals_of(const std::vector<BonePose>* poses,
                                                       std::vector<Transform3D>& cache, bool& dirty) const {
  if (!dirty && cache.size() == bones_.size()) return cache;
  cache.assign(bones_.size(), Transform3D());
  // Parent-first order ensures cache[parent] is final before a child multiplies by it.
  for (int i : process_order()) {
    const Transform3D local = poses ? (*poses)[i].transform() : bones_[i].pose.transform();
    const int parent = bones_[i].parent;
    cache[i] = parent == -1 ? local : cache[parent] * local;
  }
  dirty = false;
  return cache;
}

const std::vector<Transform3D>& Skeleton3D::own_globals() const {
  return globals_of(nullptr, own_global_, own_global_dirty_);
}

const std::vector<Transform3D>& Skeleton3D::pass_globals() const {
  return globals_of(&pass_, pass_global_, pass_global_dirty_);
}

void Skeleton3D::pose_written() {
  // A write during the pass leaves the own pose alone, so no further pass is needed for it.
  if (in_pass_) {
    pass_global_dirty_ = true;
    return;
  }
  own_global_dirty_ = true;
  own_dirty_ = true;
  queue_pass();
}

void Skeleton3D::structure_changed() {
  order_dirty_ = true;
  own_global_dirty_ = true;
  pass_global_dirty_ = true;
  // The last pass belongs to the old hierarchy, so the final-pose getters fall back to the own
  // pose until the next one completes.
  has_pass_ = false;
  own_dirty_ = true;
  queue_pass();
}

// ---- Modifier pass -----------------------------------------------------------

void Skeleton3D::_enter_tree() {
  // _process has to run each frame, since it is what queues passes that no pose write asked for.
  set_process(true);
  own_dirty_ = true;
  queue_pass();
}

void Skeleton3D::_exit_tree() {
  has_pass_ = false;
  // Without this, a skeleton leaving with a pass pending could find the flag still set on its
  // return and refuse to queue.
  pass_queued_ = false;
}

void Skeleton3D::_process(double) {
  // A pass that modified the pose is followed by one more, so a modifier
  // switched off (or removed) leaves the own pose drawn again.
  if (own_dirty_ || modified_ || has_active_modifier()) queue_pass();
}

bool Skeleton3D::has_active_modifier() const {
  for (Node* child : children())
    if (auto* m = dynamic_cast<SkeletonModifier3D*>(child); m && m->is_active()) return true;
  return false;
}

// The pass is deferred to the end of the frame, so it comes after every
// process callback of the frame (animation players included), and at most
// once per frame; a pose written after the frame's pass waits for the next.
void Skeleton3D::queue_pass() {
  SceneTree* t = tree();
  // last_pass_frame_ starts at the largest 64-bit value, so the first frame is not mistaken for
  // one already served. A write refused here leaves own_dirty_ set, and _process picks it up in
  // the next frame.
  if (!t || pass_queued_ || last_pass_frame_ == t->process_frames()) return;
  pass_queued_ = true;
  t->call_deferred(this, [this] {
    pass_queued_ = false;
    if (!is_inside_tree()) return;
    // Stamped before the pass runs: a skeleton_updated listener that writes a pose would otherwise
    // queue a second pass in the same frame.
    last_pass_frame_ = tree()->process_frames();
    run_pass(tree()->last_delta());
  });
}

// Does not stamp the frame, so a pass already queued still runs.
void Skeleton3D::update_now(double delta) { run_pass(delta); }

void Skeleton3D::run_pass(double delta) {
  // A modifier that calls update_now ends up here and changes nothing.
  if (in_pass_) return;
  for (int i = 0; i < bone_count(); ++i) pass_[i] = bones_[i].pose;
  pass_global_dirty_ = true;
  own_dirty_ = false;
  in_pass_ = true;
  // A modifier or listener may free the skeleton itself. Once this handle reads null, no member
  // may be touched.
  Ref<Skeleton3D> self(this);
  // Handles, not pointers: a modifier may free a later one.
  std::vector<Ref<SkeletonModifier3D>> modifiers;
  for (Node* child : children())
    if (auto* m = dynamic_cast<SkeletonModifier3D*>(child)) modifiers.emplace_back(m);
  std::vector<BonePose> before;
  modified_ = false;
  for (const Ref<SkeletonModifier3D>& alive : modifiers) {
    SkeletonModifier3D* m = alive.get();
    // Checked again for each modifier, because an earlier one may have freed, moved or switched
    // off a later one.
    if (!m || m->parent() != this || !m->is_active()) continue;
    modified_ = true;
    // Read once, so that a modifier changing its own influence cannot make the blend below use a
    // snapshot that was not taken.
    const float influence = m->influence();
    if (influence < 1.0f) before = pass_;
    m->run_modification(delta);
    if (!self.get()) return;
    if (influence < 1.0f) {
      // Influence 0.3 on a bone moved from x = 0 to x = 10 leaves x = 3. Bones added during the
      // step have no earlier pose and keep what was written.
      for (std::size_t i = 0; i < pass_.size() && i < before.size(); ++i)
        pass_[i] = before[i].interpolated(pass_[i], influence);
      // The blend bypasses pose_written, so the cache has to be marked by hand.
      pass_global_dirty_ = true;
    }
    if (alive.get()) m->modification_processed.emit();
    if (!self.get()) return;
  }
  // These three come before the signal: listeners then write the own pose, and attachments read
  // this pass as the final one, even the first time.
  in_pass_ = false;
  has_pass_ = true;
  ++pose_version_;
  skeleton_updated.emit();
}

// ---- Bone attachment ---------------------------------------------------------

BoneAttachment3D::BoneAttachment3D(std::string bone_name, std::string name)
    : Node3D(std::move(name)), bone_name_(std::move(bone_name)) {}

std::unique_ptr<Node> BoneAttachment3D::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<BoneAttachment3D>(bone_name_, name());
  copy_into(*copy, copies);
  return copy;
}

void BoneAttachment3D::copy_into(BoneAttachment3D& copy, DuplicateContext& copies) const {
  Node3D::copy_into(copy, copies);
  copy.bone_name_ = bone_name_;
}

void BoneAttachment3D::set_bone_name(std::string bone_name) {
  bone_name_ = std::move(bone_name);
  follow();
}

Skeleton3D* BoneAttachment3D::parent_skeleton() const { return dynamic_cast<Skeleton3D*>(parent()); }

int BoneAttachment3D::bone_index() const {
  Skeleton3D* s = parent_skeleton();
  return s ? s->find_bone(bone_name_) : -1;
}

void BoneAttachment3D::follow() {
  Skeleton3D* s = parent_skeleton();
  if (!s) return;
  const int bone = s->find_bone(bone_name_);
  // The parent is the skeleton, so a pose in skeleton space serves directly as the local
  // transform. An unknown bone name leaves the node where it is.
  if (bone >= 0) set_transform(s->final_bone_global_pose(bone));
}

void BoneAttachment3D::_enter_tree() {
  if (Skeleton3D* s = parent_skeleton()) updated_ = s->skeleton_updated.connect(this, [this] { follow(); });
  // Takes its place at once instead of waiting for the next pass.
  follow();
}

// Re-entering under another skeleton must not leave the node following the old one.
void BoneAttachment3D::_exit_tree() { updated_.disconnect(); }

}  // namespace orv
