/*
 * Simulates an XR runtime's spatial features (QR code markers, anchors, planes and scene meshes)
 * from a room described by scripts or by C++ calls, and publishes what it sees as trackers on the
 * XRServer. The owner calls start(), then process() once per frame, then stop(); process()
 * completes requests, forgets dropped trackers, runs the one-off anchor search and refreshes
 * planes. Asynchronous calls queue a closure in pending_ that does its work when the request falls
 * due, so closures look state up again instead of relying on what held at the call. Two clocks are
 * in use: script time decides what the room contains, while the server's clock times delays and
 * cooldowns. Entities in application contexts are brought up to date by discovery or
 * update_entities(), and process() itself refreshes just the runtime's own context.
 */
#include "engine/xr/simulated_spatial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/aabb.h"
#include "engine/xr/xr_server.h"

namespace orv {

// ---- Scene-mesh provider --------------------------------------------------------

class SimSceneMeshProvider final : public XRSceneMeshProvider {
 public:
  // What this provider last told its caller about a submesh. query_submeshes() compares versions
  // against it, and uses the stored transform and extent for the final Deleted report, when the
  // submesh itself may no longer exist.
  struct Reported {
    std::int64_t version = 0;
    Transform3D transform;
    Vec3 extent{0.0f};
  };

  // The weak pointer refers to a small shared cell holding the simulation's address. The
  // simulation owns that cell, so once it is destroyed the lock fails and live() returns null
  // instead of a stale address.
  explicit SimSceneMeshProvider(std::weak_ptr<SimulatedSpatial*> spatial) : spatial_(std::move(spatial)) {}

  Error initialize(SemanticLabelSet labels, bool with_normals) override {
    SimulatedSpatial* s = live();
    if (!s || !s->host().initialized()) return Error::Unavailable;
    const auto& sets = s->host().spatial_config().label_sets;
    // The requested set has to equal one of the configured sets; a subset or a combination of them
    // is refused. Members are assigned after all checks, so a failed call leaves an earlier
    // successful setup in force.
    if (std::find(sets.begin(), sets.end(), labels) == sets.end()) return Error::Unavailable;
    labels_ = labels;
    with_normals_ = with_normals;
    initialized_ = true;
    return Error::Ok;
  }
  bool is_initialized() const override { return initialized_; }
  SemanticLabelSet labels() const override { return labels_; }
  bool with_normals() const override { return with_normals_; }

  // Checks the session and the configuration again on each call, because both can change after
  // initialize(). An empty result from here leaves the reported map untouched, so no submesh
  // counts as deleted merely because the feature was unavailable.
  std::vector<SceneSubmesh> query(const Transform3D& box, const Vec3& size) override {
    SimulatedSpatial* s = live();
    if (!initialized_ || !s || !s->host().initialized() || !s->host().spatial_config().scene_meshing) return {};
    return s->query_submeshes(*this, box, size);
  }

  // Keyed by submesh id and kept per provider, so two providers querying the same room each get
  // their own Created, Updated and Deleted sequence. query_submeshes() writes to it directly.
  std::map<std::uint64_t, Reported> reported;

 private:
  SimulatedSpatial* live() const {
    auto p = spatial_.lock();
    return p ? *p : nullptr;
  }

  std::weak_ptr<SimulatedSpatial*> spatial_;
  bool initialized_ = false;
  SemanticLabelSet labels_ = SemanticLabelSet::None;
  bool with_normals_ = false;
};

namespace {

bool has(const std::vector<SpatialComponent>& list, SpatialComponent c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

bool in_any(const std::vector<SimSpan>& spans, std::int64_t t) {
  return std::any_of(spans.begin(), spans.end(), [&](const SimSpan& s) { return s.contains(t); });
}

// Linear search through a list of id and value pairs. List is deduced with its constness, so the
// same helper yields a const iterator in const methods and a mutable one elsewhere.
template <class List, class Key>
auto find_item(List& list, const Key& key) {
  return std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == key; });
}

// Accepts exactly 32 lowercase hex digits without dashes, which is the form new_uuid() produces.
// Uppercase digits are refused, so one id cannot enter the store under two spellings.
bool is_uuid(const std::string& s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string new_uuid() {
  // Uuids must not repeat across runs that share a store, so they come from
  // the system's entropy rather than a seeded sequence.
  static std::random_device device;
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = device();
    // Four 32-bit draws give eight digits each, 32 in total. Digits are taken from the lowest four
    // bits upward, so 0x1234ABCD becomes "dcba4321"; the order carries no meaning.
    for (int k = 0; k < 8; ++k) out.push_back(kHex[(v >> (4 * k)) & 0xF]);
  }
  return out;
}

// Flattens a transform into 12 numbers: basis[c][r] at index c * 3 + r, then the origin at 9 to
// 11. basis[1][2] therefore lands at index 5. transform_from_record() relies on this layout, so
// the two must change together.
Record transform_record(const Transform3D& t) {
  Record out = Record::array();
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) out.push_back(double(t.basis[c][r]));
  }
  for (int r = 0; r < 3; ++r) out.push_back(double(t.origin[r]));
  return out;
}

// Inverse of transform_record(). Anything other than an array of exactly 12 numbers gives nullopt,
// as does a transform that is not finite, so a damaged row in the anchor file is skipped instead
// of producing a broken pose.
std::optional<Transform3D> transform_from_record(const Record& v) {
  if (!v.is_array() || v.size() != 12) return std::nullopt;
  float n[12];
  for (std::size_t i = 0; i < 12; ++i) {
    if (!rec::is_number(v[i])) return std::nullopt;
    n[i] = float(rec::to_double(v[i]));
  }
  Transform3D t;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) t.basis[c][r] = n[c * 3 + r];
  }
  t.origin = Vec3(n[9], n[10], n[11]);
  if (!t.is_finite()) return std::nullopt;
  return t;
}

// Closed intervals: boxes that only touch (a flat submesh lying on the
// query box's face) overlap.
bool overlaps_closed(const Aabb& a, const Aabb& b) {
  Vec3 ae = a.end(), be = b.end();
  // On one axis, spans 0 to 1 and 1 to 2 overlap because 1 <= 2 and 1 >= 1. All three axes have to
  // pass.
  return a.position.x <= be.x && ae.x >= b.position.x && a.position.y <= be.y && ae.y >= b.position.y &&
         a.position.z <= be.z && ae.z >= b.position.z;
}

}  // namespace

// ---- Lifecycle -------------------------------------------------------------------

SimulatedSpatial::SimulatedSpatial(const SimSpatialHost& host)
    : host_(host), self_(std::make_shared<SimulatedSpatial*>(this)) {}

