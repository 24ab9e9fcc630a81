/*
 * Stands in for an XR runtime where there is no headset: it keeps session, device and
 * configuration state, and hands it to the server once per poll. load_script swaps in a parsed
 * script with its configuration, while the direct setters store values, and those for tracked
 * devices mostly drop that device's scripted track. Both sources meet in process, which applies
 * due events and queued requests first, then restores trackers, polls layers, publishes poses,
 * recentres and runs the spatial features. Session moves are decided one at a time by
 * next_session_step and carried out by walk_session. Spatial calls go to SimulatedSpatial, which
 * looks back at this object through SpatialHost.
 */
#include "engine/xr/simulated_xr.h"

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/sim_script_parser.h"
#include "engine/xr/simulated_spatial.h"
#include "engine/xr/xr_server.h"

namespace orv {

// ---- Session lifecycle -------------------------------------------------------

namespace {

// Position on the ladder from Idle (0) up to Focused (4). States beside the ladder give -1 and
// must be dealt with before from_rank, which indexes its table without a range check.
int rank(SessionState s) {
  switch (s) {
    case SessionState::Idle: return 0;
    case SessionState::Ready: return 1;
    case SessionState::Synchronized: return 2;
    case SessionState::Visible: return 3;
    case SessionState::Focused: return 4;
    default: return -1;
  }
}

SessionState from_rank(int r) {
  static constexpr SessionState kOrder[] = {SessionState::Idle, SessionState::Ready, SessionState::Synchronized,
                                            SessionState::Visible, SessionState::Focused};
  return kOrder[r];
}

}  // namespace

// The order of the tests matters: each one takes a state without a rank out of play, so that the
// last line only sees ranked states that differ. From Focused to Ready the answers are Visible,
// Synchronized, Stopping, Idle, Ready, because a running session has to end before it can be ready
// again.
std::optional<SessionState> next_session_step(SessionState cur, SessionState target) {
  if (cur == target || cur == SessionState::Exiting) return std::nullopt;
  if (target == SessionState::Unknown) return std::nullopt;
  // Tested ahead of the current state's own rules, so even Unknown and Stopping go there in one
  // step.
  if (target == SessionState::LossPending) return SessionState::LossPending;
  if (cur == SessionState::LossPending) {
    return target == SessionState::Exiting ? std::optional(SessionState::Exiting) : std::nullopt;
  }
  // An unknown session enters the lifecycle at Idle whatever the target is; the next call goes on
  // from there.
  if (cur == SessionState::Unknown) return SessionState::Idle;
  const bool running = is_session_running(cur);
  if (target == SessionState::Exiting) {
    if (cur == SessionState::Idle) return SessionState::Exiting;
    // Exiting is only entered from Idle here, so the way there is the way to Idle. The recursion
    // is one level deep and has an answer, as cur is neither Idle nor Exiting at this point.
    return next_session_step(cur, SessionState::Idle);
  }
  if (target == SessionState::Stopping) {
    if (!running) return std::nullopt;  // a session that never began cannot stop
    return cur == SessionState::Synchronized ? SessionState::Stopping : from_rank(rank(cur) - 1);
  }
  // Stopping has one way out for the remaining targets: a Focused target still passes through Idle
  // and Ready first.
  if (cur == SessionState::Stopping) return SessionState::Idle;
  if (target == SessionState::Idle || target == SessionState::Ready) {
    if (running) return cur == SessionState::Synchronized ? SessionState::Stopping : from_rank(rank(cur) - 1);
    return target;  // idle <-> ready
  }
  // A running target: up one step at a time, or down within the running states.
  return from_rank(rank(cur) + (rank(cur) < rank(target) ? 1 : -1));
}

// ---- Performance counters ------------------------------------------------------

class SimulatedXR::Metrics : public PerformanceMetrics {
 public:
  explicit Metrics(SimulatedXR& owner) : owner_(owner) {}
  bool enabled() const override { return owner_.initialized_ && owner_.config_.performance_enabled; }
  // The flag and the permission are kept apart: if a new configuration disables performance,
  // reading stops at once, and it resumes by itself when a later one enables it, unless capturing
  // was switched off in between.
  bool capturing() const override { return capturing_ && enabled(); }
  Error set_capturing(bool on) override {
    if (on && !enabled()) return Error::Unavailable;
    capturing_ = on;
    return Error::Ok;
  }
  std::vector<std::string> counter_paths() const override {
    std::vector<std::string> out;
    for (const auto& c : owner_.config_.counters) out.push_back(c.path);
    return out;
  }
  std::optional<PerfCounter> query_counter(std::string_view path) const override {
    // Nothing is returned while not capturing, even for a path that counter_paths lists.
    if (!capturing()) return std::nullopt;
    for (const auto& c : owner_.config_.counters) {
      if (c.path == path) return c;
    }
    return std::nullopt;
  }

