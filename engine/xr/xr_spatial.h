#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/xr/xr_tracker.h"

// Spatial entities: what a headset runtime knows about the real room
// (anchors it can find again, QR codes it reads, planes, a scene mesh).
// A runtime offers each group through its own interface, and any of them
// may be missing; code that needs one asks the XR interface for it and
// treats a null answer as "not offered".
//
// Runtime work that takes time is an asynchronous `SpatialRequest`: the
// caller keeps the request, polls it once a frame, checks its own deadline,
// and cancels it when that deadline passes. Nothing here ever waits.

namespace orv {

// Handles the runtime gives out; 0 is never a valid one.
using SpatialContextId = std::uint64_t;
using PersistenceContextId = std::uint64_t;
using SpatialSnapshotId = std::uint64_t;
using SpatialEntityId = std::uint64_t;
inline constexpr std::uint64_t kNoSpatialHandle = 0;

// Tracking state of a spatial entity or trackable; the numbers are the
// runtime's and appear in diagnostic lines.
enum class SpatialTrackingState : int {
  Stopped = 1,
  Paused = 2,
  Tracking = 3,
};
// "STOPPED", "PAUSED", "TRACKING", or the number for anything else.
std::string spatial_tracking_state_name(SpatialTrackingState s);

// What a spatial context is made to do.
enum class SpatialCapability {
  QrCodeMarkers,
  Anchors,
};

// The per-entity data a search or an update asks for. Every search also
// yields the base list of entity ids and tracking states.
enum class SpatialComponent {
  Bounds2D,     // size of a marker's square
  Marker,       // marker type and payload
  Anchor,       // the anchor's pose
  Persistence,  // the uuid an anchor is persisted under
};

enum class MarkerType {
  QrCode,
  MicroQrCode,
};

// ---- Requests ----------------------------------------------------------------

enum class SpatialRequestStatus {
  Running,
  Finished,
  Cancelled,
};

// One asynchronous runtime request. The caller polls it; the runtime
// finishes it on the main thread while the XR server polls, so a request
// never changes between two reads within one frame.
class SpatialRequest {
 public:
  SpatialRequest(std::string kind, std::int64_t started_us) : kind_(std::move(kind)), started_us_(started_us) {}

  // What was asked: "create_context", "discover", "persistence_context",
  // "persist" or "unpersist".
  const std::string& kind() const { return kind_; }
  std::int64_t started_us() const { return started_us_; }
  SpatialRequestStatus status() const { return status_; }
  bool is_running() const { return status_ == SpatialRequestStatus::Running; }
  bool is_finished() const { return status_ == SpatialRequestStatus::Finished; }
  bool is_cancelled() const { return status_ == SpatialRequestStatus::Cancelled; }

  // The runtime's answer once finished: a handle (a whole number, 0 for
  // none) or a boolean. Null before, and after a cancellation.
  const Record& result() const { return result_; }
  // The handle the result names, 0 when it is no handle.
  std::uint64_t result_handle() const;
  // True only for the boolean true.
  bool result_true() const { return result_.is_boolean() && result_.get<bool>(); }
  // The result as text ("true", "17", "null"), for diagnostic lines.
  std::string result_text() const { return rec::dump(result_); }

  // A running request stops: the runtime drops it and never applies it.
  // Does nothing once the request has ended.
  void cancel();

  // ---- For runtimes ----
  void finish(Record result);
  // The runtime gave up on the request itself.
  void mark_cancelled();
  void set_cancel_hook(std::function<void()> hook) { cancel_hook_ = std::move(hook); }

 private:
  std::string kind_;
  std::int64_t started_us_;
  SpatialRequestStatus status_ = SpatialRequestStatus::Running;
  Record result_;
  std::function<void()> cancel_hook_;
};
using SpatialRequestPtr = std::shared_ptr<SpatialRequest>;

// ---- Trackers of spatial entities ----------------------------------------------

// An entity of a spatial context, registered with the XR server while the
// runtime knows it. Its pose "default" is in tracking space; the runtime
// changes it when the entity's context is updated, and every frame for the
// anchors it found on its own.
class XRSpatialEntityTracker : public XRPositionalTracker {
 public:
  XRSpatialEntityTracker(std::string name, TrackerType type, SpatialEntityId entity, SpatialContextId context);

  SpatialEntityId entity_id() const { return entity_; }
  // The context the entity belongs to.
  SpatialContextId spatial_context() const { return context_; }
  SpatialTrackingState tracking_state() const { return state_; }
  void set_tracking_state(SpatialTrackingState s) { state_ = s; }

 private:
  SpatialEntityId entity_;
  SpatialContextId context_;
  SpatialTrackingState state_ = SpatialTrackingState::Paused;
};

// A spatial anchor: a pose the runtime keeps tied to the real room. Its
// uuid (32 lower-case hexadecimal characters) exists once it is persisted.
class XRAnchorTracker : public XRSpatialEntityTracker {
 public:
  XRAnchorTracker(std::string name, SpatialEntityId entity, SpatialContextId context);

