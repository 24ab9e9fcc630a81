/*
 * Finds a garden bake on disk, reads it on a low-priority worker thread and turns it into a Toss
 * that the wearer's hands drive frame by frame. `open` or `prewarm_bake` starts the reader; a
 * later frame on the main thread joins it and installs the result, and activation waits until the
 * stage has been opened. From then on `_process` passes trackers and poses to `sample_hands`,
 * which steps the toss, the halo and the hand depth. `close`, `_exit_tree` and the destructor can
 * follow one another, so their teardown steps bear repeating.
 */
#include "shell/showcase/splat/splat_showcase.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/jobs/job_pool.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/render_backend.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_view.h"
#include "shell/core/hand_cutouts.h"
#include "shell/showcase/splat/hand_depth.h"
#include "shell/showcase/splat/toss.h"
#include "shell/widgets/spatial.h"

namespace orv::shell {

namespace {

constexpr const char* kResultsRoot = "orvane-reality/.work/results/toss-real/garden";
constexpr const char* kSuppressionTag = "splat";
constexpr const char* kLeftHand = "/user/hand_tracker/left";
constexpr const char* kRightHand = "/user/hand_tracker/right";
constexpr float kHaloInS = 0.28f;
constexpr float kHaloOutS = 0.16f;
constexpr float kHaloLiftM = 0.0025f;

// lexically_normal keeps a trailing slash, and with one left on, filename() would be empty and the
// "1000000" test in garden_directories would miss. "/a/b/../c/" becomes "/a/c"; a lone "/" stays
// as it is.
std::string simplified(const std::string& path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}

}  // namespace

// Headless passes before the renderer is asked, so the bake logic also runs where nothing is
// drawn.
bool SplatShowcase::supported(const SceneTree& tree) {
  const Os& os = tree.os();
  if (!os.has_feature("linux") || os.has_feature("android")) return false;
  if (os.headless()) return true;
  // Our GL backend has float textures, arrays, vertex fetch and instancing;
  // only the null backend, which draws nothing, lacks them.
  auto& server = RenderServer::of(const_cast<SceneTree&>(tree));
  return server.backend().identity().renderer_class != RendererClass::Compatibility;
}

std::vector<std::string> SplatShowcase::garden_directories(const Os& os, const std::string& samples) {
  const std::string home = os.env("HOME").value_or("");
  const std::string root = fs::join(home, kResultsRoot);
  const std::string custom = simplified(os.env("ORVANE_SPLAT_GARDEN_DIR").value_or(""));
  std::vector<std::string> list;
  if (custom.empty() || custom == ".") {
    list = {fs::join(root, "1000000"), fs::join(root, "500000")};
  } else {
    // A custom "/g/1000000/" gives /g/1000000, /g/500000 and then the results root's 500000. Order
    // matters: the reader takes the first folder that reads well. Duplicates are left out so that
    // a failing folder is not read twice.
    list = {custom};
    const std::filesystem::path p(custom);
    if (p.filename() == "1000000") list.push_back((p.parent_path() / "500000").string());
    const std::string fallback = fs::join(root, "500000");
    if (!contains(list, fallback)) list.push_back(fallback);
  }
  // The built package's sample garden comes last, after every folder the
  // user could have named or filled.
  if (!samples.empty()) {
    const std::string sample = fs::join(fs::join(samples, kResultsRoot), "500000");
    if (!contains(list, sample)) list.push_back(sample);
  }
  return list;
}

// Processing stays off until `open`, so a prewarmed stage does not run `_process` and its bake is
// not activated early.
SplatShowcase::SplatShowcase() : Node3D("SplatShowcase") { set_process(false); }

// The reader's lambda holds `this`, and destroying a joinable std::thread ends the program, so the
// thread must be joined before the members go.
SplatShowcase::~SplatShowcase() { stop_reader(); }

Record SplatShowcase::open(Camera* camera, const std::vector<std::string>& candidates, std::string phone_state_path,
                           bool speak) {
  if (!tree() || !supported(*tree())) return {{"ok", false}, {"msg", NEEDS_RENDERER}};
  if (!camera) return {{"ok", false}, {"msg", HEAD_UNAVAILABLE}};
  // A prewarm still in progress also refuses the open; the caller has to wait for it to end.
  // opened() turns true with camera_ below, so a second open on the same stage is refused as well.
  if (reading() || opened() || is_queued_for_deletion() || closed_) {
    return {{"ok", false}, {"msg", BAKE_UNAVAILABLE}};
  }
  // A prewarmed bake is kept only while its folder is still a candidate; otherwise it is dropped
  // and the read below starts afresh.
  if (toss_ && !contains(candidates, bake_dir_)) {
    toss_->free_now();
    toss_ = nullptr;
    bake_dir_.clear();
  }
  if (!toss_ && !start_read(candidates)) return {{"ok", false}, {"msg", BAKE_UNAVAILABLE}};
  camera_ = camera;
  // Must be set before the occlusion is suppressed below, which looks for the hand cut-outs under
  // this origin and does not look again while the state is unchanged.
  origin_ = dynamic_cast<XROrigin*>(camera->parent());
  phone_state_path_ = std::move(phone_state_path);
  ad_rehearsal_ = tree()->os().has_feature("pcvr_ad");
  if (const auto offset = tree()->os().env("ORVANE_SPLAT_FLOOR_Y_OFFSET")) {
    char* end = nullptr;
    const double v = std::strtod(offset->c_str(), &end);
    // Taken only when the whole text is one finite number: "0.05" raises the floor by 5 cm,
    // "0.05m" is ignored and leaves the offset as it was.
    if (!offset->empty() && end && *end == '\0' && std::isfinite(v)) floor_y_offset = float(v);
  }
  show();
  if (speak) play_open_voice();
  set_world_occlusion_suppressed(true);
  set_process(true);
  // With a prewarmed bake this activates within the call; otherwise `_process` does it once the
  // reader is done.
  if (toss_) activate_bake();
  return {{"ok", true}, {"msg", OPENED}};
}

// The candidates are taken by value because the coroutine outlives the caller's statement. It
// installs the bake but does not activate it: that needs the camera, the origin and the phone path
// that `open` brings.
Task<bool> SplatShowcase::prewarm_bake(std::vector<std::string> candidates) {
  if (!tree() || !is_inside_tree() || is_queued_for_deletion() || closed_ || !supported(*tree())) co_return false;
  if (opened() || reading()) co_return false;
  if (toss_) co_return contains(candidates, bake_dir_);
  hide();
  if (!start_read(candidates)) co_return false;
  // The stage may be freed while this waits: every resumption asks first.
  // The reader is taken in at a frame, never within this call, however soon
  // it is done.
  const Ref<SplatShowcase> self(this);
  do {
    co_await next_frame();
    // `self` is asked first, since the other tests touch members. reading() is false here when
    // something else has joined the reader, as `_exit_tree` does, and then there is no result to
    // wait for.
    if (!self.get() || is_queued_for_deletion() || !reading()) co_return false;
  } while (!read_done_);
  if (!install_bake()) co_return false;
  if (!tree()->os().headless()) {
    // One drawn frame, so the new textures and the garden's draw are made
    // before the wearer first sees them.
    co_await frame_drawn(*RenderServer::of(*tree()).main_viewport());
    if (!self.get()) co_return false;
  }
  co_return !is_queued_for_deletion();
}

// Only folders whose description passes the cheap checks are handed on, so
// an open that answers success has a bake in sight.
bool SplatShowcase::start_read(const std::vector<std::string>& candidates) {
  limits_ = renderer_limits();
  std::vector<std::string> usable;
  for (const std::string& dir : candidates) {
    if (!fs::exists(fs::join(dir, "scene.json"))) continue;
    // Checking stops at the first folder that passes; those after it need only a scene.json and
    // serve as fallbacks if the full read fails. With A failing, B passing and C present, the
    // reader gets B and C.
    if (usable.empty() && !check_bake(dir, limits_).ok()) continue;
    usable.push_back(dir);
  }
  if (usable.empty()) return false;
  // The flag and the result are reset before the thread exists, so nothing races with them. Both
  // callers have ruled out a running reader, which matters because assigning over a joinable
  // std::thread ends the program.
  read_done_ = false;
  read_result_.reset();
  {
    std::lock_guard<std::mutex> lock(read_lock_);
    cancel_read_ = false;
  }
  try {
    reader_ = std::thread([this, usable, limits = limits_] { read_first_bake(usable, limits); });
  } catch (...) {
    return false;
  }
  return true;
}

// Zeros (no limit known) from a renderer that draws nothing; the reader's
// own splat cap still holds.
BakeLimits SplatShowcase::renderer_limits() const {
  BakeLimits limits;
  const RenderBackend* backend = tree() ? tree()->service<RenderBackend>() : nullptr;
  if (!backend) return limits;
  const TextureLimits t = backend->texture_limits();
  limits.max_size = t.max_size_2d;
  limits.max_layers = t.max_layers;
  return limits;
}

// Runs on the worker thread. It keeps the first bake that reads well and leaves read_result_ empty
// if none does or the read is cancelled.
void SplatShowcase::read_first_bake(std::vector<std::string> candidates, BakeLimits limits) {
  set_current_thread_priority(ThreadPriority::Low);
  for (const std::string& dir : candidates) {
    if (cancelled()) break;
    BakeResult<Bake> r = read_bake(dir, [this] { return cancelled(); }, limits);
    if (r.ok()) {
      r.value.dir = dir;
      read_result_ = std::move(r.value);
      break;
    }
  }
  // Set last, on success, failure and cancel alike: the atomic store publishes read_result_ to the
  // main thread, which would otherwise wait on for a reader that has ended.
  read_done_ = true;
}

bool SplatShowcase::cancelled() {
  std::lock_guard<std::mutex> lock(read_lock_);
  return cancel_read_;
}

// Sets the flag before joining, so the wait lasts only until the reader next polls `cancelled`.
// Does nothing when no reader is joinable, so repeated calls are fine.
void SplatShowcase::stop_reader() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(read_lock_);
    cancel_read_ = true;
  }
  reader_.join();
}