// Callers may still hold their request pointers, so whatever is queued is marked cancelled rather
// than left running with nobody to finish it.
SimulatedSpatial::~SimulatedSpatial() {
  for (auto& p : pending_) p.request->mark_cancelled();
}

XRServer* SimulatedSpatial::server() const { return host_.server(); }
// The server's clock, used for request delays, anchor settling and the plane cooldown. Gives 0
// when there is no server.
std::int64_t SimulatedSpatial::now_us() const { return server() ? server()->tree().now_us() : 0; }
// Position on the room's timeline, converted from milliseconds to whole microseconds: 16.5 ms
// becomes 16500. Spans, pose tracks and merge times are compared with this value, not with
// now_us().
std::int64_t SimulatedSpatial::script_t() const { return std::llround(host_.script_time_ms() * 1000.0); }
bool SimulatedSpatial::initialized() const { return host_.initialized() && server() != nullptr; }
// Stricter than initialized(): the session must be running as well. Requests can be made without a
// running session, but markers, stored anchors and planes are not seen until this holds.
bool SimulatedSpatial::running() const { return initialized() && is_session_running(host_.session_state()); }

void SimulatedSpatial::start() {
  const SimSpatialConfig& c = host_.spatial_config();
  cooldown_ = c.plane_search_cooldown;
  // Loading comes before any search can run. It does nothing if this directory is already loaded,
  // so anchors held in memory survive a stop() and start() with the same setting.
  load_store();
  if (c.entities && c.anchors) {
    // The runtime keeps the anchors it finds on its own in a context of its own.
    runtime_anchor_context_ = next_handle();
    Context ctx;
    ctx.config.capabilities = {SpatialCapability::Anchors};
    ctx.runtime_owned = true;
    contexts_[runtime_anchor_context_] = ctx;
  }
  // Clearing both members re-arms the one-off anchor search for the new session. process() sets
  // the due time once the session runs.
  builtin_search_due_.reset();
  builtin_search_done_ = false;
}

// Ends the session: cancels requests, removes the trackers that entities and planes registered,
// and discards contexts and snapshots, which makes handles from before invalid. The room and the
// anchor store are kept for the next start().
void SimulatedSpatial::stop() {
  // The list is detached first, so the loop stays valid even if cancelling a request leads to a
  // change in pending_.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& p : pending) p.request->mark_cancelled();
  // drop_entity() erases from entities_, which would invalidate the iterator of a loop running
  // over the map, so the ids are copied out beforehand.
  std::vector<SpatialEntityId> ids;
  for (const auto& [id, e] : entities_) ids.push_back(id);
  for (SpatialEntityId id : ids) drop_entity(id);
  if (XRServer* s = server()) {
    for (const auto& id : plane_trackers_) s->remove_tracker("plane/" + id);
  }
  plane_trackers_.clear();
  last_plane_search_us_.reset();
  contexts_.clear();
  persistence_contexts_.clear();
  snapshots_.clear();
  runtime_anchor_context_ = kNoSpatialHandle;
}

// Swaps in a new script's room while keeping what C++ calls placed. With scripted "a" and C++
// items "b" and "c", a script that defines "b" leaves "c" followed by the scripted "b": on a clash
// of ids the script wins.
void SimulatedSpatial::load_script(const SimSpatialScript& script) {
  auto replace = [](auto& list, const auto& from) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p.second.scripted; }), list.end());
    for (const auto& [id, value] : from) {
      auto it = find_item(list, id);
      if (it != list.end()) list.erase(it);
      // Version 0 is a filler here. For scripted submeshes query_submeshes() derives the version
      // from the timeline instead.
      list.emplace_back(id, Item<std::decay_t<decltype(value)>>{value, true, 0});
    }
  };
  replace(qr_codes_, script.qr_codes);
  replace(planes_, script.planes);
  replace(submeshes_, script.submeshes);
  anchors_lost_ = script.anchors_lost;
  config_changed();
}

// Takes over settings that are cached outside the config. load_store() compares directories
// itself, so calling this with an unchanged anchor directory does not reread the file or lose
// anchors in memory.
void SimulatedSpatial::config_changed() {
  cooldown_ = host_.spatial_config().plane_search_cooldown;
  if (initialized()) load_store();
}

// ---- Requests ----------------------------------------------------------------------

SpatialRequestPtr SimulatedSpatial::make_request(SpatialRequestKind kind, std::function<Record()> succeed,
                                                 Record failure) {
  // A null return means the request was never started, as opposed to one that starts and then
  // fails or is cancelled. Callers see this without futures, before initialization and for a
  // Refuse outcome.
  if (!initialized() || !futures_active()) return nullptr;
  const SimRequestBehaviour& b = host_.spatial_config().request(kind);
  if (b.outcome == SimRequestOutcome::Refuse) return nullptr;
  auto request = std::make_shared<SpatialRequest>(spatial_request_kind_name(kind), now_us());
  Pending p;
  p.request = request;
  // The comparison is arranged so that the sum is formed only when it fits below kSimForever. A
  // very long delay saturates there instead of overflowing into a due time in the past.
  p.due_us = b.delay_us > kSimForever - now_us() ? kSimForever : now_us() + b.delay_us;
  // Remembered so that complete_requests() can hold the answer back until a later frame. With no
  // delay, a request made in frame 10 completes in frame 11 at the earliest.
  p.frame = server()->polled_frame();
  p.outcome = b.outcome;
  // Runs at completion, not now. Whatever it needs from this object may be gone by then, so each
  // closure has to look its contexts and entities up again.
  p.succeed = std::move(succeed);
  p.failure = std::move(failure);
  pending_.push_back(std::move(p));
  return request;
}

void SimulatedSpatial::complete_requests() {
  const std::int64_t now = now_us();
  const std::uint64_t frame = server()->polled_frame();
  // The member is emptied before any closure or callback runs. New requests are then appended to
  // pending_ without invalidating the loop over list.
  auto list = std::move(pending_);
  pending_.clear();
  std::vector<Pending> keep;
  for (auto& p : list) {
    // A request that is no longer running, for example one its holder cancelled, is left out of
    // keep and so dropped. Its closure does not run, which means no context or entity is created
    // for it.
    if (!p.request->is_running()) continue;
    // An answer never arrives in the frame that asked: callers always see
    // a request running at least once, as with a real runtime.
    if (p.outcome == SimRequestOutcome::Never || frame <= p.frame || now < p.due_us) {
      keep.push_back(std::move(p));
      continue;
    }
    switch (p.outcome) {
      case SimRequestOutcome::Succeed:
      // NotReady completes like Succeed. The difference lies in create_context(), which builds a
      // context with ready set to false for that outcome.
      case SimRequestOutcome::NotReady: p.request->finish(p.succeed()); break;
      case SimRequestOutcome::Fail: p.request->finish(p.failure); break;
      case SimRequestOutcome::Cancel: p.request->mark_cancelled(); break;
      case SimRequestOutcome::Never:
      case SimRequestOutcome::Refuse: break;
    }
  }
  // Requests made by completion callbacks were queued meanwhile.
  for (auto& p : pending_) keep.push_back(std::move(p));
  pending_ = std::move(keep);
}

