/*
 * Builds the common parts of a study room and animates it frame by frame. build_room makes the
 * environment, the gate and a parked cell, lets the room add its own content through _build_world,
 * and last moves the whole subtree to the studio layer. Spawners record lights, materials and
 * spinning nodes in lists, which tick walks with one accumulated clock. The room should be in a
 * scene tree before it is built, since shaders and renderer-dependent looks are found through the
 * tree. Free functions beside the class supply camera poses, flicker and asset folders without
 * needing a room.
 */
#include "shell/showcase/study_lab/study_room_base.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/render_backend.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/render_server.h"
#include "engine/scene/screen_quads.h"
#include "engine/scene/viewport.h"
#include "engine/scene/visual_instance.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/sample_home.h"

namespace orv::shell {

// The names matter as much as the numbers: flythrough_pose looks up "cam_wide", "cam_hero" and
// "cam_optics", and gives no pose for a table that lacks one of them.
const CameraPresets& base_camera_presets() {
  static const CameraPresets table{
      {"cam_hero", {{0.45f, 1.54f, 2.35f}, {-0.22f, 1.24f, 0.35f}, 44.0f, 2.1f}},
      {"cam_wide", {{1.85f, 1.85f, 3.65f}, {-0.15f, 1.25f, 0.2f}, 56.0f, 3.5f}},
      {"cam_optics", {{0.32f, 1.18f, 1.28f}, {0.18f, 0.96f, 0.42f}, 36.0f, 0.92f}},
      {"cam_vr_eye", {{0.15f, 1.62f, 2.05f}, {-0.12f, 1.18f, 0.35f}, 68.0f, 0.0f}},
  };
  return table;
}

std::optional<CameraPreset> flythrough_pose(const CameraPresets& presets, float t) {
  const auto wide = presets.find("cam_wide");
  const auto hero = presets.find("cam_hero");
  const auto optics = presets.find("cam_optics");
  if (wide == presets.end() || hero == presets.end() || optics == presets.end()) return std::nullopt;
  // The flight has two legs that meet at the hero pose. At t = 0.58 the second leg starts with u =
  // 0, which is exactly where the first one ended. Each leg eases in and out, so the camera slows
  // to rest at the join instead of changing direction abruptly.
  constexpr float kHeroAt = 0.58f;
  const bool first = t < kHeroAt;
  const CameraPreset& from = first ? wide->second : hero->second;
  const CameraPreset& to = first ? hero->second : optics->second;
  // Each leg is measured over its own span. At t = 0.29, halfway to 0.58, u is 0.5, and with the
  // base presets the field of view is midway between 56 and 44, that is 50.
  const float u = first ? smoothstep_edges(0.0f, kHeroAt, t) : smoothstep_edges(kHeroAt, 1.0f, t);
  CameraPreset pose;
  pose.pos = from.pos + (to.pos - from.pos) * u;
  pose.target = from.target + (to.target - from.target) * u;
  pose.fov = from.fov + (to.fov - from.fov) * u;
  // Focus follows the blended view: the distance is measured between the new position and target,
  // and the presets' own `dof_dist` values play no part.
  pose.dof_dist = length(pose.target - pose.pos);
  return pose;
}

// The two waves add at most 0.1 either way, so the factor stays between 0.83 and 1.03 and a light
// never goes dark or negative. Scaling the phase by 1.7 in the second wave gives candles with
// different phases different patterns, not just the same one shifted.
float candle_flicker(float tau, float phase) {
  return 0.93f + 0.065f * std::sin(11.4f * tau + phase) + 0.035f * std::sin(21.7f * tau + 1.7f * phase);
}

// Walks the subtree with its own stack, so depth costs no recursion. It reaches only nodes present
// at the time of the call; whatever is added later needs another call.
void put_on_studio_layer(Node& root) {
  std::vector<Node*> open{&root};
  while (!open.empty()) {
    Node* node = open.back();
    open.pop_back();
    // The three casts are tested independently, not as alternatives, so a node that is of more
    // than one kind gets both its own layer and its cull mask.
    if (auto* visual = dynamic_cast<VisualInstance*>(node)) visual->set_layers(kStudioLayer);
    if (auto* light = dynamic_cast<Light*>(node)) light->set_cull_mask(kStudioLayer);
    if (auto* probe = dynamic_cast<ReflectionProbe*>(node)) probe->set_cull_mask(kStudioLayer);
    for (Node* child : node->children()) open.push_back(child);
  }
}

namespace {

std::string pick_folder(const EnvLookup& env, const char* variable, const std::string& project_dir,
                        const char* below_parent, const std::string& samples) {
  // A variable that is set and not empty wins without a check that the folder exists, so a wrong
  // path shows up later as missing files, not as a silent fallback. An empty value counts as
  // unset.
  if (const auto set = env(variable); set && !set->empty()) return *set;
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!project_dir.empty()) {
    // Looks beside the project, not inside it: for a project at /work/app the candidate is /work/
    // followed by `below_parent`. The error code keeps filesystem failures from throwing, and a
    // failure just moves on to the next candidate.
    const fs::path beside = fs::absolute(fs::path(project_dir), ec).parent_path() / below_parent;
    if (!ec && fs::is_directory(beside, ec)) return beside.lexically_normal().string();
  }
  const std::string home = env("HOME").value_or("");
  const fs::path own = fs::path(home) / "orvane-reality" / below_parent;
  // The samples are consulted only when the home folder's copy is absent or HOME is empty, so a
  // user's own assets take precedence over them.
  if (!samples.empty() && !(!home.empty() && fs::is_directory(own, ec))) {
    const fs::path sample = fs::path(samples) / "orvane-reality" / below_parent;
    if (fs::is_directory(sample, ec)) return sample.string();
  }
  // Returned even when it does not exist, so callers always have a path to try and to name in
  // their missing-file notes.
  return own.string();
}

}  // namespace

