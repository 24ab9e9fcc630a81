/*
 * Shows one study room at a time to a viewer in a headset or on a flat screen, with the mode and
 * the first room read from environment variables. Setup is deferred on entering the tree; it makes
 * the camera for the mode and loads the first room, unless the headset fails to start. Loading
 * takes down the old room, builds the new one and then places the camera, since placement reads
 * the new room's presets. Each frame polls the keys and steps the room. A failure sets a flag that
 * stops this frame work while the tree quits.
 */
#include "shell/showcase/study_lab/launch_study_vr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input_state.h"
#include "engine/math/quat.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "engine/scene/voxel_gi.h"
#include "engine/scene/world_environment.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/study_lab/study_room_base.h"
#include "shell/showcase/study_lab/study_room_link.h"

namespace orv::shell {

namespace {

constexpr float kDegToRad = kPiF / 180.0f;

// Strips white space at both ends; text of nothing but spaces comes back empty, since the second
// loop stops at a. The cast is needed because std::isspace is undefined for a negative char.
std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Looks the audio server up afresh on each call and holds only a reference, so the tree must
// outlive it.
class ServerOutputs final : public AudioOutputs {
 public:
  explicit ServerOutputs(SceneTree& tree) : tree_(tree) {}
  std::vector<std::string> devices() const override { return AudioServer::of(tree_).output_device_list(); }
  std::string current() const override { return AudioServer::of(tree_).output_device(); }
  bool choose(const std::string& name) override { return AudioServer::of(tree_).set_output_device(name) == Error::Ok; }
  std::string driver() const override { return AudioServer::of(tree_).driver_name(); }

 private:
  SceneTree& tree_;
};

// A preset's entry, else the default.
Vec3 preset_point(const CameraPresets& presets, const char* name, bool target, const Vec3& fallback) {
  auto it = presets.find(name);
  if (it == presets.end()) return fallback;
  return target ? it->second.target : it->second.pos;
}

}  // namespace

LaunchStudyVr::LaunchStudyVr() : Node("LaunchStudyVr") {}

LaunchStudyVr::~LaunchStudyVr() = default;

bool LaunchStudyVr::flat_from(const std::optional<std::string>& value) { return value && trimmed(*value) == "1"; }

// Checks against ROOM_ORDER, so " Belfry " becomes "belfry" and a misspelt name falls back instead
// of failing. load_room runs its argument through here too.
std::string LaunchStudyVr::room_from(const std::optional<std::string>& value) {
  if (!value) return "conservatory";
  std::string id = trimmed(*value);
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* known : ROOM_ORDER) {
    if (id == known) return id;
  }
  return "conservatory";
}

// Brings the width down to XR_TARGET_WIDTH: 2400 native with a multiplier of 1.0 gives 2160 / 2400
// = 0.9. A width of 2200 or less returns early, so the division never sees zero.
double LaunchStudyVr::capped_multiplier(int native_width, double multiplier) {
  if (native_width <= XR_OVERSIZED_WIDTH) return multiplier;
  return multiplier * double(XR_TARGET_WIDTH) / double(native_width);
}

// The view faces -Z at yaw 0, hence the two minus signs: a target towards -Z gives 0 and one
// towards +X gives -pi/2. For a target almost straight above or below there is no heading to
// compute.
std::optional<float> LaunchStudyVr::facing_yaw(const Vec3& eye, const Vec3& target) {
  const float dx = target.x - eye.x, dz = target.z - eye.z;
  if (std::sqrt(dx * dx + dz * dz) <= 0.01f) return std::nullopt;
  return std::atan2(-dx, -dz);
}

std::string LaunchStudyVr::vector_text(const Vec3& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.2f, %.2f, %.2f)", double(v.x), double(v.y), double(v.z));
  return buf;
}

std::string LaunchStudyVr::size_text(const Vec2i& size) { return std::to_string(size.x) + "x" + std::to_string(size.y); }

ConservatoryPortal* LaunchStudyVr::portal() const { return dynamic_cast<ConservatoryPortal*>(portal_node_.get()); }

Camera* LaunchStudyVr::camera() const { return flat_ ? flat_camera_.get() : head_camera_.get(); }

void LaunchStudyVr::_ready() {
  if (!outputs) outputs = std::make_unique<ServerOutputs>(*tree());
  // The setup waits for the main loop, so the singletons made before the
  // launcher are all in the tree when it quiets them.
  call_deferred([this] { setup(); });
}