// Counts by state rather than by list size, because a cancelled request stays in pending_ until
// the next complete_requests().
std::size_t SimulatedSpatial::running_requests() const {
  return std::count_if(pending_.begin(), pending_.end(), [](const Pending& p) { return p.request->is_running(); });
}

// ---- Spatial contexts ----------------------------------------------------------------

bool SimulatedSpatial::supports(SpatialCapability capability) const {
  // The entities switch governs the rest: with it off, no capability is supported, whatever the
  // individual settings say.
  const SimSpatialConfig& c = host_.spatial_config();
  if (!c.entities) return false;
  switch (capability) {
    case SpatialCapability::QrCodeMarkers: return c.qr_codes;
    case SpatialCapability::Anchors: return c.anchors;
  }
  return false;
}

bool SimulatedSpatial::futures_active() const { return host_.spatial_config().futures && initialized(); }

bool SimulatedSpatial::has_capability(const Context& c, SpatialCapability cap) const {
  const auto& caps = c.config.capabilities;
  return std::find(caps.begin(), caps.end(), cap) != caps.end();
}

// A configuration with no capabilities, or with one that is unsupported, is refused at once with
// null. Otherwise the context comes into being when the request completes, and its handle is the
// result; 0 stands for failure.
SpatialRequestPtr SimulatedSpatial::create_context(const SpatialContextConfig& config) {
  if (config.capabilities.empty()) return nullptr;
  for (SpatialCapability cap : config.capabilities) {
    if (!supports(cap)) return nullptr;
  }
  // Decided at the time of the call, so changing the configured outcome while the request is
  // pending does not alter the readiness of the context it creates.
  const bool ready = host_.spatial_config().request(SpatialRequestKind::CreateContext).outcome !=
                     SimRequestOutcome::NotReady;
  return make_request(
      SpatialRequestKind::CreateContext,
      [this, config, ready]() -> Record {
        // A persistence context released meanwhile cannot configure the new one.
        if (config.persistence != kNoSpatialHandle && !persistence_contexts_.count(config.persistence)) {
          return Record(0);
        }
        SpatialContextId id = next_handle();
        Context ctx;
        ctx.config = config;
        ctx.ready = ready;
        contexts_[id] = ctx;
        return Record(id);
      },
      Record(0));
}

bool SimulatedSpatial::is_context_ready(SpatialContextId context) const {
  auto it = contexts_.find(context);
  return it != contexts_.end() && it->second.ready;
}

// Unknown handles are ignored. Releasing a context also removes its entities and their trackers,
// but stored anchors stay in store_ and can be discovered again through another context.
void SimulatedSpatial::release_context(SpatialContextId context) {
  if (context == runtime_anchor_context_) return;  // not the caller's to release
  if (!contexts_.erase(context)) return;
  std::vector<SpatialEntityId> ids;
  for (const auto& [id, e] : entities_) {
    if (e.context == context) ids.push_back(id);
  }
  for (SpatialEntityId id : ids) drop_entity(id);
}

// ---- Entities ------------------------------------------------------------------------

SpatialEntityId SimulatedSpatial::add_entity(SpatialContextId context, Entity e) {
  SpatialEntityId id = next_handle();
  e.context = context;
  e.created_us = now_us();
  // The handle is part of the name, so an anchor with handle 7 is registered as "anchor/7". The
  // name is kept in the entity because later lookups go through it.
  e.tracker = std::string(e.marker ? "marker/" : "anchor/") + std::to_string(id);
  if (e.marker) {
    const SimQrCode* code = qr_code(e.qr_id);
    auto t = std::make_unique<XRMarkerTracker>(e.tracker, id, context, code ? code->type : MarkerType::QrCode);
    if (code) {
      t->set_data(std::vector<std::uint8_t>(code->text.begin(), code->text.end()));
      t->set_bounds(Vec2(code->size));
    }
    server()->add_tracker(std::move(t));
  } else {
    auto t = std::make_unique<XRAnchorTracker>(e.tracker, id, context);
    t->set_uuid(e.uuid);
    server()->add_tracker(std::move(t));
  }
  entities_[id] = std::move(e);
  return id;
}

void SimulatedSpatial::drop_entity(SpatialEntityId id) {
  auto it = entities_.find(id);
  if (it == entities_.end()) return;
  // Copied because erasing the entity destroys the string it owns, and the name is still needed to
  // find the tracker.
  std::string tracker = it->second.tracker;
  entities_.erase(it);
  if (XRServer* s = server()) {
    // Only the tracker this entity registered: the name may have been taken over.
    auto* t = s->tracker_as<XRSpatialEntityTracker>(tracker);
    if (t && t->entity_id() == id) s->remove_tracker(tracker);
  }
}

// A tracker the application took out of the registry ends the runtime's
// interest in that entity: a persisted anchor can then be found again.
void SimulatedSpatial::sweep_dropped_trackers() {
  XRServer* s = server();
  for (auto it = entities_.begin(); it != entities_.end();) {
    auto* t = s->tracker_as<XRSpatialEntityTracker>(it->second.tracker);
    if (!t || t->entity_id() != it->first) it = entities_.erase(it);
    else ++it;
  }
}

SpatialEntityId SimulatedSpatial::entity_of_uuid(const std::string& uuid) const {
  // Unpersisted anchors all carry an empty uuid. Without this check an empty argument would match
  // the first of them.
  if (uuid.empty()) return kNoSpatialHandle;
  for (const auto& [id, e] : entities_) {
    if (!e.marker && e.uuid == uuid) return id;
  }
  return kNoSpatialHandle;
}

// Tells whether an anchor can be recognised at script time t. An anchor without a uuid always can;
// for others, a manual set_anchor_localized(uuid, false) outranks the script, and after that the
// script's lost spans decide.
bool SimulatedSpatial::anchor_localized(const std::string& uuid, std::int64_t t) const {
  if (uuid.empty()) return true;
  if (unlocalized_.count(uuid)) return false;
  auto it = anchors_lost_.find(uuid);
  return it == anchors_lost_.end() || !in_any(it->second, t);
}