 private:
  SimulatedXR& owner_;
  bool capturing_ = false;
};

// A read-only view that stores nothing of its own. Each call reads the owner afresh, so the
// spatial part sees a new script or configuration without being handed it; spatial_config refers
// to the live member, whose contents change in place.
class SimulatedXR::SpatialHost final : public SimSpatialHost {
 public:
  explicit SpatialHost(const SimulatedXR& xr) : xr_(xr) {}
  XRServer* server() const override { return xr_.server(); }
  bool initialized() const override { return xr_.is_initialized(); }
  SessionState session_state() const override { return xr_.session_state(); }
  double script_time_ms() const override { return xr_.script_time_ms(); }
  const SimSpatialConfig& spatial_config() const override { return xr_.config().spatial; }

 private:
  const SimulatedXR& xr_;
};

// ---- Interface -------------------------------------------------------------

SimulatedXR::SimulatedXR(SimulatedXRConfig config)
    : config_(std::move(config)),
      metrics_(std::make_unique<Metrics>(*this)),
      spatial_host_(std::make_unique<SpatialHost>(*this)),
      spatial_(std::make_unique<SimulatedSpatial>(*spatial_host_)) {
  apply_config();
  // A wearer standing at the origin, eyes 1.6 m up, looking along -z.
  head_.tracked = true;
  head_.pose = Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f));
}

// Defined here because the header only declares Metrics, SpatialHost and SimulatedSpatial, and
// unique_ptr needs the complete types to delete them.
SimulatedXR::~SimulatedXR() = default;

// The switch changes only this answer. The object stays alive, and process goes on polling it
// while the interface is initialised.
XRCompositionLayers* SimulatedXR::composition_layers() { return quad_layers_offered_ ? layers_.get() : nullptr; }

// Copies the values that can change at run time out of the configuration. It assigns them
// directly, so no change signal is emitted, unlike in change_play_area and change_refresh_rate.
void SimulatedXR::apply_config() {
  blend_mode_ = config_.blend_mode;
  play_area_ = config_.play_area;
  refresh_rate_ = config_.refresh_rate;
}

Error SimulatedXR::initialize() {
  if (initialized_) return Error::Ok;
  if (!server()) return Error::Unavailable;
  // Set before the calls below: sync_trackers returns early while this is false, and the spatial
  // part reads it through its host.
  initialized_ = true;
  sync_trackers();
  spatial_->start();
  enter_session_state(SessionState::Idle);
  return Error::Ok;
}

void SimulatedXR::uninitialize() {
  if (!initialized_) return;
  // Entities first, while the interface still counts as initialised.
  spatial_->stop();
  initialized_ = false;
  (void)metrics_->set_capturing(false);  // stopping always works
  if (XRServer* s = server()) {
    for (const auto& name : owned_trackers_) s->remove_tracker(name);
  }
  owned_trackers_.clear();
  enter_session_state(SessionState::Unknown);
}

