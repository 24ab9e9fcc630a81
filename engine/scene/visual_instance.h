#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/error.h"
#include "engine/math/aabb.h"
#include "engine/render/material.h"
#include "engine/render/shader_value.h"
#include "engine/scene/node3d.h"

namespace orv {

class World3D;

// Layers are numbered 1..32 and stored as a 32-bit mask, bit 0 for layer 1.
inline constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;
inline bool layer_in_mask(std::uint32_t mask, int layer) {
  return layer >= 1 && layer <= 32 && (mask & (1u << (layer - 1))) != 0;
}
// InvalidParameter for a layer outside 1..32 (the mask is left as it was).
Error set_layer_in_mask(std::uint32_t& mask, int layer, bool on);

// A node the renderer sees: it sits on render layers (layer 1 by default)
// and belongs to the 3D world of its viewport while it is in the tree.
// Subclasses that override _enter_tree or _exit_tree call these first.
class VisualInstance : public Node3D {
 public:
  explicit VisualInstance(std::string name = "VisualInstance") : Node3D(std::move(name)) {}

  std::uint32_t layers() const { return layers_; }
  void set_layers(std::uint32_t mask) {
    layers_ = mask;
    _layers_changed();
  }
  bool layer_value(int layer) const { return layer_in_mask(layers_, layer); }
  Error set_layer_value(int layer, bool on) {
    const Error e = set_layer_in_mask(layers_, layer, on);
    _layers_changed();
    return e;
  }

  // The world this node is drawn in (null outside the tree).
  World3D* world() const { return world_.get(); }
  // Bounds in the node's own space.
  virtual Aabb local_aabb() const { return Aabb(); }
  Aabb global_aabb() const { return local_aabb().transformed(global_transform()); }

  // Looks up the world again (the viewport's world choice changed).
  void refresh_world();

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  virtual void _layers_changed() {}
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  void copy_into(VisualInstance& copy, DuplicateContext& copies) const;

 private:
  friend class World3D;
  std::uint32_t layers_ = 1;
  std::shared_ptr<World3D> world_;
  std::size_t world_slot_ = 0;
};

enum class ShadowCasting { Off, On, DoubleSided, ShadowsOnly };
enum class GiMode { Disabled, Static, Dynamic };

// What a geometry node draws, so the draw list takes it without a cast.
enum class GeometryKind { Other, Mesh, MultiMesh, Text };

// A visual with geometry: materials that replace or go over its own, shadow
// casting, culling margins, visibility ranges and per-instance shader values.
class GeometryInstance : public VisualInstance {
 public:
  explicit GeometryInstance(std::string name = "GeometryInstance") : VisualInstance(std::move(name)) {}

  virtual GeometryKind geometry_kind() const { return GeometryKind::Other; }

  // Replaces every surface's material when set.
  const std::shared_ptr<Material>& material_override() const { return material_override_; }
  void set_material_override(std::shared_ptr<Material> m) {
    material_override_ = std::move(m);
    mark_draw_changed();
  }
  // Drawn again over every surface, after the surface's own material.
  const std::shared_ptr<Material>& material_overlay() const { return material_overlay_; }
  void set_material_overlay(std::shared_ptr<Material> m) {
    material_overlay_ = std::move(m);
    mark_draw_changed();
  }

  ShadowCasting cast_shadow() const { return cast_shadow_; }
  void set_cast_shadow(ShadowCasting mode) {
    cast_shadow_ = mode;
    mark_draw_changed();
  }
  GiMode gi_mode() const { return gi_mode_; }
  void set_gi_mode(GiMode mode) { gi_mode_ = mode; }
  bool ignore_occlusion_culling() const { return ignore_occlusion_; }
  void set_ignore_occlusion_culling(bool on) { ignore_occlusion_ = on; }

  // Metres added on every side of the bounds for culling (never negative).
  float extra_cull_margin() const { return extra_cull_margin_; }
  void set_extra_cull_margin(float margin) {
    extra_cull_margin_ = margin > 0.0f ? margin : 0.0f;
    mark_draw_changed();
  }
  // Replaces the computed bounds for culling.
  const std::optional<Aabb>& custom_aabb() const { return custom_aabb_; }
  void set_custom_aabb(std::optional<Aabb> box) {
    custom_aabb_ = box;
    mark_draw_changed();
  }

  // Drawn only between these distances from the camera (0 end: no far limit),
  // fading over the margins.
  float visibility_range_begin() const { return range_begin_; }
  float visibility_range_end() const { return range_end_; }
  float visibility_range_begin_margin() const { return range_begin_margin_; }
  float visibility_range_end_margin() const { return range_end_margin_; }
  void set_visibility_range(float begin, float end, float begin_margin = 0.0f, float end_margin = 0.0f);

  // Values for the shaders' `instance uniform`s, by name. Kept as given: the
  // node cannot know every shader it will be drawn with.
  void set_instance_shader_parameter(std::string_view name, ShaderValue value);
  ShaderValue instance_shader_parameter(std::string_view name) const;
  const std::map<std::string, ShaderValue, std::less<>>& instance_shader_parameters() const {
    return instance_params_;
  }

  // The bounds culling uses: the custom box, else the geometry's, grown by the margin.
  Aabb local_aabb() const final;

 protected:
  // What the node draws or where changed: the draw list makes its entry
  // again before the next drawing (see kept_draw.h). Every setter of
  // something drawn calls it; nothing outside the tree.
  void mark_draw_changed();
  void _transform_changed() override { mark_draw_changed(); }
  void _visibility_changed() override { mark_draw_changed(); }
  void _layers_changed() override { mark_draw_changed(); }
  virtual Aabb geometry_aabb() const { return Aabb(); }
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  // The overriding and overlaid materials come from `copies`.
  void copy_into(GeometryInstance& copy, DuplicateContext& copies) const;

 private:
  std::shared_ptr<Material> material_override_;
  std::shared_ptr<Material> material_overlay_;
  ShadowCasting cast_shadow_ = ShadowCasting::On;
  GiMode gi_mode_ = GiMode::Static;
  bool ignore_occlusion_ = false;
  float extra_cull_margin_ = 0.0f;
  std::optional<Aabb> custom_aabb_;
  float range_begin_ = 0.0f, range_end_ = 0.0f, range_begin_margin_ = 0.0f, range_end_margin_ = 0.0f;
  std::map<std::string, ShaderValue, std::less<>> instance_params_;
};

}  // namespace orv