const SimQrCode* SimulatedSpatial::qr_code(const std::string& id) const {
  auto it = find_item(qr_codes_, id);
  return it == qr_codes_.end() ? nullptr : &it->second.value;
}

std::optional<Transform3D> SimulatedSpatial::qr_pose(const SimQrCode& code, std::int64_t t) const {
  if (!code.present.contains(t)) return std::nullopt;
  return code.track.at(t);
}

// Brings one entity's tracker up to the room's present state.
void SimulatedSpatial::refresh(SpatialEntityId id, std::int64_t t) {
  auto it = entities_.find(id);
  if (it == entities_.end()) return;
  const Entity& e = it->second;
  auto* tracker = server()->tracker_as<XRSpatialEntityTracker>(e.tracker);
  // Another tracker may now hold this name. Writing to it would change something this entity does
  // not own.
  if (!tracker || tracker->entity_id() != id) return;
  std::optional<Transform3D> pose;
  // Paused is the fallback for a thing that exists but cannot be seen right now. Stopped is
  // reserved below for a code that was removed from the room.
  SpatialTrackingState state = SpatialTrackingState::Paused;
  if (e.marker) {
    const SimQrCode* code = qr_code(e.qr_id);
    if (!code) {
      state = SpatialTrackingState::Stopped;  // the code left the room
    } else {
      auto* marker = static_cast<XRMarkerTracker*>(tracker);
      // Data and bounds are copied on every refresh, because place_qr_code() can replace the code
      // under the same id while its marker is alive.
      marker->set_data(std::vector<std::uint8_t>(code->text.begin(), code->text.end()));
      marker->set_bounds(Vec2(code->size));
      if (running()) {
        // A rate of zero or less means the detector has no sampling steps, and the pose follows
        // the track at every update.
        if (code->hz <= 0.0) {
          pose = qr_pose(*code, t);
        } else {
          // The detector's latest reading; an update between two readings
          // leaves the pose as it was.
          const double period_us = 1e6 / code->hz;
          // Number of the latest reading, counted from when the code appeared. At 10 Hz the period
          // is 100000 us, so 250000 us after appearing gives reading 2, taken at 200000 us; at
          // 290000 us it is still reading 2 and the pose stays put. Before the code appears the
          // value is -1.
          const std::int64_t reading =
              t < code->present.from_us ? -1 : std::int64_t(std::floor(double(t - code->present.from_us) / period_us));
          const std::int64_t read_at = code->present.from_us + std::llround(double(reading) * period_us);
          if (reading >= 0 && reading == it->second.qr_reading) return;
          if (reading >= 0) pose = qr_pose(*code, read_at);
          // A reading that yielded no pose is recorded as -1, so the next refresh evaluates it
          // again instead of returning early.
          it->second.qr_reading = pose ? reading : -1;
        }
      }
    }
  } else {
    const std::int64_t delay = host_.spatial_config().anchor_track_delay_us;
    // A new anchor is not tracked until the configured delay has passed on the server's clock.
    // Anchors found in the store get a creation time far in the past and so pass at once.
    const bool settled = now_us() - e.created_us >= delay;
    if (running() && settled && anchor_localized(e.uuid, t)) pose = e.pose;
  }
  if (pose) {
    tracker->set_tracking_state(SpatialTrackingState::Tracking);
    tracker->set_pose("default", *pose);
  } else {
    tracker->set_tracking_state(state);
    tracker->invalidate_pose("default");
  }
}

// Reads state and pose from the tracker, not from the room, so refresh() has to run first for the
// row to be current. An unknown id gives a row holding just the id.
SpatialEntityRow SimulatedSpatial::row_of(SpatialEntityId id) const {
  SpatialEntityRow row;
  row.entity = id;
  auto it = entities_.find(id);
  if (it == entities_.end()) return row;
  const Entity& e = it->second;
  auto* tracker = server()->tracker_as<XRSpatialEntityTracker>(e.tracker);
  if (tracker) {
    row.state = tracker->tracking_state();
    const XRPose* p = tracker->pose("default");
    if (p && p->has_tracking_data()) row.pose = p->transform();
  }
  if (e.marker) {
    if (auto* m = dynamic_cast<XRMarkerTracker*>(tracker)) {
      row.bounds = m->bounds();
      row.marker_type = m->marker_type();
      row.marker_data = m->data();
    }
  } else {
    row.persisted_uuid = e.uuid;
  }
  return row;
}

Record SimulatedSpatial::finish_discovery(SpatialContextId context, const std::vector<SpatialComponent>& components,
                                          const SpatialSnapshotCallback& on_snapshot) {
  auto cit = contexts_.find(context);
  if (cit == contexts_.end() || !cit->second.ready) return Record(0);
  sweep_dropped_trackers();
  // A copy, so the settings used below stay valid even if registering trackers leads to a change
  // in contexts_.
  const Context ctx = cit->second;
  const std::int64_t t = script_t();
  SpatialSnapshot snapshot;
  std::vector<SpatialEntityId> found;
  if (running() && has_capability(ctx, SpatialCapability::QrCodeMarkers)) {
    for (const auto& [qr_id, item] : qr_codes_) {
      if (!qr_pose(item.value, t)) continue;
      SpatialEntityId id = kNoSpatialHandle;
      // A code already known in this context keeps its entity, so repeated discoveries return the
      // same id. Other contexts are not considered: the same code has a separate marker entity in
      // each.
      for (const auto& [eid, e] : entities_) {
        if (e.marker && e.context == context && e.qr_id == qr_id) id = eid;
      }
      if (id == kNoSpatialHandle) {
        Entity e;
        e.marker = true;
        e.qr_id = qr_id;
        id = add_entity(context, e);
      }
      found.push_back(id);
    }
  }
  if (has_capability(ctx, SpatialCapability::Anchors)) {
    for (const auto& [id, e] : entities_) {
      // Limited to anchors without a uuid. Persisted ones come from the store loop below, which
      // keeps an anchor from being listed twice.
      if (!e.marker && e.context == context && e.uuid.empty()) found.push_back(id);
    }
    // Stored anchors are visible to the runtime's own context and to contexts created with a
    // persistence context. Other contexts find just the unpersisted anchors they hold.
    const bool sees_store = ctx.runtime_owned || ctx.config.persistence != kNoSpatialHandle;
    if (running() && sees_store) {
      for (const auto& [uuid, pose] : store_) {
        if (!anchor_localized(uuid, t)) continue;
        // The search spans all contexts, so an anchor that the runtime or another context already
        // found is reused and a uuid does not gain a second entity here.
        SpatialEntityId id = entity_of_uuid(uuid);
        if (id == kNoSpatialHandle) {
          Entity e;
          e.uuid = uuid;
          e.pose = pose;
          id = add_entity(context, e);
          // Found anchors were made long ago: they are tracked at once.
          entities_[id].created_us = std::numeric_limits<std::int64_t>::min() / 2;
        }
        found.push_back(id);
      }
    }
  }
  // All entities are refreshed before any row is built, because row_of() copies what refresh()
  // wrote to the trackers.
  for (SpatialEntityId id : found) refresh(id, t);
  for (SpatialEntityId id : found) snapshot.rows.push_back(row_of(id));
  SpatialSnapshotId sid = next_handle();
  // The stored snapshot holds complete rows, and query_snapshot() filters them by component. The
  // same snapshot can therefore be queried again with other components until it is released or the
  // session stops.
  snapshots_[sid] = snapshot;
  if (on_snapshot) {
    SpatialSnapshot view;
    (void)query_snapshot(sid, components, view);  // the snapshot just made
    on_snapshot(view);
  }
  return Record(sid);
}

