/*
 * Brings the shell up in a headset or on the desktop, then runs the permission requests and the
 * intro. The constructor builds the child nodes; _ready wires the signals and lets start_xr decide
 * the path, after which a null xr_ means desktop for the other methods. Permissions go round a
 * loop: refresh_permissions re-reads the grants and queues pump_permissions, which asks, and
 * on_permission takes the answer and refreshes again. The intro is driven from _process:
 * riser_wait_ms_ is zero or more while it waits for a steady head pose, and -1 once that wait is
 * over.
 */
#include "shell/host/bootstrap.h"

#include <cmath>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input_state.h"
#include "engine/os/platform_services.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/ui/bloom.h"
#include "shell/ui/edit_card.h"
#include "shell/ui/edit_card_keyboard.h"
#include "shell/ui/gesture_hints.h"
#include "shell/ui/home_sheet.h"
#include "shell/ui/riser.h"
#include "shell/widgets/status_pill.h"
#include "shell/voice/voice.h"
#include "shell/xr/desktop_rig.h"
#include "shell/xr/forearm_depth.h"
#include "shell/xr/hand_occlusion.h"
#include "shell/xr/pcvr_smoke.h"
#include "shell/xr/perf_readout.h"

namespace orv::shell {

namespace {

// Rejects a pose with NaN or infinite parts and one whose basis has collapsed. A rotation has
// determinant 1 and passes; a uniform scale of 0.001 gives 0.000000001 and fails.
bool finite_transform(const Transform3D& t) { return t.is_finite() && std::abs(t.basis.determinant()) > 0.000001f; }

}  // namespace

// Builds both rigs, as the choice between XR and desktop is made only in _ready. The home sheet
// hangs under the perf readout, which is also told of it, and the node names given here are the
// ones later looked up with find_child.
Bootstrap::Bootstrap() : Node3D("Bootstrap") {
  auto origin = std::make_unique<XROrigin>("XROrigin");
  auto camera = std::make_unique<XRCamera>("XRCamera");
  origin->add_child(std::move(camera));
  origin->add_child(std::make_unique<XRTrackedNode>("WristReadout", "/user/hand_tracker/right", "default"));
  origin->add_child(std::make_unique<XRTrackedNode>("RightHand", "right_hand", "aim"));
  origin_ = Ref<XROrigin>(add_child(std::move(origin)));
  desktop_rig_ = Ref<DesktopRig>(add_child(std::make_unique<DesktopRig>()));
  auto perf = std::make_unique<PerfReadout>();
  PerfReadout* p = add_child(std::move(perf));
  perf_ = Ref<PerfReadout>(p);
  HomeSheet* home = p->add_child(std::make_unique<HomeSheet>());
  home_ = Ref<HomeSheet>(home);
  p->set_home(home);
  bloom_ = Ref<Bloom>(add_child(std::make_unique<Bloom>()));
  add_child(std::make_unique<GestureHints>());
}

Bootstrap::~Bootstrap() = default;

// The order is the order of asking, since pump_permissions walks this list from the front.
// SCENE_MESH_PERMISSION is not in it: its grant is read in refresh_permissions but never requested
// here.
const std::vector<std::string>& Bootstrap::tracking_permissions() {
  static const std::vector<std::string> list{HAND_PERMISSION, EYE_FINE_PERMISSION, EYE_COARSE_PERMISSION, SCENE_PERMISSION,
                                             MIC_PERMISSION};
  return list;
}

// Null once the origin is gone, as on the desktop path, where start_desktop frees it.
XRCamera* Bootstrap::head_camera() const {
  return origin_ ? dynamic_cast<XRCamera*>(origin_->find_child("XRCamera")) : nullptr;
}
DesktopRig* Bootstrap::desktop_rig() const { return desktop_rig_.get(); }
PerfReadout* Bootstrap::perf() const { return perf_.get(); }
StatusPill* Bootstrap::room_prompt() const { return room_prompt_.get(); }
Riser* Bootstrap::riser() const { return riser_.get(); }

void Bootstrap::_enter_tree() {}

void Bootstrap::_ready() {
  set_process(true);
  // Runs once the whole main scene is in the tree, so its children can start.
  if (started_) return;
  // Set before any of the work below, so entering _ready again connects no signal twice and starts
  // no second rig.
  started_ = true;
  SceneTree& t = *tree();
  library_pending_ = t.os().has_feature("vistel_preview");
  if (Scene* scene = t.singleton<Scene>())
    scene->set_object_editor_maker([] {
      auto card = std::make_unique<ObjectEditor>();
      card->set_keyboard_maker([] { return std::make_unique<EditCardKeyboard>(); });
      return card;
    });
  // A pinch by either hand cuts the intro short. A riser already queued for deletion is left
  // alone.
  if (Pointer* pointer = t.singleton<Pointer>()) {
    pointer->pinch_started.connect(this, [this](Hand) {
      if (Riser* r = riser_.get(); r && !r->is_queued_for_deletion()) r->skip_to_lockup();
    });
  }
  // Connected before the first refresh_permissions further down, so that no answer to a request
  // can arrive unheard.
  if (t.os().has_feature("android")) {
    if (PermissionService* perms = PlatformServices::of(t).permissions())
      perms->permission_result.connect(this, [this](const std::string& p, bool ok) { on_permission(p, ok); });
  }
  XRServer* server = XRServer::of(t);
  xr_ = server ? server->primary_interface() : nullptr;
  if (!start_xr()) {
    // From here on a null xr_ marks the desktop: pump_permissions, the intro checks and _process
    // all branch on it.
    xr_ = nullptr;
    // With --pcvr on Linux the desktop is no substitute for a headset, so a failed XR start ends
    // the program with exit code 1.
    if (t.os().has_feature("linux") && t.os().has_arg("--pcvr")) {
      log::error("%s", PCVR_ERROR);
      t.quit(1);
      return;
    }
    start_desktop();
    return;
  }
  // ---- XR ----
  XRCamera* camera = head_camera();
  if (Viewport* vp = Viewport::of(camera)) vp->set_current_camera(camera);
  Viewport* vp = Viewport::of(this);
  // start_xr turns the transparent background on when the runtime offers alpha blending. Only over
  // a see-through view are the hand and forearm nodes created, and each is given to the home sheet
  // before it starts.
  if (vp && vp->transparent_background()) {
    HomeSheet* home = home_.get();
    HandOcclusion* hand = origin_->add_child(std::make_unique<HandOcclusion>());
    hand_occlusion_ = Ref<HandOcclusion>(hand);
    if (home) home->set_hand_occlusion(hand);
    hand->start(xr_);
    ForearmDepth* arms = origin_->add_child(std::make_unique<ForearmDepth>());
    forearm_depth_ = Ref<ForearmDepth>(arms);
    if (home) home->set_forearm_depth(arms);
    arms->start(xr_);
  }
  // Changes of session visibility break the intro's steady-pose timing, so both signals restart it
  // without losing the waiting time already counted.
  xr_->session_visible.connect(this, [this] { pause_intro(); });
  xr_->session_stopping.connect(this, [this] { pause_intro(); });
  auto pill = std::make_unique<StatusPill>(1.25f);
  pill->set_position(Vec3(0.0f, -0.18f, -1.25f));
  room_prompt_ = Ref<StatusPill>(camera->add_child(std::move(pill)));
  if (PerfReadout* p = perf())
    p->start_xr(xr_, origin_->find_child("WristReadout"), dynamic_cast<XRTrackedNode*>(origin_->find_child("RightHand")));
  if (t.os().has_feature("android")) {
    // Each return of focus re-reads the grants, which the wearer may have changed in the system
    // settings meanwhile. It also gives the pump another chance, as it does not ask while the
    // session is unfocused.
    xr_->session_focused.connect(this, [this] { refresh_permissions(); });
    refresh_permissions();
  } else {
    if (Pointer* pointer = t.singleton<Pointer>()) pointer->use_pcvr_focus();
    if (Voice* voice = t.singleton<Voice>()) {
      voice->select_pcvr_audio();
      // The callback holds a Ref and tests it, because the voice node can be gone by the time the
      // session regains focus.
      Ref<Voice> v(voice);
      xr_->session_focused.connect(this, [v] {
        if (v) v->select_pcvr_audio();
      });
    }
    if (t.os().has_feature("pcvr_ad")) {
      // The runtime may hand back a smaller target after a focus change:
      // ask for the advert's scale again and say what it got.
      xr_->session_focused.connect(this, [this] {
        if (PerfReadout* p = perf()) p->apply_projection_scale(xr_);
        (void)log_display();
      });
      // Each message is also a line, for whoever runs the advert without a headset on.
      const auto say = [this](const std::string& text) {
        StatusPill* pill = room_prompt_.get();
        if (!pill) return;
        pill->present(text);
        log::line("ORVANE_AD_PILL", "text=%s", log::escape(text).c_str());
      };
      // A progress message that is not a string is presented as empty text.
      if (RehearsalHost* rehearsal = RehearsalHost::of(&t))
        rehearsal->ad_progress.connect(this, [say](const Record& message) {
          say(message.is_string() ? message.get<std::string>() : std::string());
        });
      say("Preparing Orvane\u2026");
      // The PC runtime closing its instance ends the advert: nothing would draw.
      xr_->instance_exiting.connect(this, [this] { tree()->quit(0); });
    }
  }
  log::line("ORVANE_XR_READY", "blend=%d", static_cast<int>(xr_->environment_blend_mode()));
  if (t.os().has_feature("linux") && !t.os().has_feature("android")) start_health_log();
  display_logged_ = log_display();
  // The refresh rate may not be known yet at start-up. In that case one more attempt follows on
  // the next focus, and no further one after that.
  if (!display_logged_) {
    xr_->session_focused.connect_once(this, [this] {
      if (!display_logged_) display_logged_ = log_display();
    });
  }
}

// Returns false to send _ready down the desktop path. Only on Android is an uninitialised
// interface initialised here; elsewhere it must already be running when this is called.
bool Bootstrap::start_xr() {
  if (!xr_) return false;
  SceneTree& t = *tree();
  if (!xr_->is_initialized()) {
    if (!t.os().has_feature("android") || xr_->initialize() != Error::Ok) return false;
  }
  if (PerfReadout* p = perf()) p->apply_projection_scale(xr_);
  if (t.os().has_feature("linux")) {
    const PlayAreaMode mode = xr_->play_area_mode();
    if (mode != PlayAreaMode::Stage && mode != PlayAreaMode::RoomScale) {
      // A runtime that offers neither keeps the mode it has.
      if (xr_->set_play_area_mode(PlayAreaMode::Stage) != Error::Ok) (void)xr_->set_play_area_mode(PlayAreaMode::RoomScale);
    }
  }
  Viewport* vp = Viewport::of(this);
  if (vp) {
    vp->set_vrs_mode(Viewport::VrsMode::Disabled);
    vp->set_use_xr(true);
  }
  const auto modes = xr_->supported_environment_blend_modes();
  // The transparent background set here is what _ready reads afterwards to decide on the occlusion
  // nodes, so this has to run before that test.
  if (std::find(modes.begin(), modes.end(), EnvironmentBlendMode::AlphaBlend) != modes.end()) {
    (void)xr_->set_environment_blend_mode(EnvironmentBlendMode::AlphaBlend);  // offered, just checked
    if (vp) vp->set_transparent_background(true);
  } else {
    if (t.os().has_feature("linux")) (void)xr_->set_environment_blend_mode(EnvironmentBlendMode::Opaque);  // warned below
    log::warn("OpenXR runtime does not support alpha-blended passthrough");
  }
  return true;
}

void Bootstrap::start_health_log() {
  // Called after _ready has made the hand occlusion node, because the pointer is handed over once,
  // here.
  smoke_ = std::make_unique<PcvrSmoke>(*tree());
  smoke_->set_hand_occlusion(hand_occlusion_.get());
  // The start-up line reports the state this first frame ends in.
  call_deferred([this] {
    if (smoke_ && xr_) smoke_->report(xr_, "startup");
  });
}

void Bootstrap::start_desktop() {
  SceneTree& t = *tree();
  desktop_ = true;
  // Starts the intro's clock now, so the first intro_step also counts the time between this call
  // and that frame.
  riser_last_poll_ = t.now_ms();
  // Deferred deletion: the origin and the camera under it stay valid for the rest of this frame.
  if (XROrigin* o = origin_.get()) o->queue_free();
  DesktopRig* rig = desktop_rig();
  rig->start();
  // Without a window nobody sees the main view: it is drawn only when
  // something asks for its pixels, and offscreen views (the look op's among
  // them) draw as they always do.
  if (Viewport* vp = Viewport::of(this); vp && t.os().headless() && vp->update_mode() == Viewport::UpdateMode::Always)
    vp->set_update_mode(Viewport::UpdateMode::Disabled);
  if (Pointer* pointer = t.singleton<Pointer>()) pointer->set_mode(PointerMode::Desktop);
  if (PerfReadout* p = perf()) p->start_desktop(rig->perf_label());
  if (t.os().has_feature("android")) refresh_permissions();
  // Key presses reach on_input only through this connection, so the F8 replay exists on the
  // desktop path alone.
  if (InputState* input = InputState::of(t)) input->input_event.connect(this, [this](InputEvent& e) { on_input(e); });
  log::line("ORVANE_DESKTOP_READY", "%s", "");
}

// Returns false and logs nothing while the rate is unknown, zero or not finite, which also keeps
// the division below valid. At 90 Hz the budget is 1000 / 90, logged as 11.11 ms.
bool Bootstrap::log_display() {
  const float hz = xr_ ? xr_->display_refresh_rate() : 0.0f;
  if (!std::isfinite(hz) || !(hz > 0.0f)) return false;
  Viewport* vp = Viewport::of(this);
  log::line("ORVANE_XR_DISPLAY", "display_hz=%.2f budget_ms=%.2f vrs=%d target=%s", double(hz), 1000.0 / double(hz),
            vp ? static_cast<int>(vp->vrs_mode()) : 0, perf() ? perf()->target_size_text().c_str() : "0x0");
  return true;
}

// ---- What the room asks --------------------------------------------------------------

bool Bootstrap::scene_permission_granted() const {
  // Platforms other than Android have no such permission to ask for, so the room counts as allowed
  // there.
  if (!tree() || !tree()->os().has_feature("android")) return true;
  return granted_.count(SCENE_PERMISSION) > 0;
}

bool Bootstrap::scene_mesh_permission_granted() const { return granted_.count(SCENE_MESH_PERMISSION) > 0; }

std::string Bootstrap::scene_permission_prompt() const {
  // The request wording is kept while the question is open or has not been put yet. Once it was
  // asked and answered without a grant, only the system settings can help, and the text says so.
  if (pending_ == SCENE_PERMISSION || !attempted_.count(SCENE_PERMISSION)) return "Allow scene access to find the room.";
  return "Scene access unavailable.\nEnable it in Settings, then reopen Orvane Vistel.";
}

void Bootstrap::request_room_permission() {
  if (!tree() || !tree()->os().has_feature("android") || !xr_) return;
  // Forgetting the earlier attempt is what lets pump_permissions ask again; otherwise a refusal
  // stands for the life of this node.
  attempted_.erase(SCENE_PERMISSION);
  refresh_permissions();
}

void Bootstrap::show_room_prompt(const std::string& text) {
  // The advert's preload keeps the pill until its own last, empty message:
  // the room clearing its prompt as it locks does not hide it.
  const RehearsalHost* rehearsal = RehearsalHost::of(tree());
  if (text.empty() && tree() && tree()->os().has_feature("pcvr_ad") && rehearsal && rehearsal->ad_loading()) return;
  if (StatusPill* pill = room_prompt_.get()) pill->present(text);
}

// ---- Permission pump ---------------------------------------------------------------------

void Bootstrap::refresh_permissions() {
  SceneTree& t = *tree();
  PermissionService* perms = PlatformServices::of(t).permissions();
  // Rebuilt from the platform each time, so a permission withdrawn in the settings drops out as
  // well.
  granted_.clear();
  if (perms) {
    for (const auto& p : tracking_permissions())
      if (perms->granted(p)) granted_.insert(p);
    if (perms->granted(SCENE_MESH_PERMISSION)) granted_.insert(SCENE_MESH_PERMISSION);
  }
  if (ForearmDepth* arms = forearm_depth_.get()) arms->refresh_permission();
  // Several refreshes before the deferred call runs share one pump. The mark is cleared before
  // pumping, so a refresh caused by an immediate answer can queue the next one.
  if (pump_queued_) return;
  pump_queued_ = true;
  call_deferred([this] {
    pump_queued_ = false;
    if (!xr_ || xr_->session_state() == SessionState::Focused) pump_permissions();
  });
}

void Bootstrap::pump_permissions() {
  SceneTree& t = *tree();
  PermissionService* perms = PlatformServices::of(t).permissions();
  // One request at a time: while pending_ names a permission, on_permission has still to report on
  // it.
  if (!perms || !pending_.empty()) return;
  const bool preview = t.os().has_feature("vistel_preview");
  Room* room = t.singleton<Room>();
  // Without XR only the microphone is of use, so the tracking permissions are not asked for.
  const std::vector<std::string> list = xr_ ? tracking_permissions() : std::vector<std::string>{MIC_PERMISSION};
  for (const auto& p : list) {
    if (preview && p != HAND_PERMISSION && p != EYE_FINE_PERMISSION) continue;
    // Skipped without being marked as attempted, so a later refresh can still ask once mapping is
    // enabled.
    if (p == SCENE_PERMISSION && room && !room->mapping_enabled()) continue;
    if (perms->granted(p) || granted_.count(p) || attempted_.count(p)) continue;
    // Both marks must be set before the request, because on_permission may run inside it and
    // compares its permission with pending_.
    attempted_.insert(p);
    pending_ = p;
    perms->request(p);
    // A platform that answers at once has already cleared the mark: go on.
    if (!pending_.empty()) return;
  }
}

void Bootstrap::on_permission(const std::string& permission, bool allowed) {
  if (permission == MIC_PERMISSION && allowed) {
    // Opening the input once with the permission held and letting it go
    // at once leaves the engine's microphone ready for the voice capture
    // to open later, without holding it in between. An input that already
    // captures belongs to someone and is left alone.
    AudioServer& audio = AudioServer::of(*tree());
    if (!audio.is_input_capturing()) {
      (void)audio.set_input_capture(true);
      (void)audio.set_input_capture(false);
    }
    log::line("ORVANE_MIC", "permission granted; released engine input");
  }
  // The microphone step above runs for any grant, but only the answer to the open request may
  // clear the mark and move the pump on. A refused permission stays in attempted_ and is passed
  // over next time.
  if (permission != pending_) return;
  pending_.clear();
  if (allowed) granted_.insert(permission);
  refresh_permissions();
}

// ---- Intro -------------------------------------------------------------------------------

bool Bootstrap::intro_focused() const {
  Pointer* pointer = tree()->singleton<Pointer>();
  if (pointer && (!pointer->focused() || pointer->paused())) return false;
  if (xr_ && xr_->session_state() != SessionState::Focused) return false;
  return true;
}

// Gives the camera pose only when it can be trusted to be the wearer's: focus is held, and in XR
// the head tracker reports a valid pose, or on a desktop with a window that window has input
// focus. Headless runs skip the window test. An empty result means not now, and callers try again
// later.
std::optional<Transform3D> Bootstrap::intro_head_pose() const {
  SceneTree& t = *tree();
  if (!intro_focused()) return std::nullopt;
  if (xr_) {
    Pointer* pointer = t.singleton<Pointer>();
    XRServer* server = t.service<XRServer>();
    auto* head = server ? server->tracker_as<XRPositionalTracker>("head") : nullptr;
    if (!pointer || !pointer->pose_valid(head, "default")) return std::nullopt;
  } else if (!t.os().headless()) {
    InputState* input = InputState::of(t);
    if (input && !input->is_focused()) return std::nullopt;
  }
  Viewport* vp = Viewport::of(this);
  Camera* camera = vp ? vp->camera() : nullptr;
  if (!camera) return std::nullopt;
  const Transform3D g = camera->global_transform();
  if (!finite_transform(g)) return std::nullopt;
  return g;
}

// Stops the clock but keeps riser_wait_ms_, so time spent paused does not use up the waiting
// limit. The pose must then hold steady from the beginning again. Does nothing once the wait is
// over.
void Bootstrap::pause_intro() {
  if (riser_wait_ms_ < 0) return;
  riser_last_poll_ = -1;
  riser_settle_ = -1;
}

void Bootstrap::intro_step() {
  SceneTree& t = *tree();
  const RehearsalHost* rehearsal = RehearsalHost::of(&t);
  const bool counts = !(rehearsal && rehearsal->ad_loading()) && (!xr_ || intro_focused());
  if (!counts) {
    pause_intro();
    return;
  }
  const std::int64_t now = t.now_ms();
  // Adds only the time between two counted frames. With frames at 1000 and 1016 ms, a pause, then
  // frames at 5000 and 5016, the wait grows by 16, nothing and 16 ms.
  if (riser_last_poll_ >= 0) riser_wait_ms_ += now - riser_last_poll_;
  riser_last_poll_ = now;
  if (riser_wait_ms_ > RISER_GIVE_UP_MS) {
    riser_wait_ms_ = -1;
    log::line("ORVANE_RISER", "skipped: no settled head pose within 20 seconds");
    return;
  }
  auto head = intro_head_pose();
  if (!head) {
    // One frame without a usable pose restarts the settling time.
    riser_settle_ = -1;
    return;
  }
  // The first good pose only notes the time. The intro plays on a later frame, once good poses
  // have run unbroken for RISER_SETTLE_MS, and it uses the pose of that frame.
  if (riser_settle_ < 0) riser_settle_ = now;
  else if (now - riser_settle_ >= RISER_SETTLE_MS) play_intro(*head);
}

void Bootstrap::play_intro(const Transform3D& head, bool replay) {
  SceneTree& t = *tree();
  // Ends the wait whatever happens below, so a skipped or failed intro is not tried again every
  // frame.
  riser_wait_ms_ = -1;
  if (replay) {
    // A replay removes a riser still on show and clears the played flag; without that the check
    // below would return at once.
    if (Riser* r = riser_.get()) {
      r->hide();
      r->free_now();
    }
    Riser::set_played(t, false);
  }
  if (Riser::played(t)) return;
  Riser* r = add_child(std::make_unique<Riser>());
  if (!r->start(head)) {
    r->free_now();
    // Leaves no riser behind, since _process holds the library back for as long as riser_ is set.
    riser_.reset();
    log::line("ORVANE_RISER", "skipped: build failed");
    return;
  }
  riser_ = Ref<Riser>(r);
}

void Bootstrap::on_input(InputEvent& e) {
  if (!desktop_ || tree()->os().has_feature("android")) return;
  // A held key sends echoes, and each would restart the intro, so only the first press counts.
  if (e.kind != InputEvent::Kind::Key || !e.pressed || e.echo || e.key != Key::F8) return;
  auto head = intro_head_pose();
  if (!head) return;
  play_intro(*head, true);
  // Marked as handled only when a replay was asked for; without a head pose the key passes on to
  // others.
  e.handled = true;
}

void Bootstrap::_process(double) {
  if (smoke_ && xr_) smoke_->tick(xr_);
  if (riser_wait_ms_ >= 0) intro_step();
  // The intro is over when its wait has ended and no riser remains, which covers a skipped intro
  // too. The pose check keeps the library from opening while the wearer is away.
  if (library_pending_ && riser_wait_ms_ < 0 && !riser_ && intro_head_pose()) {
    // The gallery library opens once the intro is over; a launcher that
    // refuses is asked again next frame.
    Bloom* bloom = bloom_.get();
    library_pending_ = !(bloom && bloom->open_library());
  }
}

}  // namespace orv::shell