bool SplatShowcase::install_bake() {
  if (!reader_.joinable()) return false;
  // Joining also turns reading() false, whether or not a bake came back, so `_process` does not
  // come this way again.
  reader_.join();
  std::optional<Bake> bake = std::move(read_result_);
  read_result_.reset();
  if (!bake) return false;
  auto* toss = make_child<Toss>();
  if (!toss->install_bake(*bake, limits_.max_layers)) {
    toss->free_now();
    return false;
  }
  // Published only after the install succeeded; a toss that failed is freed and toss_ stays null,
  // which the other methods take as "no bake yet".
  toss_ = toss;
  bake_dir_ = bake->dir;
  return true;
}

// Runs once per stage: the guard keeps the signals from being connected twice. The phone state
// starts as "returned", and a toss asked for during the read is played before loading_finished
// goes out.
void SplatShowcase::activate_bake() {
  if (activated_ || !toss_) return;
  activated_ = true;
  toss_->floor_y = floor_height(play_space(), head().origin);
  toss_->photo_left.connect(this, [this] { write_phone("left"); });
  toss_->photo_returned.connect(this, [this] { write_phone("returned"); });
  write_phone("returned");
  hand_depth_[0] = make_child<HandDepth>("LeftHandDepth");
  hand_depth_[1] = make_child<HandDepth>("RightHandDepth");
  if (!ad_rehearsal_) setup_armed_halo();
  if (demo_pending_) {
    demo_pending_ = false;
    trigger_toss();
  }
  loading_finished.emit(true);
}