SpatialRequestPtr SimulatedSpatial::discover(SpatialContextId context, const std::vector<SpatialComponent>& components,
                                             SpatialSnapshotCallback on_snapshot) {
  if (!contexts_.count(context)) return nullptr;
  return make_request(
      SpatialRequestKind::Discover,
      [this, context, components, cb = std::move(on_snapshot)]() { return finish_discovery(context, components, cb); },
      Record(0));
}

Error SimulatedSpatial::query_snapshot(SpatialSnapshotId snapshot, const std::vector<SpatialComponent>& components,
                                       SpatialSnapshot& out) const {
  auto it = snapshots_.find(snapshot);
  if (it == snapshots_.end()) return Error::DoesNotExist;
  out.rows.clear();
  // Each row is copied before fields are cleared, which leaves the stored snapshot complete for
  // later queries.
  for (SpatialEntityRow row : it->second.rows) {
    const bool marker = row.marker_type.has_value();
    // A pose is kept if the component matching the row's kind was asked for. Asking an anchor row
    // for Persistence alone returns its uuid without a pose. The kind is read beforehand, as
    // marker_type may be cleared further down.
    if (!(has(components, SpatialComponent::Anchor) && !marker) && !(has(components, SpatialComponent::Marker) && marker)) {
      row.pose.reset();
    }
    if (!has(components, SpatialComponent::Bounds2D)) row.bounds.reset();
    if (!has(components, SpatialComponent::Marker)) {
      row.marker_type.reset();
      row.marker_data.clear();
    }
    if (!has(components, SpatialComponent::Persistence)) row.persisted_uuid.clear();
    out.rows.push_back(std::move(row));
  }
  return Error::Ok;
}

void SimulatedSpatial::release_snapshot(SpatialSnapshotId snapshot) { snapshots_.erase(snapshot); }

// Refreshes the trackers of one context in place, without searching for new entities; that is the
// job of discover(). The component list has no influence on the result.
Error SimulatedSpatial::update_entities(SpatialContextId context, const std::vector<SpatialComponent>& /*components*/) {
  if (!initialized()) return Error::Unavailable;
  if (!contexts_.count(context)) return Error::DoesNotExist;
  sweep_dropped_trackers();
  const std::int64_t t = script_t();
  std::vector<SpatialEntityId> ids;
  for (const auto& [id, e] : entities_) {
    if (e.context == context) ids.push_back(id);
  }
  for (SpatialEntityId id : ids) refresh(id, t);
  return Error::Ok;
}

// ---- Anchors ---------------------------------------------------------------------------

bool SimulatedSpatial::persistence_supported() const {
  const SimSpatialConfig& c = host_.spatial_config();
  return c.entities && c.anchors && c.persistence;
}

bool SimulatedSpatial::local_scope_supported() const {
  return persistence_supported() && host_.spatial_config().local_scope;
}

// The result is a handle that persist(), unpersist() and a context's configuration refer to.
// Holding one does not load anything, since the store is read in load_store().
SpatialRequestPtr SimulatedSpatial::create_persistence_context() {
  if (!local_scope_supported()) return nullptr;
  return make_request(
      SpatialRequestKind::PersistenceContext,
      [this]() -> Record {
        PersistenceContextId id = next_handle();
        persistence_contexts_.insert(id);
        return Record(id);
      },
      Record(0));
}

void SimulatedSpatial::release_persistence_context(PersistenceContextId context) {
  persistence_contexts_.erase(context);
}

// Works immediately, without a request. The returned tracker belongs to the server's registry and
// gets its pose from a later refresh, once the configured tracking delay has passed.
XRAnchorTracker* SimulatedSpatial::create_anchor(SpatialContextId context, const Transform3D& pose) {
  if (!initialized() || !pose.is_finite()) return nullptr;
  auto it = contexts_.find(context);
  if (it == contexts_.end() || !it->second.ready || !has_capability(it->second, SpatialCapability::Anchors)) {
    return nullptr;
  }
  Entity e;
  // Orthonormalized so that scale or skew in the caller's transform does not end up in the anchor
  // or, after persist(), in the store.
  e.pose = pose.orthonormalized();
  SpatialEntityId id = add_entity(context, e);
  return server()->tracker_as<XRAnchorTracker>(entities_[id].tracker);
}

SpatialRequestPtr SimulatedSpatial::persist(PersistenceContextId context, XRAnchorTracker* anchor) {
  if (!anchor || !persistence_contexts_.count(context)) return nullptr;
  Ref<XRAnchorTracker> ref(anchor);
  // The id is captured alongside the reference so that the closure can look the entity up again;
  // the anchor may have been removed by the time it runs.
  SpatialEntityId entity = anchor->entity_id();
  return make_request(
      SpatialRequestKind::Persist,
      [this, ref, entity, context]() -> Record {
        XRAnchorTracker* a = ref.get();
        auto it = entities_.find(entity);
        // Only an anchor the runtime is tracking can be persisted.
        if (!a || it == entities_.end() || !persistence_contexts_.count(context) ||
            a->tracking_state() != SpatialTrackingState::Tracking) {
          return Record(false);
        }
        // An anchor that already has a uuid keeps it, so persisting it again updates its entry
        // rather than adding another.
        std::string uuid = it->second.uuid.empty() ? new_uuid() : it->second.uuid;
        store_[uuid] = it->second.pose;
        if (save_store() != Error::Ok) {
          store_.erase(uuid);
          return Record(false);
        }
        // The uuid reaches the entity and its tracker after the file was written, so an anchor
        // does not present itself as persisted when saving failed.
        it->second.uuid = uuid;
        a->set_uuid(uuid);
        return Record(true);
      },
      Record(false));
}

