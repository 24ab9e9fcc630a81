#pragma once

#include <cstdint>
#include <string>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"

namespace orv {

// A node with a place in 3D space: a local transform relative to its parent
// (when the parent is a Node3D), a cached global transform, and visibility.
class Node3D : public Node {
 public:
  explicit Node3D(std::string name = "Node3D");

  // ---- Local transform ---------------------------------------------------
  const Transform3D& transform() const { return local_; }
  void set_transform(const Transform3D& t);
  Vec3 position() const { return local_.origin; }
  void set_position(const Vec3& p);
  const Basis& basis() const { return local_.basis; }
  void set_basis(const Basis& b);
  Quat quaternion() const { return local_.basis.get_rotation_quat(); }
  // Keeps the scale.
  void set_quaternion(const Quat& q);
  // Euler angles (Y-X-Z) in radians; keeps the scale.
  Vec3 rotation() const { return local_.basis.get_euler(); }
  void set_rotation(const Vec3& euler_yxz);
  Vec3 scale() const { return local_.basis.get_scale(); }
  void set_scale(const Vec3& s);

  // ---- Global transform --------------------------------------------------
  const Transform3D& global_transform() const;
  void set_global_transform(const Transform3D& t);
  Vec3 global_position() const { return global_transform().origin; }
  void set_global_position(const Vec3& p);
  Basis global_basis() const { return global_transform().basis; }
  Vec3 to_global(const Vec3& local_point) const { return global_transform() * local_point; }
  Vec3 to_local(const Vec3& global_point) const { return global_transform().affine_inverse() * global_point; }

  // The nearest Node3D up the tree that this node's transform is relative to
  // (the parent, when it is a Node3D); null for top-level nodes.
  Node3D* parent_3d() const;

  // Turns -z toward `target` (global), keeping the position.
  void look_at(const Vec3& target, const Vec3& up = Vec3(0, 1, 0));
  void look_at_from_position(const Vec3& position, const Vec3& target, const Vec3& up = Vec3(0, 1, 0));
  void translate(const Vec3& offset) { set_position(local_.origin + offset); }
  void rotate_y(float angle) { set_transform(local_.rotated(Vec3(0, 1, 0), angle)); }
  void rotate_object_local(const Vec3& axis, float angle) { set_transform(local_.rotated_local(axis, angle)); }

  // A top-level node ignores its parent's transform: its local transform is global.
  bool is_top_level() const { return top_level_; }
  void set_top_level(bool on);

  // ---- Visibility --------------------------------------------------------
  bool is_visible() const { return visible_; }
  void set_visible(bool on);
  void show() { set_visible(true); }
  void hide() { set_visible(false); }
  // Visible and every Node3D ancestor visible. Kept once asked, until a
  // visibility above or the parent changes, so asking every frame is cheap.
  bool is_visible_in_tree() const;

  // Emitted when this node's global transform changes (also because an
  // ancestor moved). Costs nothing while nobody listens.
  Signal<> transform_changed;
  Signal<> visibility_changed;

 protected:
  // The global transform changed (this node or an ancestor moved, or the
  // node was reparented). Physics bodies and visuals follow here.
  virtual void _transform_changed() {}
  virtual void _visibility_changed() {}
  void _parent_changed() override {
    forget_visible_in_tree();
    mark_global_dirty();
  }
  std::function<void(Node* new_parent)> _keep_global_pose() override;
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  void copy_into(Node3D& copy, DuplicateContext& copies) const;

 private:
  void mark_global_dirty();
  void propagate_visibility();
  void forget_visible_in_tree();

  Transform3D local_;
  mutable Transform3D global_;
  mutable bool global_dirty_ = true;
  bool top_level_ = false;
  bool visible_ = true;
  enum class Seen : std::uint8_t { Unknown, Visible, Hidden };
  mutable Seen visible_in_tree_ = Seen::Unknown;
};

}  // namespace orv
