/*
 * Builds small rooms from boxes, lights and short shaders, plus a dive driven purely by tick time,
 * and registers makers for them with the tree's study rooms. The registry's makers create each
 * object and leave a raw pointer to it in the caller's StudyStandIns, where a suite reads counters
 * and changes answers. A room has its environment, attributes and parts only after build_room. The
 * dive finds the conservatory's microscope by node name, so those names tie the two classes
 * together.
 */
#include "tests/support/study_stand_ins.h"

#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/cpu_particles.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace orv::test {

namespace {

std::shared_ptr<Mesh> box_mesh(const Vec3& size) {
  primitives::BoxShape b;
  b.size = size;
  return primitives::box(b);
}

// The parent takes ownership; the returned pointer is only borrowed, for setting materials or
// adding children.
MeshInstance* add_mesh(Node& parent, const std::string& name, std::shared_ptr<Mesh> mesh, const Vec3& at) {
  auto node = std::make_unique<MeshInstance>(std::move(mesh), name);
  node->set_position(at);
  return parent.add_child(std::move(node));
}

// A null tree is allowed and gives the shader an empty package folder.
std::shared_ptr<ShaderMaterial> shader_material(SceneTree* tree, const std::string& source) {
  auto shader = Shader::from_code(source, tree ? tree->paths().package_dir() : std::string());
  return std::make_shared<ShaderMaterial>(shader);
}

// Makes a new environment on each call, so a change to one room's settings does not reach another
// room.
std::shared_ptr<Environment> room_environment() {
  auto env = std::make_shared<Environment>();
  env->background = BackgroundMode::Color;
  env->background_color = Color(0.02f, 0.03f, 0.08f, 1.0f);
  env->glow_enabled = true;
  env->glow_intensity = 0.8f;
  return env;
}

}  // namespace

// ---- A plain room ---------------------------------------------------------------------------

StandInStudyRoom::StandInStudyRoom(std::string room_id) : Node3D(room_id + "_room"), id(std::move(room_id)) {
  presets = shell::base_camera_presets();
}

void StandInStudyRoom::build_room() {
  ++builds;
  environment_ = room_environment();
  attributes_ = std::make_shared<CameraAttributes>();
  auto floor = std::make_shared<StandardMaterial>();
  floor->albedo_color = Color(0.4f, 0.35f, 0.3f, 1.0f);
  // The box is 0.1 thick and centred at -0.05, which puts the walking surface at exactly y = 0.
  add_mesh(*this, "Floor", box_mesh(Vec3(6.0f, 0.1f, 6.0f)), Vec3(0.0f, -0.05f, 0.0f))->set_material_override(floor);
  auto lamp = std::make_unique<Light>(Light::Kind::Omni, "RoomLamp");
  lamp->set_position(Vec3(0.0f, 2.2f, 0.0f));
  add_child(std::move(lamp));
  shell::put_on_studio_layer(*this);
}

void StandInStudyRoom::tick(float delta) {
  ++ticks;
  time_ += delta;
}

// ---- The conservatory ---------------------------------------------------------------------------

const char* StandInConservatory::sky_source() {
  // One source compiles two ways: a sky shader, or with PORTAL_PREVIEW a surface shader that culls
  // front faces and so shows from inside a dome. The uniforms stand outside the branches so that
  // both take the same parameters, and the two colour formulas must stay equal for the preview to
  // match. At the default cloud_cover of 0.6 the base colour is scaled by 0.7.
  return "#ifdef PORTAL_PREVIEW\n"
         "shader_type spatial;\n"
         "render_mode unshaded, cull_front;\n"
         "#else\n"
         "shader_type sky;\n"
         "#endif\n"
         "uniform vec3 lunar_albedo = vec3(0.9, 0.88, 0.8);\n"
         "uniform vec3 moon_direction = vec3(0.0, 0.5, -0.8);\n"
         "uniform float moon_radius = 0.04;\n"
         "uniform float azimuth = 0.0;\n"
         "uniform float storm_clouds = 0.5;\n"
         "uniform float cloud_cover = 0.6;\n"
         "uniform vec2 storm_drift = vec2(0.0);\n"
         "uniform float sheet_light = 0.0;\n"
         "#ifdef PORTAL_PREVIEW\n"
         "void fragment() {\n"
         "  ALBEDO = vec3(0.05, 0.07, 0.16) * (1.0 - cloud_cover * 0.5) + vec3(sheet_light);\n"
         "}\n"
         "#else\n"
         "void sky() {\n"
         "  COLOR = vec3(0.05, 0.07, 0.16) * (1.0 - cloud_cover * 0.5) + vec3(sheet_light);\n"
         "}\n"
         "#endif\n";
}