SpatialRequestPtr SimulatedSpatial::unpersist(PersistenceContextId context, XRAnchorTracker* anchor) {
  if (!anchor || !persistence_contexts_.count(context)) return nullptr;
  Ref<XRAnchorTracker> ref(anchor);
  SpatialEntityId entity = anchor->entity_id();
  return make_request(
      SpatialRequestKind::Unpersist,
      [this, ref, entity]() -> Record {
        auto it = entities_.find(entity);
        if (it == entities_.end() || it->second.uuid.empty()) return Record(false);
        auto stored = store_.find(it->second.uuid);
        if (stored == store_.end()) return Record(false);
        // Kept so that a failed save can put the entry back, leaving memory in line with the file
        // and the anchor still persisted.
        Transform3D kept = stored->second;
        store_.erase(stored);
        if (save_store() != Error::Ok) {
          store_[it->second.uuid] = kept;
          return Record(false);
        }
        // The anchor itself lives on in this session as an unpersisted one, with its entity and
        // tracker unchanged apart from the uuid.
        it->second.uuid.clear();
        if (XRAnchorTracker* a = ref.get()) a->set_uuid("");
        return Record(true);
      },
      Record(false));
}

// Takes the anchor out of the session but not out of the store. A persisted anchor can be
// discovered again later; unpersist() is what deletes the entry. Markers are refused with
// DoesNotExist.
Error SimulatedSpatial::remove_anchor(XRAnchorTracker* anchor) {
  if (!anchor) return Error::InvalidParameter;
  auto it = entities_.find(anchor->entity_id());
  if (it == entities_.end() || it->second.marker) return Error::DoesNotExist;
  drop_entity(anchor->entity_id());
  return Error::Ok;
}

// Registers stored anchors in the runtime's own context without the application asking. Anchors
// that cannot be localized now, or that already have an entity, are passed over.
void SimulatedSpatial::builtin_anchor_search() {
  if (runtime_anchor_context_ == kNoSpatialHandle) return;
  sweep_dropped_trackers();
  const std::int64_t t = script_t();
  for (const auto& [uuid, pose] : store_) {
    if (!anchor_localized(uuid, t) || entity_of_uuid(uuid) != kNoSpatialHandle) continue;
    Entity e;
    e.uuid = uuid;
    e.pose = pose;
    SpatialEntityId id = add_entity(runtime_anchor_context_, e);
    entities_[id].created_us = std::numeric_limits<std::int64_t>::min() / 2;
  }
}

Error SimulatedSpatial::add_persisted_anchor(const std::string& uuid, const Transform3D& pose) {
  if (!is_uuid(uuid) || !pose.is_finite()) return Error::InvalidParameter;
  store_[uuid] = pose.orthonormalized();
  return save_store();
}

void SimulatedSpatial::set_anchor_localized(const std::string& uuid, bool localized) {
  if (localized) unlocalized_.erase(uuid);
  else unlocalized_.insert(uuid);
}

// ---- The anchor store --------------------------------------------------------------------

void SimulatedSpatial::load_store() {
  const std::string& dir = host_.spatial_config().anchor_dir;
  // Skipping a repeated load protects anchors that live in memory alone, as is the case with an
  // empty directory. A changed directory replaces the whole store.
  if (store_loaded_ && dir == store_dir_) return;
  store_dir_ = dir;
  // Set before reading, so a file that could not be read or parsed is not tried again until the
  // directory changes.
  store_loaded_ = true;
  store_.clear();
  if (dir.empty()) return;
  const std::string path = fs::join(dir, kAnchorFile);
  std::string text;
  Error e = fs::read_file(path, text);
  // A missing file is the normal state before anything was persisted, so it leaves an empty store
  // without a warning.
  if (e == Error::FileNotFound) return;
  if (e != Error::Ok) {
    log::warn("simulated XR anchor store not read: %s (%s)", log::escape(path).c_str(), error_name(e));
    return;
  }
  auto root = rec::parse(text);
  const Record* list = root && root->is_object() ? rec::find(*root, "anchors") : nullptr;
  if (!list || !list->is_array()) {
    log::warn("simulated XR anchor store is not an anchor list: %s", log::escape(path).c_str());
    return;
  }
  for (const Record& row : *list) {
    if (!row.is_object()) continue;
    std::string uuid = rec::get_string(row, "uuid");
    const Record* pose = rec::find(row, "pose");
    auto t = pose ? transform_from_record(*pose) : std::nullopt;
    // A bad row is skipped on its own and the remaining rows still load. If a uuid occurs twice,
    // the later row wins.
    if (!is_uuid(uuid) || !t) continue;
    store_[uuid] = *t;
  }
}

Error SimulatedSpatial::save_store() {
  // Without a directory the store lives in memory, and saving counts as successful so that
  // persist() and unpersist() work the same way.
  if (store_dir_.empty()) return Error::Ok;
  Record root = Record::object();
  Record list = Record::array();
  for (const auto& [uuid, pose] : store_) {
    Record row = Record::object();
    row["uuid"] = uuid;
    row["pose"] = transform_record(pose);
    list.push_back(std::move(row));
  }
  root["anchors"] = std::move(list);
  Error e = fs::make_dirs(store_dir_);
  if (e != Error::Ok) return e;
  // The whole store is rewritten on each save. Writing atomically by way of a temporary file keeps
  // an interrupted save from leaving a half-written anchor list behind.
  return fs::write_atomic(fs::join(store_dir_, kAnchorFile), rec::dump(root), ".tmp");
}

// ---- Planes --------------------------------------------------------------------------------

bool SimulatedSpatial::trackables_supported() const { return host_.spatial_config().trackables && initialized(); }

const SimPlane* SimulatedSpatial::plane(const std::string& id) const {
  auto it = find_item(planes_, id);
  return it == planes_.end() ? nullptr : &it->second.value;
}

bool SimulatedSpatial::plane_merged(const SimPlane& p, std::int64_t t) const {
  return !p.merge_into.empty() && t >= p.merge_at_us;
}

// Decides whether the detector sees the plane at t. A lost span hides it for a while without
// ending its presence, so an existing tracker is paused rather than removed.
bool SimulatedSpatial::plane_visible(const SimPlane& p, std::int64_t t) const {
  return running() && p.present.contains(t) && !in_any(p.lost, t) && !plane_merged(p, t);
}