// Brings the registered trackers in line with the configuration, and may be called at any time: it
// does nothing before initialisation or without a server. owned_trackers_ records the names this
// interface has claimed, which is also the list uninitialize removes.
void SimulatedXR::sync_trackers() {
  XRServer* s = server();
  if (!s || !initialized_) return;
  struct Wanted {
    const char* name;
    bool on;
  };
  const Wanted wanted[] = {
      {xr_names::kHead, true},
      {xr_names::kEyes, config_.eyes},
      {xr_names::kLeftHand, config_.hands},
      {xr_names::kRightHand, config_.hands},
      {xr_names::kLeftController, config_.controllers},
      {xr_names::kRightController, config_.controllers},
      {xr_names::kBody, config_.body},
      {xr_names::kFace, config_.face},
  };
  for (const Wanted& w : wanted) {
    auto owned = std::find(owned_trackers_.begin(), owned_trackers_.end(), w.name);
    if (!w.on) {
      // Only a name claimed earlier is removed, so a tracker that others registered for a device
      // the configuration never offered is left alone.
      if (owned != owned_trackers_.end()) {
        owned_trackers_.erase(owned);
        s->remove_tracker(w.name);
      }
      continue;
    }
    // Ours and registered, or standing in under our name: nothing to do.
    if (owned != owned_trackers_.end() && s->tracker(w.name)) continue;
    std::string name = w.name;
    if (name == xr_names::kHead) {
      s->add_tracker(std::make_unique<XRPositionalTracker>(name, TrackerType::Head, "head"));
    } else if (name == xr_names::kEyes) {
      s->add_tracker(std::make_unique<XRPositionalTracker>(name, TrackerType::Eyes, "eye gaze"));
    } else if (name == xr_names::kLeftHand) {
      s->add_tracker(std::make_unique<XRHandTracker>(name, TrackerHand::Left));
    } else if (name == xr_names::kRightHand) {
      s->add_tracker(std::make_unique<XRHandTracker>(name, TrackerHand::Right));
    } else if (name == xr_names::kLeftController || name == xr_names::kRightController) {
      auto c = std::make_unique<XRPositionalTracker>(name, TrackerType::Controller, "controller");
      c->set_hand(name == xr_names::kLeftController ? TrackerHand::Left : TrackerHand::Right);
      s->add_tracker(std::move(c));
    } else if (name == xr_names::kBody) {
      s->add_tracker(std::make_unique<XRBodyTracker>(name));
    } else if (name == xr_names::kFace) {
      s->add_tracker(std::make_unique<XRFaceTracker>(name));
    }
    // When a lost tracker is put back its name is already listed; adding it again would leave a
    // duplicate behind after a later erase.
    if (owned == owned_trackers_.end()) owned_trackers_.push_back(name);
  }
}

Record SimulatedXR::system_info() const {
  Record info = Record::object();
  info["XRRuntimeName"] = config_.runtime_name;
  info["XRRuntimeVersion"] = config_.runtime_version;
  return info;
}

Error SimulatedXR::set_environment_blend_mode(EnvironmentBlendMode mode) {
  if (std::find(config_.blend_modes.begin(), config_.blend_modes.end(), mode) == config_.blend_modes.end()) {
    return Error::Unavailable;
  }
  blend_mode_ = mode;
  return Error::Ok;
}

// Two kinds of refusal: a mode outside the supported list is Unavailable, while a supported mode
// on the refused list is Failed. With LOCAL_FLOOR and STAGE supported and STAGE refused, LOCAL
// gives Unavailable and STAGE gives Failed. Asking for the current mode succeeds without a signal.
Error SimulatedXR::set_play_area_mode(PlayAreaMode mode) {
  if (!initialized_) return Error::Unavailable;
  const auto& modes = config_.play_area_modes;
  if (std::find(modes.begin(), modes.end(), mode) == modes.end()) return Error::Unavailable;
  const auto& refused = config_.refused_play_areas;
  if (std::find(refused.begin(), refused.end(), mode) != refused.end()) return Error::Failed;
  change_play_area(mode);
  return Error::Ok;
}