// Only asks the tree to quit, so the caller must still return by itself. failed_ keeps _process
// away from a half-loaded room until the quit takes effect.
void LaunchStudyVr::fail(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  failed_ = true;
  tree()->quit(status);
}

void LaunchStudyVr::setup() {
  quiet_singletons();
  flat_ = flat_from(tree()->os().env("ORVANE_STUDY_FLAT"));
  const std::string first = room_from(tree()->os().env("ORVANE_STUDY_ROOM_ID"));
  Viewport* root_vp = Viewport::of(tree()->root());
  // The headset is started only when the flat view is not wanted. On failure set_up_ stays false,
  // so _process does nothing, and fail has already asked for the exit.
  if (!flat_ && !start_xr()) return;
  world_env_ = tree()->root()->add_child(std::make_unique<WorldEnvironment>(nullptr, "StudyWorld"));
  StudyRoomBase::apply_ultra_quality(root_vp);
  if (flat_) {
    auto cam = std::make_unique<Camera>("StudyCamera");
    (void)cam->set_near_far(0.04f, 65.0f);
    cam->set_cull_mask(ConservatoryPortal::STUDIO_LAYER);
    flat_camera_ = tree()->root()->add_child(std::move(cam));
    flat_camera_->make_current();
  } else {
    // The tracked head is a child of the origin, so place_viewer moves the viewer by moving the
    // origin and leaves the head's own pose to the tracking.
    origin_ = tree()->root()->add_child(std::make_unique<XROrigin>());
    auto head = std::make_unique<XRCamera>("StudyHead");
    (void)head->set_near_far(0.04f, 65.0f);
    head->set_cull_mask(ConservatoryPortal::STUDIO_LAYER);
    head_camera_ = origin_->add_child(std::move(head));
    head_camera_->make_current();
  }
  set_up_ = true;
  set_process(true);
  load_room(first);
}

void LaunchStudyVr::quiet_singletons() {
  for (const char* name : {"Link", "Pointer", "Room", "Scene", "Voice", "Apps", "Companion"}) {
    Node* n = tree()->root()->find_child(name);
    if (!n) continue;
    n->set_process(false);
    n->set_physics_process(false);
    if (auto* n3 = dynamic_cast<Node3D*>(n)) n3->hide();
  }
}

bool LaunchStudyVr::start_xr() {
  XRServer* server = XRServer::of(*tree());
  xr_ = server->find_interface(xr_interface);
  if (!xr_ || (!xr_->is_initialized() && xr_->initialize() != Error::Ok)) {
    // Other methods test xr_ to learn whether there is a session, so an interface that did not
    // start must not stay in it.
    xr_ = nullptr;
    fail("STUDY_VR_ERROR OpenXR failed to initialize. Connect the headset to WiVRn and retry.", 1);
    return false;
  }
  server->set_primary_interface(xr_);
  cap_xr_render_target(xr_->recommended_render_target_size());
  if (Viewport* vp = Viewport::of(tree()->root())) {
    vp->set_transparent_background(false);
    vp->set_use_xr(true);
  }
  (void)xr_->set_environment_blend_mode(EnvironmentBlendMode::Opaque);
  xr_->session_focused.connect(this, [this] { on_focused(); });
  xr_->session_stopping.connect(this, [this] {
    log::line("STUDY_VR_SESSION_STOPPING", "%s", "");
    tree()->quit(0);
  });
  select_audio_output();
  log::line("STUDY_VR_OPENXR_READY", "blend=%d display_hz=%.2f native_rt=%s rt=%s scale=%.4f",
            static_cast<int>(xr_->environment_blend_mode()), double(xr_->display_refresh_rate()),
            size_text(xr_->recommended_render_target_size()).c_str(), size_text(xr_->render_target_size()).c_str(),
            xr_->render_target_scale());
  return true;
}

// Called at start with the recommended size and on focus with the size in use. A target already
// cut to 2160 is under the 2200 limit, so a repeat with that size does not shrink it again.
void LaunchStudyVr::cap_xr_render_target(const Vec2i& native) {
  if (!xr_ || native.x <= XR_OVERSIZED_WIDTH) return;
  (void)xr_->set_render_target_scale(capped_multiplier(native.x, xr_->render_target_scale()));
}