void SimulatedSpatial::publish_plane(const std::string& id) {
  auto* tracker = server()->tracker_as<XRPlaneTracker>("plane/" + id);
  const SimPlane* p = plane(id);
  if (!tracker || !p) return;
  const std::int64_t t = script_t();
  // Tested before visibility, because plane_visible() is also false for a merged plane and would
  // turn the lasting Stopped state into Paused.
  if (plane_merged(*p, t)) {
    // An empty subsumed_by marks a merge not yet announced, so the change is published once and
    // not on every frame.
    if (tracker->subsumed_by().empty()) {
      tracker->set_subsumed_by("plane/" + p->merge_into);
      tracker->set_tracking_state(SpatialTrackingState::Stopped);
      tracker->invalidate_pose("default");
    }
    return;
  }
  // Clears an earlier merge that no longer applies, for instance after set_plane() replaced the
  // plane.
  tracker->set_subsumed_by("");
  if (!plane_visible(*p, t)) {
    tracker->set_tracking_state(SpatialTrackingState::Paused);
    tracker->invalidate_pose("default");
    return;
  }
  tracker->set_label(p->label);
  tracker->set_extents(p->extents);
  std::vector<Vec3> vertices;
  // The outline is two-dimensional in the plane's own space; its second coordinate becomes z and y
  // stays 0. The point (0.5, -0.2) becomes (0.5, 0, -0.2).
  for (const Vec2& v : p->outline) vertices.emplace_back(v.x, 0.0f, v.y);
  tracker->set_vertices(std::move(vertices));
  tracker->set_tracking_state(SpatialTrackingState::Tracking);
  tracker->set_pose("default", p->pose);
}

void SimulatedSpatial::do_plane_search() {
  last_plane_search_us_ = now_us();
  if (!trackables_supported() || !running()) return;
  const std::int64_t t = script_t();
  for (const auto& [id, item] : planes_) {
    // A tracker is first created when the plane can be seen. Later invisibility does not remove
    // it; update_planes() does that when the plane's presence ends.
    if (!plane_visible(item.value, t)) continue;
    if (std::find(plane_trackers_.begin(), plane_trackers_.end(), id) != plane_trackers_.end()) continue;
    server()->add_tracker(std::make_unique<XRPlaneTracker>("plane/" + id));
    plane_trackers_.push_back(id);
    publish_plane(id);
  }
}

// An unthrottled call searches at once. With a cooldown of 5 seconds, a throttled call 4000000 us
// after the last search does nothing, since that is below 5000000. A negative cooldown disables
// this limit.
void SimulatedSpatial::search_plane_trackers(bool throttled) {
  if (throttled && cooldown_ >= 0.0 && last_plane_search_us_ &&
      double(now_us() - *last_plane_search_us_) < cooldown_ * 1e6) {
    return;
  }
  do_plane_search();
}

void SimulatedSpatial::update_planes() {
  const std::int64_t t = script_t();
  // A copy, because the loop erases ids from plane_trackers_.
  auto ids = plane_trackers_;
  for (const auto& id : ids) {
    const SimPlane* p = plane(id);
    auto* tracker = server()->tracker_as<XRPlaneTracker>("plane/" + id);
    if (!tracker || !p || !p->present.contains(t)) {
      // The plane vanished (or the application dropped its tracker).
      plane_trackers_.erase(std::find(plane_trackers_.begin(), plane_trackers_.end(), id));
      if (tracker) server()->remove_tracker("plane/" + id);
      continue;
    }
    publish_plane(id);
  }
  // The automatic search. A negative cooldown turns it off, leaving searches to explicit calls of
  // search_plane_trackers().
  if (trackables_supported() && running() && cooldown_ >= 0.0 &&
      (!last_plane_search_us_ || double(now_us() - *last_plane_search_us_) >= cooldown_ * 1e6)) {
    do_plane_search();
  }
}

// ---- Scene mesh -------------------------------------------------------------------------------

std::vector<SemanticLabelSet> SimulatedSpatial::supported_semantic_label_sets() const {
  return host_.spatial_config().scene_meshing ? host_.spatial_config().label_sets : std::vector<SemanticLabelSet>();
}

std::unique_ptr<XRSceneMeshProvider> SimulatedSpatial::create_provider() {
  const SimSpatialConfig& c = host_.spatial_config();
  if (!initialized() || !c.scene_meshing || !c.mesh_provider) return nullptr;
  return std::make_unique<SimSceneMeshProvider>(self_);
}

std::vector<SceneSubmesh> SimulatedSpatial::query_submeshes(SimSceneMeshProvider& provider, const Transform3D& box,
                                                            const Vec3& size) {
  std::vector<SceneSubmesh> out;
  if (!box.is_finite() || !is_finite(size)) return out;
  const std::int64_t t = script_t();
  const Transform3D to_box = box.affine_inverse();
  // The query box is centred on the origin of box space, and negative sizes count by their
  // absolute value. A size of (2, 2, 2) covers -1 to 1 on each axis.
  const Aabb query(-glm::abs(size) * 0.5f, glm::abs(size));
  std::set<std::uint64_t> present;
  for (const auto& [id, item] : submeshes_) {
    const SimSubmesh& sm = item.value;
    if (!sm.present.contains(t)) continue;
    // Recorded before the overlap test. A submesh that is still in the room but outside this query
    // box must not be reported as deleted below.
    present.insert(id);
    Aabb local;
    const Vec3& ex = sm.extent;
    // The extent is used if it is finite, has no negative side and at least one positive one, so a
    // flat (1, 0, 1) qualifies. Otherwise the bounds are grown from the vertices.
    if (is_finite(ex) && ex.x >= 0 && ex.y >= 0 && ex.z >= 0 && (ex.x > 0 || ex.y > 0 || ex.z > 0)) {
      local = Aabb(-ex * 0.5f, ex);
    } else if (!sm.vertices.empty()) {
      local = Aabb(sm.vertices.front(), Vec3(0.0f));
      for (const Vec3& v : sm.vertices) local = local.expand(v);
    }
    if (!overlaps_closed(local.transformed(to_box * sm.pose), query)) continue;

    std::int64_t version = item.version;
    if (item.scripted) {
      version = sm.present.from_us;
      for (std::int64_t u : sm.updates_us) {
        // Picks the latest update that has happened by t, whatever the order of the list. Present
        // from 0 with updates at 1000 and 5000, a query at 3000 gives version 1000.
        if (u <= t && u > version) version = u;
      }
    }
    SceneSubmesh rec;
    rec.id = id;
    rec.transform = sm.pose;
    rec.extent = sm.extent;
    rec.last_updated = version;
    auto seen = provider.reported.find(id);
    if (seen == provider.reported.end()) rec.state = SubmeshUpdateState::Created;
    else rec.state = seen->second.version == version ? SubmeshUpdateState::Unchanged : SubmeshUpdateState::Updated;
    provider.reported[id] = SimSceneMeshProvider::Reported{version, sm.pose, sm.extent};
    if (sm.readable) {
      auto data = std::make_shared<SubmeshMeshData>();
      data->vertices = sm.vertices;
      data->indices = sm.indices;
      rec.mesh = std::move(data);
      // The runtime's own complaints about what it hands over.
      if (sm.vertices.empty()) provider.error_reported.emit("OpenXR: received zero vertices for submesh data", "");
      if (sm.indices.empty()) provider.error_reported.emit("OpenXR: received zero indices for submesh data", "");
      else if (sm.indices.size() % 3 != 0) {
        provider.error_reported.emit("OpenXR: expected the number of indices to be divisible by 3", "");
      }
    }
    out.push_back(std::move(rec));
  }
  // Submeshes gone from the room are reported deleted once.
  for (auto it = provider.reported.begin(); it != provider.reported.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    SceneSubmesh rec;
    rec.id = it->first;
    rec.state = SubmeshUpdateState::Deleted;
    rec.transform = it->second.transform;
    rec.extent = it->second.extent;
    rec.last_updated = it->second.version;
    out.push_back(std::move(rec));
    // The fields were copied before this point, since erasing destroys them. With the entry gone,
    // the deletion is not repeated, and a submesh returning under the same id is reported as
    // Created.
    it = provider.reported.erase(it);
  }
  return out;
}

