// The study's model and texture loading, its two material makers and the
// spawners of the shared instruments and candles. Spawners find a model's
// parts by words in their names, so a replacement model keeps those words.
#include <cmath>
#include <functional>
#include <string_view>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/math/color_codes.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/study_patina.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace orv::shell {

namespace {

// True when the name contains at least one of the words as a plain, case-sensitive substring.
// "Arm" therefore also matches "LeftArmature" but not "arm", and an empty word list gives false.
bool holds(std::string_view name, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (name.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// Every mesh part under `root`, at any depth, the root included.
void each_part(Node& root, const std::function<void(MeshInstance&)>& visit) {
  // The node itself is visited before its children, so a visitor sees a parent part ahead of the
  // parts hanging from it. Nodes that are not meshes are passed over, but their children are still
  // searched.
  if (auto* mesh = dynamic_cast<MeshInstance*>(&root)) visit(*mesh);
  for (Node* child : root.children()) each_part(*child, visit);
}

// A model's external buffers and pictures are read only from its own
// folder, by plain relative names; `unread` hears each one that is not there.
GltfImportOptions folder_bound(const std::string& dir, std::function<void(const std::string&)> unread) {
  // The loader holds copies of `dir` and `unread`, so the options stay usable after this function
  // has returned and its arguments are gone.
  GltfImportOptions options;
  options.load_uri = [dir, unread = std::move(unread)](const std::string& uri) -> std::optional<std::string> {
    // The colon test also turns away names carrying a drive letter or a scheme, as in "C:x.bin". A
    // refused name returns before `unread` is called, so it never shows up among the unread files.
    if (!fs::plain_relative(uri) || uri.find(':') != std::string::npos) return std::nullopt;
    std::optional<std::string> bytes = fs::read_file(fs::join(dir, uri));
    if (!bytes) unread(fs::join(dir, uri));
    return bytes;
  };
  return options;
}

}  // namespace

// Returns null when the file is absent, cannot be read or imported, or has no roots, and `parent`
// is unchanged in each of those cases. On success `parent` owns the new node and the caller gets a
// plain pointer to it. The spawners below all return early on null before they touch the model.
Node3D* StudyRoomBase::load_glb(const std::string& path, Node3D& parent, const Vec3& at, const Vec3& rot_euler,
                                float scale_val, const std::string& node_name) {
  if (!fs::exists(path)) {
    // The flag decides the wording in missing_note: true here gives "missing in", while the false
    // passed after a failed read or import gives "unreadable in".
    note_unread(path, true);
    log::warn("StudyRoomBase: missing GLB %s (set ORVANE_STUDY_SHARED_ASSETS or the room's own asset variable to a "
              "folder that holds it)",
              log::escape(path).c_str());
    return nullptr;
  }
  std::string bytes;
  Error err = fs::read_file(path, bytes);
  ModelAsset asset;
  // The import runs only after a successful read, so `err` holds whichever step failed first and
  // one check below covers both. Buffers and pictures the model refers to are noted through the
  // callback under their own paths, even when the model itself still loads.
  if (err == Error::Ok)
    err = import_gltf(bytes, asset, nullptr,
                      folder_bound(fs::parent_dir(path), [this](const std::string& file) { note_unread(file, true); }));
  if (err != Error::Ok) {
    note_unread(path, false);
    log::warn("StudyRoomBase: GLTF load error %d for %s", int(err), log::escape(path).c_str());
    return nullptr;
  }
  // A document whose scene shows nothing has no root to place.
  if (asset.roots.empty()) return nullptr;
  // The model gets its name and full transform before it joins the parent, so it enters the tree
  // already in place. With no name given, the file name is used, extension included.
  std::unique_ptr<Node3D> root = asset.instance(node_name.empty() ? fs::file_name(path) : node_name);
  root->set_position(at);
  root->set_rotation(rot_euler);
  root->set_scale(Vec3(scale_val));
  return parent.add_child(std::move(root), true);
}

// Each path is tried once per room. A failure is cached as a null texture, so later calls return
// null at once, without another decode or note, and a file that turns up afterwards is not picked
// up. Callers must therefore test the result before binding it.
std::shared_ptr<Texture2D> StudyRoomBase::load_texture_cached(const std::string& path) {
  if (const auto hit = _tex_cache.find(path); hit != _tex_cache.end()) return hit->second;
  std::shared_ptr<Texture2D> texture;
  const bool there = fs::exists(path);
  if (there) {
    // Counts attempts on files that exist, including those whose decoding then fails. Cache hits
    // and absent files leave it alone.
    ++texture_decodes_;
    Image image;
    // An image counts as loaded only if it decodes, has content and gets its mipmaps. If one of
    // these steps fails, the texture stays null and the path is noted as unreadable rather than
    // missing.
    if (Image::load(path, image) == Error::Ok && !image.is_empty() && image.generate_mipmaps() == Error::Ok) {
      texture = Texture2D::from_image(std::move(image));
      if (texture) texture->set_path(path);
    }
  }
  if (!texture) note_unread(path, !there);
  _tex_cache.emplace(path, texture);
  return texture;
}

// The scalar parameters are always set, while each texture is bound only if its file loads, so a
// folder holding only some of the pictures still gives a usable material. An empty `tex_dir` or
// `lightmap_exr` skips the lookup and leaves no note.
std::shared_ptr<ShaderMaterial> StudyRoomBase::make_lightmapped_material(
    const Color& albedo_tint, const std::string& tex_dir, const std::string& lightmap_exr, const Vec2& uv_scale,
    float roughness_scale, float roughness_min, float metallic_scale, float clearcoat, float lightmap_strength,
    float patina) {
  auto m = study_material(LightmappedPbrShader);
  m->set_parameter("albedo_tint", albedo_tint);
  m->set_parameter("uv_scale", uv_scale);
  m->set_parameter("roughness_scale", roughness_scale);
  m->set_parameter("roughness_min", roughness_min);
  m->set_parameter("metallic_scale", metallic_scale);
  m->set_parameter("clearcoat_amount", clearcoat);
  m->set_parameter("patina_strength", patina);
  m->set_parameter("lightmap_strength", lightmap_strength);
  // Normal mapping stays at depth 0 until nor_gl.jpg has really loaded, which raises it to 0.85.
  // The value is written in either case, after the texture block, so a material without that map
  // gets an explicit 0.
  float normal_depth = 0.0f;
  if (!tex_dir.empty()) {
    if (auto albedo = load_texture_cached(fs::join(tex_dir, "diffuse.jpg")))
      m->set_parameter("albedo_tex", std::shared_ptr<Texture>(albedo));
    if (auto normal = load_texture_cached(fs::join(tex_dir, "nor_gl.jpg"))) {
      m->set_parameter("normal_tex", std::shared_ptr<Texture>(normal));
      normal_depth = 0.85f;
    }
    if (auto arm = load_texture_cached(fs::join(tex_dir, "arm.jpg")))
      m->set_parameter("arm_tex", std::shared_ptr<Texture>(arm));
  }
  m->set_parameter("normal_depth", normal_depth);
  if (!lightmap_exr.empty()) {
    // The switch is set only together with its texture. When the lightmap fails to load, neither
    // parameter is written and the shader keeps its own defaults for both.
    if (auto lightmap = load_texture_cached(lightmap_exr)) {
      m->set_parameter("lightmap_tex", std::shared_ptr<Texture>(lightmap));
      m->set_parameter("use_lightmap", true);
    }
  }
  return m;
}

// Each call makes a separate material. Parts given the same returned pointer share it, so a later
// parameter change shows on all of them.
std::shared_ptr<ShaderMaterial> StudyRoomBase::make_brass_material(float patina, float roughness, const Color& bright) {
  auto m = study_material(AntiqueBrassShader);
  m->set_parameter("brass_bright", bright);
  m->set_parameter("patina_amount", patina);
  m->set_parameter("base_roughness", roughness);
  return m;
}

Node3D* StudyRoomBase::spawn_tessick_microscope(Node3D& parent, const Vec3& at, float yaw, float scale_val) {
  Node3D* prop = load_glb(fs::join(folders.shared_assets, "tessick_microscope.glb"), parent, at, Vec3(0.0f, yaw, 0.0f),
                          scale_val, "TessickMicroscope");
  if (prop == nullptr) return nullptr;
  auto dark = make_brass_material(0.52f, 0.34f, color_from_rgb24(0xa67e36));
  auto bright = make_brass_material(0.28f, 0.22f);
  each_part(*prop, [&](MeshInstance& part) {
    // Set ahead of the name filter, so parts that keep their imported material get the dynamic
    // mode too.
    part.set_gi_mode(GiMode::Dynamic);
    const std::string& n = part.name();
    if (!holds(n, {"Brass", "Gold", "Focus", "Mirror", "Clip", "Optical"})) return;
    // A part needs a word from the first list before this choice is reached: "BrassArm" becomes
    // dark, "BrassTube" bright, and a plain "Arm" keeps what the model came with.
    part.set_material_override(holds(n, {"Arm", "Post"}) ? dark : bright);
  });
  // The glow is a child of the model, so its offset is in model units and follows position, yaw
  // and scale. At scale 2 the height of 0.125 becomes 0.25 in the parent's space.
  auto* glow = prop->make_child<Light>(Light::Kind::Omni, "MicroscopeSlideGlow");
  glow->set_position(Vec3(0.008f, 0.125f, 0.0f));
  glow->color = color_from_rgb24(0xffd57e);
  glow->energy = 0.28f;
  glow->range = 0.32f;
  glow->attenuation = 2.0f;
  glow->volumetric_fog_energy = 0.15f;
  glow->shadow_enabled = false;
  return prop;
}

Node3D* StudyRoomBase::spawn_orlemund_paddle(Node3D& parent, const Vec3& at, float yaw, float scale_val) {
  Node3D* prop = load_glb(fs::join(folders.shared_assets, "orlemund_paddle.glb"), parent, at, Vec3(0.0f, yaw, 0.0f),
                          scale_val, "OrlemundPaddle");
  if (prop == nullptr) return nullptr;
  auto brass = make_brass_material(0.24f, 0.2f);
  each_part(*prop, [&](MeshInstance& part) {
    // The test runs the other way round here: each part without "Oak" in its name turns to brass,
    // unnamed ones included. A new wooden part must carry that word.
    if (!holds(part.name(), {"Oak"})) part.set_material_override(brass);
  });
  return prop;
}

Node3D* StudyRoomBase::spawn_condenser_globe(Node3D& parent, const Vec3& at, const Vec3& aim_world, float scale_val) {
  Node3D* prop = load_glb(fs::join(folders.shared_assets, "condenser_globe.glb"), parent, at, Vec3(0.0f), scale_val,
                          "CondenserGlobe");
  if (prop == nullptr) return nullptr;
  auto brass = make_brass_material(0.32f, 0.24f);
  auto crystal = study_material(CrystalGlobeShader);
  crystal->set_parameter("caustic_energy", 2.1f);
  // Registering the crystal lets tick write `time_override` into it each frame. Without this entry
  // the shader would get no time from the room.
  _animated_materials.push_back(crystal);
  each_part(*prop, [&](MeshInstance& part) {
    if (holds(part.name(), {"Sphere", "Glass"})) {
      part.set_material_override(crystal);
      // The crystal parts cast no shadow, so the globe does not darken what lies behind it as a
      // solid ball would. The remaining parts take brass and keep their shadow setting.
      part.set_cast_shadow(ShadowCasting::Off);
    } else {
      part.set_material_override(brass);
    }
  });
  add_caustic_beam(*prop, aim_world, scale_val);
  return prop;
}

Node3D* StudyRoomBase::spawn_orvane_armillary(Node3D& parent, const Vec3& at, float scale_val, float slow_spin) {
  // A room holds one armillary at most. The count rises only for one that
  // is placed, so a failed import leaves room for another attempt.
  if (armillary_count >= 1) {
    log::error("HARD RULE: At most ONE Orvane armillary sphere per room!");
    return nullptr;
  }
  Node3D* prop = load_glb(fs::join(folders.shared_assets, "orvane_armillary.glb"), parent, at, Vec3(0.0f), scale_val,
                          "OrvaneArmillary");
  if (prop == nullptr) return nullptr;
  ++armillary_count;
  auto gilt = make_brass_material(0.16f, 0.18f, color_from_rgb24(0xecc365));
  auto brass = make_brass_material(0.32f, 0.25f);
  each_part(*prop, [&](MeshInstance& part) {
    part.set_material_override(holds(part.name(), {"Zodiac", "Core", "Inner"}) ? gilt : brass);
  });
  // Spins of 0.0001 or less in size are treated as still and never enter the list that tick walks.
  // The sign is kept, so a negative value turns the sphere the other way about the vertical axis.
  if (std::abs(slow_spin) > 0.0001f) _rotating_nodes.push_back({prop, Vec3(0.0f, 1.0f, 0.0f), slow_spin});
  return prop;
}

Node3D* StudyRoomBase::spawn_open_folio(Node3D& parent, const Vec3& at, float yaw, float scale_val, int plate_idx) {
  Node3D* prop = load_glb(fs::join(folders.shared_assets, "open_folio.glb"), parent, at, Vec3(0.0f, yaw, 0.0f), scale_val,
                          "OpenFolio");
  if (prop == nullptr) return nullptr;
  auto pages = std::make_shared<StandardMaterial>();
  pages->albedo_color = color_from_rgb24(0xeadcc2);
  pages->albedo_texture = StudyPatina::plate(plate_idx);
  pages->roughness = 0.88f;
  each_part(*prop, [&](MeshInstance& part) {
    // Only the page parts are replaced; the binding and the rest keep the model's own materials.
    // One material serves all pages, so they show the same plate.
    if (holds(part.name(), {"Pages"})) part.set_material_override(pages);
  });
  return prop;
}

// `phase` does two jobs: it is the model's yaw and it is also handed to the flame helper. Giving
// candles different phases therefore turns them to different angles as well.
Node3D* StudyRoomBase::spawn_candlestick(Node3D& parent, const Vec3& at, float scale_val, float light_energy,
                                         float light_range, bool cast_shadow, float phase) {
  Node3D* prop = load_glb(fs::join(folders.shared_assets, "brass_candlestick_taper.glb"), parent, at,
                          Vec3(0.0f, phase, 0.0f), scale_val, "BrassCandlestick");
  if (prop == nullptr) return nullptr;
  auto brass = make_brass_material(0.28f, 0.22f);
  auto wax = study_material(CandleWaxShader);
  wax->set_parameter("wick_y", 0.324f);
  _animated_materials.push_back(wax);
  each_part(*prop, [&](MeshInstance& part) {
    const std::string& n = part.name();
    // The first matching word wins, so a part named "CandlestickWick" would be treated as brass. A
    // wick keeps its imported material and only loses its shadow.
    if (holds(n, {"Candlestick"})) {
      part.set_material_override(brass);
    } else if (holds(n, {"Beeswax"})) {
      part.set_material_override(wax);
      part.set_cast_shadow(ShadowCasting::Off);
    } else if (holds(n, {"Wick"})) {
      part.set_cast_shadow(ShadowCasting::Off);
    }
  });
  // The flame sits at 0.342 in model units, 0.018 above the wick height of 0.324 given to the wax
  // shader. If the model's taper changes length, the two numbers need to move together.
  _attach_flame_and_light(*prop, Vec3(0.0f, 0.342f, 0.0f), scale_val, light_energy, light_range, cast_shadow, phase);
  return prop;
}

Node3D* StudyRoomBase::spawn_oil_lamp(Node3D& parent, const Vec3& at, float scale_val, float light_energy,
                                      float light_range, bool cast_shadow, float phase) {
  Node3D* prop = load_glb(fs::join(folders.shared_assets, "brass_oil_lamp.glb"), parent, at, Vec3(0.0f), scale_val,
                          "BrassOilLamp");
  if (prop == nullptr) return nullptr;
  auto brass = make_brass_material(0.25f, 0.2f);
  each_part(*prop, [&](MeshInstance& part) {
    if (holds(part.name(), {"OilLamp"})) {
      part.set_material_override(brass);
    } else if (holds(part.name(), {"Chimney"})) {
      // The chimney keeps its imported material but casts no shadow, so it cannot block the lamp's
      // light when `cast_shadow` is on.
      part.set_cast_shadow(ShadowCasting::Off);
    }
  });
  // The flame helper gets a scale 15 percent above the model's: 2.3 for a lamp spawned at 2, where
  // a candlestick would pass 2 unchanged.
  _attach_flame_and_light(*prop, Vec3(0.0f, 0.195f, 0.0f), 1.15f * scale_val, light_energy, light_range, cast_shadow,
                          phase);
  return prop;
}

}  // namespace orv::shell