StudyFolders resolve_study_folders(const EnvLookup& env, const std::string& project_dir,
                                   const std::string& samples) {
  return {pick_folder(env, "ORVANE_STUDY_SHARED_ASSETS", project_dir, ".work/ad-assets/study_lab/shared", samples),
          pick_folder(env, "ORVANE_STUDY_LIBRARY_ASSETS", project_dir, ".work/ad-assets/study", samples)};
}

const StudyFolders& study_folders() {
  // Resolved once, on the first call. Later changes to the environment or the working directory
  // have no effect for the rest of the process.
  static const StudyFolders folders = resolve_study_folders(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      std::filesystem::current_path().string(), sample_home(Paths::from_environment()));
  return folders;
}

// ---- The room ----------------------------------------------------------------

namespace {

// Whether the renderer of `tree` is more than the compatibility kind: only
// then are the costlier renderer-wide looks switched on.
bool forward_renderer(SceneTree& tree) {
  return RenderServer::of(tree).backend().identity().renderer_class != RendererClass::Compatibility;
}

}  // namespace

StudyRoomBase::StudyRoomBase(std::string name) : Node3D(std::move(name)) {}

// A path is kept once, with the kind it was first noted under, so a repeated failure does not
// lengthen the note. The scan is linear, which suits a short list of files.
void StudyRoomBase::note_unread(const std::string& path, bool absent) {
  for (const Unread& u : unread_)
    if (u.path == path) return;
  unread_.push_back({path, absent});
}

std::string StudyRoomBase::missing_note() const {
  // One group per folder and kind, in the order the first of it was tried.
  struct Group {
    std::string folder;
    bool absent;
    std::string files;
  };
  // Files are grouped by folder and kind together, so one folder can appear twice. Two absent
  // files and a broken one in /a read as "x.glb, y.glb missing in /a; z.glb unreadable in /a".
  // With nothing unread the result is empty.
  std::vector<Group> groups;
  for (const Unread& u : unread_) {
    const std::filesystem::path p(u.path);
    const std::string folder = p.parent_path().string();
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.folder == folder && g.absent == u.absent; });
    // Inserting may move the whole vector, so the iterator is taken from insert's result; the old
    // one would be invalid for the append below.
    if (it == groups.end()) it = groups.insert(groups.end(), Group{folder, u.absent, {}});
    it->files += (it->files.empty() ? "" : ", ") + p.filename().string();
  }
  std::string note;
  for (const Group& g : groups)
    note += (note.empty() ? "" : "; ") + g.files + (g.absent ? " missing in " : " unreadable in ") + g.folder;
  return note;
}
StudyRoomBase::~StudyRoomBase() = default;

// These settings belong to the render server, not to one room, so they reach everything it draws.
// build_environment applies them only for a forward renderer.
void study_room_render_base(RenderSettings& rs) {
  rs.subsurface_scattering_quality = RenderSettings::Quality::High;
  rs.subsurface_scattering_scale = 0.042f;
  rs.subsurface_scattering_depth_scale = 0.014f;
}