void SplatShowcase::fail_loading() {
  log::warn("backyard: no splat bake could be read from the candidate folders");
  loading_finished.emit(false);
  unavailable.emit(BAKE_UNAVAILABLE);
  // Listeners may already have closed the stage from the signal above. closed_ makes this second
  // call harmless, and queue_free keeps the object alive until the emits are over.
  close();
}

void SplatShowcase::trigger_toss() {
  if (!toss_) {
    demo_pending_ = true;
    return;
  }
  if (!camera_.get()) return;
  const Transform3D h = head();
  toss_->floor_y = floor_height(play_space(), h.origin);
  toss_->demo_toss(h);
}

void SplatShowcase::close() {
  // These steps come before the closed_ test and may run again; hiding and queueing the free
  // happen once.
  set_process(false);
  stop_audio();
  set_world_occlusion_suppressed(false);
  if (armed_halo_) armed_halo_->hide();
  if (closed_) return;
  closed_ = true;
  hide();
  queue_free();
}

void SplatShowcase::_process(double delta) {
  if (!camera_.get()) {
    unavailable.emit(HEAD_UNAVAILABLE);
    close();
    return;
  }
  if (reading()) {
    if (!read_done_) return;
    // Activation takes up this whole frame; the hands are first sampled on the next one.
    if (install_bake()) activate_bake();
    else fail_loading();
    return;
  }
  if (!toss_) return;
  const XRServer* xr = tree() ? XRServer::of(*tree()) : nullptr;
  const XRHandTracker* right = xr ? xr->tracker_as<XRHandTracker>(kRightHand) : nullptr;
  const XRHandTracker* left = xr ? xr->tracker_as<XRHandTracker>(kLeftHand) : nullptr;
  sample_hands(right, left, play_space(), head(), float(delta));
}

