/*
 * Builds, lights and animates a moonlit conservatory and wraps it in a node that hosts can drive.
 * The build is a list of closures that can run at once or be spread over frames. It prepares
 * materials and sky first, then geometry, the light bake, modules and lights, and ends with layers
 * and world-space shader values that need the finished nodes. The frame tick runs the base clock
 * first, then steps caustics, lightning and rain, then the modules, which reach the room's state
 * through a narrow view class. Caustic images are made once on worker threads and shared between
 * rooms. Headset quality changes are saved as they are applied and put back on request or when the
 * room leaves the tree.
 */
#include "shell/showcase/study_lab/rooms/conservatory_room.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/jobs/job_pool.h"
#include "engine/math/color_codes.h"
#include "engine/math/rng.h"
#include "engine/math/scalar_float.h"
#include "engine/render/environment.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/decal.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/render_server.h"
#include "engine/scene/voxel_gi.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/study_lab/modules/conservatory_clockwork_v4.h"
#include "shell/showcase/study_lab/modules/conservatory_house.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "shell/showcase/study_lab/rooms/room_parts.h"

namespace orv::shell {

namespace {

// Upcasts to the base texture pointer, so that the shader value is built from that type rather
// than from the 2D one.
std::shared_ptr<Texture> tex(std::shared_ptr<Texture2D> t) { return t; }

// A node outside a tree counts as not forward, so a true result also proves that tree() is
// non-null. Callers rely on this when they dereference the tree straight afterwards.
bool forward_renderer(const Node& node) {
  SceneTree* tree = node.tree();
  return tree != nullptr && RenderServer::of(*tree).backend().identity().renderer_class != RendererClass::Compatibility;
}

// The cast gives null both for a missing node and for one without a 3D position, so either case
// yields the fallback, which must already be in room space.
Vec3 local_of(const Node3D& room, const Node* n, const Vec3& fallback) {
  const auto* spot = dynamic_cast<const Node3D*>(n);
  return spot != nullptr ? room.to_local(spot->global_position()) : fallback;
}

// Passes through the two middle points: at u = 0 the sum reduces to p1 and at u = 1 to p2. The
// outer points shape just the tangents, so neighbouring segments join without a kink.
Vec3 catmull_rom(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, float u) {
  const float u2 = u * u, u3 = u2 * u;
  return 0.5f * (2.0f * p1 + (p2 - p0) * u + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * u2 +
                 (3.0f * p1 - p0 - 3.0f * p2 + p3) * u3);
}

// Ignores a null material, which lets callers pass the result of a failed cast, or glass that was
// not created, without a check of their own.
void set_uniform(ShaderMaterial* m, std::string_view name, ShaderValue v) {
  if (m != nullptr) m->set_parameter(name, std::move(v));
}

}  // namespace

namespace {

// The cache lives as long as the process, and empty means not made yet. No lock guards it: the
// workers return their images through their jobs and leave this vector to the caller.
std::vector<Image>& caustic_frames_made() {
  static std::vector<Image> made;
  return made;
}

// Splits the frames into adjoining shares, one job each, with no more jobs than frames. With 32
// frames and 5 threads the integer bounds are 0, 6, 12, 19, 25 and 32, so no frame is skipped or
// made twice.
std::vector<Job<std::vector<Image>>> submit_caustic_frames(JobPool& pool) {
  std::vector<Job<std::vector<Image>>> jobs;
  const int shares = std::clamp(pool.thread_count(), 1, ConservatoryRoom::CAUSTIC_FRAMES);
  for (int k = 0; k < shares; ++k) {
    const int first = ConservatoryRoom::CAUSTIC_FRAMES * k / shares;
    const int last = ConservatoryRoom::CAUSTIC_FRAMES * (k + 1) / shares;
    jobs.push_back(pool.submit<std::vector<Image>>("caustic-frames", [first, last](const CancelFlag&) {
      std::vector<Image> out;
      for (int f = first; f < last; ++f) out.push_back(ConservatoryRoom::caustic_image(f));
      return out;
    }));
  }
  return jobs;
}

// The frames in order from their shares, waited for.
std::vector<Image> collect_caustic_frames(JobPool& pool, const std::vector<Job<std::vector<Image>>>& jobs) {
  std::vector<Image> frames;
  // Order comes from the order of the jobs, not from which finishes first, so waiting on them in
  // turn is enough to keep frame f at index f.
  for (const Job<std::vector<Image>>& job : jobs) {
    pool.wait(job);
    for (const Image& img : job.result()) frames.push_back(img);
  }
  return frames;
}

}  // namespace

ConservatoryRoom::ConservatoryRoom()
    : ConservatoryHost("MoonlitConservatoryV4") {}

ConservatoryRoom::~ConservatoryRoom() = default;

std::string ConservatoryRoom::asset_folder() const {
  // A non-empty environment setting wins outright; an empty one is treated as unset.
  if (const auto set = room_env(*this)("ORVANE_CONSERVATORY_ASSETS"); set && !set->empty()) return *set;
  std::filesystem::path shared(folders.shared_assets);
  // A trailing separator leaves the path with an empty last part, and parent_path would then strip
  // just the separator. Dropping it first makes both a/b and a/b/ lead to a/conservatory_v2.
  if (!shared.has_filename()) shared = shared.parent_path();
  return (shared.parent_path() / "conservatory_v2").string();
}

// ---- Presets and path ---------------------------------------------------------------------

CameraPresets ConservatoryRoom::get_camera_presets() const {
  // Points multiplied by this transform are given in table space and follow the table when it is
  // matched to another place. Bare coordinates in the list below are in room space and stay put.
  const Transform3D d = ConservatoryTableV4::get_matched_table_transform(*this);
  // The dial and flame are looked up at call time, so before the bench is built both views aim at
  // the fixed SCOPE point instead. The optics eye is offset by the basis alone because the dial is
  // already in room space; the offset is 0.279 long in an unscaled basis, the same as that
  // preset's last number.
  const Vec3 dial = local_of(*this, find_descendant("FocusLeft"), SCOPE);
  const Vec3 flame = local_of(*this, find_bench_oil_flame(*this), SCOPE);
  return {
      {"cam_left_pulley", {{-1.68f, 1.93f, -1.38f}, {-2.5f, 1.83f, -2.18f}, 46.0f, 0.0f}},
      {"cam_right_lantern", {{1.83f, 1.87f, -1.75f}, {2.52f, 1.89f, LANTERN_BAY}, 49.0f, 0.0f}},
      {"cam_hero", {d * Vec3(-0.49f, 1.73f, 1.52f), d * Vec3(-0.35f, 1.24f, 0.06f), 45.0f, 1.53f}},
      {"cam_wide", {{-1.97f, 1.52f, 2.95f}, {0.03f, 1.37f, -0.62f}, 59.0f, 4.6f}},
      {"cam_optics", {dial + d.basis * Vec3(-0.19f, 0.075f, 0.19f), dial, 39.0f, 0.279f}},
      {"cam_vr_eye", {d * Vec3(0.0f, 1.73f, 1.36f), d * Vec3(-0.22f, 1.36f, 0.11f), 66.0f, 0.0f}},
      {"cam_detail", {d * Vec3(0.23f, 1.14f, 0.54f), d * Vec3(0.12f, 0.827f, 0.21f), 39.0f, 0.0f}},
      {"cam_table_contact", {{-0.44f, 0.939f, 0.6f}, {-0.18f, 0.867f, 0.1f}, 43.0f, 0.0f}},
      {"cam_floor_contact", {{0.05f, 0.29f, 1.65f}, {0.22f, 0.1f, 0.55f}, 43.0f, 0.0f}},
      {"cam_clockwork", {{-1.31f, 1.67f, -1.73f}, {0.65f, 1.54f, -4.5f}, 52.0f, 0.0f}},
      {"cam_puddle", {{-1.31f, 0.25f, 1.36f}, {-1.31f, 0.01f, 0.74f}, 36.0f, 0.0f}},
      {"cam_rain", {{0.32f, 1.69f, -3.28f}, {0.37f, 1.805f, -3.7f}, 42.0f, 0.0f}},
      {"cam_flame", {d * Vec3(-0.72f, 1.34f, 0.29f), flame, 23.0f, 0.0f}},
  };
}

// Evaluates two splines through seven matching points, one for the eye and one for the subject,
// with the same segment and the same u, so the gaze stays in step with the movement.
CameraPreset ConservatoryRoom::get_flythrough_pose(float t) const {
  const Transform3D d = ConservatoryTableV4::get_matched_table_transform(*this);
  const std::array<Vec3, 7> eyes{Vec3(2.54f, 1.6f, -0.24f),  Vec3(2.18f, 1.57f, 0.08f),
                                 Vec3(1.61f, 1.7f, -0.3f),   Vec3(0.96f, 1.57f, 0.66f),
                                 d * Vec3(0.35f, 1.61f, 1.47f), d * Vec3(-0.39f, 1.53f, 1.18f),
                                 d * Vec3(-0.58f, 1.31f, 0.67f)};
  const std::array<Vec3, 7> subjects{Vec3(2.4f, 1.62f, -0.88f),  Vec3(2.33f, 1.53f, -1.55f),
                                     Vec3(1.95f, 2.12f, -3.3f),  Vec3(-0.46f, 1.44f, -0.33f),
                                     d * Vec3(-0.42f, 1.33f, 0.0f), d * Vec3(-0.38f, 1.34f, 0.15f),
                                     d * Vec3(-0.37f, 1.22f, 0.28f)};
  // Seven points make six segments. For t = 0.5 the track is 3.0, giving segment 3 with u = 0,
  // which is exactly the fourth point.
  const float track = std::clamp(t, 0.0f, 1.0f) * 6.0f;
  // Capped at 5 because t = 1 gives a track of 6: segment 5 with u = 1 lands on the last point,
  // where segment 6 would read past the arrays.
  const int i = std::min(int(std::floor(track)), 5);
  float u = track - float(i);
  // Eases out of rest: the slope of this curve is 0 at u = 0 and 1 at u = 1, so the speed matches
  // the unaltered segment that follows.
  if (i == 0) u = u * u * (2.0f - u);
  // The mirror case for arriving: the slope is 1 at u = 0 and 0 at u = 1, so the camera slows to a
  // stop on the last point.
  if (i == 5) u = u + u * u * (1.0f - u);
  const auto along = [&](const std::array<Vec3, 7>& p) {
    // The end segments lack an outer neighbour, so the first or last point is used twice there.
    return catmull_rom(p[std::size_t(std::max(0, i - 1))], p[std::size_t(i)], p[std::size_t(i + 1)],
                       p[std::size_t(std::min(i + 2, 6))], u);
  };
  CameraPreset pose;
  pose.pos = along(eyes);
  pose.target = along(subjects);
  // The view starts at 52 degrees, narrows to 45 between t = 0.31 and 0.38, is back at 52 by 0.54
  // and closes to 43 by 0.98.
  pose.fov = 52.0f + (43.0f - 52.0f) * smoothstep_edges(0.54f, 0.98f, t) -
             7.0f * smoothstep_edges(0.15f, 0.31f, t) * (1.0f - smoothstep_edges(0.38f, 0.54f, t));
  // Focus follows the subject, since the focal distance is measured anew from the interpolated
  // pair for each pose.
  pose.dof_dist = glm::length(pose.target - pose.pos);
  return pose;
}

// ---- Build ----------------------------------------------------------------------------------

void ConservatoryRoom::build_room() {
  // Runs the staged build in one go, so both ways of building share the same steps and order.
  for (const std::function<void()>& stage : build_stages()) stage();
}

std::vector<std::function<void()>> ConservatoryRoom::build_stages() {
  // Whether a gate was handed in is read when the build starts, before the
  // base makes one of its own.
  auto handed_in = std::make_shared<bool>(false);
  // The stages capture this and must be run in order, while the room is alive. The first one
  // writes the shared flag and the last one reads it, possibly many frames later, which is why the
  // flag is on the heap.
  std::vector<std::function<void()>> stages;
  stages.emplace_back([this, handed_in] {
    *handed_in = gate.valid();
    // Has to come ahead of the world start, which dereferences the environment while it sets up
    // the sky.
    begin_build();
    _build_world_start();
  });
  // The list is put together here, before any stage has run. Code that assembles stages must
  // therefore leave reads of built state, such as the asset folder, to the closures themselves.
  for (std::function<void()>& part : _build_world_stages()) stages.push_back(std::move(part));
  stages.emplace_back([this, handed_in] {
    end_build();
    if (builds_own_gate(build_internal_gate, *handed_in)) {
      if (Viewport* vp = Viewport::of(this); vp != nullptr && vp->use_xr()) apply_xr_quality(vp);
    }
    // Both calls search the tree by node name and type, so they have to follow the stages that
    // create and name those nodes.
    set_layers();
    sync_world_transform();
  });
  return stages;
}

// Sorts meshes and lights into layers after the build. Layers are added with OR so that earlier
// bits survive, while cull masks are replaced outright, which confines a light or probe to the one
// layer named.
void ConservatoryRoom::set_layers() {
  walk_descendants([&](Node* n) {
    if (auto* mesh = dynamic_cast<MeshInstance*>(n)) {
      const Material* whole = mesh->material_override().get();
      // Rain glass, candle flames and meshes tagged as lens slots stay off the capture layer, so
      // the reflection probe, masked to that layer, leaves them out of its picture.
      const bool glass_or_flame = uses_shader(whole, RainShader) || uses_shader(whole, CandleFlameShader);
      if (!glass_or_flame && !mesh->has_meta("lens_slot")) mesh->set_layers(mesh->layers() | CAPTURE_LAYER);
    } else if (auto* probe = dynamic_cast<ReflectionProbe*>(n)) {
      probe->set_cull_mask(CAPTURE_LAYER);
    }
    return true;
  });
  if (auto* scope = get_microscope_node()) {
    // The whole microscope joins the optics layer so that the two return lights below can be
    // limited to it without brightening the table around it.
    scope->walk_descendants([](Node* n) {
      if (auto* mesh = dynamic_cast<MeshInstance*>(n)) mesh->set_layers(mesh->layers() | OPTICS_LAYER);
      return true;
    });
  }
  for (const char* name : {"FolioReturn", "NorthGlassReturn"})
    if (auto* l = dynamic_cast<Light*>(find_descendant(name))) l->set_cull_mask(OPTICS_LAYER);
  // The floor slab gets a layer of its own for the same reason: the eastern return light is cut
  // down to it.
  if (auto* slate = dynamic_cast<MeshInstance*>(find_descendant("WetSlate"))) {
    slate->set_layers(slate->layers() | SLATE_LAYER);
    if (auto* l = dynamic_cast<Light*>(find_descendant("EastGlassReturn"))) l->set_cull_mask(SLATE_LAYER);
  }
  // A light's own layers are separate from what it lights. Putting lights on the capture layer as
  // well lets the probe's mask include them.
  walk_descendants([](Node* n) {
    if (auto* l = dynamic_cast<Light*>(n)) l->set_layers(l->layers() | CAPTURE_LAYER);
    return true;
  });
}

// Runs the world part without the surrounding begin and end steps, in the same order as the staged
// build.
void ConservatoryRoom::_build_world() {
  _build_world_start();
  for (const std::function<void()>& part : _build_world_stages()) part();
}

void ConservatoryRoom::_build_world_start() {
  // The moon's caustic frames, unless made before, are made on workers
  // while the room builds.
  if (SceneTree* t = tree(); t && caustic_frames_made().empty()) caustic_ahead_ = submit_caustic_frames(JobPool::of(*t));
  // Set before the material and sky work because texture and model paths in this file are joined
  // to it.
  _asset_dir = asset_folder();
  _cloche_glass = module_material(ClocheShader);
  _cloche_glass->set_render_priority(2);
  // Uses the same shader as the clear cloche but a separate material, so the amber tint and
  // opacity do not spread to the clear glass.
  _amber_glass = module_material(ClocheShader);
  set_uniform(_amber_glass.get(), "glass_color", color_from_hex_or("#693a1d"));
  set_uniform(_amber_glass.get(), "body_opacity", 0.83f);
  set_uniform(_amber_glass.get(), "rim_opacity", 0.15f);
  set_uniform(_amber_glass.get(), "roughness", 0.16f);
  _amber_glass->set_render_priority(2);
  // Listed together so that a change of the room's transform can update the rotation in both
  // materials.
  _curved_glass = {_cloche_glass, _amber_glass};
  build_night_sky();
}

// The order carries dependencies: the glasshouse stage collects the proxies that the bake uses,
// the bench comes ahead of the specimen lookup, and the caustic stages come ahead of the moon that
// projects them.
std::vector<std::function<void()>> ConservatoryRoom::_build_world_stages() {
  // In the order of one build, each small enough for a frame of its own.
  std::vector<std::function<void()>> stages{[this] { build_glasshouse(); }};
  for (std::function<void()>& part : ConservatoryTableV4::hero_bench_stages(*this)) stages.push_back(std::move(part));
  std::vector<std::function<void()>> rest{

      [this] { _table_dressing(); },
      [this] { bake_indirect_light(); },
      [this] { _botany(); },
      [this] { ConservatoryClockworkV4::build(*this); },
      [this] {
        // The basic weather is made before the module builds on it; the module can reach the rain
        // curtains through its view of the room.
        _weather();
        ConservatoryWeatherV4::enhance(modules_);
      },
      [this] {
        spawn_alabaster_muse(MUSE_AT, 0.7f, SCOPE + Vec3(0.0f, 0.27f, 0.0f), 0.0f);
        // The specimen is kept so that the tick can steer the figure's gaze to it. Without a
        // microscope or such a node the reference stays empty and the tick leaves the gaze alone.
        if (Node3D* scope = get_microscope_node())
          specimen_ = dynamic_cast<Node3D*>(scope->find_descendant("Specimen"));
      },
      [this] {
        _ground_floor();
        // Turns portal clipping off on the gate's own materials. This waits until the gate exists,
        // whether it was handed in or made by the room.
        if (gate) {
          for (const auto& m : gate->materials()) set_uniform(m.get(), "portal_clip", false);
        }
        // These two lights come with the figure and are hidden rather than removed; the room
        // supplies its own lighting, and a name that is not found is passed over.
        if (Node* figure = muse.get()) {
          for (const char* name : {"MuseBackCandle", "MuseDeskWarmKey"})
            if (auto* l = dynamic_cast<Node3D*>(figure->find_descendant(name))) l->hide();
        }
      },
  };
  for (std::function<void()>& part : rest) stages.push_back(std::move(part));
  for (std::function<void()>& part : light_stages()) stages.push_back(std::move(part));
  // The sound, then the weather's last parts, each a frame of its own.
  stages.emplace_back([this] { ConservatoryAudioV5::build(modules_); });
  std::vector<std::function<void()>> weather = ConservatoryWeatherV4::finalize_stages(modules_);
  // Wraps the module's last stage so that the moon's cone is widened from 16.4 to 16.8 after the
  // module has finished. It relies on the list holding at least one stage, as back() on an empty
  // vector is undefined.
  weather.back() = [this, last = std::move(weather.back())] {
    last();
    if (Light* moon = moon_.get()) moon->spot_angle = 16.8f;
  };
  for (std::function<void()>& part : weather) stages.push_back(std::move(part));
  return stages;
}

void ConservatoryRoom::build_night_sky() {
  // The renderer's settings are shared beyond this room and are touched here just on
  // non-compatibility backends. The same test establishes that the tree can be dereferenced.
  if (forward_renderer(*this)) render_over_base(RenderServer::of(*tree()).settings());
  Environment& env = *environment;
  auto sky = module_material(SkyShader);
  set_uniform(sky.get(), "woodland", tex(_map("", "forest_night.jpg")));
  set_uniform(sky.get(), "lunar_albedo", tex(_map("", "lunar_albedo.jpg")));
  // Direction and azimuth are first given as if the room were not turned. The world sync at the
  // end of the build replaces both with values for the room's real rotation.
  set_uniform(sky.get(), "moon_direction", glm::normalize(MOON));
  set_uniform(sky.get(), "azimuth", 0.29f);
  set_uniform(sky.get(), "forest_energy", 1.2f);
  // An existing sky object is kept and just its material is swapped, so other holders of that sky
  // see the change too.
  if (!env.sky) env.sky = std::make_shared<Sky>();
  env.sky->material = sky;
  environment_over_base(env);
}

// Adjusts the two scattering scales and leaves the other render settings as they are.
void ConservatoryRoom::render_over_base(RenderSettings& rs) {
  rs.subsurface_scattering_scale = 0.012f;
  rs.subsurface_scattering_depth_scale = 0.008f;
}

// Lays this room's look over an environment that is already filled in, so fields not named here
// keep their earlier values.
void ConservatoryRoom::environment_over_base(Environment& env) {
  env.ambient_source = AmbientSource::Color;
  env.ambient_color = color_from_hex_or("#afc4ce");
  env.ambient_energy = 0.235f;
  env.ambient_sky_contribution = 0.35f;
  env.tonemap = ToneMapper::AgX;
  env.tonemap_agx_contrast = 1.22f;
  env.tonemap_exposure = 1.0f;
  env.adjustment_contrast = 1.0f;
  env.adjustment_saturation = 1.03f;
  env.glow_intensity = 0.22f;
  env.volumetric_fog_density = 0.0032f;
  env.volumetric_fog_length = 19.0f;
  env.volumetric_fog_sky_affect = 0.12f;
  env.volumetric_fog_ambient_inject = 0.23f;
  env.volumetric_fog_anisotropy = 0.4f;
  env.ssr_max_steps = 44;
  env.ssao_radius = 0.19f;
  env.ssao_detail = 0.83f;
  env.ssao_light_affect = 0.42f;
}

// Loads three maps from one folder under fixed file names. Metalness is a plain factor for the
// whole surface; no texture is assigned for it.
std::shared_ptr<StandardMaterial> ConservatoryRoom::_pbr(const std::string& dir, const Color& tint, float tiling,
                                                         float metal) {
  auto m = std::make_shared<StandardMaterial>();
  m->albedo_color = tint;
  m->albedo_texture = _map(dir, "diffuse.jpg");
  // Normal mapping is enabled just when the map loads, so a folder without one gives a surface lit
  // by its mesh normals.
  if (auto normal = _map(dir, "nor_gl.jpg")) {
    m->normal_enabled = true;
    m->normal_texture = normal;
    m->normal_scale = 0.7f;
  }
  m->roughness_texture = _map(dir, "arm.jpg");
  // Roughness is read from the green channel of the packed map; the floor shader picks the same
  // channel with its (0, 1, 0, 0) vector.
  m->roughness_texture_channel = TextureChannel::Green;
  m->metallic = metal;
  m->uv1_scale = Vec3(tiling);
  m->texture_filter = TextureFilter::LinearMipmapAnisotropic;
  return m;
}

void ConservatoryRoom::build_glasshouse() {
  Node3D* house = load_glb(fs::join(_asset_dir, "glasshouse.glb"), *this, Vec3(0.0f), Vec3(0.0f), 1.0f, "Glasshouse");
  // Without the model the rest is skipped: the rain glass stays null and no bake proxies are
  // gathered. Later updates cope, since setting a uniform on null does nothing and the bake
  // accepts an empty list.
  if (house == nullptr) return;
  auto iron = _pbr("iron", color_from_hex_or("#778280"), 0.86f, 0.48f);
  iron->clearcoat_enabled = true;
  iron->clearcoat = 0.41f;
  iron->clearcoat_roughness = 0.18f;
  // The coat reuses the roughness map, so its variation lines up with that of the metal below.
  iron->clearcoat_texture = iron->roughness_texture;
  auto stone = _pbr("stone_trim", color_from_hex_or("#879186"), 0.36f);
  stone->normal_scale = 0.28f;
  // One material serves all the panes, and it is kept because the lightning changes its glints and
  // the world sync its moon direction.
  _rain_glass = module_material(RainShader);
  set_uniform(_rain_glass.get(), "rain_intensity", 1.4f);
  set_uniform(_rain_glass.get(), "droplet_glints", 1.75f);
  set_uniform(_rain_glass.get(), "refraction_strength", 1.25f);
  set_uniform(_rain_glass.get(), "condensation", 0.72f);
  _rain_glass->set_render_priority(-5);
  _animated_materials.push_back(_rain_glass);
  auto floor = module_material(FloorShader);
  set_uniform(floor.get(), "albedo_map", tex(_map("paving", "diffuse.jpg")));
  set_uniform(floor.get(), "normal_map", tex(_map("paving", "nor_gl.jpg")));
  set_uniform(floor.get(), "roughness_map", tex(_map("paving", "arm.jpg")));
  set_uniform(floor.get(), "ao_map", tex(_map("paving", "arm.jpg")));
  set_uniform(floor.get(), "roughness_channel", Vec4(0.0f, 1.0f, 0.0f, 0.0f));
  set_uniform(floor.get(), "tile_meters", 2.0f);
  set_uniform(floor.get(), "tint", color_from_hex_or("#bac4bf"));
  // Leak points start in room coordinates. The world sync rewrites them as world x and z on the
  // slab's material, so they follow when the room is placed elsewhere.
  set_uniform(floor.get(), "roof_leaks", std::vector<Vec2>(ROOF_LEAKS.begin(), ROOF_LEAKS.end()));
  set_uniform(floor.get(), "wetness", 0.81f);
  set_uniform(floor.get(), "splash_strength", 1.0f);
  _animated_materials.push_back(floor);
  // A copy rather than the floor material itself, so the ledge can be wetter, 0.88 against 0.81,
  // without changing the floor.
  auto ledge = std::static_pointer_cast<ShaderMaterial>(floor->duplicate());
  set_uniform(ledge.get(), "splash_strength", 1.0f);
  set_uniform(ledge.get(), "wetness", 0.88f);
  _animated_materials.push_back(ledge);
  // Two mirrored sills at x = -3.07 and 3.07 share one material. They are centred at 0.744 and
  // 0.075 thick, which puts their top at about 0.78.
  for (const float side : {-1.0f, 1.0f}) {
    auto* sill = add_child(std::make_unique<MeshInstance>("DrippingSill"), true);
    sill->set_mesh(primitives::box({Vec3(0.36f, 0.075f, 7.36f)}));
    sill->set_position(Vec3(side * 3.07f, 0.744f, 0.0f));
    sill->set_material_override(ledge);
    sill->set_gi_mode(GiMode::Disabled);
  }
  const auto masonry = [&] {
    auto m = module_material(MasonryShader);
    set_uniform(m.get(), "stone", tex(_map("exterior_stone", "diffuse.jpg")));
    set_uniform(m.get(), "relief", tex(_map("exterior_stone", "nor_gl.jpg")));
    set_uniform(m.get(), "pores", tex(_map("exterior_stone", "arm.jpg")));
    return m;
  }();
  auto paving_proxy = _pbr("paving", color_from_hex_or("#bac4bf"), 0.5f);
  auto stone_proxy = _pbr("exterior_stone", color_from_hex_or("#a9ab95"), 0.65f);
  // Finishes are chosen by mesh name, so these strings must agree with the names inside the model.
  // A mesh with another name keeps its imported material and still counts as static for the light
  // bake.
  for (MeshInstance* part : mesh_parts(*house)) {
    part->set_gi_mode(GiMode::Static);
    const std::string& name = part->name();
    // The panes cast no shadow, so the moon's shadowed spotlight is not blocked by them, and they
    // are kept out of the global illumination.
    if (name == "ConservatoryGlass") {
      part->set_material_override(_rain_glass);
      part->set_cast_shadow(ShadowCasting::Off);
      part->set_gi_mode(GiMode::Disabled);
    } else if (name == "WetSlate" || name == "SlateEdges") {
      // Slate top and edges share the floor material, so a uniform set through the slab reaches
      // both.
      part->set_material_override(floor);
      part->set_cast_shadow(ShadowCasting::Off);
      _voxel_surfaces[part] = paving_proxy;
    } else if (name == "MossStone") {
      part->set_material_override(masonry);
      _voxel_surfaces[part] = stone_proxy;
    } else if (name == "StoneCoping") {
      part->set_material_override(stone);
    } else if (name == "GlazingBars" || name == "IronRibs" || name == "IronFiligree") {
      part->set_material_override(iron);
    }
  }
}

void ConservatoryRoom::bake_indirect_light() {
  VoxelGI* volume = add_voxel_gi(*this, Vec3(0.0f, 1.9f, 0.0f), Vec3(6.5f, 5.3f, 8.0f), 64);
  // The bake sees plain proxies in place of the shader finishes. They go
  // with the request rather than onto the meshes, so a backend that bakes
  // frames later still bakes them in while the room shows its finishes.
  std::vector<VoxelGI::BakeProxy> proxies;
  // The finish stays on the mesh and the proxy travels beside it, paired by mesh.
  for (auto& [mesh, proxy] : _voxel_surfaces) proxies.push_back({mesh, proxy});
  volume->request_bake(std::move(proxies));
  // The map is needed for just this request. Clearing it drops the room's own hold on the proxy
  // materials.
  _voxel_surfaces.clear();
  gi_ = volume;
  // Covers a backend that finishes the bake inside the request; for the others the tick repeats
  // the call until data is there.
  tune_baked_light();
}

void ConservatoryRoom::tune_baked_light() {
  // A backend may report the bake frames after the request; the baked
  // light is toned down once, whenever its data arrives.
  VoxelGI* volume = gi_.get();
  // Returns while there is no volume or no data, and again once the values are set, which makes it
  // cheap to call each frame and leaves later changes to the volume in place.
  if (volume == nullptr || gi_tuned_ || !volume->has_baked_data()) return;
  volume->energy = 0.27f;
  volume->propagation = 0.53f;
  gi_tuned_ = true;
}

void ConservatoryRoom::light_the_room() {
  for (const std::function<void()>& part : light_stages()) part();
}

// Splits the lighting into the bench, several shares of caustic decals and the moon. The moon must
// come last because it takes the first caustic texture.
std::vector<std::function<void()>> ConservatoryRoom::light_stages() {
  std::vector<std::function<void()>> stages{[this] { light_the_bench(); }};
  // The first share starts at 0, and that is what triggers making all the textures. The bounds
  // adjoin, each end being the next start, so each decal falls in exactly one share.
  for (int s = 0; s < CAUSTIC_STAGES; ++s)
    stages.emplace_back([this, first = CAUSTIC_FRAMES * s / CAUSTIC_STAGES,
                         end = CAUSTIC_FRAMES * (s + 1) / CAUSTIC_STAGES] { make_caustics(first, end); });
  stages.emplace_back([this] { light_the_moon(); });
  return stages;
}

void ConservatoryRoom::light_the_bench() {
  const Transform3D d = ConservatoryTableV4::get_matched_table_transform(*this);
  auto* folio = make_child<Light>(Light::Kind::Spot, "LightOffOpenFolio");
  // Placed in room space, unlike the two return lights below, which are given in table space and
  // move with the table.
  folio->set_position(Vec3(-0.27f, 1.15f, 0.27f));
  folio->color = color_from_hex_or("#ffdfb6");
  folio->energy = 0.26f;
  folio->specular = 0.08f;
  folio->volumetric_fog_energy = 0.0f;
  folio->range = 1.05f;
  folio->spot_angle = 38.0f;
  folio->attenuation = 0.65f;
  // The aim is converted with to_global because look_at takes a world point, while the position
  // above is local to the room.
  folio->look_at(to_global(MUSE_AT + Vec3(0.02f, 1.55f, 0.0f)));
  struct Return {
    const char* name;
    Vec3 at, aim;
    Vec2 size;
    const char* colour;
    float energy, reach, specular;
  };
  for (const Return& r : {Return{"FolioReturn", {0.25f, 0.99f, 0.86f}, {-0.44f, 1.23f, 0.05f}, {0.48f, 0.31f},
                                 "#ffc07e", 2.6f, 2.0f, 0.68f},
                          Return{"NorthGlassReturn", {-1.08f, 1.94f, 1.31f}, {-0.06f, 1.1f, 0.02f}, {0.54f, 1.4f},
                                 "#bdd5ee", 1.21f, 3.1f, 0.91f}}) {
    Light* l = add_area_window_light(*this, d * r.at, d * r.aim, r.size, color_from_hex_or(r.colour), r.energy, r.reach, false, 0.0f);
    // The name is more than a label: the layer pass finds these lights by it and limits them to
    // the microscope.
    l->set_name(r.name);
    l->specular = r.specular;
  }
}

void ConservatoryRoom::light_the_moon() {
  auto* moon = make_child<Light>(Light::Kind::Spot, "MoonThroughWesternFanlight");
  moon->set_position(SHAFT_ENTRY);
  moon->color = color_from_hex_or("#b4d7ff");
  // The resting brightness. Lightning adds to this constant rather than to the current value, so
  // repeated flashes do not build up.
  moon->energy = MOON_ENERGY;
  moon->specular = 0.48f;
  moon->size = 0.055f;
  // Caustic frame 0 matches the index that was reset when the textures were made. An earlier call
  // would leave the moon without its pattern until the first frame change.
  moon->projector = caustics_[0];
  moon->spot_angle = 16.4f;
  moon->range = 10.0f;
  moon->attenuation = 0.4f;
  moon->spot_angle_attenuation = 1.35f;
  moon->volumetric_fog_energy = 1.65f;
  moon->shadow_enabled = true;
  moon->shadow_bias = 0.012f;
  moon->shadow_normal_bias = 0.26f;
  moon->shadow_blur = 1.5f;
  moon->shadow_opacity = 1.0f;
  moon->look_at(to_global(SHAFT_FOOT));
  moon_ = moon;
  auto* mist = make_child<FogVolume>("MistInTheFanlight");
  // The mist spans the whole shaft: its depth is the distance from entry to foot, its centre their
  // midpoint, and look_at turns that depth axis along the beam.
  const float length = glm::length(SHAFT_ENTRY - SHAFT_FOOT);
  mist->size = Vec3(1.07f, 0.74f, length);
  auto mist_material = module_material(MistShader);
  set_uniform(mist_material.get(), "moonshaft", true);
  _animated_materials.push_back(mist_material);
  mist->material = mist_material;
  mist->set_position((SHAFT_ENTRY + SHAFT_FOOT) * 0.5f);
  mist->look_at(to_global(SHAFT_FOOT));
  Light* east = add_area_window_light(*this, Vec3(2.64f, 2.55f, -1.57f), Vec3(-0.8f, 0.1f, 0.65f), Vec2(1.06f, 1.46f),
                                      color_from_hex_or("#accbe3"), 0.25f, 6.8f, false, 0.0f);
  // The layer pass looks this light up by name to restrict it to the wet slab.
  east->set_name("EastGlassReturn");
  east->specular = 0.49f;
  _airborne();
  ReflectionProbe* probe =
      add_reflection_probe(*this, Vec3(0.0f, 2.3f, 0.3f), Vec3(6.1f, 5.7f, 7.6f), 0.62f, false);
  probe->set_name("GlasshouseReflections");
  // Its capture is a drawing of the room for each face: the frame the door
  // first shows the room draws one face, the next five the rest.
  probe->capture_faces_per_frame = 1;
  probe->enable_shadows = true;
  // The probe adds no ambient light of its own, so the environment's ambient is not altered inside
  // its box.
  probe->ambient_mode = ProbeAmbientMode::Disabled;
}

std::uint8_t ConservatoryRoom::caustic_pixel(int frame, int x, int y) {
  // The phase covers one full turn over the set. As it enters the sines below with a factor of
  // one, the frame after the last equals frame 0 and the loop has no jump.
  const float phi = kTauF * float(frame) / float(CAUSTIC_FRAMES);
  // Samples at pixel centres, so u and v run symmetrically between -0.5 and 0.5 without reaching
  // either end.
  const float u = (float(x) + 0.5f) / float(CAUSTIC_SIZE) - 0.5f;
  const float v = (float(y) + 0.5f) / float(CAUSTIC_SIZE) - 0.5f;
  // Distances from two window bars, a curved one and a slightly tilted one. Close to a bar its
  // factor drops to 0.29 or 0.39, and where they cross the mask is about 0.11.
  const float arch = std::abs(u + 0.37f * v + 0.15f * v * v - 0.125f);
  const float sash = std::abs(v - 0.12f * u + 0.22f);
  const float mask = (0.29f + 0.71f * smoothstep_edges(0.012f, 0.047f, arch)) * (0.39f + 0.61f * smoothstep_edges(0.008f, 0.03f, sash));
  // Bends the ripple lines before they are drawn. The strands come from nested sines, and the
  // threshold below keeps just the crests, which makes them thin and bright.
  const float bend = std::sin(26.0f * v - phi + 1.8f * std::sin(9.0f * u + 7.0f * v));
  const float ridge = std::sin(68.0f * u + 13.0f * v + 2.6f * bend + 1.4f * std::sin(27.0f * v + phi));
  const float lens = smoothstep_edges(0.64f, 0.99f, ridge) * (0.53f + 0.47f * std::sin(21.0f * v + 8.0f * u - phi));
  // Stays within a byte without a clamp. Open glass without a ripple gives 255 * 0.82, or 209; a
  // full ripple gives 255; and the darkest bar crossing gives about 24.
  return std::uint8_t(std::lround(255.0f * mask * (0.82f + 0.18f * lens)));
}

Image ConservatoryRoom::caustic_image(int frame) {
  Image img(CAUSTIC_SIZE, CAUSTIC_SIZE, ImageFormat::L8);
  // Written straight into the base level, one byte per pixel in rows of CAUSTIC_SIZE. The smaller
  // mip levels are derived from it, so they are generated after the loop.
  std::uint8_t* px = img.base_data();
  for (int y = 0; y < CAUSTIC_SIZE; ++y)
    for (int x = 0; x < CAUSTIC_SIZE; ++x) px[y * CAUSTIC_SIZE + x] = caustic_pixel(frame, x, y);
  (void)img.generate_mipmaps();
  return img;
}


const std::vector<Image>& ConservatoryRoom::caustic_images(SceneTree* tree) {
  // The same frames for every conservatory: made once, on the tree's
  // workers a share each, and kept (32 small grey images).
  std::vector<Image>& made = caustic_frames_made();
  // A filled cache returns at once, so the tree matters just for the first call: with one the work
  // is shared among workers, without one it is done here in sequence.
  if (!made.empty()) return made;
  if (tree == nullptr) {
    for (int f = 0; f < CAUSTIC_FRAMES; ++f) made.push_back(caustic_image(f));
  } else {
    JobPool& pool = JobPool::of(*tree);
    made = collect_caustic_frames(pool, submit_caustic_frames(pool));
  }
  return made;
}

void ConservatoryRoom::make_caustics() { make_caustics(0, CAUSTIC_FRAMES); }

void ConservatoryRoom::make_caustics(int first_decal, int end_decal) {
  SceneTree* t = tree();
  // Textures are made in the call that starts at 0, for all frames and not just the given range.
  // Calls for later ranges depend on it having come first.
  if (first_decal == 0) {
    // Collects the work begun at the start of the build. If another room has filled the cache
    // meanwhile, these jobs are dropped and the cached frames are used.
    if (t && !caustic_ahead_.empty() && caustic_frames_made().empty())
      caustic_frames_made() = collect_caustic_frames(JobPool::of(*t), caustic_ahead_);
    caustic_ahead_.clear();
    const std::vector<Image>& frames = caustic_images(t);
    // Each image is copied because the cached one must stay intact for the next room, while the
    // texture belongs to this one.
    for (int f = 0; f < CAUSTIC_FRAMES; ++f) caustics_[std::size_t(f)] = Texture2D::from_image(Image(frames[std::size_t(f)]));
    caustic_index_ = 0;
  }
  // Every renderer but the compatibility one keeps each frame resident
  // through a decal it holds but that is never placed, so turning the
  // projector to the next frame never brings it a new texture.
  if (t == nullptr) return;
  RenderServer& renderer = RenderServer::of(*t);
  if (renderer.backend().identity().renderer_class == RendererClass::Compatibility) return;
  for (int f = first_decal; f < end_decal; ++f) {
    auto decal = std::make_unique<Decal>("FanlightCausticFrame" + std::to_string(f));
    decal->albedo_texture = caustics_[std::size_t(f)];
    renderer.hold_decal(*decal);
    // The room owns the decal after the renderer has been told to hold it. Storing it in its slot
    // frees an earlier decal there, and leaving the tree empties the slots.
    caustic_decals_[std::size_t(f)] = std::move(decal);
  }
}

// ---- Frame ----------------------------------------------------------------------------------

float ConservatoryRoom::lightning_flash(double time) {
  // One flash in each 28 second cycle, in a window that opens at 8.2 and lasts 0.58 seconds. It
  // rises to full in 0.074, holds until 0.085 and then fades. At time 36.28 the phase is 8.28, so
  // q is 0.08 and the result is 1.
  double p = std::fmod(time, 28.0);
  // fmod keeps the sign of its input, so a negative time is moved up into the cycle.
  if (p < 0.0) p += 28.0;
  p -= 8.2;
  if (p <= 0.0 || p >= 0.58) return 0.0f;
  const float q = float(p);
  return smoothstep_edges(0.0f, 0.074f, q) * (1.0f - smoothstep_edges(0.085f, 0.58f, q));
}

void ConservatoryRoom::tick(double delta) {
  // The gaze target is refreshed ahead of the base tick, so an update there can use this frame's
  // position. It is stored in room space.
  if (Node3D* spot = specimen_.get(); spot != nullptr && muse)
    muse->set_meta("look_target", point_record(to_local(spot->global_position())));
  StudyRoomBase::tick(delta);
  tune_baked_light();
  // The small addition stops a product that should be a whole number, but falls just below it in
  // floating point, from showing the previous frame for one tick more.
  const int frame = int(std::floor(_time * CAUSTIC_HZ + 0.000001)) % CAUSTIC_FRAMES;
  // The projector is changed just when the frame index moves, since most ticks can fall within the
  // same caustic frame.
  if (frame != caustic_index_) {
    caustic_index_ = frame;
    if (Light* moon = moon_.get()) moon->projector = caustics_[std::size_t(frame)];
  }
  // The flicker swings between 0.94 and 1.00 of the base energy, so it dims the lantern but does
  // not exceed its set brightness.
  if (Light* lantern = lantern_.get())
    lantern->energy = LANTERN_ENERGY * (0.97f + 0.03f * std::sin(6.3f * float(_time) + 1.64f));
  // Runs ahead of the modules because they can read the flash through the room's view and should
  // see this frame's value.
  tick_lightning();
  tick_rain();
  ConservatoryWeatherV4::tick(modules_, delta, _time);
  // Eave drops may become ready after the build has done its world sync. The first tick that sees
  // the marker syncs once more to give them the moon direction.
  if (!eaves_synced_ && has_meta("eave_weather_ready")) {
    eaves_synced_ = true;
    sync_world_transform();
  }
  if (ConservatoryTableV4::is_enabled()) ConservatoryTableV4::tick(*this, delta, _time);
  ConservatoryClockworkV4::tick(*this, delta, _time);
  ConservatoryAudioV5::tick(modules_, delta, _time);
}

void ConservatoryRoom::tick_lightning() {
  const float flash = lightning_flash(_time);
  // The flash rises through its thunder point 16 ms into its window; a
  // frame slower than the flash's peak still passes that point, so the
  // thunder is decided by the cycle, not by the sampled brightness.
  constexpr double kThunderPoint = 8.2 + 0.016;
  // Counts the thunder points passed so far. A slow step from 8.1 to 8.9 misses the whole flash,
  // yet the cycle goes from -1 to 0 and thunder is still triggered.
  const double cycle = std::floor((_time - kThunderPoint) / 28.0);
  // Just an increase counts, so a clock that is set back makes no thunder; storing the lower cycle
  // then lets the next crossing sound again.
  const bool thunder = cycle > _last_flash_cycle;
  _last_flash_cycle = cycle;
  if (thunder) ConservatoryAudioV5::on_lightning(modules_, _time);
  // Outside the window the flash is exactly 0, so the equality holds and the uniforms are left
  // alone for most of the cycle. The thunder test has to come before this return.
  if (flash == _last_flash) return;
  if (environment && environment->sky) set_uniform(dynamic_cast<ShaderMaterial*>(environment->sky->material.get()), "sheet_light", flash);
  if (Light* moon = moon_.get()) moon->energy = MOON_ENERGY + 1.9f * flash;
  // The base of 1.75 repeats the value given at build time, so the glints return to it when the
  // flash is over.
  set_uniform(_rain_glass.get(), "droplet_glints", 1.75f + 0.33f * flash);
  _last_flash = flash;
}

void ConservatoryRoom::tick_rain() {
  for (std::size_t j = 0; j < _showers.size(); ++j) {
    Node3D* curtain = _showers[j].get();
    if (curtain == nullptr) continue;
    // The resting place is stored on the curtain itself; one without it is not moved.
    const std::optional<Vec3> rest = record_point(curtain->get_meta("rest"));
    if (!rest) continue;
    // The offset wraps at the rain's period, so the jump back is hidden as long as the drop
    // pattern repeats over that length. Curtains differ in speed: the third, j = 2, slides 4.82
    // per second. The remainder is taken in double to keep precision over long runs.
    const double slide = std::fmod(_time * (4.1 + 0.36 * double(j)), double(RAIN_PERIOD));
    // Measured from rest rather than from the current position, so rounding errors do not pile up.
    curtain->set_position(*rest - RAIN_PATH * float(slide));
  }
}

// ---- World, quality, sound -----------------------------------------------------------------

void ConservatoryRoom::sync_world_transform() {
  // Scale is removed because directions need rotation alone, and because the transpose used
  // further down is the inverse just for an orthonormal basis.
  const Basis b = global_transform().basis.orthonormalized();
  Vec3 moon = glm::normalize(MOON);
  // A direction stored on the room takes the place of the constant. Both are in room space and are
  // turned into world space next.
  if (const std::optional<Vec3> line = record_point(get_meta("v5_moon_dir"))) moon = *line;
  moon = glm::normalize(b * moon);
  const Vec3 z = b * Vec3(0.0f, 0.0f, 1.0f);
  const float yaw = std::atan2(z.x, z.z);
  // Yaw becomes a fraction of a turn and is wrapped into 0 to 1. A half turn gives 0.29 - 0.5 =
  // -0.21, which becomes 0.79.
  float azimuth = std::fmod(0.29f - yaw / kTauF, 1.0f);
  if (azimuth < 0.0f) azimuth += 1.0f;
  if (environment && environment->sky) {
    auto* sky = dynamic_cast<ShaderMaterial*>(environment->sky->material.get());
    set_uniform(sky, "moon_direction", moon);
    set_uniform(sky, "azimuth", azimuth);
  }
  set_uniform(_rain_glass.get(), "moon_direction", moon);
  set_uniform(_rain_glass.get(), "azimuth", azimuth);
  // Yields null for a missing node, a node of another type or another kind of material, and the
  // uniform helper then skips it.
  const auto batch_material = [](Node* n) -> ShaderMaterial* {
    auto* batch = dynamic_cast<MultiMeshInstance*>(n);
    return batch ? dynamic_cast<ShaderMaterial*>(batch->material_override().get()) : nullptr;
  };
  for (const Ref<Node3D>& curtain : _showers) set_uniform(batch_material(curtain.get()), "moon_direction", moon);
  for (const char* name : {"SillSplash", "EaveDrops"}) set_uniform(batch_material(find_child(name)), "moon_direction", moon);
  // The transpose of a pure rotation is its inverse, so this takes world directions back into the
  // glasshouse.
  for (const auto& glass : _curved_glass) set_uniform(glass.get(), "world_to_glasshouse", b.transposed());
  // Needs at least four recorded lamp positions, as indices 0, 2 and 3 are read. The amber glass
  // needs no test of its own, being created together with the clear one.
  if (_cloche_glass && _practical_positions.size() >= 4) {
    const std::vector<Vec3> lamps{to_global(_practical_positions[0]), to_global(_practical_positions[2]),
                                  to_global(_practical_positions[3])};
    set_uniform(_cloche_glass.get(), "practical_positions", lamps);
    set_uniform(_amber_glass.get(), "practical_positions", lamps);
  }
  if (auto* slate = dynamic_cast<MeshInstance*>(find_descendant("WetSlate"))) {
    if (auto* floor = dynamic_cast<ShaderMaterial*>(slate->material_override().get())) {
      std::vector<Vec2> leaks;
      for (const Vec2& leak : ROOF_LEAKS) {
        // Leaks are points on the floor plane: the second component of each pair is z, and both
        // are passed on in world space.
        const Vec3 w = to_global(Vec3(leak.x, 0.0f, leak.y));
        leaks.emplace_back(w.x, w.z);
      }
      floor->set_parameter("roof_leaks", leaks);
    }
  }
}

void ConservatoryRoom::apply_xr_quality(Viewport* vp, bool from_ultra) {
  // Applying twice to the same viewport does nothing. Otherwise the second call would save the
  // lowered settings as the ones to go back to.
  if (vp == nullptr || !vp->use_xr() || xr_.viewport.get() == vp) return;
  // There is room for one saved state, so a previous viewport is restored before its values are
  // overwritten.
  if (xr_.viewport.get() != nullptr) restore_xr_quality();
  xr_.viewport = vp;
  xr_.from_ultra = from_ultra;
  xr_.vrs = vp->vrs_mode();
  xr_.msaa = vp->msaa();
  if (xr_.vrs != Viewport::VrsMode::Disabled) vp->set_vrs_mode(Viewport::VrsMode::Disabled);
  (void)vp->set_msaa(ConservatoryRoomLink::XR_MSAA);
  // Remembered because it decides how much is saved. A compatibility backend stops here, and the
  // restore must not write back fields that were not recorded.
  xr_.forward = forward_renderer(*vp);
  if (!xr_.forward) return;
  xr_.ssaa = vp->screen_space_aa;
  xr_.lod_threshold = vp->mesh_lod_threshold;
  xr_.shadow_atlas = vp->positional_shadow_atlas_size;
  xr_.ssr = environment && environment->ssr_enabled;
  vp->screen_space_aa = Viewport::ScreenSpaceAA::Disabled;
  vp->mesh_lod_threshold = 1.0f;
  vp->positional_shadow_atlas_size = 4096;
  if (environment) environment->ssr_enabled = false;
  using Q = RenderSettings::Quality;
  // The forward test above succeeded, which means the viewport is in a tree and can be
  // dereferenced here.
  RenderSettings& rs = RenderServer::of(*vp->tree()).settings();
  xr_.renderer = rs;
  // The advert flavour keeps its own shadow filter in the headset.
  if (!vp->tree()->os().has_feature("pcvr_ad")) rs.soft_shadow_filter_quality = Q::High;
  // The heavier effects are lowered just for a caller that comes from the ultra preset; others
  // keep their own values.
  if (!from_ultra) return;
  rs.ssao_quality = Q::Medium;
  rs.ssao_half_size = true;
  rs.ssao_adaptive_target = 0.5f;
  rs.ssao_blur_passes = 2;
  rs.ssao_fadeout_from = 50.0f;
  rs.ssao_fadeout_to = 300.0f;
  rs.ssil_quality = Q::Medium;
  rs.ssil_half_size = true;
  rs.ssil_adaptive_target = 0.5f;
  rs.ssil_blur_passes = 4;
  rs.ssil_fadeout_from = 50.0f;
  rs.ssil_fadeout_to = 300.0f;
  rs.volumetric_fog_volume_size = 64;
  rs.volumetric_fog_volume_depth = 64;
}

void ConservatoryRoom::restore_xr_quality() {
  Viewport* vp = xr_.viewport.get();
  // The viewport may have been freed since, in which case there is nothing left to restore and
  // just the record is cleared.
  if (vp == nullptr) {
    xr_.viewport.reset();
    return;
  }
  if (vp->vrs_mode() != xr_.vrs) vp->set_vrs_mode(xr_.vrs);
  (void)vp->set_msaa(xr_.msaa);
  if (xr_.forward) {
    vp->screen_space_aa = xr_.ssaa;
    vp->mesh_lod_threshold = xr_.lod_threshold;
    vp->positional_shadow_atlas_size = xr_.shadow_atlas;
    if (environment) environment->ssr_enabled = xr_.ssr;
    // Exactly what the apply changed goes back, whichever preset was in
    // force before it.
    if (vp->tree() != nullptr) {
      // The renderer is reached through the tree, so this part is left out when the viewport has
      // already been removed from it.
      RenderSettings& rs = RenderServer::of(*vp->tree()).settings();
      const RenderSettings& was = xr_.renderer;
      rs.soft_shadow_filter_quality = was.soft_shadow_filter_quality;
      rs.ssao_quality = was.ssao_quality;
      rs.ssao_half_size = was.ssao_half_size;
      rs.ssao_adaptive_target = was.ssao_adaptive_target;
      rs.ssao_blur_passes = was.ssao_blur_passes;
      rs.ssao_fadeout_from = was.ssao_fadeout_from;
      rs.ssao_fadeout_to = was.ssao_fadeout_to;
      rs.ssil_quality = was.ssil_quality;
      rs.ssil_half_size = was.ssil_half_size;
      rs.ssil_adaptive_target = was.ssil_adaptive_target;
      rs.ssil_blur_passes = was.ssil_blur_passes;
      rs.ssil_fadeout_from = was.ssil_fadeout_from;
      rs.ssil_fadeout_to = was.ssil_fadeout_to;
      rs.volumetric_fog_volume_size = was.volumetric_fog_volume_size;
      rs.volumetric_fog_volume_depth = was.volumetric_fog_volume_depth;
    }
  }
  // An empty reference marks that nothing is applied, which lets a later call apply to the same
  // viewport again.
  xr_.viewport.reset();
}

// A node recorded in the metadata is preferred over the search by name, which is the fallback. The
// result is null before the microscope exists.
Node3D* ConservatoryRoom::get_microscope_node() const {
  if (auto* stored = get_meta_node_as<Node3D>("microscope_node")) return stored;
  return dynamic_cast<Node3D*>(find_descendant("Microscope"));
}

void ConservatoryRoom::set_audio_active(bool active) {
  ConservatoryAudioV5::set_active(modules_, active);
  // The kept gain is sent again after switching on, so a level chosen while the sound was off
  // takes effect.
  if (active) ConservatoryAudioV5::set_gain(modules_, audio_gain_);
}

void ConservatoryRoom::set_audio_gain(float linear_gain) {
  // Limited to 0 to 1 and stored before it is passed on, so the member holds the value that a
  // later activation sends.
  audio_gain_ = std::clamp(linear_gain, 0.0f, 1.0f);
  ConservatoryAudioV5::set_gain(modules_, audio_gain_);
}

void ConservatoryRoom::_exit_tree() {
  // A freed decal is one the renderer no longer holds; asking for the
  // renderer here could make one while the tree is being torn down.
  for (auto& decal : caustic_decals_) decal.reset();
  // Done while the room still has its environment and before the base leaves the tree, so shared
  // viewport and renderer settings do not outlast the room.
  restore_xr_quality();
  ConservatoryAudioV5::cleanup(modules_);
  StudyRoomBase::_exit_tree();
}

// ---- The modules' view -----------------------------------------------------------------------

Node3D& ConservatoryRoom::Modules::room_node() { return room_; }
ModelTable& ConservatoryRoom::Modules::models() { return room_._models; }
std::string ConservatoryRoom::Modules::asset_dir() const { return room_._asset_dir; }
std::shared_ptr<Texture2D> ConservatoryRoom::Modules::texture(const std::string& path) {
  return room_.load_texture_cached(path);
}
// Leaves out the metalness, so modules get the default declared for the room's own function.
std::shared_ptr<StandardMaterial> ConservatoryRoom::Modules::pbr(const std::string& dir, const Color& tint,
                                                                 float tiling) {
  return room_._pbr(dir, tint, tiling);
}
// The qualified name calls the host's version directly, without virtual dispatch.
std::shared_ptr<ShaderMaterial> ConservatoryRoom::Modules::module_material(const char* shader_path) {
  return room_.ConservatoryHost::module_material(shader_path);
}
void ConservatoryRoom::Modules::animate(std::shared_ptr<ShaderMaterial> material) {
  if (material) room_._animated_materials.push_back(std::move(material));
}
Environment* ConservatoryRoom::Modules::environment() { return room_.environment.get(); }
std::shared_ptr<ShaderMaterial> ConservatoryRoom::Modules::rain_glass() { return room_._rain_glass; }
// Curtains that are gone or are not multimeshes are left out, so an index here need not match one
// in the room's own list.
std::vector<MultiMeshInstance*> ConservatoryRoom::Modules::showers() {
  std::vector<MultiMeshInstance*> batches;
  for (const Ref<Node3D>& curtain : room_._showers)
    if (auto* batch = dynamic_cast<MultiMeshInstance*>(curtain.get())) batches.push_back(batch);
  return batches;
}
// The value from the latest lightning tick that changed it, between 0 and 1.
float ConservatoryRoom::Modules::last_flash() const { return room_._last_flash; }
Vec3 ConservatoryRoom::Modules::wick_position(std::string_view emitter) { return House::wick_position(room_, emitter); }
std::optional<bool> ConservatoryRoom::Modules::autoplay_audio() const { return room_.autoplay_audio; }

// ---- The node its hosts see ----------------------------------------------------------------

ConservatoryRoomNode::ConservatoryRoomNode() : Node3D("MoonlitConservatoryV4Link") {
  // The room is created with the node but not built, so the gate and sound choices can still be
  // set. The node owns it as a child, and the methods below cope with it being gone.
  room_ = add_child(std::make_unique<ConservatoryRoom>());
}

// Call this before building: the first stage records whether a gate is present and the base can
// then make its own. A null gate changes nothing.
void ConservatoryRoomNode::hand_gate(PortalGate* g) {
  ConservatoryRoom* r = room();
  if (r == nullptr || g == nullptr) return;
  r->gate = g;
  r->build_internal_gate = false;
}

void ConservatoryRoomNode::build_room() {
  if (ConservatoryRoom* r = room()) r->build_room();
}
std::vector<std::function<void()>> ConservatoryRoomNode::build_stages() {
  ConservatoryRoom* r = room();
  // Without a room the list is empty, so a host that steps through the stages simply has nothing
  // to do.
  return r ? r->build_stages() : std::vector<std::function<void()>>{};
}
void ConservatoryRoomNode::tick(float delta) {
  if (ConservatoryRoom* r = room()) r->tick(double(delta));
}
std::shared_ptr<Environment> ConservatoryRoomNode::environment() const {
  return room() ? room()->environment : nullptr;
}
std::shared_ptr<CameraAttributes> ConservatoryRoomNode::camera_attributes() const {
  return room() ? room()->camera_attributes : nullptr;
}
CameraPresets ConservatoryRoomNode::camera_presets() const {
  // The base presets stand in when there is no room, so callers still get views to choose from.
  return room() ? room()->get_camera_presets() : base_camera_presets();
}
Node3D* ConservatoryRoomNode::muse() const { return room() ? room()->muse.get() : nullptr; }
float ConservatoryRoomNode::room_time() const { return room() ? float(room()->_time) : 0.0f; }
// Does not consult the room, so it works before the build as well.
std::unique_ptr<Node3D> ConservatoryRoomNode::warmup_shield(std::uint32_t layer) const {
  return StudyRoomBase::warmup_shield(layer);
}
void ConservatoryRoomNode::set_autoplay_audio(bool on) {
  // Gives the optional a definite value; the sound module reads it through the room's view, where
  // unset is distinct from off.
  if (ConservatoryRoom* r = room()) r->autoplay_audio = on;
}
void ConservatoryRoomNode::set_audio_active(bool active) {
  if (ConservatoryRoom* r = room()) r->set_audio_active(active);
}
void ConservatoryRoomNode::set_audio_gain(float linear_gain) {
  if (ConservatoryRoom* r = room()) r->set_audio_gain(linear_gain);
}
void ConservatoryRoomNode::set_door_mix(float mix) {
  // Goes straight to the sound module and is not stored by the room, unlike the gain.
  if (ConservatoryRoom* r = room()) ConservatoryAudioV5::set_door_mix(r->sound_side(), mix);
}
void ConservatoryRoomNode::sync_world_transform() {
  if (ConservatoryRoom* r = room()) r->sync_world_transform();
}
void ConservatoryRoomNode::apply_xr_quality(Viewport& viewport, bool from_ultra) {
  if (ConservatoryRoom* r = room()) r->apply_xr_quality(&viewport, from_ultra);
}
void ConservatoryRoomNode::restore_xr_quality() {
  if (ConservatoryRoom* r = room()) r->restore_xr_quality();
}
Record ConservatoryRoomNode::apply_table_match(const Record& request) {
  ConservatoryRoom* r = room();
  // An empty record is the answer when the room is gone.
  return r ? ConservatoryTableV4::apply_table_match(*r, request) : Record();
}

void register_conservatory_room(SceneTree& tree) {
  // Registers a factory under this name; each call of it makes a new, unbuilt node that the caller
  // owns.
  StudyRooms::of(tree).set_room("conservatory", [] { return std::make_unique<ConservatoryRoomNode>(); });
}

}  // namespace orv::shell