void LaunchStudyVr::on_focused() {
  if (!xr_) return;
  cap_xr_render_target(xr_->render_target_size());
  select_audio_output();
  Viewport* vp = Viewport::of(tree()->root());
  log::line("STUDY_VR_FOCUSED", "display_hz=%.2f vrs=%d rt=%s", double(xr_->display_refresh_rate()),
            vp ? static_cast<int>(vp->vrs_mode()) : 0, size_text(xr_->render_target_size()).c_str());
}

// Takes the first output whose name holds "wivrn" in any case but not "monitor"; with no match the
// current output stays. report_perf calls this again every AUDIO_CHECK_S, so a device that appears
// late, or a choice that failed, gets another try.
void LaunchStudyVr::select_audio_output() {
  if (!outputs) return;
  for (const std::string& name : outputs->devices()) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.find("wivrn") == std::string::npos || lower.find("monitor") != std::string::npos) continue;
    if (outputs->current() != name && outputs->choose(name)) {
      log::line("STUDY_VR_AUDIO", "driver=%s output=%s", log::escape(outputs->driver()).c_str(),
                rec::dump(Record(name)).c_str());
    }
    return;
  }
}

// ---- Rooms ----------------------------------------------------------------------------------

void LaunchStudyVr::load_room(const std::string& wanted) {
  // The old room goes before anything new is made. The conservatory comes from the portal, so
  // there the portal is freed and room_ only reset, while a plain room is freed itself. The studio
  // is left first, while its portal still exists.
  if (ConservatoryPortal* p = portal()) {
    p->exit_studio();
    p->free_now();
  } else if (Node3D* r = room_.get()) {
    r->free_now();
  }
  // The label hangs from the camera, which outlives the room, so it has to be freed separately.
  if (TextLabel* l = missing_label_.get()) l->free_now();
  missing_label_.reset();
  room_.reset();
  portal_node_.reset();
  examining_ = false;
  inspect_clock_ = 0.0f;
  const std::string id = room_from(wanted);
  StudyRooms& rooms = StudyRooms::of(*tree());
  if (!rooms.has_room(id)) {
    fail("Cannot load room script: " + study_room_script(id), 1);
    return;
  }
  room_id_ = id;
  if (id == "conservatory") {
    auto p = std::make_unique<ConservatoryPortal>();
    p->direct_entry = true;
    p->show_zipper_frame = false;
    ConservatoryPortal* portal = tree()->root()->add_child(std::move(p));
    // _process steps the portal by calling tick, after inspect has moved the camera, so the
    // portal's own processing is off.
    portal->set_process(false);
    portal_node_ = portal;
    room_ = portal->conservatory();
    // Moves the portal by the inverse of the room's placement so that the two cancel: a room at
    // (0, 0, -3) puts the portal at (0, 0, 3) and itself at the origin. place_viewer uses the
    // presets as world positions and depends on this.
    if (Node3D* r = room_.get()) portal->set_transform(r->transform().affine_inverse());
    if (portal->gate()) portal->gate()->hide();
  } else {
    std::unique_ptr<Node3D> made = rooms.make_room(id);
    auto* link = dynamic_cast<StudyRoomLink*>(made.get());
    if (!link) {
      fail("Cannot load room script: " + study_room_script(id), 1);
      return;
    }
    room_ = tree()->root()->add_child(std::move(made));
    link->build_room();
  }
  place_viewer();
  show_missing();
  if (Node3D* r = room_.get()) {
    r->walk_descendants([](Node* n) {
      if (auto* gi = dynamic_cast<VoxelGI*>(n); gi && !gi->has_baked_data() && !gi->bake_pending()) gi->request_bake();
      return true;
    });
  }
  const Vec3 at = flat_ || !origin_ ? Vec3(0.0f) : origin_->position();
  const float yaw = flat_ || !origin_ ? 0.0f : origin_->rotation().y / kDegToRad;
  log::line("STUDY_VR_ROOM_READY", "room=%s flat=%s origin=%s yaw_deg=%.1f", room_id_.c_str(), flat_ ? "true" : "false",
            vector_text(at).c_str(), double(yaw));
}