// Shared by requests, script events and runtime changes. It checks neither list, so the last two
// can reach a mode that a request could not. The value is stored before the signal, so handlers
// read the new mode.
void SimulatedXR::change_play_area(PlayAreaMode mode) {
  if (mode == play_area_) return;
  play_area_ = mode;
  play_area_changed.emit(mode);
}

Error SimulatedXR::set_display_refresh_rate(float hz) {
  const auto& rates = config_.refresh_rates;
  // Rates are floats, so a near match counts: with 90 offered, 90.005 is accepted and 89.98 is
  // not.
  bool offered = std::any_of(rates.begin(), rates.end(), [&](float r) { return std::abs(r - hz) < 0.01f; });
  if (!offered) return Error::InvalidParameter;
  change_refresh_rate(hz);
  return Error::Ok;
}

void SimulatedXR::change_refresh_rate(float hz) {
  if (hz == refresh_rate_) return;
  refresh_rate_ = hz;
  display_refresh_rate_changed.emit(hz);
}

Transform3D SimulatedXR::eye_transform(int view) const {
  // Each eye sits half the distance from the centre: an ipd of 0.064 puts view 0 at x = -0.032 and
  // any other view at +0.032.
  float half = config_.ipd * 0.5f;
  return Transform3D::from_origin(Vec3(view == 0 ? -half : half, 0.0f, 0.0f));
}

ViewFov SimulatedXR::view_fov(int /*view*/) const { return config_.fov; }

PerformanceMetrics* SimulatedXR::performance_metrics() {
  // Offered decides whether callers get the object at all; enabled decides whether it will
  // capture.
  return config_.performance_offered ? metrics_.get() : nullptr;
}

XRSpatialEntities* SimulatedXR::spatial_entities() { return config_.spatial.entities ? spatial_.get() : nullptr; }
XRSpatialAnchors* SimulatedXR::spatial_anchors() {
  // Anchors are a kind of entity, so switching entities off withdraws them too, whatever the
  // anchors flag says.
  return config_.spatial.entities && config_.spatial.anchors ? spatial_.get() : nullptr;
}
XRPlaneTrackables* SimulatedXR::plane_trackables() { return config_.spatial.trackables ? spatial_.get() : nullptr; }
XRSceneMeshing* SimulatedXR::scene_meshing() { return config_.spatial.scene_meshing ? spatial_.get() : nullptr; }

// ---- Script ------------------------------------------------------------------

Error SimulatedXR::load_script(std::string_view json_text) {
  if (!server()) return Error::Unavailable;
  // Parsed into a local result, starting from a fresh configuration rather than the current one.
  // Nothing is assigned until parsing has succeeded, which is what leaves the old script running
  // after an error.
  SimParseResult parsed = parse_sim_script(json_text, SimulatedXRConfig());
  if (parsed.error != Error::Ok) {
    log::warn("simulated XR script refused: %s", log::escape(parsed.message).c_str());
    return parsed.error;
  }
  script_ = std::move(parsed.script);
  // Tells the event loop in process that the script it was playing has been replaced, in case this
  // call comes from one of its handlers.
  ++script_generation_;
  // process subtracts this from the time it is given, so both must come from the same clock.
  script_start_us_ = server()->tree().now_us();
  next_event_ = 0;
  config_ = script_->config;
  apply_config();
  // Puts delivered_sample back to -1 among the rest, so that no sample count from the previous
  // script carries over.
  for (auto& h : hands_) h = HandState();
  sync_trackers();
  spatial_->load_script(script_->spatial);
  return Error::Ok;
}

Error SimulatedXR::load_script_file(const std::string& path) {
  std::string text;
  Error e = fs::read_file(path, text);
  if (e != Error::Ok) {
    log::warn("simulated XR script not read: %s (%s)", log::escape(path).c_str(), error_name(e));
    return e;
  }
  return load_script(text);
}