const char* StandInConservatory::lamp_source() {
  // Emission swings between 0.6 and 1.0 times the glow as time_override moves, and rests at 0.8
  // while that is 0.
  return "shader_type spatial;\n"
         "render_mode cull_disabled;\n"
         "uniform vec4 glow : source_color = vec4(1.0, 0.7, 0.3, 1.0);\n"
         "uniform float time_override = 0.0;\n"
         "void fragment() {\n"
         "  ALBEDO = glow.rgb;\n"
         "  EMISSION = glow.rgb * (0.8 + 0.2 * sin(time_override));\n"
         "}\n";
}

StandInConservatory::StandInConservatory(bool with_sky) : Node3D("StandInConservatory"), with_sky_(with_sky) {
  presets = shell::base_camera_presets();
  // Starts equal to the pose that an empty match answers, so a suite must change it to tell the
  // two answers apart.
  matched_bench = Transform3D(Basis(), Vec3(-0.3f, 0.0f, 0.19f));
}

// Call this once per room: a second call would add every part again beside the first set and move
// the member pointers to the new one.
void StandInConservatory::build_room() {
  ++builds;
  SceneTree* t = tree();
  environment_ = room_environment();
  // Without a sky the background stays the plain colour from room_environment and the sky member
  // stays null, which tick checks for.
  if (with_sky_) {
    sky = shader_material(t, sky_source());
    auto s = std::make_shared<Sky>();
    s->material = sky;
    environment_->sky = s;
    environment_->background = BackgroundMode::Sky;
  }
  attributes_ = std::make_shared<CameraAttributes>();
  attributes_->dof_blur_far_enabled = true;
  attributes_->dof_blur_near_enabled = true;

  auto muse = std::make_unique<Node3D>("Muse");
  muse->add_child(std::make_unique<SoundPlayer3D>("TeachingVoice"));
  muse_ = add_child(std::move(muse));

  // A wall of glass behind the bench, lit by the room shader.
  paper = std::make_shared<StandardMaterial>();
  paper->albedo_color = Color(0.92f, 0.86f, 0.76f, 1.0f);
  paper->roughness = 0.88f;
  bench = add_mesh(*this, "Bench", box_mesh(Vec3(1.4f, 0.06f, 0.8f)), Vec3(-0.3f, 0.77f, 0.19f));
  bench->set_material_override(paper);
  // A child of the bench, so its offset is relative: 0.04 up puts its underside on the bench top,
  // 0.03 above the bench's centre.
  folio = add_mesh(*bench, "OpenFolio", box_mesh(Vec3(0.3f, 0.02f, 0.22f)), Vec3(0.1f, 0.04f, 0.1f));
  // The same material as the bench, but set on a surface slot instead of the whole node, so both
  // kinds of override are present.
  folio->set_surface_override_material(0, paper);

  lamp_a = shader_material(t, lamp_source());
  // A second material on the first one's shader, so the two share code but hold separate
  // parameters.
  lamp_b = std::make_shared<ShaderMaterial>(lamp_a->shader());
  add_mesh(*this, "BackWall", box_mesh(Vec3(4.0f, 3.0f, 0.1f)), Vec3(0.0f, 1.5f, 3.0f))->set_material_override(lamp_a);
  add_mesh(*this, "Lantern", box_mesh(Vec3(0.2f, 0.3f, 0.2f)), Vec3(0.6f, 1.8f, 0.8f))->set_material_override(lamp_b);
  clip_aware = shader_material(t,
                               "shader_type spatial;\n#include \"showcase/creative_studio/portal_clip\"\n"
                               "void fragment() {\n  ALBEDO = vec3(0.2);\n}\n");
  add_mesh(*this, "Teacher", box_mesh(Vec3(0.4f, 1.6f, 0.3f)), Vec3(-0.54f, 0.8f, -0.2f))
      ->set_material_override(clip_aware);
  vertex_only = shader_material(t, "shader_type spatial;\nvoid vertex() {\n  VERTEX *= 1.0;\n}\n");
  add_mesh(*this, "Rail", box_mesh(Vec3(2.0f, 0.05f, 0.05f)), Vec3(0.0f, 1.0f, 2.5f))->set_material_override(vertex_only);

  clay = std::make_shared<StandardMaterial>();
  clay->albedo_color = Color(0.6f, 0.3f, 0.2f, 1.0f);
  auto pot_mesh = box_mesh(Vec3(0.2f, 0.25f, 0.2f));
  pot_mesh->surface_set_material(0, clay);
  pot = add_mesh(*this, "Pot", pot_mesh, Vec3(0.9f, 0.125f, 0.6f));

  card = std::make_shared<StandardMaterial>();
  card->billboard = BillboardMode::Enabled;
  primitives::QuadShape q;
  q.size = Vec2(0.2f, 0.2f);
  card_node = add_mesh(*this, "LabelCard", primitives::quad(q), Vec3(0.2f, 1.2f, 0.5f));
  card_node->set_surface_override_material(0, card);

  auto garden = std::make_unique<Node3D>("MoonlitGarden");
  hedge = std::make_shared<StandardMaterial>();
  hedge->albedo_color = Color(0.1f, 0.3f, 0.1f, 1.0f);
  hedge_mesh = box_mesh(Vec3(0.5f, 1.0f, 0.5f));
  hedge_mesh->surface_set_material(0, hedge);
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(hedge_mesh);
  // The count comes before the transforms because each index must lie within it. The hedges stand
  // at x = -1, 0 and 1.
  mm->set_instance_count(3);
  for (int i = 0; i < 3; ++i) mm->set_instance_transform(i, Transform3D(Basis(), Vec3(-1.0f + i, 0.5f, 5.0f)));
  garden_batch = garden->add_child(std::make_unique<MultiMeshInstance>(mm, "Hedges"));
  add_child(std::move(garden));

  // This batch is left with no mesh and no instances, the empty case for code that walks the room.
  auto drops = std::make_unique<MultiMeshInstance>(std::make_shared<MultiMesh>(), "EaveDrops");
  add_child(std::move(drops));
  auto spores = std::make_unique<CpuParticles>("Spores");
  spores->set_position(Vec3(0.0f, 1.5f, 1.0f));
  add_child(std::move(spores));

  auto scope = std::make_unique<Node3D>("Microscope");
  scope->set_position(SCOPE);
  // ScriptedDive looks up "Microscope" and, beneath it, "OcularSeat"; renaming either makes
  // attach_conservatory answer false.
  auto seat = std::make_unique<Node3D>("OcularSeat");
  seat->set_position(Vec3(0.0f, 0.695f, 0.255f));
  scope->add_child(std::move(seat));
  microscope = add_child(std::move(scope));

  auto probe = std::make_unique<ReflectionProbe>("GlasshouseReflections");
  probe->set_position(Vec3(0.0f, 1.5f, 0.5f));
  add_child(std::move(probe));
  auto lamp = std::make_unique<Light>(Light::Kind::Omni, "OilLampLight");
  lamp->set_position(Vec3(-0.1f, 1.1f, 0.3f));
  add_child(std::move(lamp));
  // Runs before the layer call, so whatever it adds is already under the room when the layer is
  // set.
  if (dress) dress(*this);
  shell::put_on_studio_layer(*this);
}