void study_environment_base(Environment& env, bool forward) {
  env.background = BackgroundMode::Sky;
  env.ambient_source = AmbientSource::Sky;
  env.ambient_sky_contribution = 0.55f;
  env.ambient_color = color_from_rgb24(0x1e2b42);
  env.ambient_energy = 0.12f;
  env.reflection_source = ReflectionSource::Sky;
  env.tonemap = ToneMapper::AgX;
  env.tonemap_exposure = 0.94f;
  env.tonemap_white = 8.5f;
  env.tonemap_agx_contrast = 1.26f;
  env.adjustment_enabled = true;
  env.adjustment_brightness = 1.0f;
  env.adjustment_contrast = 1.07f;
  env.adjustment_saturation = 1.08f;
  env.glow_enabled = true;
  env.glow_normalized = true;
  env.glow_blend = GlowBlendMode::Screen;
  env.glow_hdr_threshold = 1.15f;
  env.glow_hdr_scale = 1.35f;
  env.glow_hdr_luminance_cap = 8.0f;
  env.glow_intensity = 0.34f;
  env.glow_strength = 0.85f;
  env.glow_bloom = 0.04f;
  env.glow_levels = {0.72f, 0.48f, 0.26f, 0.12f, 0.04f, 0.0f, 0.0f};
  // Everything above applies to both kinds of renderer. Ambient occlusion, indirect light,
  // screen-space reflections and volumetric fog follow only for forward ones, and otherwise keep
  // the values `env` came with.
  if (!forward) return;
  env.ssao_enabled = true;
  env.ssao_radius = 0.55f;
  env.ssao_intensity = 1.45f;
  env.ssao_power = 1.4f;
  env.ssao_detail = 0.65f;
  env.ssao_light_affect = 0.35f;
  env.ssil_enabled = true;
  env.ssil_radius = 2.2f;
  env.ssil_intensity = 0.42f;
  env.ssil_sharpness = 0.94f;
  env.ssr_enabled = true;
  env.ssr_max_steps = 80;
  env.ssr_fade_in = 0.14f;
  env.ssr_fade_out = 1.8f;
  env.ssr_depth_tolerance = 0.18f;
  env.volumetric_fog_enabled = true;
  env.volumetric_fog_density = 0.0052f;
  env.volumetric_fog_length = 14.0f;
  env.volumetric_fog_albedo = color_from_rgb24(0xa8c4e8);
  env.volumetric_fog_anisotropy = 0.68f;
  env.volumetric_fog_gi_inject = 0.06f;
  env.volumetric_fog_temporal_reprojection = false;
}

CameraPreset StudyRoomBase::get_flythrough_pose(float t) const {
  // A room whose own presets lack one of the three flight names gets a default-constructed preset
  // here, so callers cannot tell that case from a real pose.
  return flythrough_pose(get_camera_presets(), t).value_or(CameraPreset{});
}

// The order is fixed: the gate and the parked cell must exist before _build_world, because
// spawn_alabaster_muse hands both to the figure, and the layer pass must come after all content.
// Code that calls begin_build and end_build itself has to keep to the same order.
void StudyRoomBase::build_room() {
  begin_build();
  _build_world();
  end_build();
}

void StudyRoomBase::begin_build() {
  build_environment();
  build_gate();
  // An empty node kept 120 units below the room's origin, far from anything in view. It stands in
  // where the figure's build expects a cell.
  auto* cell = make_child<Node3D>("ParkedNoOrbCell");
  cell->set_position(Vec3(0.0f, -120.0f, 0.0f));
  _dummy_cell = cell;
}

void StudyRoomBase::end_build() {
  put_on_studio_layer(*this);
  // spawn_orvane_armillary already stops at one, so this reports a count that was raised by other
  // code. It only logs; the room stays as built.
  if (armillary_count > 1) log::error("HARD RULE VIOLATION: armillary_count=%d (must be <= 1)", armillary_count);
}