double SimulatedXR::script_time_ms() const {
  if (!script_ || !server()) return 0.0;
  return double(server()->tree().now_us() - script_start_us_) / 1000.0;
}

// ---- Direct control --------------------------------------------------------------

namespace {
// Index into the two-element controller and hand arrays, both here and in the script. Whatever is
// not Left counts as right.
int side_of(TrackerHand hand) { return hand == TrackerHand::Left ? 0 : 1; }
}  // namespace

void SimulatedXR::request_session_state(SessionState target) { session_requests_.push_back(target); }
void SimulatedXR::request_recenter() { recenter_pending_ = true; }

void SimulatedXR::set_head_pose(const Transform3D& pose, TrackingConfidence confidence) {
  // Drops only the script's head track; its events and other devices play on. The other device
  // setters work the same way, with set_hand_source as the exception.
  if (script_) script_->head.reset();
  head_.tracked = true;
  head_.pose = pose;
  head_.confidence = confidence;
}

// Leaves the stored pose alone: that is the last one set from C++, or the constructor's 1.6 m
// start, not the place the script had moved the head to.
void SimulatedXR::set_head_tracked(bool tracked) {
  if (script_) script_->head.reset();
  head_.tracked = tracked;
}

void SimulatedXR::set_eye_gaze(const Transform3D& pose) {
  if (script_) script_->eyes.reset();
  eyes_.tracked = true;
  eyes_.pose = pose;
}

void SimulatedXR::set_eye_gaze_tracked(bool tracked) {
  if (script_) script_->eyes.reset();
  eyes_.tracked = tracked;
}

// Takes the whole scripted controller of that side away, its trigger and inputs included, even
// though one named pose is set. Other poses set from C++ stay, and the controller becomes active.
void SimulatedXR::set_controller_pose(TrackerHand hand, const std::string& pose, const Transform3D& transform) {
  int s = side_of(hand);
  if (script_) script_->controllers[s].reset();
  controllers_[s].active = true;
  controllers_[s].poses[pose] = transform;
}

// Does not activate the controller, unlike setting a pose; the same goes for the profile and the
// inputs.
void SimulatedXR::set_controller_trigger(TrackerHand hand, float value) {
  int s = side_of(hand);
  if (script_) script_->controllers[s].reset();
  controllers_[s].trigger = value;
}

void SimulatedXR::set_controller_active(TrackerHand hand, bool active) {
  int s = side_of(hand);
  if (script_) script_->controllers[s].reset();
  controllers_[s].active = active;
}

void SimulatedXR::set_controller_profile(TrackerHand hand, std::string profile) {
  int s = side_of(hand);
  if (script_) script_->controllers[s].reset();
  controllers_[s].profile = std::move(profile);
}

void SimulatedXR::set_controller_input(TrackerHand hand, const std::string& path, XRInputValue value) {
  int s = side_of(hand);
  if (script_) script_->controllers[s].reset();
  controllers_[s].inputs[path] = value;
}

void SimulatedXR::clear_controller_inputs(TrackerHand hand) {
  int s = side_of(hand);
  if (script_) script_->controllers[s].reset();
  controllers_[s].inputs.clear();
}

void SimulatedXR::set_hand_source(TrackerHand hand, HandTrackingSource source) {
  int s = side_of(hand);
  // Changes the scripted track in place instead of dropping it, so the script keeps driving the
  // hand. The copy in hands_ serves frames pushed from C++.
  if (script_ && script_->hands[s]) script_->hands[s]->source = source;
  hands_[s].source = source;
}

// Holds a single frame: a second push before the next poll replaces the first. Frame and loss
// exclude each other, so the later of push_hand_frame and set_hand_lost wins.
void SimulatedXR::push_hand_frame(TrackerHand hand, const SimHandFrame& frame) {
  int s = side_of(hand);
  if (script_) script_->hands[s].reset();
  hands_[s].pending = frame;
  hands_[s].lost_requested = false;
}

