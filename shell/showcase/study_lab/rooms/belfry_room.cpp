/*
 * Assembles the attic from glTF models and procedural meshes, and gives them shared shader
 * materials. `_build_world` fixes the two asset folders first, because each later load joins its
 * path to one of them, then dresses the shell, places the props and finishes with light, weather
 * and reflections. Props placed by id go through `_scan`, which reads a file once and copies the
 * live result afterwards. Materials that need animating are appended to `_animated_materials` as
 * they are built. In a headset the viewport's quality settings are borrowed on build and handed
 * back in `_exit_tree`.
 */
#include "shell/showcase/study_lab/rooms/belfry_room.h"

#include <cmath>
#include <filesystem>
#include <numbers>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/study_lab/rooms/room_parts.h"

namespace orv::shell {

namespace {

// `substr` clamps its length, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The ids whose scans switch to a far mesh beyond 2.75 m.
bool has_far_mesh(std::string_view id) {
  // Each id listed here is looked up as `<id>_distance.glb` in the version-3 folder by
  // `_distance_mesh`, so a new entry needs that file too.
  for (const char* far : {"book_encyclopedia_set_01", "books_row_short", "Lantern_01", "treasure_chest", "wicker_basket_01"})
    if (id == far) return true;
  return false;
}

// One constant ends the near mesh's range and starts the far mesh's, which leaves neither a gap
// nor an overlap between them.
constexpr float kFarFrom = 2.75f;

}  // namespace

BelfryRoom::~BelfryRoom() = default;

// The keys are the shell's part names without their `Belfry_` prefix, and the folders are relative
// to `_asset_dir`. The table is built on the first call. `std::less<>` lets `_dress_surfaces` look
// up a `string_view` without making a string.
const std::map<std::string, BelfryRoom::Finish, std::less<>>& BelfryRoom::FINISHES() {
  static const std::map<std::string, Finish, std::less<>> table{
      {"dark_wooden_planks", {"textures/dark_wooden_planks", "#c6b8a8"}},
      {"brown_planks_03", {"textures/brown_planks_03", "#d2c0a6"}},
      {"brown_planks_09", {"surfaces/medieval_wood", "#ded0b7"}},
      {"old_wood_floor", {"textures/old_wood_floor", "#b2a293"}},
      {"BenchOak", {"textures/fine_grained_wood", "#efdfc5"}},
      {"VeruzBrick", {"surfaces/medieval_red_brick", "#d8c1b0"}},
      {"Sandstone", {"surfaces/Tiles144", "#d1bda6"}},
  };
  return table;
}

// Turns the desk's own x and z about the vertical axis, then shifts them to the bench centre. With
// cos 0.51 = 0.873 and sin 0.51 = 0.488, `_desk(1, 0)` lands at (0.533, 0.78, 1.232). Things
// placed through this follow the bench if its centre, angle or height changes.
Vec3 BelfryRoom::_desk(float x, float z, float lift) {
  const float c = std::cos(BENCH_ANGLE), s = std::sin(BENCH_ANGLE);
  return BENCH_CENTRE + Vec3(x * c + z * s, TABLE_Y + lift, -x * s + z * c);
}

CameraPresets BelfryRoom::get_camera_presets() const {
  // Only `cam_optics` is given in desk coordinates and moves with the bench; the other presets are
  // fixed room positions.
  return {
      {"cam_hero", {{0.58f, 1.29f, 3.7f}, {-0.67f, 1.78f, -0.36f}, 62.0f, 3.8f}},
      {"cam_wide", {{2.06f, 1.55f, 3.98f}, {-0.51f, 2.0f, -0.32f}, 73.0f, 5.05f}},
      {"cam_optics", {_desk(0.4f, 0.84f, 0.53f), _desk(-0.032f, -0.05f, 0.149f), 37.0f, 1.06f}},
      {"cam_vr_eye", {{0.16f, 1.62f, 3.35f}, {-0.51f, 1.38f, -0.3f}, 72.0f, 0.0f}},
      {"cam_detail", {{-2.82f, 1.43f, 2.01f}, {-8.8f, 1.66f, -3.54f}, 51.0f, 12.0f}},
  };
}

// Position, target and field of view share the eased `u`, so they start and settle together. The
// sine adds a bulge in z that is zero at both ends: at t = 0.5, z is the midpoint 3.575 plus 0.17,
// or 3.745.
CameraPreset BelfryRoom::get_flythrough_pose(float t) const {
  const float u = smoothstep_edges(0.0f, 1.0f, t);
  CameraPreset pose;
  pose.pos = glm::mix(Vec3(1.22f, 1.53f, 3.85f), Vec3(0.12f, 1.26f, 3.3f), u);
  pose.pos.z += 0.17f * std::sin(kPiF * u);
  pose.target = glm::mix(Vec3(-1.01f, 1.9f, -0.35f), Vec3(-0.85f, 1.82f, -0.59f), u);
  pose.fov = 65.0f + (61.0f - 65.0f) * u;
  pose.dof_dist = 5.0f;
  return pose;
}

// An environment value wins only when it is set and not empty; otherwise the folder is a sibling
// of the shared assets.
std::string BelfryRoom::belfry_folder() const {
  if (const auto set = room_env(*this)("ORVANE_BELFRY_ASSETS"); set && !set->empty()) return *set;
  return (std::filesystem::path(folders.shared_assets).parent_path() / "belfry_v2").string();
}

// Swaps the last folder name for `belfry_v3`. Both `/x/belfry_v2` and `/x/belfry_v2/` give
// `/x/belfry_v3`, since a path ending in a separator has no filename and is first cut back to the
// folder itself.
std::string BelfryRoom::v3_folder_of(const std::string& belfry_folder) {
  std::filesystem::path folder(belfry_folder);
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
  return (folder.parent_path() / "belfry_v3").string();
}

// The viewport comes first because `_light_room` later asks `_xr_viewport` whether to use the
// headset's environment settings.
void BelfryRoom::_build_world() {
  take_xr_viewport();
  _asset_dir = belfry_folder();
  _v3_dir = v3_folder_of(_asset_dir);
  Node3D* shell = load_glb(fs::join(_v3_dir, "belfry.glb"), *this, Vec3(0.0f), Vec3(0.0f), 1.0f, "BelfryShell");
  // Without the shell nothing further is built, neither props nor lights. The viewport settings
  // changed above stay in force until `_exit_tree` restores them.
  if (shell == nullptr) {
    log::error("The belfry shell is missing from %s", log::escape(_v3_dir).c_str());
    return;
  }
  _dress_surfaces(*shell);
  _build_skyline();
  _clockwork();
  if (v3_model("armillary_v3.glb", Vec3(0.77f, 2.82f, 0.6f), -0.18f, 0.69f, "OrvaneArmillary") != nullptr)
    ++armillary_count;
  v3_model("tackle_v3.glb", Vec3(1.38f, 4.64f, -1.62f));
  _furnish_attic();
  _gear_lantern();
  _dress_desk();
  _window_bench();
  CobaltTeacher* figure = spawn_alabaster_muse(MUSE_AT, 1.27f, _desk(-0.18f, -0.12f, 0.16f), 0.14f);
  // The key light is found by name and type; if the figure has no such light the cast gives null
  // and the tuning is skipped.
  if (auto* key = dynamic_cast<Light*>(figure->find_child("MuseDeskWarmKey"))) {
    key->shadow_enabled = false;
    key->energy = 0.045f;
    key->color = color_from_hex_or("#f5dcba");
  }
  _light_room();
  _build_rain();
  _sill_splashes();
  // The particle count is also the random seed of a draught, so changing a count rearranges all of
  // its motes. The last argument of `_web` is likewise its seed.
  _draught(Vec3(-3.33f, 3.24f, 1.57f), Vec3(0.56f, 0.53f, 1.57f), 0.52f, 860, color_from_hex_or("#c7e1ff"));
  _draught(_desk(-0.81f, -0.14f, 0.42f), _desk(-0.57f, -0.08f, 1.13f), 0.26f, 106, color_from_hex_or("#ffba72"));
  _draught(Vec3(0.97f, 4.02f, -2.94f), Vec3(0.53f, 4.84f, -3.24f), 0.33f, 98, color_from_hex_or("#ffbf80"));
  _web(Vec3(-2.48f, 3.29f, 0.14f), Vec3(-1.43f, 3.28f, 0.16f), Vec3(-1.69f, 3.92f, 0.15f), 32);
  _web(Vec3(-3.18f, 2.81f, 0.0f), Vec3(-2.77f, 3.12f, 0.0f), Vec3(-3.32f, 3.51f, -0.06f), 98);
  _web(Vec3(1.91f, 3.6f, -2.01f), Vec3(1.28f, 4.45f, -2.08f), Vec3(1.22f, 4.51f, -2.79f), 111);
  ReflectionProbe* probe = add_reflection_probe(*this, Vec3(0.0f, 2.75f, 0.0f), Vec3(7.3f, 6.4f, 8.9f), 0.92f, true);
  probe->ambient_mode = ProbeAmbientMode::Disabled;
  add_voxel_gi(*this, Vec3(0.0f, 3.1f, 0.0f), Vec3(7.4f, 6.8f, 8.8f), 64);
  _play_ambience();
}

// Saves the old values before overwriting them. On a flat screen it returns early, and the empty
// `_xr_viewport` tells both `_exit_tree` and `_light_room` that there is no headset.
void BelfryRoom::take_xr_viewport() {
  Viewport* vp = Viewport::of(this);
  if (vp == nullptr || !vp->use_xr()) return;
  _xr_viewport = vp;
  _previous_msaa = vp->msaa();
  _previous_vrs = vp->vrs_mode();
  (void)vp->set_msaa(2);
  vp->set_vrs_mode(Viewport::VrsMode::XR);
}

// Restores only what `take_xr_viewport` changed, then clears the reference so that a second exit
// cannot write the saved values again.
void BelfryRoom::_exit_tree() {
  if (Viewport* vp = _xr_viewport.get()) {
    (void)vp->set_msaa(_previous_msaa);
    vp->set_vrs_mode(_previous_vrs);
  }
  _xr_viewport = nullptr;
  StudyRoomBase::_exit_tree();
}

Node3D* BelfryRoom::v3_model(const std::string& file, const Vec3& at, float yaw, float scale, const std::string& name) {
  return load_glb(fs::join(_v3_dir, file), *this, at, Vec3(0.0f, yaw, 0.0f), scale, name);
}

std::shared_ptr<ShaderMaterial> BelfryRoom::belfry_material(const char* name) {
  return study_material((std::string("showcase/study_lab/shaders/") + name).c_str());
}

// Builds a new material on each call, while the textures come through a cache. A map that fails to
// load leaves its uniform unset and the rest of the material is still usable.
std::shared_ptr<ShaderMaterial> BelfryRoom::_patina(const std::string& path, const Color& tint, const Vec2& uv_repeat) {
  auto m = belfry_material("belfry_patina");
  const std::string dir = fs::join(_asset_dir, path);
  const std::pair<const char*, const char*> maps[] = {
      {"diffuse_map", "diffuse.jpg"}, {"normal_map", "nor_gl.jpg"}, {"arm_map", "arm.jpg"}};
  for (const auto& [uniform, file] : maps) {
    if (auto t = load_texture_cached(fs::join(dir, file))) m->set_parameter(uniform, std::shared_ptr<Texture>(t));
  }
  m->set_parameter("uv_repeat", uv_repeat);
  m->set_parameter("surface_color", tint);
  m->set_parameter("normal_strength", 0.78f);
  return m;
}

// The key must be in `FINISHES()`, because `at` throws otherwise; `_dress_surfaces` checks that
// first. The three flags select shader variants by key, and brick and sandstone leave them all
// false.
std::shared_ptr<ShaderMaterial> BelfryRoom::_surface(const std::string& finish) {
  const Finish& f = FINISHES().at(finish);
  auto m = _patina(f.folder, color_from_hex_or(f.tint));
  m->set_parameter("room_timber",
                         finish == "brown_planks_03" || finish == "dark_wooden_planks" || finish == "brown_planks_09");
  m->set_parameter("floorboards", finish == "old_wood_floor");
  m->set_parameter("bench_patina", finish == "BenchOak");
  return m;
}

// One glass material serves every window pane, so a single entry in `_animated_materials` covers
// them all. The other shell parts each get a material of their own from `_surface`.
void BelfryRoom::_dress_surfaces(Node3D& shell) {
  auto glass = belfry_material("belfry_rain_glass");
  // This is lower than the -1 given to the lancet rays in `_light_room`; keep the two in that
  // order.
  glass->set_render_priority(-2);
  if (auto relief = load_texture_cached(fs::join(_asset_dir, "surfaces/water_droplets/water_relief.png")))
    glass->set_parameter("water_relief", std::shared_ptr<Texture>(relief));
  glass->set_parameter("rain_intensity", 1.65f);
  glass->set_parameter("refraction", 1.2f);
  glass->set_parameter("condensation", 0.22f);
  glass->set_parameter("uv_scale", Vec2(1.69f * 7.6f, 3.82f * 7.6f));
  glass->set_parameter("pane_grid", Vec2(10.0f, 3.82f / 0.245f));
  _animated_materials.push_back(glass);
  each_mesh_part(shell, [&](MeshInstance& part) {
    std::string_view key = part.name();
    // `Belfry_BenchOak` becomes `BenchOak`, while `BelfryWindowGlass` has no underscore after the
    // prefix and is kept whole for the test below. Parts matching neither case keep their imported
    // material.
    if (starts_with(key, "Belfry_")) key.remove_prefix(7);
    if (FINISHES().contains(key)) {
      part.set_material_override(_surface(std::string(key)));
    } else if (key == "BelfryWindowGlass") {
      part.set_material_override(glass);
      part.set_cast_shadow(ShadowCasting::Off);
      part.set_gi_mode(GiMode::Disabled);
    }
  });
}

// Places one prop and returns null if it cannot be loaded. The template is the first placed prop
// itself, not a hidden master, so changes made to it later also reach copies taken after that.
Node3D* BelfryRoom::_scan(const std::string& id, const Vec3& at, float yaw, float scale_factor) {
  // Once the first prop has been freed its reference is no longer valid, and the file is imported
  // again.
  if (const auto hit = _scan_templates.find(id); hit != _scan_templates.end() && hit->second.valid()) {
    std::unique_ptr<Node> copy = hit->second->duplicate(DuplicateDepth::Shallow);
    // Lights and flames hung directly on the template are dropped from the copy, so repeating a
    // lamp adds no extra light sources.
    for (Node* child : copy->children()) {
      if (dynamic_cast<Light*>(child) != nullptr || child->name() == "CandleFlame") child->free_now();
    }
    auto* node = dynamic_cast<Node3D*>(add_child(std::move(copy), true));
    if (node == nullptr) return nullptr;
    node->set_position(at);
    node->set_rotation(Vec3(0.0f, yaw, 0.0f));
    node->set_scale(Vec3(scale_factor));
    return node;
  }
  // Counted before the load, so failed attempts count as well.
  ++scan_imports_[id];
  Node3D* scan = load_glb(fs::join(_asset_dir, "scans/" + id + ".glb"), *this, at, Vec3(0.0f, yaw, 0.0f), scale_factor, id);
  if (scan == nullptr) return nullptr;
  if (has_far_mesh(id)) _distance_mesh(*scan, id);
  _scan_templates[id] = scan;
  if (starts_with(id, "chemistry_set_bottle") || id == "vintage_oil_lamp")
    _dress_bottle(*scan, id.find("_dark_") != std::string::npos);
  return scan;
}

// Hangs the far mesh under the scan, so it shares the scan's placement and is included when the
// scan is duplicated. If the far file is missing, the near mesh gets no range and keeps showing at
// every distance.
void BelfryRoom::_distance_mesh(Node3D& scan, const std::string& id) {
  const std::vector<Node*> kids = scan.children();
  auto* near = kids.empty() ? nullptr : dynamic_cast<MeshInstance*>(kids.front());
  if (near == nullptr) return;
  Node3D* far_root = load_glb(fs::join(_v3_dir, id + "_distance.glb"), scan, Vec3(0.0f));
  if (far_root == nullptr) return;
  const std::vector<Node*> far_kids = far_root->children();
  auto* far = far_kids.empty() ? nullptr : dynamic_cast<MeshInstance*>(far_kids.front());
  if (far == nullptr) return;
  // Materials are matched by surface index, so the far mesh must list its surfaces in the same
  // order as the near one.
  for (int s = 0; s < far->surface_count(); ++s) far->set_surface_override_material(s, near->active_material(s));
  near->set_visibility_range(0.0f, kFarFrom, 0.0f, 0.0f);
  far->set_visibility_range(kFarFrom, 0.0f, 0.0f, 0.0f);
}

// Replaces the surfaces whose own material name contains lower-case "glass"; corks, metal and
// labels under other names stay as imported.
void BelfryRoom::_dress_bottle(Node3D& bottle, bool amber) {
  // The reference points into the map, so filling it here stores the finish for later bottles. At
  // most two are ever made, one amber and one pale.
  std::shared_ptr<ShaderMaterial>& glass = _glass_finishes[amber];
  if (!glass) {
    glass = belfry_material("belfry_jar_glass");
    glass->set_parameter("absorption", color_from_hex_or(amber ? "#ae652b" : "#a6d0bd"));
    glass->set_parameter("pigment", amber ? 0.73f : 0.19f);
  }
  const bool casters = bottle.name() != "vintage_oil_lamp";
  for (MeshInstance* part : mesh_parts(bottle)) {
    if (!part->mesh()) continue;
    for (int s = 0; s < part->surface_count(); ++s) {
      const auto own = part->mesh()->surface_material(s);
      if (!own || own->resource_name().find("glass") == std::string::npos) continue;
      part->set_surface_override_material(s, glass);
      if (!casters) continue;
      // Only this surface is copied into a child that casts a shadow without being seen, which
      // lets the shadow have its own opacity: 0.45 for amber, 0.18 for pale glass. The oil lamp
      // gets no such caster.
      MeshBuilder copy;
      (void)copy.append_from(*part->mesh(), s, Transform3D());
      auto shade = belfry_material("belfry_glass_shadow");
      shade->set_parameter("opacity", amber ? 0.45f : 0.18f);
      auto* caster = part->add_child(std::make_unique<MeshInstance>(copy.commit(), "GlassShadow"), true);
      caster->set_material_override(shade);
      caster->set_cast_shadow(ShadowCasting::ShadowsOnly);
      caster->set_gi_mode(GiMode::Disabled);
    }
  }
}

// Builds a sheet of 11 by 17 vertices lying in the xz plane, with `curl` as the height scale of
// its lifted edges.
MeshInstance* BelfryRoom::_leaf(const std::string& label, const Vec3& at, float yaw, const Vec2& size,
                                std::shared_ptr<Material> mat, float curl) {
  MeshBuilder b;
  for (int r = 0; r <= 10; ++r) {
    for (int c = 0; c <= 16; ++c) {
      const float u = float(c) / 16.0f, v = float(r) / 10.0f;
      // The high powers keep the middle nearly flat. At u = v = 1 the corner term is 1, while the
      // edge u = 0 is lifted by 0.56 along its whole length; the ripple adds at most 0.12 at the
      // sides.
      const float corner = std::pow(u, 8.0f) * std::pow(v, 3.0f) + 0.56f * std::pow(1.0f - u, 8.0f);
      const float edge = std::pow(std::abs(2.0f * u - 1.0f), 9.0f) * std::sin(13.0f * v + 0.8f);
      b.set_uv(Vec2(u, v));
      b.set_uv2(Vec2(u, v));
      b.add_vertex(Vec3((u - 0.5f) * size.x, curl * (corner + 0.12f * edge), (v - 0.5f) * size.y));
    }
  }
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 16; ++c) {
      // A row holds 17 vertices, so the one below `i` is `i + 17`. For r = 2, c = 3 the cell uses
      // 37, 38, 54 and 55.
      const auto i = std::uint32_t(17 * r + c);
      for (std::uint32_t k : {i, i + 1, i + 17, i + 1, i + 18, i + 17}) b.add_index(k);
    }
  }
  (void)b.generate_normals();
  (void)b.generate_tangents();
  auto* leaf = add_child(std::make_unique<MeshInstance>(b.commit(), label), true);
  leaf->set_material_override(std::move(mat));
  leaf->set_position(at);
  leaf->set_rotation(Vec3(0.0f, yaw, 0.0f));
  return leaf;
}