void LaunchStudyVr::show_missing() {
  auto* link = dynamic_cast<StudyRoomLink*>(room_.get());
  Camera* cam = camera();
  if (!link || !cam) return;
  const std::string note = link->missing_note();
  if (note.empty()) return;
  log::line("STUDY_VR_ROOM_MISSING", "room=%s %s", room_id_.c_str(), log::escape(note).c_str());
  // Held before the eye, so it stays readable wherever the room puts the viewer.
  auto label = std::make_unique<TextLabel>("MissingFiles");
  label->set_text(note);
  label->set_font_size(32);
  label->set_pixel_size(0.0006f);
  label->set_modulate(Color(1.0f, 0.36f, 0.3f));
  label->set_no_depth_test(true);
  label->set_layers(ConservatoryPortal::STUDIO_LAYER);
  label->set_position(Vec3(0.0f, -0.25f, -1.0f));
  missing_label_ = cam->add_child(std::move(label));
}

void LaunchStudyVr::place_viewer() {
  auto* link = dynamic_cast<StudyRoomLink*>(room_.get());
  if (!link) return;
  std::shared_ptr<Environment> env = link->environment();
  if (WorldEnvironment* w = world_env_.get()) w->set_environment(env);
  const CameraPresets presets = link->camera_presets();
  Camera* cam = camera();
  if (flat_ && cam) {
    cam->set_environment(env);
    cam->set_attributes(link->camera_attributes());
    auto it = presets.find("cam_hero");
    const Vec3 pos = preset_point(presets, "cam_hero", false, Vec3(0.4f, 1.55f, 2.3f));
    const Vec3 target = preset_point(presets, "cam_hero", true, Vec3(0.0f, 1.1f, 0.0f));
    cam->set_fov(it != presets.end() && it->second.fov > 0.0f ? it->second.fov : 46.0f);
    cam->look_at_from_position(pos, target);
  } else if (cam && origin_) {
    cam->set_environment(env);
    if (std::shared_ptr<CameraAttributes> a = link->camera_attributes()) {
      // Depth-of-field blur is switched off on a copy, so the attributes the room handed out keep
      // their settings.
      auto copy = a->duplicate();
      copy->dof_blur_far_enabled = false;
      copy->dof_blur_near_enabled = false;
      cam->set_attributes(copy);
    }
    const Vec3 eye = preset_point(presets, "cam_vr_eye", false, Vec3(-0.78f, 1.62f, 1.72f));
    const Vec3 target = preset_point(presets, "cam_vr_eye", true, Vec3(-0.04f, 1.15f, -0.14f));
    // Only x and z are used, since the tracked head supplies the height: the fallback eye (-0.78,
    // 1.62, 1.72) puts the origin at (-0.78, 0, 1.72).
    origin_->set_position(Vec3(eye.x, 0.0f, eye.z));
    // From that eye the fallback target lies at dx 0.74, dz -1.86, a yaw of about -21.7 degrees.
    // Without a yaw the origin keeps the rotation it had.
    if (std::optional<float> yaw = facing_yaw(eye, target)) origin_->set_rotation(Vec3(0.0f, *yaw, 0.0f));
  }
  if (ConservatoryPortal* p = portal()) {
    if (flat_ && cam) {
      // Saved once the camera is in place, because inspect rebuilds its view from this pose each
      // frame.
      start_view_ = cam->global_transform();
      start_fov_ = cam->fov();
    }
    p->bind_viewer(cam, flat_ ? nullptr : origin_.get());
    p->set_portal_open(1.0f);
    p->enter_studio();
  }
}

// ---- Per frame ------------------------------------------------------------------------------------

void LaunchStudyVr::_process(double delta) {
  // Both flags are needed: setup marks itself done before it loads the first room, and that load
  // can still fail.
  if (!set_up_ || failed_) return;
  InputState* input = InputState::of(*tree());
  if (input && input->is_key_pressed(Key::Escape)) {
    tree()->quit(0);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    const Key key = static_cast<Key>(static_cast<int>(Key::Num1) + i);
    // Comparing with the current room keeps a held key from reloading it every frame. It also
    // leaves 3 free in the conservatory, where inspect uses it to enter the studio again.
    if (input && input->is_key_pressed(key) && room_id_ != ROOM_ORDER[i]) {
      load_room(ROOM_ORDER[i]);
      return;
    }
  }
  if (ConservatoryPortal* p = portal()) {
    if (flat_) inspect(static_cast<float>(delta));
    p->tick(static_cast<float>(delta));
  } else if (auto* link = dynamic_cast<StudyRoomLink*>(room_.get())) {
    link->tick(static_cast<float>(delta));
  }
  if (!flat_) report_perf(delta);
}