void StudyRoomBase::build_environment() {
  auto sky_material = std::make_shared<ProceduralSkyMaterial>();
  sky_material->sky_top_color = color_from_rgb24(0x0c182c);
  sky_material->sky_horizon_color = color_from_rgb24(0x1e2f4a);
  sky_material->ground_bottom_color = color_from_rgb24(0x1a130c);
  sky_material->ground_horizon_color = color_from_rgb24(0x3a2616);
  sky_material->sky_energy_multiplier = 0.28f;
  auto sky = std::make_shared<Sky>();
  sky->material = sky_material;

  auto env = std::make_shared<Environment>();
  env->sky = sky;
  // The tree is tested first because forward_renderer needs a real one. A room built outside a
  // tree is treated as not forward and gets the plainer environment.
  const bool forward = tree() != nullptr && forward_renderer(*tree());
  if (forward) study_room_render_base(RenderServer::of(*tree()).settings());
  study_environment_base(*env, forward);
  environment = env;

  auto attributes = std::make_shared<CameraAttributes>();
  attributes->dof_blur_far_enabled = false;
  attributes->dof_blur_near_enabled = false;
  attributes->dof_blur_amount = 0.06f;
  camera_attributes = attributes;
}

void StudyRoomBase::build_gate() {
  // The decision takes in both the room's flag and whether a gate has been handed over, so an
  // owner must set `gate` before begin_build for it to count.
  if (!builds_own_gate(build_internal_gate, gate.valid())) return;
  auto own = std::make_unique<PortalGate>();
  own->show_frame = false;
  own->opening = 1.0f;
  auto* made = add_child(std::move(own));
  made->set_name("PortalGate");
  made->enter_studio();
  gate = made;
}

void StudyRoomBase::tick(double delta) {
  // Time is summed in double and narrowed only for use, so small frame steps are not lost as the
  // total grows.
  _time += delta;
  const auto tau = float(_time);
  for (const CandleRecord& c : _candle_lights) {
    // Energy is worked out from the recorded base each frame, so flicker never accumulates. It
    // also means that a value written straight to the light lasts only until the next tick. Lights
    // that no longer exist are skipped.
    if (Light* light = c.light.get()) light->energy = c.base_energy * candle_flicker(tau, c.phase);
  }
  for (const auto& m : _animated_materials) {
    if (m) m->set_parameter("time_override", tau);
  }
  for (const SpinRecord& s : _rotating_nodes) {
    // Rotation, unlike the other effects, builds on the current basis: each tick adds `speed *
    // delta`, so a speed of 0.5 over 0.02 seconds adds 0.01. Multiplying from the left turns the
    // node about the axis in its parent's space, whatever its own tilt.
    if (Node3D* node = s.node.get()) node->set_basis(Basis::from_axis_angle(s.axis, s.speed * float(delta)) * node->basis());
  }
  // All dust nodes share one offset, added to their recorded base, so they cannot wander off: at
  // most 0.065 along x and z and 0.0455 along y.
  const Vec3 drift = 0.065f * Vec3(std::sin(0.38f * tau), 0.7f * std::sin(0.55f * tau), std::cos(0.33f * tau));
  for (const DustRecord& d : _dust_nodes) {
    if (Node3D* node = d.node.get()) node->set_position(d.base + drift);
  }
  tick_muse(delta);
}

void StudyRoomBase::tick_muse(double delta) {
  CobaltTeacher* figure = muse.get();
  // An owner switches the figure off by disabling its processing.
  if (figure == nullptr || figure->process_mode() == ProcessMode::Disabled) return;
  // Without a three-element "look_target" the figure looks at the room's origin. The target is
  // kept in room coordinates and converted on each tick, so it stays right if the room is moved.
  Vec3 look(0.0f);
  const Record target = figure->get_meta("look_target");
  if (target.is_array() && target.size() == 3) look = Vec3(target[0].get<float>(), target[1].get<float>(), target[2].get<float>());
  const auto tau = float(_time);
  // The last argument swings between 0 and 0.12, starting from 0.06 when the clock is at zero.
  figure->tick_material(delta, to_global(look), 0.12f * (0.5f + 0.5f * std::sin(1.4f * tau)));
}