void SimulatedXR::set_hand_lost(TrackerHand hand) {
  int s = side_of(hand);
  if (script_) script_->hands[s].reset();
  hands_[s].pending.reset();
  hands_[s].lost_requested = true;
}

void SimulatedXR::set_body_joint(BodyJoint joint, const Transform3D& transform, std::uint32_t flags) {
  if (script_) script_->body.reset();
  XRJoint j;
  j.transform = transform;
  j.flags = flags;
  // Joints gather over calls: setting one replaces only its own entry and keeps the others.
  body_.joints[static_cast<int>(joint)] = j;
  body_.tracked = true;
}

void SimulatedXR::set_body_tracked(bool tracked) {
  if (script_) script_->body.reset();
  body_.tracked = tracked;
}

void SimulatedXR::set_face_weight(const std::string& blend_shape, float weight) {
  if (script_) script_->face.reset();
  face_.weights[blend_shape] = weight;
  face_.tracked = true;
}

void SimulatedXR::set_face_tracked(bool tracked) {
  if (script_) script_->face.reset();
  face_.tracked = tracked;
}

// One slot, not a queue: of several calls before a poll only the last takes effect, whereas
// session requests are all kept and walked in order.
void SimulatedXR::set_runtime_play_area(PlayAreaMode mode) { runtime_play_area_ = mode; }
void SimulatedXR::set_runtime_refresh_rate(float hz) { runtime_refresh_rate_ = hz; }

void SimulatedXR::set_play_area_refused(PlayAreaMode mode, bool refused) {
  auto& list = config_.refused_play_areas;
  auto it = std::find(list.begin(), list.end(), mode);
  // A mode already listed is not added again, so repeated refusals here are lifted by one call.
  if (refused && it == list.end()) list.push_back(mode);
  if (!refused && it != list.end()) list.erase(it);
}

void SimulatedXR::set_spatial_config(const SimSpatialConfig& spatial) {
  // Must be stored first, since the spatial part reads the new values through its host when told
  // of the change.
  config_.spatial = spatial;
  spatial_->config_changed();
}

void SimulatedXR::place_qr_code(const std::string& id, const std::string& text, const Transform3D& pose, float size) {
  SimQrCode code;
  code.text = text;
  code.size = size;
  // One key at time 0 makes a track that stands still.
  code.track.keys.push_back(SimPoseKey{0, pose, false});
  spatial_->place_qr_code(id, code);
}

void SimulatedXR::place_qr_code(const std::string& id, const SimQrCode& code) { spatial_->place_qr_code(id, code); }
bool SimulatedXR::move_qr_code(const std::string& id, const Transform3D& pose) { return spatial_->move_qr_code(id, pose); }
void SimulatedXR::remove_qr_code(const std::string& id) { spatial_->remove_qr_code(id); }
void SimulatedXR::set_plane(const std::string& id, const SimPlane& plane) { spatial_->set_plane(id, plane); }
bool SimulatedXR::merge_plane(const std::string& id, const std::string& into) { return spatial_->merge_plane(id, into); }
void SimulatedXR::remove_plane(const std::string& id) { spatial_->remove_plane(id); }
void SimulatedXR::set_submesh(std::uint64_t id, const SimSubmesh& submesh) { spatial_->set_submesh(id, submesh); }
void SimulatedXR::remove_submesh(std::uint64_t id) { spatial_->remove_submesh(id); }
Error SimulatedXR::add_persisted_anchor(const std::string& uuid, const Transform3D& pose) {
  return spatial_->add_persisted_anchor(uuid, pose);
}
const std::map<std::string, Transform3D>& SimulatedXR::persisted_anchors() const { return spatial_->persisted_anchors(); }
void SimulatedXR::set_anchor_localized(const std::string& uuid, bool localized) {
  spatial_->set_anchor_localized(uuid, localized);
}
std::size_t SimulatedXR::running_spatial_requests() const { return spatial_->running_requests(); }