void LaunchStudyVr::inspect(float delta) {
  ConservatoryPortal* p = portal();
  Camera* cam = flat_camera_.get();
  InputState* input = InputState::of(*tree());
  if (!p || !cam || !input) return;
  const bool f_down = input->is_key_pressed(Key::F);
  const bool toggled = f_down && !f_was_down_;
  // Stored before the returns further down, so a key held through a dive is not taken for a fresh
  // press afterwards.
  f_was_down_ = f_down;
  MicroscopeDiveLink* dive = p->microscope_transition();
  if (dive && (dive->is_transitioning() || dive->is_in_living_scale())) {
    // Eases towards 58 degrees at a rate that does not depend on the frame rate: a step of 0.1 s
    // closes 1 - exp(-0.5), about 39%, of the gap.
    cam->set_fov(cam->fov() + (58.0f - cam->fov()) * (1.0f - std::exp(-5.0f * delta)));
    if (dive->is_in_living_scale() && input->is_key_pressed(Key::Num3)) {
      p->exit_studio();
      if (p->gate()) p->gate()->hide();
      p->enter_studio();
      examining_ = false;
    }
    return;
  }
  if (toggled) {
    examining_ = !examining_;
  } else if (dive && input->is_key_pressed(Key::Space) && dive->alignment() > 0.8f && dive->focus() > 0.8f) {
    (void)p->enter_microscopic_world();
  }
  // A full move takes 1.55 s. Toggling halfway runs the clock back from where it stands, so the
  // view does not jump.
  const float step = delta / 1.55f;
  inspect_clock_ = std::clamp(inspect_clock_ + (examining_ ? step : -step), 0.0f, 1.0f);
  // Smoothstep, slow at both ends: a clock of 0.25 gives 0.0625 * 2.5, about 0.156.
  const float t = inspect_clock_ * inspect_clock_ * (3.0f - 2.0f * inspect_clock_);
  if (!dive) return;
  const Vec3 axis = dive->get_eyepiece_world_axis();
  const Vec3 end_at = dive->get_eyepiece_world_position() + axis * MicroscopeDiveLink::VIEWING_DISTANCE;
  // An up vector parallel to the view direction cannot fix the camera's roll, so a nearly vertical
  // axis uses -Z in place of +Y.
  const Transform3D end = Transform3D::looking_at_from(end_at, end_at - axis,
                                                       std::fabs(axis.y) > 0.99f ? Vec3(0, 0, -1) : Vec3(0, 1, 0));
  const Quat q = start_view_.basis.get_rotation_quat().slerp(end.basis.get_rotation_quat(), t);
  cam->set_global_transform(Transform3D(q, start_view_.origin + (end.origin - start_view_.origin) * t));
  cam->set_fov(start_fov_ + (22.0f - start_fov_) * t);
}

void LaunchStudyVr::report_perf(double delta) {
  audio_timer_ += delta;
  if (audio_timer_ >= AUDIO_CHECK_S) {
    audio_timer_ = 0.0;
    select_audio_output();
  }
  ++frame_count_;
  frame_time_ += delta;
  perf_timer_ += delta;
  if (perf_timer_ < PERF_REPORT_S || frame_count_ < 1) return;
  // Averages over the window: 450 frames in 5 s give 90 fps and 11.11 ms. The floor of 0.001
  // prevents a division by zero when the deltas add up to nothing.
  const double fps = frame_count_ / std::max(frame_time_, 0.001);
  Camera* cam = camera();
  log::line("STUDY_VR_PERF", "room=%s fps=%.1f frame_ms=%.2f hz=%.1f state=%d rt=%s eye=%s audio=%s", room_id_.c_str(),
            fps, 1000.0 * frame_time_ / frame_count_, xr_ ? double(xr_->display_refresh_rate()) : 0.0,
            xr_ ? static_cast<int>(xr_->session_state()) : 0, xr_ ? size_text(xr_->render_target_size()).c_str() : "0x0",
            vector_text(cam ? cam->global_position() : Vec3(0.0f)).c_str(),
            rec::dump(Record(outputs ? outputs->current() : std::string())).c_str());
  perf_timer_ = 0.0;
  frame_count_ = 0;
  frame_time_ = 0.0;
}

}  // namespace orv::shell