void StandInConservatory::tick(float delta) {
  ++ticks;
  time_ += delta;
  // The lightning sheet changes every frame; the preview sky copies it.
  if (sky) sky->set_parameter("sheet_light", 0.1f * float(ticks % 3));
}

std::unique_ptr<Node3D> StandInConservatory::warmup_shield(std::uint32_t layer) const {
  primitives::QuadShape q;
  q.size = Vec2(2.0f, 2.0f);
  auto shield = std::make_unique<MeshInstance>(primitives::quad(q), "WarmupShield");
  shield->set_layers(layer);
  return shield;
}

void StandInConservatory::apply_xr_quality(Viewport& viewport, bool /*from_ultra*/) {
  // A viewport outside XR is ignored without setting the flag, so a later XR call still counts.
  // Repeated calls count once until restore_xr_quality clears the flag.
  if (!viewport.use_xr() || xr_applied_) return;
  xr_applied_ = true;
  ++xr_quality_applied;
  saved_msaa_ = viewport.msaa();
  (void)viewport.set_msaa(2);
}

void StandInConservatory::restore_xr_quality() {
  ++xr_quality_restored;
  xr_applied_ = false;
}

Record StandInConservatory::apply_table_match(const Record& spec) {
  // Every request is recorded, empty ones too. Only emptiness is tested; the fields of a filled
  // spec do not affect the answer.
  matches.push_back(spec);
  const bool empty = spec.is_null() || spec.empty();
  Record fit = Record::object();
  fit["table_in_conservatory"] =
      shell::fit_pose_record(empty ? Transform3D(Basis(), Vec3(-0.3f, 0.0f, 0.19f)) : matched_bench);
  return fit;
}

// ---- The dive -------------------------------------------------------------------------------------

ScriptedDive::ScriptedDive() : Node3D("MicroscopeTransition") {
  auto light = std::make_unique<Light>(Light::Kind::Omni, "OcularLight");
  ocular_ = add_child(std::move(light));
}

