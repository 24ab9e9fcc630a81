/*
 * Puts visual nodes into the 3D world of their viewport, takes them out again, and holds the
 * drawing settings of geometry nodes. The shared pointer taken on entering keeps the world alive
 * until the node has removed itself. The geometry setters here end in mark_draw_changed, which
 * flags the node's entry in that world and does nothing while it has none.
 */
#include "engine/scene/visual_instance.h"

#include <algorithm>

#include "engine/scene/viewport.h"

namespace orv {

Error set_layer_in_mask(std::uint32_t& mask, int layer, bool on) {
  if (layer < 1 || layer > 32) return Error::InvalidParameter;
  // Layer 1 is bit 0 and layer 32 is bit 31, so the range check keeps the shift valid. Switching
  // layer 3 on in mask 1 gives 5.
  const std::uint32_t bit = 1u << (layer - 1);
  mask = on ? (mask | bit) : (mask & ~bit);
  return Error::Ok;
}

void VisualInstance::_enter_tree() {
  Viewport* vp = Viewport::of(this);
  if (!vp) return;
  world_ = vp->world();
  world_->add(this);
}

void VisualInstance::_exit_tree() {
  if (!world_) return;
  world_->remove(this);
  world_.reset();
}

void VisualInstance::refresh_world() {
  if (!is_inside_tree()) return;
  Viewport* vp = Viewport::of(this);
  std::shared_ptr<World3D> now = vp ? vp->world() : nullptr;
  if (now == world_) return;
  // Remove comes before add because the node has a single world_slot_; in the other order, leaving
  // the old list could overwrite the slot just given by the new one.
  if (world_) world_->remove(this);
  world_ = std::move(now);
  if (world_) world_->add(this);
}

std::unique_ptr<Node> VisualInstance::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<VisualInstance>(name());
  copy_into(*copy, copies);
  return copy;
}

void VisualInstance::copy_into(VisualInstance& copy, DuplicateContext& copies) const {
  Node3D::copy_into(copy, copies);
  // World and slot are not copied: the copy gets its own when it enters a tree.
  copy.layers_ = layers_;
}

std::unique_ptr<Node> GeometryInstance::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<GeometryInstance>(name());
  copy_into(*copy, copies);
  return copy;
}

void GeometryInstance::copy_into(GeometryInstance& copy, DuplicateContext& copies) const {
  VisualInstance::copy_into(copy, copies);
  copy.material_override_ = copies.share(material_override_);
  copy.material_overlay_ = copies.share(material_overlay_);
  copy.cast_shadow_ = cast_shadow_;
  copy.gi_mode_ = gi_mode_;
  copy.ignore_occlusion_ = ignore_occlusion_;
  copy.extra_cull_margin_ = extra_cull_margin_;
  copy.custom_aabb_ = custom_aabb_;
  copy.range_begin_ = range_begin_;
  copy.range_end_ = range_end_;
  copy.range_begin_margin_ = range_begin_margin_;
  copy.range_end_margin_ = range_end_margin_;
  copy.instance_params_ = instance_params_;
}

void GeometryInstance::set_visibility_range(float begin, float end, float begin_margin, float end_margin) {
  range_begin_ = std::max(0.0f, begin);
  // A negative end becomes 0, which means no far limit rather than an empty range.
  range_end_ = std::max(0.0f, end);
  range_begin_margin_ = std::max(0.0f, begin_margin);
  range_end_margin_ = std::max(0.0f, end_margin);
  mark_draw_changed();
}

void GeometryInstance::mark_draw_changed() {
  if (World3D* w = world()) w->mark_draw_changed(*this);
}

void GeometryInstance::set_instance_shader_parameter(std::string_view name, ShaderValue value) {
  // An empty value removes the parameter instead of storing it; removing an absent name is
  // harmless.
  if (std::holds_alternative<std::monostate>(value)) {
    if (auto it = instance_params_.find(name); it != instance_params_.end()) instance_params_.erase(it);
    mark_draw_changed();
    return;
  }
  instance_params_.insert_or_assign(std::string(name), std::move(value));
  mark_draw_changed();
}

ShaderValue GeometryInstance::instance_shader_parameter(std::string_view name) const {
  auto it = instance_params_.find(name);
  return it == instance_params_.end() ? ShaderValue() : it->second;
}

Aabb GeometryInstance::local_aabb() const {
  // The margin grows a custom box as well as a computed one.
  Aabb box = custom_aabb_ ? *custom_aabb_ : geometry_aabb();
  return extra_cull_margin_ > 0.0f ? box.grow(extra_cull_margin_) : box;
}

}  // namespace orv
