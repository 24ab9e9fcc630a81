/*
 * Turns tracking states and plane labels into text, ends asynchronous requests and builds the
 * trackers for anchors, markers and planes. A request leaves Running once, through `finish`,
 * `cancel` or `mark_cancelled`; each returns early on an ended request, so the first outcome
 * stands.
 */
#include "engine/xr/xr_spatial.h"

namespace orv {

std::string spatial_tracking_state_name(SpatialTrackingState s) {
  switch (s) {
    case SpatialTrackingState::Stopped: return "STOPPED";
    case SpatialTrackingState::Paused: return "PAUSED";
    case SpatialTrackingState::Tracking: return "TRACKING";
  }
  // A number outside the enum, cast in from the runtime, lands here: 7 gives "7".
  return std::to_string(static_cast<int>(s));
}

const char* plane_label_name(PlaneLabel l) {
  switch (l) {
    case PlaneLabel::Unknown: return "unknown";
    case PlaneLabel::Wall: return "wall";
    case PlaneLabel::Floor: return "floor";
    case PlaneLabel::Ceiling: return "ceiling";
    case PlaneLabel::Table: return "table";
  }
  return "unknown";
}

std::optional<PlaneLabel> plane_label_from_name(std::string_view name) {
  // Matching against `plane_label_name` keeps both directions in step, but a new label must also
  // be added to this list. Case counts: "Wall" gives nullopt, while "unknown" gives Unknown.
  for (PlaneLabel l : {PlaneLabel::Unknown, PlaneLabel::Wall, PlaneLabel::Floor, PlaneLabel::Ceiling, PlaneLabel::Table}) {
    if (name == plane_label_name(l)) return l;
  }
  return std::nullopt;
}

// ---- Requests ------------------------------------------------------------------

std::uint64_t SpatialRequest::result_handle() const {
  std::int64_t n = 0;
  // Negative numbers are refused before the cast, which would turn -1 into 18446744073709551615.
  if (!rec::whole_int64(result_, n) || n < 0) return kNoSpatialHandle;
  return static_cast<std::uint64_t>(n);
}

void SpatialRequest::cancel() {
  if (!is_running()) return;
  // Set before the hook runs, so a hook that calls back into this request finds it ended.
  status_ = SpatialRequestStatus::Cancelled;
  // The hook may drop the runtime's last reference to the request's work;
  // take it out first so it runs once.
  auto hook = std::move(cancel_hook_);
  // A moved-from std::function has an unspecified state, hence the explicit reset.
  cancel_hook_ = nullptr;
  if (hook) hook();
}

void SpatialRequest::finish(Record result) {
  if (!is_running()) return;
  status_ = SpatialRequestStatus::Finished;
  result_ = std::move(result);
  cancel_hook_ = nullptr;
}

void SpatialRequest::mark_cancelled() {
  if (!is_running()) return;
  status_ = SpatialRequestStatus::Cancelled;
  // Dropped without being called: here the runtime ended the request, so it needs no notice.
  cancel_hook_ = nullptr;
}

// ---- Trackers ------------------------------------------------------------------

XRSpatialEntityTracker::XRSpatialEntityTracker(std::string name, TrackerType type, SpatialEntityId entity,
                                               SpatialContextId context)
    : XRPositionalTracker(std::move(name), type), entity_(entity), context_(context) {}

XRAnchorTracker::XRAnchorTracker(std::string name, SpatialEntityId entity, SpatialContextId context)
    : XRSpatialEntityTracker(std::move(name), TrackerType::Anchor, entity, context) {
  set_description("spatial anchor");
}

XRMarkerTracker::XRMarkerTracker(std::string name, SpatialEntityId entity, SpatialContextId context, MarkerType type)
    : XRSpatialEntityTracker(std::move(name), TrackerType::Marker, entity, context), marker_type_(type) {
  set_description("marker");
}

// Planes share TrackerType::Anchor with spatial anchors, so a type mask for anchors yields both;
// only a cast tells them apart.
XRPlaneTracker::XRPlaneTracker(std::string name) : XRPositionalTracker(std::move(name), TrackerType::Anchor) {
  set_description("plane");
}

}  // namespace orv