void SplatShowcase::sample_hands(const XRHandTracker* right, const XRHandTracker* left, const Transform3D& space,
                                 const Transform3D& h, float delta) {
  if (!toss_) return;
  // The floor follows the room only while the photo is being peeled or held. In later stages it
  // keeps its last height, so the garden does not shift under the wearer.
  if (toss_->stage() == Toss::Stage::Peel || toss_->stage() == Toss::Stage::Held) {
    toss_->floor_y = floor_height(space, h.origin);
  }
  if (ad_rehearsal_ && toss_->stage() == Toss::Stage::Open) {
    step_advert_garden(h, delta);
    return;
  }
  garden_elapsed_ = 0.0;
  hands_.sample(*toss_, right, left, space, h, delta, peeling_allowed(), ad_rehearsal_);
  // Once per toss: the next frame in the open garden takes the branch above.
  if (ad_rehearsal_ && toss_->stage() == Toss::Stage::Open) {
    log::line("ORVANE_AD_BACKYARD", "settled ms=%lld", static_cast<long long>(tree()->now_ms()));
  }
  update_armed_halo(delta);
  for (int side = 0; side < 2; ++side)
    if (hand_depth_[side]) hand_depth_[side]->update_hand(side == 0 ? left : right, space, false);
}

// The toss still has to be stepped while the garden is open, with zeros and no pinch in place of
// hand input. Steps of 0.5 s reach AD_GARDEN_SECONDS on the twelfth, which resets the toss and
// closes the stage.
void SplatShowcase::step_advert_garden(const Transform3D& h, float delta) {
  toss_->step(Vec3(0.0f), false, Vec3(0.0f), h, delta);
  garden_elapsed_ += delta;
  if (garden_elapsed_ < AD_GARDEN_SECONDS) return;
  toss_->reset();
  log::line("ORVANE_AD_BACKYARD", "returned ms=%lld", static_cast<long long>(tree()->now_ms()));
  close();
}