CobaltTeacher* StudyRoomBase::spawn_alabaster_muse(const Vec3& at, float yaw, const Vec3& look_target,
                                                   float warm_rim_energy) {
  auto* figure = add_child(std::make_unique<CobaltTeacher>());
  figure->set_name("AlabasterMuse");
  figure->set_position(at);
  figure->set_rotation(Vec3(0.0f, yaw, 0.0f));
  figure->set_meta("look_target", Record::array({look_target.x, look_target.y, look_target.z}));
  // The room tracks a single figure. A second call adds another one, but from then on tick_muse
  // drives only the newest.
  muse = figure;
  auto* voice = figure->make_child<SoundPlayer3D>("TeachingVoice");
  voice->set_position(Vec3(0.0f, CobaltTeacher::HEIGHT - 0.07f, 0.0f));
  _voice = voice;
  // Comes after the figure is placed and its voice exists, as both the voice and the room's gate
  // and cell are passed in. The two lights are looked up only afterwards and adjusted if found.
  figure->build(gate.get(), _dummy_cell.get(), voice, to_global(look_target));
  if (auto* cyan = dynamic_cast<Light*>(figure->find_child("CellCyanBounce"))) cyan->energy = 0.0f;
  if (auto* rim = dynamic_cast<Light*>(figure->find_child("MuseBackCandle"))) rim->energy = warm_rim_energy;
  return figure;
}

// Outside a tree no shader can be loaded, yet a material is still returned, so callers may set
// parameters without a null check. The shader is not filled in later, which is why spawners should
// run once the room is in the tree.
std::shared_ptr<ShaderMaterial> StudyRoomBase::study_material(const char* shader_path) {
  std::shared_ptr<Shader> shader;
  if (tree() != nullptr) shader = ShaderLibrary::of(*tree()).load(shader_path);
  return std::make_shared<ShaderMaterial>(std::move(shader));
}

bool StudyRoomBase::uses_shader(const Material* material, std::string_view shader_path) {
  const auto* m = dynamic_cast<const ShaderMaterial*>(material);
  if (m == nullptr || m->shader() == nullptr) return false;
  const std::string& path = m->shader()->path();
  // Accepts the path with or without its ending: "a/wax" matches a shader stored as "a/wax" or as
  // "a/wax.shader". A null material, or one of another type, has already given false.
  return path == shader_path || path == std::string(shader_path) + ".shader";
}

std::unique_ptr<MeshInstance> StudyRoomBase::warmup_shield(std::uint32_t layer) {
  return screen_quads::make_shield(layer);
}

void StudyRoomBase::apply_study_surface_quality(Viewport* vp) {
  if (vp == nullptr) return;
  vp->positional_shadow_atlas_16_bits = true;
  // Subdivisions 4, 4, 16 and 16 shadows per quadrant.
  vp->positional_shadow_atlas_quadrant_subdiv = {2, 2, 3, 3};
  vp->anisotropic_filtering_level = 4;  // 16x
}

void StudyRoomBase::apply_ultra_quality(Viewport* vp) {
  if (vp == nullptr) return;
  apply_study_surface_quality(vp);
  vp->positional_shadow_atlas_size = 8192;
  vp->mesh_lod_threshold = 0.0f;
  // The viewport's own settings are in place by this point, while the rest are renderer-wide and
  // need a tree with a forward renderer. For a viewport not yet in a tree this part is skipped, so
  // the call must be repeated after it joins one.
  if (vp->tree() == nullptr || !forward_renderer(*vp->tree())) return;
  using Q = RenderSettings::Quality;
  // Shared by everything the render server draws, so raising quality for one viewport raises its
  // cost for the others too. Nothing here puts the earlier values back.
  RenderSettings& rs = RenderServer::of(*vp->tree()).settings();
  rs.soft_shadow_filter_quality = Q::Ultra;
  rs.directional_shadow_size = 8192;
  rs.directional_shadow_16_bits = true;
  rs.ssao_quality = Q::Ultra;
  rs.ssao_half_size = false;
  rs.ssao_adaptive_target = 0.5f;
  rs.ssao_blur_passes = 2;
  rs.ssao_fadeout_from = 50.0f;
  rs.ssao_fadeout_to = 300.0f;
  rs.ssil_quality = Q::Ultra;
  rs.ssil_half_size = false;
  rs.ssil_adaptive_target = 0.5f;
  rs.ssil_blur_passes = 4;
  rs.ssil_fadeout_from = 50.0f;
  rs.ssil_fadeout_to = 300.0f;
  rs.volumetric_fog_volume_size = 128;
  rs.volumetric_fog_volume_depth = 128;
  rs.volumetric_fog_use_filter = true;
  rs.screen_space_roughness_limiter_enabled = true;
  rs.screen_space_roughness_limiter_amount = 0.22f;
  rs.screen_space_roughness_limiter_limit = 0.16f;
}

}  // namespace orv::shell
