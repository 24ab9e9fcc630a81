/*
 * Tracks how recently each XR anchor reported a valid pose, finds anchors by uuid, and saves a
 * room's placement as a persisted anchor. A save is a chain of asynchronous requests: each tick
 * checks the running one, hands its result to the handler of that step, and the handler submits
 * the next. Every way out of a started save goes through end_save, which releases what the save
 * holds. Callbacks may end or restart a save from inside, so code that goes on after one first
 * compares save_serial_ with the value it had before.
 */
#include "shell/room/anchor_store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/room/qr_window.h"

namespace orv::shell {

namespace {

// Minus infinity works as a time in both directions: a pose noted then has infinite age and is
// never fresh, and an update due then is due at once.
constexpr double kNever = -std::numeric_limits<double>::infinity();

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

const std::vector<SpatialComponent>& anchor_components() {
  static const std::vector<SpatialComponent> list{SpatialComponent::Anchor};
  return list;
}

// The retry and the recovery read persisted uuids from their rows, so they ask for Persistence
// too; the pose update while tracking asks for Anchor alone.
const std::vector<SpatialComponent>& persisted_components() {
  static const std::vector<SpatialComponent> list{SpatialComponent::Anchor, SpatialComponent::Persistence};
  return list;
}

}  // namespace

const char* retire_outcome_name(RetireOutcome o) {
  switch (o) {
    case RetireOutcome::Unpersisted: return "true";
    case RetireOutcome::NotUnpersisted: return "false";
    case RetireOutcome::Unknown: return "unknown";
  }
  return "unknown";
}

const char* Anchors::step_name(Step s) {
  switch (s) {
    case Step::Idle: return "";
    case Step::Persistence: return "persistence";
    case Step::Retire: return "retire";
    case Step::Spatial: return "spatial";
    case Step::Recover: return "recover";
    case Step::Tracking: return "tracking";
    case Step::Persist: return "persist";
  }
  return "";
}

Anchors::Anchors() : Node("Anchors") {}

Anchors::~Anchors() {
  if (retry_) retry_->cancel();
  if (request_) request_->cancel();
}

// These three are looked up on each call and may be null, outside a tree or without an XR
// interface, so callers check them.
XRServer* Anchors::server() const { return tree() ? tree()->service<XRServer>() : nullptr; }
XRSpatialEntities* Anchors::entities() const { return xr_ ? xr_->spatial_entities() : nullptr; }
XRSpatialAnchors* Anchors::capability() const { return xr_ ? xr_->spatial_anchors() : nullptr; }

XRAnchorTracker* Anchors::created_anchor() const { return anchor_.get(); }

// ---- Watching anchors -----------------------------------------------------------

void Anchors::_ready() {
  XRServer* s = server();
  if (!s) return;
  xr_ = Ref<XRInterface>(s->primary_interface());
  s->tracker_added.connect(this, [this](const std::string& name, TrackerType) { watch(name); });
  s->tracker_updated.connect(this, [this](const std::string& name, TrackerType) { watch(name); });
  s->tracker_removed.connect(this, [this](const std::string& name, TrackerType) {
    if (XRServer* sv = server(); XRTracker* t = sv ? sv->tracker(name) : nullptr) {
      pose_times_.erase(t->id());
      watched_.erase(t->id());
    }
  });
  // Anchors that exist before the signals are connected are picked up here. One that is reported
  // twice does no harm, as watch skips a tracker id it already holds.
  for (XRTracker* t : s->trackers(tracker_bit(TrackerType::Anchor))) watch(t->name());
}

void Anchors::watch(const std::string& name) {
  XRServer* s = server();
  auto* anchor = s ? s->tracker_as<XRAnchorTracker>(name) : nullptr;
  if (!anchor || watched_.count(anchor->id())) return;
  watched_[anchor->id()] = Ref<XRAnchorTracker>(anchor);
  const std::string uuid = anchor->uuid().empty() ? "n/a" : lower(anchor->uuid());
  log::line("ORVANE_ANCHOR", "watching tracker=%s uuid=%s state=%d", log::escape(name).c_str(), log::escape(uuid).c_str(),
            static_cast<int>(anchor->tracking_state()));
  Ref<XRAnchorTracker> ref(anchor);
  anchor->pose_changed.connect(this, [this, ref](const std::string& pose) {
    if (pose == "default" && ref) note_pose(ref.get());
  });
  // A pose that is already valid counts as seen now; without this the anchor would stay stale
  // until its next pose change.
  if (RoomFrame::pose_valid(anchor->pose("default"))) note_pose(anchor);
}

// An invalid pose overwrites the last good time, so an anchor that loses its pose stops being
// fresh at once instead of after the fresh period.
void Anchors::note_pose(const XRAnchorTracker* tracker) {
  pose_times_[tracker->id()] = RoomFrame::pose_valid(tracker->pose("default")) ? RoomFrame::now(*tree()) : kNever;
}

// The server must still hold this very object under its name, so a pointer to a removed or
// replaced tracker fails even if its last state was good.
bool Anchors::tracked(const XRAnchorTracker* tracker) const {
  XRServer* s = server();
  return tracker && s && s->tracker(tracker->name()) == tracker &&
         tracker->tracking_state() == SpatialTrackingState::Tracking && RoomFrame::pose_valid(tracker->pose("default"));
}

bool Anchors::fresh(const XRAnchorTracker* tracker, double now) const {
  if (!tracked(tracker)) return false;
  auto it = pose_times_.find(tracker->id());
  return it != pose_times_.end() && now - it->second <= FRESH_SECONDS;
}

// ---- Search by uuid -------------------------------------------------------------

XRAnchorTracker* Anchors::search(const std::string& uuid, bool* ambiguous) const {
  // The uuid must come in lower case, since only the trackers' side is lowered before the
  // comparison.
  XRServer* s = server();
  XRAnchorTracker* found = nullptr;
  if (ambiguous) *ambiguous = false;
  if (!s || uuid.empty()) return nullptr;
  for (XRTracker* t : s->trackers(tracker_bit(TrackerType::Anchor))) {
    auto* a = dynamic_cast<XRAnchorTracker*>(t);
    if (!a || a->uuid().empty() || lower(a->uuid()) != uuid) continue;
    // Two trackers with one uuid give no result rather than an arbitrary one; the flag lets the
    // log tell this from a missing anchor.
    if (found) {
      if (ambiguous) *ambiguous = true;
      return nullptr;
    }
    found = a;
  }
  return found;
}

void Anchors::log_search(const std::string& uuid, XRAnchorTracker* found, bool ambiguous, double now) const {
  // One time limit serves all uuids, so a search for a second uuid within the interval is not
  // logged.
  if (now < search_log_at_) return;
  search_log_at_ = now + SEARCH_LOG_INTERVAL;
  std::string state = "n/a", age = "n/a";
  if (found) {
    state = spatial_tracking_state_name(found->tracking_state());
    auto it = pose_times_.find(found->id());
    // A time of kNever would give an infinite age, which cannot be rounded to an integer; it stays
    // n/a.
    if (it != pose_times_.end() && std::isfinite(it->second))
      age = std::to_string(std::max<long long>(0, std::llround((now - it->second) * 1000.0)));
  }
  log::line("ORVANE_ANCHOR", "search uuid=%s tracker=%s tracking_state=%s pose_age_ms=%s", log::escape(uuid).c_str(),
            ambiguous ? "ambiguous" : (found ? "found" : "missing"), state.c_str(), age.c_str());
}

// Returns the anchor only when it is unique, tracked and fresh; the log line tells the other cases
// apart.
XRAnchorTracker* Anchors::find_anchor(const std::string& uuid, double now) {
  bool ambiguous = false;
  XRAnchorTracker* found = search(uuid, &ambiguous);
  log_search(uuid, found, ambiguous, now);
  return found && fresh(found, now) ? found : nullptr;
}

// ---- Retry of a persisted anchor -----------------------------------------------

void Anchors::retry_persisted(const std::string& uuid, double now) {
  XRSpatialEntities* e = entities();
  XRSpatialAnchors* a = capability();
  // A retry never runs beside a save or another retry, and attempts are spaced by RETRY_INTERVAL.
  if (!e || !a || now < retry_at_ || save_pending() || retry_ || !a->persistence_supported()) return;
  // Set before the search, so an attempt that finds no tracker or no ready context also waits out
  // the interval.
  retry_at_ = now + RETRY_INTERVAL;
  const std::string id = log::escape(uuid);
  XRAnchorTracker* found = search(uuid, nullptr);
  if (!found) {
    log::line("ORVANE_ANCHOR", "native=retry uuid=%s outcome=awaiting_builtin_search", id.c_str());
    return;
  }
  const SpatialContextId context = found->spatial_context();
  if (context == kNoSpatialHandle || !e->is_context_ready(context)) {
    log::line("ORVANE_ANCHOR", "native=retry uuid=%s outcome=context_not_ready", id.c_str());
    return;
  }
  // The callback only logs the rows and captures nothing but the id string, so it does not depend
  // on this node.
  retry_ = e->discover(context, persisted_components(), [id](const SpatialSnapshot& snapshot) {
    std::string rows;
    for (const SpatialEntityRow& row : snapshot.rows) {
      rows += ' ';
      rows += log::escape(lower(row.persisted_uuid)) + ":" + std::to_string(static_cast<int>(row.state));
    }
    log::line("ORVANE_ANCHOR", "native=retry uuid=%s outcome=snapshot_processed rows=%zu%s", id.c_str(),
              snapshot.rows.size(), rows.c_str());
  });
  retry_uuid_ = uuid;
  retry_deadline_ = now + RETRY_TIMEOUT;
  log::line("ORVANE_ANCHOR", "native=retry uuid=%s outcome=%s", id.c_str(), retry_ ? "submitted" : "did_not_start");
}

// Frees the slot once the request has finished or overrun its deadline; until then retry_persisted
// refuses to start another.
void Anchors::poll_retry(double now) {
  if (!retry_) return;
  if (retry_->is_running()) {
    if (now < retry_deadline_) return;
    retry_->cancel();
    retry_.reset();
    log::line("ORVANE_ANCHOR", "native=retry outcome=timeout");
    return;
  }
  log::line("ORVANE_ANCHOR", "native=retry status=%d", static_cast<int>(retry_->status()));
  retry_.reset();
}

// ---- The save machine -----------------------------------------------------------

void Anchors::start_save(const Transform3D& raw_room, const std::string& replace_uuid, AnchorSaveCallbacks callbacks,
                         bool recover_pending, bool adopt_pending) {
  XRSpatialEntities* e = entities();
  XRSpatialAnchors* a = capability();
  // A refused save, here or for lack of persistence support below, calls none of the callbacks;
  // the caller can tell by save_pending staying false.
  if (save_pending() || !e || !a) return;
  if (!e->futures_active() || !a->persistence_supported() || !a->local_scope_supported()) {
    log::line("ORVANE_ANCHOR", "native=save outcome=persistence_unavailable");
    return;
  }
  if (retry_) {
    retry_->cancel();
    retry_.reset();
  }
  // Marks a new save, so code still returning from a callback of an earlier one sees that its save
  // is over.
  ++save_serial_;
  raw_room_ = raw_room;
  replace_uuid_ = replace_uuid;
  callbacks_ = std::move(callbacks);
  recover_pending_ = recover_pending;
  adopt_pending_ = adopt_pending;
  skip_replacement_ = false;
  request(Step::Persistence, a->create_persistence_context(), RoomFrame::now(*tree()));
}

// Makes a request the current step and starts its deadline, with a longer or shorter limit by
// step. A null request means the step never started, and the save ends here.
void Anchors::request(Step step, SpatialRequestPtr r, double now) {
  step_ = step;
  request_ = std::move(r);
  deadline_ = now + (step == Step::Persist ? PERSIST_TIMEOUT : STEP_TIMEOUT);
  if (request_) return;
  const std::uint64_t serial = save_serial_;
  // Nothing was submitted, so the outcome is certain: the persist failed for good, or the old
  // anchor is still persisted. The callback may have ended the save or begun another, hence the
  // check after it.
  if (step == Step::Persist && callbacks_.failed) callbacks_.failed(true);
  if (step == Step::Retire && callbacks_.retired) (void)callbacks_.retired(RetireOutcome::NotUnpersisted);
  if (serial == save_serial_ && step_ == step) end_save(std::string(step_name(step)) + " did not start");
}

// An answer that did not come: the outcome of a persist or retire is open.
void Anchors::undetermined() {
  // False marks the failure as not definite: the anchor may have been stored although no answer
  // came.
  if (step_ == Step::Persist && callbacks_.failed) callbacks_.failed(false);
  if (step_ == Step::Retire && callbacks_.retired) (void)callbacks_.retired(RetireOutcome::Unknown);
}

void Anchors::tick(double now, bool head_ok) {
  poll_retry(now);
  if (step_ == Step::Idle) return;
  const std::uint64_t serial = save_serial_;
  const Step step = step_;
  // A request that has finished by now is still used, however late the tick. The tracking step has
  // no request, so for it the deadline alone counts.
  if (now >= deadline_ && (!request_ || request_->is_running())) {
    undetermined();
    if (serial == save_serial_) end_save(std::string(step_name(step)) + " timed out");
    return;
  }
  if (step_ == Step::Tracking) {
    step_tracking(now, head_ok);
    return;
  }
  if (!request_ || request_->is_running()) return;
  if (request_->is_cancelled()) {
    undetermined();
    if (serial == save_serial_) end_save(std::string(step_name(step)) + " cancelled");
    return;
  }
  // Moved out first, so that a handler can store the next request in request_ and end_save does
  // not cancel the finished one.
  SpatialRequestPtr done = std::move(request_);
  log::line("ORVANE_ANCHOR", "native=%s outcome=%s", step_name(step_), log::escape(done->result_text()).c_str());
  finished(done, now);
}

void Anchors::finished(const SpatialRequestPtr& r, double now) {
  switch (step_) {
    case Step::Persistence: after_persistence(r, now); break;
    case Step::Retire: after_retire(r, now); break;
    case Step::Spatial: after_spatial(r, now); break;
    case Step::Recover: after_recover(r, now); break;
    case Step::Persist: after_persist(r); break;
    case Step::Tracking:
    case Step::Idle: break;
  }
}

void Anchors::after_persistence(const SpatialRequestPtr& r, double now) {
  persistence_ = r->result_handle();
  if (persistence_ == kNoSpatialHandle) return end_save("persistence context unavailable");
  if (!replace_uuid_.empty()) begin_retire(now);
  else begin_spatial(now);
}

// The old anchor is removed before a new one is made, so the store does not hold both. If it is
// missing or ambiguous, the save ends before anything has changed.
void Anchors::begin_retire(double now) {
  XRAnchorTracker* old = search(replace_uuid_, nullptr);
  if (!old) return end_save("old anchor " + replace_uuid_ + " is not uniquely found; QR lock kept without a duplicate anchor");
  request(Step::Retire, capability()->unpersist(persistence_, old), now);
}

void Anchors::after_retire(const SpatialRequestPtr& r, double now) {
  const Record& result = r->result();
  // Only a boolean answer is taken as certain: true means removed, false means still there, and
  // anything else leaves it open.
  const RetireOutcome outcome = !result.is_boolean()   ? RetireOutcome::Unknown
                                : result.get<bool>() ? RetireOutcome::Unpersisted
                                                     : RetireOutcome::NotUnpersisted;
  const std::uint64_t serial = save_serial_;
  const bool recorded = callbacks_.retired ? callbacks_.retired(outcome) : false;
  if (serial != save_serial_ || step_ != Step::Retire) return;
  if (outcome != RetireOutcome::Unpersisted) return end_save("could not remove the old anchor; keeping QR lock");
  // The removal must be recorded by the callback before a replacement is made. After
  // cancel_unsubmitted the save also stops here, with the removal reported but no new anchor.
  if (!recorded || skip_replacement_) return end_save();
  begin_spatial(now);
}

void Anchors::begin_spatial(double now) {
  request(Step::Spatial, entities()->create_context({{SpatialCapability::Anchors}, persistence_}), now);
}

void Anchors::after_spatial(const SpatialRequestPtr& r, double now) {
  spatial_ = r->result_handle();
  if (spatial_ == kNoSpatialHandle) return end_save("spatial context unavailable");
  if (!entities()->is_context_ready(spatial_)) return end_save("spatial context not ready");
  // The store is searched first when an earlier anchor may be in it, so that creating another does
  // not leave two.
  if (recover_pending_) {
    request(Step::Recover, entities()->discover(spatial_, persisted_components()), now);
    return;
  }
  create_anchor(now);
}

void Anchors::after_recover(const SpatialRequestPtr& r, double now) {
  XRSpatialEntities* e = entities();
  const SpatialSnapshotId snapshot = r->result_handle();
  if (snapshot == kNoSpatialHandle) return end_save("pending anchor search gave no snapshot");
  SpatialSnapshot rows;
  const Error read = e->query_snapshot(snapshot, persisted_components(), rows);
  // Released before the result is checked, so a failed query does not keep the snapshot.
  e->release_snapshot(snapshot);
  if (read != Error::Ok) return end_save("pending anchor query failed");
  if (rows.rows.empty()) {
    log::line("ORVANE_ROOM", "anchor_pending=empty retry=true");
    create_anchor(now);
    return;
  }
  std::string uuid;
  std::optional<Transform3D> pose;
  // Only a single tracked row can be adopted. With several rows, or an unusable pose, uuid or pose
  // stays empty and the save ends below without creating anything.
  if (rows.rows.size() == 1 && rows.rows[0].state == SpatialTrackingState::Tracking) {
    uuid = lower(rows.rows[0].persisted_uuid);
    const auto& p = rows.rows[0].pose;
    if (p && p->is_finite() && std::isfinite(RoomFrame::yaw_from_basis(p->basis))) pose = *p;
  }
  if (adopt_pending_ && uuid.size() == 32 && uuid != std::string(32, '0') && pose &&
      glm::distance(pose->origin, raw_room_.origin) <= ADOPT_RADIUS) {
    const std::uint64_t serial = save_serial_;
    // The room is stored relative to the anchor: with an unrotated anchor at x = 1 and the room at
    // x = 3, the offset is x = 2.
    if (callbacks_.saved) callbacks_.saved(uuid, pose->affine_inverse() * raw_room_);
    if (serial == save_serial_) end_save();
    return;
  }
  end_save("pending anchor is not uniquely tracked; keeping QR lock");
}

void Anchors::create_anchor(double now) {
  XRAnchorTracker* made = capability()->create_anchor(spatial_, raw_room_);
  if (!made) return end_save("could not create anchor");
  step_ = Step::Tracking;
  request_.reset();
  anchor_ = Ref<XRAnchorTracker>(made);
  // Tracking gets its own full time limit, and the first update goes out on the next tick with a
  // valid head.
  deadline_ = now + STEP_TIMEOUT;
  next_update_ = kNever;
}

void Anchors::step_tracking(double now, bool head_ok) {
  // Without a valid head the step only waits; its deadline in tick keeps running.
  if (!head_ok) return;
  if (now >= next_update_) {
    next_update_ = now + UPDATE_INTERVAL;
    (void)entities()->update_entities(spatial_, anchor_components());
  }
  XRAnchorTracker* made = anchor_.get();
  if (!made || !fresh(made, now)) return;
  // Measured while the pose is fresh and kept for after_persist, which hands it on with the uuid.
  anchor_from_room_ = made->pose("default")->transform().affine_inverse() * raw_room_;
  const std::uint64_t serial = save_serial_;
  // The pending mark is written before the persist is submitted. If the answer never comes, the
  // mark still tells that an anchor may be in the store; if it cannot be written, nothing is
  // persisted.
  const bool marked = callbacks_.mark_pending ? callbacks_.mark_pending() : false;
  if (serial != save_serial_ || step_ != Step::Tracking) return;
  if (!marked) return end_save("could not write room config");
  request(Step::Persist, capability()->persist(persistence_, made), now);
}

void Anchors::after_persist(const SpatialRequestPtr& r) {
  XRAnchorTracker* made = anchor_.get();
  const std::uint64_t serial = save_serial_;
  if (r->result_true() && made && !made->uuid().empty()) {
    if (callbacks_.saved) callbacks_.saved(lower(made->uuid()), anchor_from_room_);
    if (serial == save_serial_) end_save();
    return;
  }
  // Only an explicit false is a definite failure. A true without a uuid, or a result that is not a
  // boolean, is reported as open.
  const bool definite = r->result().is_boolean() && !r->result().get<bool>();
  if (callbacks_.failed) callbacks_.failed(definite);
  if (serial == save_serial_) end_save("persistence not confirmed");
}

// The one exit of a save, with or without success; an empty reason ends it without a log line. The
// anchor goes before the contexts it was made with are released.
void Anchors::end_save(const std::string& reason) {
  XRSpatialEntities* e = entities();
  XRSpatialAnchors* a = capability();
  if (request_) request_->cancel();
  request_.reset();
  if (XRAnchorTracker* made = anchor_.get()) {
    pose_times_.erase(made->id());
    watched_.erase(made->id());
    // A persisted anchor stays in the store; only its tracker goes.
    if (!made->uuid().empty()) {
      if (XRServer* s = server()) s->remove_tracker(made->name());
    } else if (a) {
      (void)a->remove_anchor(made);
    }
  }
  anchor_.reset();
  if (e && spatial_ != kNoSpatialHandle) e->release_context(spatial_);
  if (a && persistence_ != kNoSpatialHandle) a->release_persistence_context(persistence_);
  spatial_ = kNoSpatialHandle;
  persistence_ = kNoSpatialHandle;
  step_ = Step::Idle;
  replace_uuid_.clear();
  callbacks_ = AnchorSaveCallbacks();
  skip_replacement_ = false;
  recover_pending_ = false;
  adopt_pending_ = true;
  // Raised here as well as at the start, so that a caller whose callback ended the save sees the
  // change even if no new one began.
  ++save_serial_;
  if (!reason.empty()) {
    log::line("ORVANE_ANCHOR", "outcome=failed reason=%s", log::escape(reason).c_str());
    log::warn("anchor save failed: %s", log::escape(reason).c_str());
  }
}

// Stops what can be dropped without leaving the store in doubt. A persist or retire already
// submitted runs on, so that its outcome still reaches the callbacks.
void Anchors::cancel_unsubmitted() {
  if (retry_) {
    retry_->cancel();
    retry_.reset();
  }
  switch (step_) {
    case Step::Idle:
    case Step::Persist: break;
    case Step::Retire: skip_replacement_ = true; break;
    default: end_save(); break;
  }
}

}  // namespace orv::shell