void SplatShowcase::setup_armed_halo() {
  if (armed_halo_) armed_halo_->free_now();
  armed_halo_ = Spatial::aurora_halo(this, toss_->photo_size(), 0.008f, 0.024f, color_from_rgb24(0x5ea0ff), 0.34f);
  if (!armed_halo_) return;
  armed_halo_->set_name("PhoneArmedHalo");
  // Top level, because update_armed_halo places it by the phone's world pose rather than relative
  // to the stage.
  armed_halo_->set_top_level(true);
  if (auto* m = dynamic_cast<ShaderMaterial*>(armed_halo_->material_override().get()); m && m->shader()) {
    m->set_parameter("glow_color", color_from_rgb24(0x92c5ff));
    m->set_parameter("active_color", color_from_rgb24(0x4e8fff));
    m->set_parameter("active", 0.85f);
    m->set_parameter("fade", 0.0f);
  }
  armed_halo_->hide();
  armed_alpha_ = 0.0f;
  armed_clock_ = 0.0f;
}

void SplatShowcase::update_armed_halo(float delta) {
  if (!armed_halo_ || !toss_) return;
  // A phone origin at zero counts as not placed yet, so the halo does not light up at the world
  // origin.
  const bool armed = toss_->stage() == Toss::Stage::Idle && length(toss_->phone.origin) > 1e-6f;
  // A linear ramp, quicker out than in: a frame of 0.028 s adds 0.1 when armed and takes 0.175
  // away when not. The clamps keep it within 0 to 1.
  armed_alpha_ = armed ? std::min(1.0f, armed_alpha_ + delta / kHaloInS) : std::max(0.0f, armed_alpha_ - delta / kHaloOutS);
  if (armed_alpha_ <= 0.005f) {
    armed_halo_->hide();
    return;
  }
  armed_clock_ += delta;
  const float shimmer = 0.5f + 0.5f * std::sin(3.2f * armed_clock_);
  // Once disarmed, the halo fades out where it last was instead of following the phone. The lift
  // keeps it just off the photo's surface.
  if (armed) {
    const Transform3D& phone = toss_->phone;
    armed_halo_->set_global_transform(Transform3D(phone.basis, phone.origin + normalized(phone.basis[2]) * kHaloLiftM));
  }
  if (auto* m = dynamic_cast<ShaderMaterial*>(armed_halo_->material_override().get()); m && m->shader()) {
    m->set_parameter("hover", 0.3f + 0.42f * shimmer);
    // The shimmer runs from 0 to 1, so it dims the glow to 0.72 at most. At alpha 0.5 and shimmer
    // 0.5 the fade is 0.5 * 0.86 = 0.43.
    m->set_parameter("fade", float(smoothstep(0.0, 1.0, armed_alpha_)) * (0.72f + 0.28f * shimmer));
  }
  armed_halo_->show();
}

Transform3D SplatShowcase::head() const {
  const Camera* camera = camera_.get();
  return camera ? camera->global_transform().orthonormalized() : Transform3D();
}

Transform3D SplatShowcase::play_space() const {
  const Node3D* origin = origin_.get();
  if (!origin) return Transform3D();
  const XRServer* xr = tree() ? XRServer::of(*const_cast<SceneTree*>(tree())) : nullptr;
  return xr ? origin->global_transform() * xr->reference_frame() : origin->global_transform();
}