  const std::string& uuid() const { return uuid_; }
  void set_uuid(std::string uuid) { uuid_ = std::move(uuid); }

 private:
  std::string uuid_;
};

// A marker the runtime reads in the room: its payload and the size of its
// square. The pose's z axis is the marker's normal, pointing out of its
// printed face; y is the marker's up.
class XRMarkerTracker : public XRSpatialEntityTracker {
 public:
  XRMarkerTracker(std::string name, SpatialEntityId entity, SpatialContextId context, MarkerType type);

  MarkerType marker_type() const { return marker_type_; }
  const std::vector<std::uint8_t>& data() const { return data_; }
  // The payload read as text (QR codes carry UTF-8).
  std::string text() const { return std::string(data_.begin(), data_.end()); }
  void set_data(std::vector<std::uint8_t> data) { data_ = std::move(data); }
  // Edge lengths of the square in metres (x, y of the marker's plane).
  const Vec2& bounds() const { return bounds_; }
  void set_bounds(const Vec2& b) { bounds_ = b; }

 private:
  MarkerType marker_type_;
  std::vector<std::uint8_t> data_;
  Vec2 bounds_{0.0f};
};

enum class PlaneLabel {
  Unknown,
  Wall,
  Floor,
  Ceiling,
  Table,
};
// "unknown", "wall", "floor", "ceiling", "table".
const char* plane_label_name(PlaneLabel l);
std::optional<PlaneLabel> plane_label_from_name(std::string_view name);

// A flat surface the runtime tracks. Its pose "default" places the plane in
// tracking space: the plane's normal is its y axis and its outline lies in
// its x-z plane, centred on the origin. A plane the runtime merged into
// another names the survivor in `subsumed_by` and is no longer tracked.
class XRPlaneTracker : public XRPositionalTracker {
 public:
  explicit XRPlaneTracker(std::string name);

  PlaneLabel label() const { return label_; }
  void set_label(PlaneLabel l) { label_ = l; }
  // The outline in plane space (y = 0), in order around the plane.
  const std::vector<Vec3>& vertices() const { return vertices_; }
  void set_vertices(std::vector<Vec3> v) { vertices_ = std::move(v); }
  // Full size along plane x and plane z, metres.
  const Vec2& extents() const { return extents_; }
  void set_extents(const Vec2& e) { extents_ = e; }
  // Name of the tracker this plane was merged into, empty while it stands alone.
  const std::string& subsumed_by() const { return subsumed_by_; }
  void set_subsumed_by(std::string name) { subsumed_by_ = std::move(name); }
  SpatialTrackingState tracking_state() const { return state_; }
  void set_tracking_state(SpatialTrackingState s) { state_ = s; }

 private:
  PlaneLabel label_ = PlaneLabel::Unknown;
  std::vector<Vec3> vertices_;
  Vec2 extents_{0.0f};
  std::string subsumed_by_;
  SpatialTrackingState state_ = SpatialTrackingState::Paused;
};

// ---- Spatial contexts and entity search ------------------------------------------

struct SpatialContextConfig {
  std::vector<SpatialCapability> capabilities;
  // With anchors: the persistence context whose persisted anchors a search
  // of this context finds (none: only the anchors made in it).
  PersistenceContextId persistence = kNoSpatialHandle;
};

// One entity as a snapshot holds it; the fields a search did not ask for
// stay empty.
struct SpatialEntityRow {
  SpatialEntityId entity = kNoSpatialHandle;
  SpatialTrackingState state = SpatialTrackingState::Paused;
  std::optional<Transform3D> pose;  // Anchor or Marker component, tracking space
  std::optional<Vec2> bounds;       // Bounds2D
  std::optional<MarkerType> marker_type;
  std::vector<std::uint8_t> marker_data;
  std::string persisted_uuid;       // Persistence, lower case
};

struct SpatialSnapshot {
  std::vector<SpatialEntityRow> rows;
};

using SpatialSnapshotCallback = std::function<void(const SpatialSnapshot&)>;

class XRSpatialEntities {
 public:
  virtual ~XRSpatialEntities() = default;

  virtual bool supports(SpatialCapability capability) const = 0;
  // Requests are answered through futures; without them no request can be
  // made at all.
  virtual bool futures_active() const = 0;

  // Result: the new context's id (0 when it could not be made). Null when
  // the request did not start (an unsupported capability, for one).
  virtual SpatialRequestPtr create_context(const SpatialContextConfig& config) = 0;
  virtual bool is_context_ready(SpatialContextId context) const = 0;
  // Ends the context; the trackers of its entities leave the registry.
  virtual void release_context(SpatialContextId context) = 0;