// ---- The room from C++ ---------------------------------------------------------------------------

void SimulatedSpatial::place_qr_code(const std::string& id, SimQrCode code) {
  // Marking the item as not scripted lets it outlast load_script(), unless the new script uses the
  // same id. A marker entity already made for this id takes on the new code at its next refresh.
  auto it = find_item(qr_codes_, id);
  if (it != qr_codes_.end()) it->second = Item<SimQrCode>{std::move(code), false, 0};
  else qr_codes_.emplace_back(id, Item<SimQrCode>{std::move(code), false, 0});
}

bool SimulatedSpatial::move_qr_code(const std::string& id, const Transform3D& pose) {
  auto it = find_item(qr_codes_, id);
  if (it == qr_codes_.end()) return false;
  // The former timeline is replaced by a single key at time 0 and a default span, so the code
  // rests at the given pose. Clearing scripted keeps the move when the next script is loaded.
  it->second.value.track = SimPoseTrack{{SimPoseKey{0, pose, false}}, {}};
  it->second.value.present = SimSpan();
  it->second.scripted = false;
  return true;
}

// Entities made for the code are not dropped here. Their next refresh finds no code and sets the
// tracker to Stopped.
void SimulatedSpatial::remove_qr_code(const std::string& id) {
  auto it = find_item(qr_codes_, id);
  if (it != qr_codes_.end()) qr_codes_.erase(it);
}

void SimulatedSpatial::set_plane(const std::string& id, SimPlane p) {
  auto it = find_item(planes_, id);
  if (it != planes_.end()) it->second = Item<SimPlane>{std::move(p), false, 0};
  else planes_.emplace_back(id, Item<SimPlane>{std::move(p), false, 0});
}

bool SimulatedSpatial::merge_plane(const std::string& id, const std::string& into) {
  auto it = find_item(planes_, id);
  if (it == planes_.end() || id == into || !plane(into)) return false;
  it->second.value.merge_into = into;
  // The merge takes effect at once, because plane_merged() tests t >= merge_at_us. At script time
  // 4000, a planned merge at 9000 is brought forward to 4000, while one from 1000 keeps its time.
  it->second.value.merge_at_us = std::min<std::int64_t>(it->second.value.merge_at_us, script_t());
  return true;
}

void SimulatedSpatial::remove_plane(const std::string& id) {
  auto it = find_item(planes_, id);
  if (it != planes_.end()) planes_.erase(it);
}

void SimulatedSpatial::set_submesh(std::uint64_t id, SimSubmesh submesh) {
  // Every change is a new version, also within one microsecond.
  auto it = find_item(submeshes_, id);
  std::int64_t version = now_us();
  if (it != submeshes_.end()) {
    // Two changes at 7000 us get versions 7000 and 7001. With equal versions a provider would
    // report the second change as Unchanged.
    version = std::max(version, it->second.version + 1);
    it->second = Item<SimSubmesh>{std::move(submesh), false, version};
  } else {
    submeshes_.emplace_back(id, Item<SimSubmesh>{std::move(submesh), false, version});
  }
}

void SimulatedSpatial::remove_submesh(std::uint64_t id) {
  auto it = find_item(submeshes_, id);
  if (it != submeshes_.end()) submeshes_.erase(it);
}

// ---- Per frame -------------------------------------------------------------------------------

void SimulatedSpatial::process() {
  if (!initialized()) return;
  // Requests complete first, so contexts and anchors they create take part in the rest of this
  // frame.
  complete_requests();
  sweep_dropped_trackers();
  const SimSpatialConfig& c = host_.spatial_config();
  // The search delay starts counting when the session first runs, not at start(). The done flag
  // keeps the search from being scheduled again after the due time is cleared.
  if (running() && !builtin_search_due_ && !builtin_search_done_) {
    builtin_search_due_ =
        c.builtin_anchor_search_us >= kSimForever - now_us() ? kSimForever : now_us() + c.builtin_anchor_search_us;
  }
  // If the session is not running when the time comes, the search waits until it is. A due time of
  // kSimForever means it does not take place.
  if (builtin_search_due_ && *builtin_search_due_ != kSimForever && now_us() >= *builtin_search_due_ && running()) {
    builtin_search_due_.reset();
    builtin_search_done_ = true;
    builtin_anchor_search();
  }
  // The runtime keeps the anchors of its own context current every frame.
  const std::int64_t t = script_t();
  // Gathered after the search, so anchors it has just found are refreshed, and can be tracked,
  // within the same frame.
  std::vector<SpatialEntityId> own;
  for (const auto& [id, e] : entities_) {
    if (e.context == runtime_anchor_context_) own.push_back(id);
  }
  for (SpatialEntityId id : own) refresh(id, t);
  update_planes();
}

}  // namespace orv