bool ScriptedDive::attach_conservatory(Node3D& room) {
  // The microscope is kept even when it has no seat and the answer is false; the eyepiece position
  // then falls back to the dive's own.
  attached = dynamic_cast<Node3D*>(room.find_descendant("Microscope"));
  return attached && attached->find_descendant("OcularSeat");
}

// Returns the flight to its start but keeps the living environment and the counters, so the next
// dive needs no new build.
void ScriptedDive::reset() {
  ++resets;
  running_ = false;
  elapsed_ = 0.0f;
  progress_ = 0.0f;
  handed_off_ = false;
}

bool ScriptedDive::prewarm_living_scale() {
  ++prewarms;
  // Checked before the cached environment, so clearing can_prepare makes even a prepared dive
  // refuse.
  if (!can_prepare) return false;
  if (!living_) {
    living_ = std::make_shared<Environment>();
    living_->background = BackgroundMode::Color;
    living_->background_color = Color(0.0f, 0.1f, 0.12f, 1.0f);
  }
  return true;
}

Task<bool> ScriptedDive::prewarm_ad_flight(std::function<void(const std::string&)> progress) {
  // An already built world answers at once, with no progress text and no step counted.
  if (living_) co_return true;
  Ref<ScriptedDive> self(this);
  for (int i = 1; i <= build_steps; ++i) {
    if (progress) progress("Preparing the cell lesson\u2026 " + std::to_string(i) + " / " + std::to_string(build_steps));
    co_await next_frame();
    // The dive may have been destroyed while this waited for the frame, so no member may be
    // touched before this check.
    if (!self.get()) co_return false;
    ++steps_built;
  }
  co_return prewarm_living_scale();
}

Task<bool> ScriptedDive::prewarm_flight_render() {
  ++key_frame_draws;
  Ref<ScriptedDive> self(this);
  co_await next_frame();
  co_return self.get() && living_ && draws_ok;
}

bool ScriptedDive::trigger_dive() {
  // A running dive answers true without a second signal or count. Running lasts until reset, even
  // after completion, so a new flight needs a reset first.
  if (running_) return true;
  if (!prewarm_living_scale()) return false;
  running_ = true;
  elapsed_ = 0.0f;
  handed_off_ = false;
  ++dives;
  // The state is set before the signal, so a listener already sees the dive as running.
  dive_started.emit();
  return true;
}

// With ticks of 0.5 s the hand-off comes on the second and completion on the fourth, when elapsed
// reaches 2.0 and progress is held at 1. A single 2 s tick emits both, hand-off first.
void ScriptedDive::tick(float delta, bool inside_studio, shell::CobaltHands* /*hands*/) {
  last_inside = inside_studio;
  if (!running_) return;
  const float before = elapsed_;
  elapsed_ += delta;
  progress_ = elapsed_ >= 1.75f ? 1.0f : elapsed_ / 1.75f;
  if (!handed_off_ && elapsed_ >= 1.0f) {
    handed_off_ = true;
    handoff_to_living_scale.emit(living_);
  }
  // Comparing the time before and after the step emits this only on the tick that crosses 1.75 s,
  // though later ticks keep adding time.
  if (before < 1.75f && elapsed_ >= 1.75f) dive_completed.emit();
}

Vec3 ScriptedDive::get_eyepiece_world_position() const {
  if (attached) {
    if (auto* seat = dynamic_cast<Node3D*>(attached->find_descendant("OcularSeat"))) return seat->global_position();
  }
  return global_position();
}

// ---- Registration -------------------------------------------------------------------------------

void register_study_stand_ins(SceneTree& tree, StudyStandIns& out) {
  shell::StudyRooms& rooms = shell::StudyRooms::of(tree);
  // The makers keep this pointer, so the StudyStandIns must outlive every use of them. They read
  // its options when a room or dive is made, so a suite may still change them after registering.
  StudyStandIns* sink = &out;
  rooms.set_room("conservatory", [sink]() -> std::unique_ptr<Node3D> {
    auto room = std::make_unique<StandInConservatory>(sink->with_sky);
    room->dress = sink->dress;
    sink->conservatory = room.get();
    return room;
  });
  for (const char* id : {"observatory", "veruz", "belfry"}) {
    rooms.set_room(id, [sink, id]() -> std::unique_ptr<Node3D> {
      auto room = std::make_unique<StandInStudyRoom>(id);
      // Plain rooms pile up in the list in the order they are made, while the conservatory and
      // dive pointers hold only the newest.
      sink->rooms.push_back(room.get());
      return room;
    });
  }
  rooms.set_dive([sink]() -> std::unique_ptr<Node3D> {
    if (!sink->with_dive) return nullptr;
    auto dive = std::make_unique<ScriptedDive>();
    sink->dive = dive.get();
    return dive;
  });
}

}  // namespace orv::test