// Merges the brass parts of a prop into one mesh per material, so many small parts draw as a few.
// Parts that must move on their own should not be passed through here, as their pose is baked in.
void BelfryRoom::_batch_brass(Node3D* prop) {
  if (prop == nullptr) return;
  // The map is sorted by address, which varies between runs; this list keeps the order of first
  // appearance.
  std::vector<std::shared_ptr<Material>> order;
  std::map<Material*, std::vector<MeshInstance*>> groups;
  for (MeshInstance* part : mesh_parts(*prop)) {
    const std::shared_ptr<Material>& m = part->material_override();
    if (!part->mesh() || !uses_shader(m.get(), AntiqueBrassShader)) continue;
    if (!groups.contains(m.get())) order.push_back(m);
    groups[m.get()].push_back(part);
  }
  for (const std::shared_ptr<Material>& brass : order) {
    MeshBuilder b;
    for (MeshInstance* member : groups[brass.get()]) {
      const Transform3D pose = pose_in(*prop, *member);
      for (int s = 0; s < member->mesh()->surface_count(); ++s) (void)b.append_from(*member->mesh(), s, pose);
      // The node stays in the tree without a mesh, so its children and any lookups by name still
      // work.
      member->set_mesh(nullptr);
    }
    b.set_material(brass);
    auto* merged = prop->add_child(std::make_unique<MeshInstance>(b.commit(), "BatchedBrass"), true);
    merged->set_material_override(brass);
  }
}

// Takes `at` and `aim` in room coordinates; the falloff and shadow bias are common to all spots
// made here.
Light* BelfryRoom::_spot(const std::string& label, const Vec3& at, const Vec3& aim, const Color& tint, float energy,
                         float reach, float angle, float fog, bool shadows) {
  auto* spot = add_child(std::make_unique<Light>(Light::Kind::Spot, label), true);
  spot->set_position(at);
  // `look_at` wants a global point and needs the position set first. Coinciding points give no
  // direction, so the light then keeps its default facing.
  if (length(aim - at) > 1e-5f) spot->look_at(to_global(aim));
  spot->color = tint;
  spot->energy = energy;
  spot->range = reach;
  spot->spot_angle = angle;
  spot->attenuation = 0.95f;
  spot->spot_angle_attenuation = 0.78f;
  spot->shadow_enabled = shadows;
  spot->shadow_bias = 0.016f;
  spot->shadow_normal_bias = 0.28f;
  spot->volumetric_fog_energy = fog;
  return spot;
}

}  // namespace orv::shell
