/*
 * Keeps the local transform as the source and derives the global one on demand: the transform
 * setters write the local part and mark the subtree dirty, and the next read of a global transform
 * multiplies its way down from the parents. Visibility in the tree is cached in the same way,
 * forgotten downwards on a change and worked out again when asked. Hooks and signals run in the
 * middle of the walks that spread a change, so a node may be gone once it has been told.
 */
#include "engine/scene/node3d.h"

#include <vector>

namespace orv {

Node3D::Node3D(std::string name) : Node(std::move(name)) {}

void Node3D::set_transform(const Transform3D& t) {
  local_ = t;
  mark_global_dirty();
}

void Node3D::set_position(const Vec3& p) {
  local_.origin = p;
  mark_global_dirty();
}

void Node3D::set_basis(const Basis& b) {
  local_.basis = b;
  mark_global_dirty();
}

void Node3D::set_quaternion(const Quat& q) {
  // Read before the basis is replaced, then applied along the new local axes: a node scaled (2, 1,
  // 1) still has an x axis of length 2 after turning.
  Vec3 s = local_.basis.get_scale();
  local_.basis = Basis::from_quat(q).scaled_local(s);
  mark_global_dirty();
}

void Node3D::set_rotation(const Vec3& euler_yxz) {
  Vec3 s = local_.basis.get_scale();
  local_.basis = Basis::from_euler(euler_yxz).scaled_local(s);
  mark_global_dirty();
}

void Node3D::set_scale(const Vec3& s) {
  // Orthonormalizing first drops the old scale, so scales replace each other: 2 and then 3 gives
  // 3, not 6.
  local_.basis = local_.basis.orthonormalized().scaled_local(s);
  mark_global_dirty();
}

Node3D* Node3D::parent_3d() const {
  if (top_level_) return nullptr;
  // Only the direct parent counts. A plain Node in between breaks the chain, and the local
  // transform is then the global one.
  return dynamic_cast<Node3D*>(parent());
}

const Transform3D& Node3D::global_transform() const {
  if (global_dirty_) {
    Node3D* p = parent_3d();
    // The recursion climbs as far as the first clean ancestor. With no rotation or scale, a parent
    // at x = 5 and a local x of 2 give 7.
    global_ = p ? p->global_transform() * local_ : local_;
    global_dirty_ = false;
  }
  return global_;
}

void Node3D::set_global_transform(const Transform3D& t) {
  Node3D* p = parent_3d();
  // Solves parent * local = t for the local part: under an unrotated, unscaled parent at x = 5, a
  // wanted x of 7 is stored as 2.
  local_ = p ? p->global_transform().affine_inverse() * t : t;
  mark_global_dirty();
}

void Node3D::set_global_position(const Vec3& pos) {
  Transform3D g = global_transform();
  g.origin = pos;
  set_global_transform(g);
}

void Node3D::look_at(const Vec3& target, const Vec3& up) {
  Transform3D g = global_transform();
  Vec3 s = g.basis.get_scale_abs();
  Transform3D turned = g.looking_at(target, up);
  turned.basis = turned.basis.scaled_local(s);
  set_global_transform(turned);
}

void Node3D::look_at_from_position(const Vec3& position, const Vec3& target, const Vec3& up) {
  Transform3D g = global_transform();
  // The move comes first because look_at reads the position back from the global transform.
  g.origin = position;
  set_global_transform(g);
  look_at(target, up);
}

void Node3D::set_top_level(bool on) {
  if (top_level_ == on) return;
  // Keep the node where it is in the world.
  Transform3D g = global_transform();
  // The flag decides what parent_3d() returns, so the pose is read before this line and converted
  // for the new parent after it.
  top_level_ = on;
  set_global_transform(g);
}

std::function<void(Node*)> Node3D::_keep_global_pose() {
  // The pose is captured by value under the old parent. A null or non-3D new parent makes it the
  // local transform unchanged.
  return [this, global = global_transform()](Node* new_parent) {
    auto* p = top_level_ ? nullptr : dynamic_cast<Node3D*>(new_parent);
    set_transform(p ? p->global_transform().affine_inverse() * global : global);
  };
}

std::unique_ptr<Node> Node3D::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<Node3D>(name());
  copy_into(*copy, copies);
  return copy;
}

void Node3D::copy_into(Node3D& copy, DuplicateContext& copies) const {
  Node::copy_into(copy, copies);
  copy.local_ = local_;
  copy.top_level_ = top_level_;
  copy.visible_ = visible_;
  copy.global_dirty_ = true;
}

void Node3D::mark_global_dirty() {
  // A subtree that is already dirty was already told and nobody has read its
  // transform since; there is nothing new to tell it.
  std::vector<Node3D*> stack{this};
  while (!stack.empty()) {
    Node3D* n = stack.back();
    stack.pop_back();
    // The starting node is exempt, so two moves without a read in between emit twice for it but
    // once for its children.
    if (n != this && n->global_dirty_) continue;
    n->global_dirty_ = true;
    // The hook or a listener may free the node; the Ref then tests false, and neither its signal
    // nor its children are touched.
    Ref<Node3D> alive(n);
    n->_transform_changed();
    if (alive) n->transform_changed.emit();
    if (!alive) continue;
    for (Node* c : n->children()) {
      auto* c3 = dynamic_cast<Node3D*>(c);
      if (c3 && !c3->top_level_) stack.push_back(c3);
    }
  }
}

void Node3D::set_visible(bool on) {
  if (visible_ == on) return;
  visible_ = on;
  // All of it forgotten before anyone is told, so a listener asking about a
  // node further down hears the new answer.
  forget_visible_in_tree();
  propagate_visibility();
}

void Node3D::propagate_visibility() {
  Ref<Node3D> alive(this);
  _visibility_changed();
  if (alive) visibility_changed.emit();
  if (!alive) return;
  // A child hidden by its own flag was not visible before and is not now, so its branch is not
  // told.
  for (Node* c : children())
    if (auto* c3 = dynamic_cast<Node3D*>(c); c3 && c3->visible_) c3->propagate_visibility();
}

bool Node3D::is_visible_in_tree() const {
  if (visible_in_tree_ == Seen::Unknown) {
    // Uses parent() rather than parent_3d(), so a top-level node still hides with its parent.
    const auto* parent3d = dynamic_cast<const Node3D*>(parent());
    const bool seen = visible_ && (!parent3d || parent3d->is_visible_in_tree());
    visible_in_tree_ = seen ? Seen::Visible : Seen::Hidden;
  }
  return visible_in_tree_ == Seen::Visible;
}

void Node3D::forget_visible_in_tree() {
  // Everything below may now hang under another visibility.
  std::vector<Node3D*> stack{this};
  while (!stack.empty()) {
    Node3D* n = stack.back();
    stack.pop_back();
    n->visible_in_tree_ = Seen::Unknown;
    for (Node* c : n->children())
      if (auto* c3 = dynamic_cast<Node3D*>(c)) stack.push_back(c3);
  }
}

}  // namespace orv