// Keeps paths unique among counters added here, as query_counter returns the first match. Loading
// a script replaces the whole list.
void SimulatedXR::set_counter(const PerfCounter& counter) {
  for (auto& c : config_.counters) {
    if (c.path == counter.path) {
      c = counter;
      return;
    }
  }
  config_.counters.push_back(counter);
}

// ---- Per frame -----------------------------------------------------------------

void SimulatedXR::walk_session(SessionState target) {
  SessionState before = session_state();
  // The lifecycle has fewer than 16 steps between any two states.
  for (int i = 0; i < 16; ++i) {
    // The state is read again on every turn, because a handler may have moved the session during
    // the last step.
    auto next = next_session_step(session_state(), target);
    if (!next) break;
    enter_session_state(*next);
  }
  if (session_state() != target) {
    log::warn("simulated XR session cannot go from %s to %s", session_state_name(before), session_state_name(target));
  }
}

void SimulatedXR::apply_event(const SimEvent& e) {
  switch (e.kind) {
    case SimEvent::Kind::Session: walk_session(e.session); break;
    // Only marked here, as recentring has to wait until this poll has published the head.
    case SimEvent::Kind::Recenter: recenter_pending_ = true; break;
    case SimEvent::Kind::PlayArea: change_play_area(e.play_area); break;
    case SimEvent::Kind::RefreshRate: change_refresh_rate(e.refresh_rate); break;
  }
}

void SimulatedXR::process(std::int64_t now_us) {
  if (script_) {
    const std::int64_t t = now_us - script_start_us_;
    // Handlers may load another script; its events wait for the next poll.
    const std::uint64_t generation = script_generation_;
    // Plays every event that is due, so a slow frame catches up: at t = 300000, events at 0 and
    // 250000 both run in this poll. The loop stops at the first event that is not due, which
    // relies on the list being in time order.
    while (script_ && generation == script_generation_ && next_event_ < script_->events.size() &&
           script_->events[next_event_].at_us <= t) {
      // Copied, and the index advanced, before the event is applied. A handler that loads another
      // script destroys this list and sets the index to 0; a reference would dangle, and a later
      // increment would skip the new script's first event.
      SimEvent e = script_->events[next_event_++];
      apply_event(e);
    }
  }
  // Taken out of the member first, so a request made by a handler during the walk waits for the
  // next poll instead of growing the vector being iterated. The clear gives the moved-from vector
  // a known state.
  auto requests = std::move(session_requests_);
  session_requests_.clear();
  for (SessionState s : requests) walk_session(s);
  if (runtime_play_area_) {
    change_play_area(*runtime_play_area_);
    runtime_play_area_.reset();
  }
  if (runtime_refresh_rate_) {
    change_refresh_rate(*runtime_refresh_rate_);
    runtime_refresh_rate_.reset();
  }
  // What stands above also runs before initialisation; what follows needs the trackers. A pending
  // recentre is kept until then.
  if (!initialized_) return;

  // A tracker removed from under one of our names comes back.
  sync_trackers();
  layers_->poll();
  // An event handler may have loaded another script, which restarts time.
  publish(script_ ? now_us - script_start_us_ : 0);

  if (recenter_pending_) {
    // Cleared before the signal, so a handler that asks for another recentre gets it at the next
    // poll.
    recenter_pending_ = false;
    // The runtime re-origins on the wearer; the server folds that into its
    // reference frame so that raw poses stay continuous.
    if (XRServer* s = server())
      (void)s->recenter_on_head(RecenterRotation::ResetKeepTilt, is_floor_relative(play_area_));  // no head yet: nothing to re-origin
    pose_recentered.emit();
  }
  // Tested again because a handler called since the first test may have uninitialised the
  // interface.
  if (initialized_) spatial_->process();
}

}  // namespace orv

