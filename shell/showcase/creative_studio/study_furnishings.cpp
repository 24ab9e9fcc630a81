/*
 * Furnishes a room node with geometry, materials, candle lights and drifting dust, then animates
 * the last two. The constructor resolves the asset folder and both shaders from the room's scene
 * tree, build records the room and desk measurements and runs the building steps, and tick moves
 * time-dependent values. Material helpers register what they create with the gate when there is
 * one, while geometry helpers hang meshes under a given parent. Textures and models are cached by
 * path or id, so repeated requests reuse the first result. Candles and dust are kept in members so
 * that tick can reach them after building.
 */
#include "shell/showcase/creative_studio/study_furnishings.h"

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/os.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/study_shapes.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/sample_home.h"

namespace orv::shell {

// The palette is a function-local static, built on the first call and shared by reference
// afterwards, so no caller depends on static initialisation order across source files.
const std::vector<Color>& StudyFurnishings::LEATHER() {
  static const std::vector<Color> colours{Color::from_rgba8(0x5a, 0x23, 0x1c), Color::from_rgba8(0x45, 0x2b, 0x19),
                                          Color::from_rgba8(0x85, 0x74, 0x58), Color::from_rgba8(0x22, 0x31, 0x3b),
                                          Color::from_rgba8(0x27, 0x39, 0x29)};
  return colours;
}

// Keyed by model id, with one point per wick: brass_candleholder_01 has one and the other two have
// three. The transparent comparator std::less<> allows lookup by string_view or literal without
// building a std::string.
const std::map<std::string, std::vector<Vec3>, std::less<>>& StudyFurnishings::WICKS() {
  static const std::map<std::string, std::vector<Vec3>, std::less<>> wicks{
      {"brass_candleholder_01", {Vec3(0, 0.351f, 0)}},
      {"brass_candleholder_02", {Vec3(-0.106f, 0.37f, 0), Vec3(0, 0.388f, 0), Vec3(0.107f, 0.37f, 0)}},
      {"brass_candleholder_03", {Vec3(-0.088f, 0.739f, 0.148f), Vec3(0, 0.818f, 0), Vec3(0.087f, 0.738f, 0.149f)}},
  };
  return wicks;
}

StudyFurnishings::StudyFurnishings(Node3D& room, PortalGate* gate, std::uint32_t layer)
    : room_(ref(&room)), gate_(ref(gate)), layer_(layer) {
  SceneTree* tree = room.tree();
  // The room must already be in a scene tree. Without one, both shaders stay unset and build later
  // returns without adding anything.
  if (!tree) return;
  assets_ = Geometry::asset_path(tree->os(), "ORVANE_STUDY_ASSETS", "study", sample_home(tree->paths()));
  opaque_ = Geometry::package_shader(*tree, kOpaque);
  glass_ = Geometry::package_shader(*tree, kGlass);
}

StudyFurnishings::~StudyFurnishings() = default;

void StudyFurnishings::build(const Vec3& dimensions, const Vec3& table_at, const Vec3& table_size) {
  // The measurements below must be stored before the builders run, since weather and build_dust
  // read them.
  if (!room_ || !opaque_ || !glass_) return;
  dimensions_ = dimensions;
  // Lifts the table position by the table's height, so a table at y = 0 that is 0.75 high gives a
  // desk centre at y = 0.75.
  desk_center_ = table_at + Vec3(0.0f, table_size.y, 0.0f);
  build_architecture();
  build_workbench(table_at, table_size);
  dress_room(table_at);
  build_dust();
}

// Returns null when the opaque shader is unset. The gate is optional, and a material made without
// one is simply not registered.
std::shared_ptr<ShaderMaterial> StudyFurnishings::surface(const Color& color, float roughness, float metallic,
                                                          const Vec4& glow) {
  if (!opaque_) return nullptr;
  auto m = Geometry::material(opaque_, {{"surface_color", color}, {"roughness", roughness}, {"metallic", metallic},
                                        {"fixture_color", glow}});
  if (gate_) gate_->register_material(m);
  return m;
}

std::shared_ptr<ShaderMaterial> StudyFurnishings::glass_material(const Geometry::Parameters& parameters) {
  auto m = Geometry::material(glass_, parameters);
  if (gate_) gate_->register_material(m);
  return m;
}

void StudyFurnishings::set(ShaderMaterial& material, const std::string& name, ShaderValue value) {
  material.set_parameter(name, std::move(value));
}

// Failed loads are cached too, as null, so a missing or unreadable file is tried once per cache
// and callers must test the result.
std::shared_ptr<Texture2D> StudyFurnishings::texture(const std::string& path, TextureCache& cache) {
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  std::shared_ptr<Texture2D> out;
  Image image;
  // Mipmaps are generated before the image is moved into the texture, because the image must not
  // be relied on afterwards. Their result is ignored, so the texture is created either way.
  if (fs::exists(path) && Image::load(path, image) == Error::Ok && !image.is_empty()) {
    (void)image.generate_mipmaps();
    out = Texture2D::from_image(std::move(image));
  }
  cache.emplace(path, out);
  return out;
}

std::shared_ptr<ShaderMaterial> StudyFurnishings::room_surface(const std::string& id, const Color& tint,
                                                               const Vec2& repeats, bool extra) {
  // The material is dereferenced straight away, so the opaque shader must be set; build checks
  // this before any building step.
  auto m = surface(tint, 0.93f);
  set(*m, "restain", true);
  set(*m, "uv_repeat", repeats);
  // The two caches are separate, so a path requested through both is loaded once for each.
  TextureCache& cache = extra ? extra_textures_ : textures_;
  const std::string folder = fs::join(fs::join(assets_, "textures"), id);
  bool has_normal = false, has_ao = false;
  for (const auto& [file, uniform] : {std::pair{"diffuse.jpg", "diffuse_map"}, std::pair{"nor_gl.jpg", "normal_map"},
                                      std::pair{"arm.jpg", "ao_map"}, std::pair{"rough.jpg", "roughness_map"}}) {
    auto t = texture(fs::join(folder, file), cache);
    // A map that isn't there leaves its uniform untouched. For normals and occlusion the strength
    // also drops to 0 below, so the shader isn't told to apply a map that was never bound.
    if (!t) continue;
    set(*m, uniform, std::shared_ptr<Texture>(t));
    // Both names are C strings, and wrapping one in string_view compares the text rather than the
    // pointers.
    has_normal |= std::string_view(uniform) == "normal_map";
    has_ao |= std::string_view(uniform) == "ao_map";
  }
  set(*m, "normal_strength", has_normal ? 0.72f : 0.0f);
  set(*m, "ao_strength", has_ao ? 0.63f : 0.0f);
  return m;
}

void StudyFurnishings::weather(ShaderMaterial& material, const Geometry::Parameters& values) {
  set(material, "room_height", dimensions_.y);
  set(material, "room_half_xz", Vec2(dimensions_.x * 0.5f, dimensions_.z * 0.5f));
  // Applied last, so an entry in values can override the room measurements set above.
  for (const auto& [name, value] : values) set(material, name, value);
}

MeshInstance* StudyFurnishings::static_box(Node3D& parent, const Vec3& size, const Vec3& centre,
                                           std::shared_ptr<Material> material) {
  MeshInstance* box = Geometry::box(parent, size, centre, std::move(material));
  box->set_gi_mode(GiMode::Static);
  return box;
}

// Returns null when the outline yields no mesh, and then adds no node; timber does the same and
// arch_segment passes the null on.
MeshInstance* StudyFurnishings::prism(Node3D& parent, const std::vector<Vec2>& outline, float depth, float z,
                                      std::shared_ptr<Material> material) {
  auto mesh = study_shapes::prism(outline, depth);
  if (!mesh) return nullptr;
  MeshInstance* node = Geometry::mesh(parent, std::move(mesh), std::move(material), Vec3(0.0f, 0.0f, z));
  node->set_gi_mode(GiMode::Static);
  return node;
}

MeshInstance* StudyFurnishings::timber(Node3D& parent, const Vec3& a, const Vec3& b, const Vec2& section,
                                       std::shared_ptr<Material> material) {
  // The beam is extruded to the distance between its ends, then the frame places it between them:
  // from (0, 0, 0) to (0, 3, 4) the length is 5.
  auto mesh = study_shapes::prism(study_shapes::timber_outline(section), length(b - a));
  if (!mesh) return nullptr;
  MeshInstance* node = Geometry::mesh(parent, std::move(mesh), std::move(material));
  node->set_transform(study_shapes::timber_frame(a, b));
  node->set_gi_mode(GiMode::Static);
  return node;
}

MeshInstance* StudyFurnishings::arch_segment(Node3D& parent, float a, float b, float spring, const Vec2& inner,
                                             const Vec2& outer, float thickness, float z,
                                             std::shared_ptr<Material> material) {
  return prism(parent, study_shapes::arch_outline(a, b, spring, inner, outer), thickness, z, std::move(material));
}

// Unlike the solid helpers, this casts no shadow and leaves the global illumination mode as
// created.
MeshInstance* StudyFurnishings::quad(Node3D& parent, const Vec2& size, const Transform3D& at,
                                     std::shared_ptr<Material> material) {
  primitives::QuadShape shape;
  shape.size = size;
  MeshInstance* node = Geometry::mesh(parent, primitives::quad(shape), std::move(material));
  node->set_transform(at);
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

Light* StudyFurnishings::omni(const Vec3& at, const Color& color, float energy, float reach) {
  if (!room_) return nullptr;
  // The room takes ownership of the light; the returned pointer only borrows it.
  auto* light = room_->add_child(std::make_unique<Light>(Light::Kind::Omni, "StudyLight"), true);
  light->set_position(at);
  light->color = color;
  light->energy = energy;
  light->range = reach;
  light->attenuation = 1.48f;
  light->set_cull_mask(layer_);
  return light;
}

void StudyFurnishings::candle(const Vec3& at, float energy, bool shadow) {
  // The light sits 0.019 above the given point, and a shadowed candle reaches 2.1 instead of 1.45.
  Light* light = omni(at + Vec3(0.0f, 0.019f, 0.0f), Color::from_rgba8(0xff, 0x98, 0x42), energy, shadow ? 2.1f : 1.45f);
  if (!light) return;
  light->set_name("CandleLight");
  light->attenuation = 2.0f;
  light->volumetric_fog_energy = 0.12f;
  light->shadow_enabled = shadow;
  light->size = 0.0f;
  light->shadow_blur = 2.6f;
  light->shadow_bias = 0.03f;
  light->set_meta("base_energy", energy);
  // tick uses this pointer without a check, so the light must stay in the room for as long as tick
  // is called.
  candle_lights_.push_back({light, energy});
}

void StudyFurnishings::build_dust() {
  const float W = dimensions_.x, H = dimensions_.y, D = dimensions_.z;
  dust_material_ = glass_material({{"dust", true}, {"opacity", 0.2f}, {"fixture_color", Vec4(0.95f, 0.84f, 0.66f, 0.42f)}});
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(Geometry::sphere(8));
  mm->set_instance_count(160);
  // The fixed seed gives the same dust on every run. All motes share one sequence, so adding,
  // removing or reordering a draw moves every later mote.
  Rng rng(1644);
  // The motes keep clear of the reading place in front of the desk.
  const Vec3 clear = desk_center_ + Vec3(-0.62f, 0.7f, 0.17f);
  for (int i = 0; i < 160; ++i) {
    Vec3 at(0.0f);
    // Tries up to six positions and stops at the first more than 0.85 from the reading place. If
    // none qualifies, the sixth is kept, so the loop always ends.
    for (int attempt = 0; attempt < 6; ++attempt) {
      // The first 104 motes follow a slanted band in fixed coordinates, and the other 56 spread
      // through the room's own dimensions. Before the random offsets, u = 0 gives (-2.6, 2.01,
      // 2.65) and u = 1 gives (0.8, 0.97, 2.25).
      if (i < 104) {
        // In the window's shaft of light.
        const double u = rng.randf_range(0.0, 1.0);
        const double rise = rng.randf_range(-0.4, 0.37);
        const double deep = rng.randf_range(-0.61, 0.53);
        at = Vec3(float(-2.6 + 3.4 * u), float(std::clamp(2.01 - 1.04 * u + rise, 0.6, 2.3)),
                  float(std::clamp(2.65 - 0.4 * u + deep, 1.6, 3.2)));
      } else {
        // x is centred on the room's origin while z runs from near 0 to near D: a width of 4 gives
        // x from -1.84 to 1.84.
        const float x = W * float(rng.randf_range(-0.46, 0.46));
        const float y = float(rng.randf_range(0.28, H - 0.16));
        const float z = float(rng.randf_range(0.2, D - 0.12));
        at = Vec3(x, y, z);
      }
      if (distance(at, clear) > 0.85f) break;
    }
    const float radius = float(rng.randf_range(0.00045, 0.00125));
    mm->set_instance_transform(i, Transform3D(Basis::from_scale(Vec3(radius)), at));
  }
  auto* node = room_->make_child<MultiMeshInstance>(mm, "CandleDust");
  node->set_material_override(dust_material_);
  node->set_cast_shadow(ShadowCasting::Off);
  node->set_gi_mode(GiMode::Disabled);
  dust_ = node;
}

void StudyFurnishings::tick(double time) {
  for (std::size_t i = 0; i < candle_lights_.size(); ++i) {
    const CandleLight& c = candle_lights_[i];
    // Each candle is shifted in time by its index, so they don't flicker in unison; the third runs
    // 3.526 ahead of the first.
    const double p = time + 1.763 * double(i);
    // Computed from the stored base energy rather than the current one, so the flicker can't
    // accumulate. The three waves add at most 0.192 either way, keeping the factor between 0.748
    // and 1.132.
    c.light->energy = float(c.base_energy *
                            (0.94 + 0.091 * std::sin(12.9 * p) + 0.048 * std::sin(23.1 * p) + 0.053 * std::sin(6.3 * p)));
  }
  for (const auto& flame : flames_) set(*flame, "phase_time", float(time));
  if (dust_) {
    // The whole cloud moves as one node, at most 0.075 from its origin along each axis, so the
    // instance transforms are never rewritten.
    dust_->set_position(Vec3(std::sin(0.44 * time), std::sin(0.68 * time), std::cos(0.39 * time)) * 0.075f);
    set(*dust_material_, "phase_time", float(time));
  }
}

const ModelParts& StudyFurnishings::model(const std::string& id) {
  if (auto it = models_.find(id); it != models_.end()) return it->second;
  // The entry is created before the folder is checked, so a model without a textures folder is
  // remembered as default-constructed parts and isn't looked for again.
  ModelParts& parts = models_[id];
  const std::string folder = fs::join(fs::join(assets_, "models"), id);
  if (fs::is_dir(fs::join(folder, "textures"))) parts = Geometry::load_model(fs::join(folder, id + "_1k.gltf"));
  return parts;
}

}  // namespace orv::shell
