// The glass kit's materials: bevelled plates, lenses and halos, with their
// shaders from the package.
#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"
#include "shell/widgets/detail/spatial_cache.h"
#include "shell/widgets/spatial.h"

namespace orv::shell {

namespace {

// Above this a plate refracts; at or below it, it is panel glass.
constexpr float kRefractThreshold = 0.01f;

// A failed load is stored as well: the null shader goes into the cache, so the warning comes once
// per path and later calls return null without trying again. Callers have to cope with a null
// result.
std::shared_ptr<Shader> package_shader(SceneTree& tree, const char* path) {
  auto& shaders = detail::SpatialCache::of(tree).shaders;
  if (auto it = shaders.find(path); it != shaders.end()) return it->second;
  std::shared_ptr<Shader> shader = ShaderLibrary::of(tree).load(path);
  if (!shader) log::warn("glass kit: shader %s could not be loaded", path);
  shaders.emplace(path, shader);
  return shader;
}

void set(ShaderMaterial& m, std::string_view name, ShaderValue value) {
  // Every name set here is declared by the kit's own shaders; a miss is
  // already reported by the material.
  m.set_parameter(name, std::move(value));
}

// Plates and lenses fill this by position in a braced list, so a field moved or inserted here has
// to be moved in both lists as well.
struct Dressing {
  Vec2 size;
  float radius;
  Color base, accent;
  int priority;
  float rim, refract, frost_lod, ior_bend;
};

// Shared last step of plates and lenses. The parent must be non-null and inside a tree, which both
// callers check first. The mesh may be null when its surface was refused, and the node is added
// all the same. ink_pillow is null for plates and is read only during this call.
MeshInstance* dressed(Node* parent, std::shared_ptr<Mesh> mesh, const Dressing& d, const float* ink_pillow) {
  SceneTree& tree = *parent->tree();
  // The comparison is strict: a refract of exactly 0.01 stays panel glass, 0.02 takes the
  // refracting shader.
  const bool refracts = d.refract > kRefractThreshold;
  auto material = std::make_shared<ShaderMaterial>(refracts ? Spatial::refract_glass_shader(tree)
                                                            : Spatial::panel_glass_shader(tree));
  material->set_render_priority(d.priority);
  // With no shader there is nothing to receive parameters, so they are skipped, but the node still
  // joins the tree and the caller still gets a pointer.
  if (material->shader()) {
    set(*material, "base_color", d.base);
    set(*material, "accent_color", d.accent);
    set(*material, "panel_size", d.size);
    set(*material, "corner_radius", d.radius);
    set(*material, "rim_strength", d.rim);
    if (refracts) {
      set(*material, "refract_strength", d.refract);
      set(*material, "frost_lod", d.frost_lod);
      set(*material, "ior_bend", d.ior_bend);
      // Sent only on the refracting path, so a lens at or below the threshold ignores its
      // ink_pillow.
      if (ink_pillow) set(*material, "ink_pillow", *ink_pillow);
    }
  }
  auto node = std::make_unique<MeshInstance>(std::move(mesh), "Glass");
  node->set_cast_shadow(ShadowCasting::Off);
  node->set_material_override(std::move(material));
  // The parent takes over the node; the returned pointer is only borrowed and must not be deleted
  // by the caller.
  return parent->add_child(std::move(node));
}

}  // namespace

std::shared_ptr<Shader> Spatial::panel_glass_shader(SceneTree& tree) { return package_shader(tree, PANEL_GLASS_SHADER); }
std::shared_ptr<Shader> Spatial::refract_glass_shader(SceneTree& tree) {
  return package_shader(tree, REFRACT_GLASS_SHADER);
}
std::shared_ptr<Shader> Spatial::halo_shader(SceneTree& tree) { return package_shader(tree, HALO_SHADER); }

// Returns null for a parent outside a tree, because the mesh and shader caches are both reached
// through the tree.
MeshInstance* Spatial::glass(Node* parent, const GlassPlate& p) {
  if (!parent || !parent->tree()) return nullptr;
  auto mesh = beveled_rect(*parent->tree(), p.size.x, p.size.y, p.radius, p.depth, p.bevel, p.segments);
  return dressed(parent, std::move(mesh),
                 {p.size, p.radius, p.base, p.accent, p.priority, p.rim, p.refract, p.frost_lod, p.ior_bend}, nullptr);
}

MeshInstance* Spatial::lens(Node* parent, const GlassLens& l) {
  if (!parent || !parent->tree()) return nullptr;
  auto mesh = convex_lens(*parent->tree(), l.size.x, l.size.y, l.radius, l.depth, l.dome, l.segments, 7);
  return dressed(parent, std::move(mesh),
                 {l.size, l.radius, l.base, l.accent, l.priority, l.rim, l.refract, l.frost_lod, l.ior_bend},
                 &l.ink_pillow);
}

// The quad is larger than the panel by spread on every side, which gives the glow room outside the
// outline: a 0.4 by 0.2 panel with spread 0.1 gets a 0.6 by 0.4 quad. The shader receives both
// sizes.
MeshInstance* Spatial::aurora_halo(Node* parent, Vec2 size, float radius, float spread, const Color& active_color,
                                   float base_intensity, int priority) {
  if (!parent || !parent->tree()) return nullptr;
  SceneTree& tree = *parent->tree();
  const Vec2 quad_size = size + Vec2(2.0f * spread);
  auto& quads = detail::SpatialCache::of(tree).quads;
  // Indexing creates an empty entry for a new size, and the reference lets the next line fill it
  // in place. Halos of equal size share this mesh, while each has its own material and so its own
  // colour and intensity.
  std::shared_ptr<Mesh>& quad = quads[{quad_size.x, quad_size.y}];
  if (!quad) quad = primitives::quad({.size = quad_size});
  auto material = std::make_shared<ShaderMaterial>(halo_shader(tree));
  material->set_render_priority(priority);
  if (material->shader()) {
    set(*material, "panel_size", size);
    set(*material, "quad_size", quad_size);
    set(*material, "corner_radius", radius);
    set(*material, "spread", spread);
    set(*material, "active_color", active_color);
    set(*material, "base_intensity", base_intensity);
  }
  auto node = std::make_unique<MeshInstance>(quad, "Halo");
  node->set_cast_shadow(ShadowCasting::Off);
  node->set_material_override(std::move(material));
  return parent->add_child(std::move(node));
}

}  // namespace orv::shell