// Gives the floor's height straight below the eye, from the first usable floor face of the room,
// or the play space's origin when there is none.
float SplatShowcase::floor_height(const Transform3D& space, const Vec3& eye) const {
  if (const RoomView* room = RoomView::of(tree())) {
    const Transform3D to_world = room->frame_node().global_transform();
    for (const SurfaceFace& face : room->surfaces()) {
      if (face.kind != "floor") continue;
      const Vec3 normal = to_world.basis.xform(face.plane.normal);
      const Vec3 point = to_world.xform(face.plane.normal * face.plane.d);
      const float len = length(normal);
      if (!(len > 0.0f) || !std::isfinite(len) || !std::isfinite(point.x + point.y + point.z)) continue;
      const Vec3 n = normal / len;
      // Accepts normals within about 18 degrees of straight up; written negated so that NaN is
      // refused too.
      if (!(n.y > 0.95f)) continue;
      const float distance = dot(eye - point, n);
      // Dividing by n.y turns the distance along the normal into a vertical drop. With the eye at
      // 1.6, a distance of 1.44 and n.y of 0.96, the drop is 1.5 and the floor lies at 0.1.
      return eye.y - distance / n.y + floor_y_offset;
    }
  }
  return space.origin.y + floor_y_offset;
}

void SplatShowcase::set_world_occlusion_suppressed(bool on) {
  // Acts on changes only, so `close` and then `_exit_tree` lift the suppression once.
  if (on == occlusion_suppressed_) return;
  occlusion_suppressed_ = on;
  if (RoomView* room = RoomView::of(tree())) room->set_occlusion_suppressed(kSuppressionTag, on);
  if (Node3D* origin = origin_.get()) {
    if (auto* hands = dynamic_cast<HandCutouts*>(origin->find_child("HandOcclusion"))) hands->set_suppressed(on);
    if (auto* arms = dynamic_cast<HandCutouts*>(origin->find_child("ForearmDepth"))) arms->set_suppressed(on);
  }
}

// Not while the room is being aligned (the pinches move the room) nor while
// a pointer hand holds a grab or a drag.
bool SplatShowcase::peeling_allowed() const {
  if (const RoomView* room = RoomView::of(tree()); room && room->pcvr_aligning()) return false;
  if (const PointerView* pointer = PointerView::of(tree()); pointer && pointer->has_active_grab()) return false;
  return true;
}

bool SplatShowcase::audio_enabled() {
  const Os& os = tree()->os();
  if (os.headless() || os.env("ORVANE_SPLAT_MUTE").value_or("") == "1") return false;
  return !AudioServer::of(*tree()).master().is_mute();
}

// A package without the clip opens silently.
void SplatShowcase::play_open_voice() {
  if (!voice_) {
    // Made before the checks below, so the player exists after a speaking open even when the clip
    // is missing or the sound is off.
    voice_ = make_child<SoundPlayer>("ReadyVoice");
    voice_->set_volume_db(VOICE_DB);
  }
  const std::string path = tree()->paths().package(READY_VOICE);
  std::shared_ptr<AudioClip> clip;
  if (!fs::exists(path) || AudioClip::load(path, clip) != Error::Ok || !clip) return;
  if (!audio_enabled()) return;
  voice_->set_stream(clip);
  voice_->play();
}

void SplatShowcase::stop_audio() {
  if (voice_) voice_->stop();
}

void SplatShowcase::write_phone(const char* state) {
  if (phone_state_path_.empty()) return;
  const Record r = {{"edge", toss_ ? toss_->peel_edge() : std::string("right")}, {"state", state}};
  // Written beside the target and then renamed over it, so a page polling the file does not meet a
  // half-written record. Failures are logged and the stage carries on.
  const std::string tmp = phone_state_path_ + ".tmp";
  if (fs::write_synced(tmp, rec::dump(r) + "\n") != Error::Ok) {
    log::warn("Could not write backyard phone state.");
    return;
  }
  if (fs::rename_replacing(tmp, phone_state_path_) != Error::Ok) log::warn("Could not publish backyard phone state.");
}

void SplatShowcase::_exit_tree() {
  stop_audio();
  set_world_occlusion_suppressed(false);
  stop_reader();
  // Keeps the phone page from showing the photo as gone after the stage has left.
  if (toss_ && !phone_state_path_.empty()) write_phone("returned");
}

}  // namespace orv::shell
