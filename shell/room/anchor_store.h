#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/core/node.h"
#include "engine/math/transform.h"
#include "engine/xr/xr_spatial.h"

namespace orv {
class XRInterface;
class XRServer;
}

namespace orv::shell {

// What retiring the old anchor came to.
enum class RetireOutcome {
  Unpersisted,     // true
  NotUnpersisted,  // false
  Unknown,         // no answer, or an answer of another kind
};
// "true", "false" or "unknown", as the journal and the log write it.
const char* retire_outcome_name(RetireOutcome o);

// How the store reports one save; the room writes the outcomes into its
// record and journal.
struct AnchorSaveCallbacks {
  // The retirement of the old anchor; true when the room recorded it, and
  // only then is a replacement made.
  std::function<bool(RetireOutcome)> retired;
  // Called once the new anchor is tracked, before the persist request;
  // true only when the room durably marked a pending anchor.
  std::function<bool()> mark_pending;
  // A new anchor persisted, or a pending one adopted: its lower-case uuid and
  // the room frame relative to it.
  std::function<void(const std::string&, const Transform3D&)> saved;
  // The persist did not confirm; `definite` when the anchor is known not to
  // be persisted.
  std::function<void(bool)> failed;
};

// The one place where the room frame meets the runtime's spatial anchors:
// it watches every anchor the runtime reports, finds the room's anchor by
// uuid, tells tracked and fresh anchors apart, now and then asks the
// runtime to search again for a persisted anchor, and runs one save at a
// time as a machine of asynchronous steps with deadlines, polled once a
// frame. It holds no room data. Times are monotonic seconds.
class Anchors : public Node {
 public:
  static constexpr double FRESH_SECONDS = 1.0;
  static constexpr double SEARCH_LOG_INTERVAL = 1.0;
  static constexpr double RETRY_INTERVAL = 8.0;
  static constexpr double RETRY_TIMEOUT = 7.0;
  static constexpr double STEP_TIMEOUT = 15.0;
  static constexpr double PERSIST_TIMEOUT = 30.0;
  static constexpr double UPDATE_INTERVAL = 0.1;
  static constexpr float ADOPT_RADIUS = 0.25f;

  enum class Step { Idle, Persistence, Retire, Spatial, Recover, Tracking, Persist };
  // "persistence", "retire", "spatial", "recover", "tracking", "persist" ("" idle).
  static const char* step_name(Step s);

  Anchors();
  ~Anchors() override;

  // The single fresh anchor tracker of `uuid`; null when there is none, when
  // two or more carry it, or when the one found is not fresh. Logs its
  // search at most once a second.
  XRAnchorTracker* find_anchor(const std::string& uuid, double now);
  // Still the tracker registered under its name, tracking, with a valid pose.
  bool tracked(const XRAnchorTracker* tracker) const;
  // Tracked, with its last valid pose at most a second old.
  bool fresh(const XRAnchorTracker* tracker, double now) const;
  // Asks the runtime to search again for a persisted anchor: at most once
  // in 8 s, never while a save or a retry runs, and not without persistence.
  void retry_persisted(const std::string& uuid, double now);

  // Starts the save machine for the room frame `raw_room` (reference space,
  // unscaled metres); ignored while a step runs or without the runtime's
  // spatial entities and anchors.
  void start_save(const Transform3D& raw_room, const std::string& replace_uuid, AnchorSaveCallbacks callbacks,
                  bool recover_pending = false, bool adopt_pending = true);
  // Once a frame; `head_ok` while the session runs and the head pose is valid.
  void tick(double now, bool head_ok);
  bool save_pending() const { return step_ != Step::Idle; }
  Step step() const { return step_; }
  // Fences the store when the room changes frame, room, reference space or
  // session: a running retry is cancelled; a running retire still completes
  // and is reported but makes no replacement; a running persist runs to its
  // end; any other step ends quietly.
  void cancel_unsubmitted();

  bool retry_running() const { return retry_ != nullptr; }
  // The anchor the running save made (null when none).
  XRAnchorTracker* created_anchor() const;

 protected:
  void _ready() override;

 private:
  XRServer* server() const;
  XRSpatialEntities* entities() const;
  XRSpatialAnchors* capability() const;

  void watch(const std::string& name);
  void note_pose(const XRAnchorTracker* tracker);
  // The unique tracker of `uuid`; null when none or (`ambiguous` set) more.
  XRAnchorTracker* search(const std::string& uuid, bool* ambiguous) const;
  void log_search(const std::string& uuid, XRAnchorTracker* found, bool ambiguous, double now) const;
  void poll_retry(double now);

  void request(Step step, SpatialRequestPtr r, double now);
  void undetermined();
  void finished(const SpatialRequestPtr& r, double now);
  void after_persistence(const SpatialRequestPtr& r, double now);
  void begin_retire(double now);
  void after_retire(const SpatialRequestPtr& r, double now);
  void begin_spatial(double now);
  void after_spatial(const SpatialRequestPtr& r, double now);
  void after_recover(const SpatialRequestPtr& r, double now);
  void create_anchor(double now);
  void step_tracking(double now, bool head_ok);
  void after_persist(const SpatialRequestPtr& r);
  void end_save(const std::string& reason = "");

  Ref<XRInterface> xr_;
  std::map<ObjectId, double> pose_times_;
  std::map<ObjectId, Ref<XRAnchorTracker>> watched_;
  mutable double search_log_at_ = 0.0;

  SpatialRequestPtr retry_;
  std::string retry_uuid_;
  double retry_at_ = 0.0;
  double retry_deadline_ = 0.0;

  Step step_ = Step::Idle;
  SpatialRequestPtr request_;
  double deadline_ = 0.0;
  double next_update_ = 0.0;
  PersistenceContextId persistence_ = kNoSpatialHandle;
  SpatialContextId spatial_ = kNoSpatialHandle;
  Ref<XRAnchorTracker> anchor_;
  Transform3D raw_room_;
  Transform3D anchor_from_room_;
  std::string replace_uuid_;
  AnchorSaveCallbacks callbacks_;
  bool skip_replacement_ = false;
  bool recover_pending_ = false;
  bool adopt_pending_ = true;
  // Counts saves, so a callback that ends or restarts the save is noticed.
  std::uint64_t save_serial_ = 0;
};

}  // namespace orv::shell