  // Searches the context for its entities. Result: a snapshot id (0 when
  // the search found no usable snapshot). When it finishes, every entity
  // found has a tracker registered (or refreshed), and `on_snapshot`, if
  // given, is told the snapshot's rows. Null when it did not start.
  virtual SpatialRequestPtr discover(SpatialContextId context, const std::vector<SpatialComponent>& components,
                                     SpatialSnapshotCallback on_snapshot = nullptr) = 0;
  // Reads a snapshot the caller holds. DoesNotExist for an unknown or
  // released snapshot.
  virtual Error query_snapshot(SpatialSnapshotId snapshot, const std::vector<SpatialComponent>& components,
                               SpatialSnapshot& out) const = 0;
  virtual void release_snapshot(SpatialSnapshotId snapshot) = 0;
  // Refreshes, at once, the trackers of the context's known entities from
  // the runtime's latest data (state, pose, bounds). It finds no new ones.
  virtual Error update_entities(SpatialContextId context, const std::vector<SpatialComponent>& components) = 0;
};

// Anchors that can be persisted in the runtime's local store.
class XRSpatialAnchors {
 public:
  virtual ~XRSpatialAnchors() = default;

  virtual bool persistence_supported() const = 0;
  virtual bool local_scope_supported() const = 0;

  // Result: a persistence context of the local-anchors scope (0: none).
  virtual SpatialRequestPtr create_persistence_context() = 0;
  virtual void release_persistence_context(PersistenceContextId context) = 0;

  // A new anchor at `pose` (tracking space) in a ready context with the
  // anchor capability, registered and not yet tracked; null when the
  // runtime gives none.
  virtual XRAnchorTracker* create_anchor(SpatialContextId context, const Transform3D& pose) = 0;
  // Result: true once the anchor is persisted; its tracker then has a uuid.
  virtual SpatialRequestPtr persist(PersistenceContextId context, XRAnchorTracker* anchor) = 0;
  // Result: true once the anchor's uuid left the store.
  virtual SpatialRequestPtr unpersist(PersistenceContextId context, XRAnchorTracker* anchor) = 0;
  // Destroys an anchor and drops its tracker; what is persisted stays.
  virtual Error remove_anchor(XRAnchorTracker* anchor) = 0;
};

// Planes the runtime tracks as trackables. Plane trackers appear only
// through searches; once registered the runtime keeps them current every
// frame, and a plane that vanishes loses its tracker.
class XRPlaneTrackables {
 public:
  virtual ~XRPlaneTrackables() = default;

  virtual bool trackables_supported() const = 0;
  // Looks for new planes. `throttled` skips the search when the last one
  // was less than the cooldown ago.
  virtual void search_plane_trackers(bool throttled) = 0;
  // Seconds between the searches the runtime makes on its own; below 0 it
  // makes none and throttles nothing.
  virtual double plane_search_cooldown() const = 0;
  virtual void set_plane_search_cooldown(double seconds) = 0;
};

// ---- Scene meshing -----------------------------------------------------------------

enum class SubmeshUpdateState : int {
  Created = 0,
  Unchanged = 1,
  Updated = 2,
  Deleted = 3,
};

enum class SemanticLabelSet : int {
  None = 0,     // geometry only
  Default = 1,  // the runtime's own labels
};

struct SubmeshMeshData {
  std::vector<Vec3> vertices;  // submesh space
  std::vector<std::uint32_t> indices;
};

// One submesh as a query returns it. The record owns what it refers to, so
// it stays readable (on a worker, say) after the provider is gone.
struct SceneSubmesh {
  std::uint64_t id = 0;
  SubmeshUpdateState state = SubmeshUpdateState::Created;
  Transform3D transform;          // submesh space into tracking space
  Vec3 extent{0.0f};              // edge lengths of the box around the origin, submesh space
  std::int64_t last_updated = 0;  // the runtime's time of its last change
  // Null when the runtime could not hand over complete mesh data.
  std::shared_ptr<const SubmeshMeshData> mesh;
};

class XRSceneMeshProvider {
 public:
  virtual ~XRSceneMeshProvider() = default;

  // Unavailable when the runtime refuses these options.
  virtual Error initialize(SemanticLabelSet labels, bool with_normals) = 0;
  virtual bool is_initialized() const = 0;
  // As initialised.
  virtual SemanticLabelSet labels() const = 0;
  virtual bool with_normals() const = 0;
  // The submeshes in an oriented box (centre and rotation `box` in tracking
  // space, `size` its edge lengths), answered at once on the calling thread
  // in the runtime's order. Each submesh's state says how it changed since
  // this provider's previous query; a deleted one is reported once.
  virtual std::vector<SceneSubmesh> query(const Transform3D& box, const Vec3& size) = 0;

  // Problems the runtime reports while it answers a query (message, detail),
  // on the calling thread.
  Signal<std::string, std::string> error_reported;
};

class XRSceneMeshing {
 public:
  virtual ~XRSceneMeshing() = default;

  virtual std::vector<SemanticLabelSet> supported_semantic_label_sets() const = 0;
  // Null when the runtime cannot make a provider now.
  virtual std::unique_ptr<XRSceneMeshProvider> create_provider() = 0;
};

}  // namespace orv
