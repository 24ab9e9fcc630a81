#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/math/transform.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_spatial.h"
#include "engine/xr/xr_tracker.h"
#include "engine/xr/xr_types.h"

namespace orv {

inline constexpr std::int64_t kSimForever = std::numeric_limits<std::int64_t>::max();

// The kinds of asynchronous spatial request, each with its own scripted
// behaviour. The names are the requests' `kind()`.
enum class SpatialRequestKind {
  CreateContext = 0,
  Discover,
  PersistenceContext,
  Persist,
  Unpersist,
};
inline constexpr int kSpatialRequestKinds = 5;
const char* spatial_request_kind_name(SpatialRequestKind k);
std::optional<SpatialRequestKind> spatial_request_kind_from_name(std::string_view name);

// How the simulated runtime answers a request of one kind.
enum class SimRequestOutcome {
  Succeed,   // finishes with the real answer
  Fail,      // finishes with the failure answer (false, or no handle)
  NotReady,  // context creation only: finishes with a context that never gets ready
  Never,     // keeps running until cancelled
  Refuse,    // does not start: the call gives no request
  Cancel,    // the runtime cancels it itself
};
const char* sim_request_outcome_name(SimRequestOutcome o);

struct SimRequestBehaviour {
  // Script time a request takes; it never finishes in the frame that made it.
  std::int64_t delay_us = 0;
  SimRequestOutcome outcome = SimRequestOutcome::Succeed;
};

// The spatial features the simulated runtime offers, and how it behaves.
struct SimSpatialConfig {
  bool entities = true;       // spatial contexts, search, snapshots, updates
  bool qr_codes = true;       // the QR-code marker capability
  bool anchors = true;        // the anchor capability
  bool persistence = true;    // anchors can be persisted
  bool local_scope = true;    // ... in the local-anchors scope
  bool futures = true;        // asynchronous requests are answered
  bool trackables = true;     // plane trackables
  bool scene_meshing = true;  // submesh queries
  std::vector<SemanticLabelSet> label_sets = {SemanticLabelSet::None, SemanticLabelSet::Default};
  bool mesh_provider = true;  // a scene-mesh provider can be made
  // Where persisted anchors live between runs (a file in this folder);
  // empty keeps them for this interface's life only.
  std::string anchor_dir;
  // After the session first runs, the runtime's own search brings back the
  // persisted anchors it can find; kSimForever: it never does.
  std::int64_t builtin_anchor_search_us = 0;
  // How long a new anchor takes to become tracked.
  std::int64_t anchor_track_delay_us = 0;
  double plane_search_cooldown = 1.0;
  std::array<SimRequestBehaviour, kSpatialRequestKinds> requests{};
  SimRequestBehaviour& request(SpatialRequestKind k) { return requests[static_cast<std::size_t>(k)]; }
  const SimRequestBehaviour& request(SpatialRequestKind k) const { return requests[static_cast<std::size_t>(k)]; }
};

// What the simulated runtime offers. Every field has a script key of the
// same meaning (see SimulatedXR).
// What the simulated runtime does with a hand mesh it is asked for.
enum class SimHandMeshDelivery {
  Ready,        // delivered once the session runs
  Unavailable,  // reported as impossible once the session runs
  Never,        // pending for ever
};

struct SimulatedXRConfig {
  std::string runtime_name = "Orvane Simulated Runtime";
  std::string runtime_version = "1.0.0";
  std::string api_version = "1.0.0";
  std::vector<EnvironmentBlendMode> blend_modes = {EnvironmentBlendMode::Opaque, EnvironmentBlendMode::AlphaBlend};
  EnvironmentBlendMode blend_mode = EnvironmentBlendMode::Opaque;
  std::vector<PlayAreaMode> play_area_modes = {PlayAreaMode::Sitting, PlayAreaMode::RoomScale, PlayAreaMode::Stage};
  PlayAreaMode play_area = PlayAreaMode::RoomScale;
  // Requests for these modes are refused although the modes are listed.
  std::vector<PlayAreaMode> refused_play_areas;
  float refresh_rate = 90.0f;  // 0: not known yet
  std::vector<float> refresh_rates = {72.0f, 90.0f};
  Vec2i render_target_size{1832, 1920};
  float ipd = 0.064f;
  ViewFov fov;
  bool eyes = true;
  bool hands = true;
  bool controllers = true;
  bool body = true;
  bool face = true;
  // The platform setting that switches the runtime's own hand meshes on,
  // and how the runtime then answers for them.
  bool hand_tracking_mesh = false;
  SimHandMeshDelivery hand_mesh_delivery = SimHandMeshDelivery::Ready;
  // The runtime offers performance counters at all, and has them switched on.
  bool performance_offered = true;
  bool performance_enabled = true;
  std::vector<PerfCounter> counters;
  SimSpatialConfig spatial;
  // The platform permissions as the wearer left them in the headset's
  // settings before the start, by name: true already granted, false refused
  // whenever asked; those not named are granted when asked. The runtime does
  // nothing with them itself: the program's headset start hands them to its
  // permission service.
  std::map<std::string, bool> permissions;
};

// A half-open span of script time [from_us, to_us).
struct SimSpan {
  std::int64_t from_us = 0;
  std::int64_t to_us = kSimForever;
  bool contains(std::int64_t t) const { return t >= from_us && t < to_us; }
};

struct SimPoseKey {
  std::int64_t at_us = 0;
  Transform3D pose;
  // Keep this key's pose until the next key instead of moving toward it.
  bool hold = false;
};

// A track's own clock: from the script's start, or, with a cue file, from
// the first poll that finds that file. Until then the track stays at its
// time 0, so a scripted wearer can wait for a moment only a test knows
// (a picture taken, a door built) however slowly the machine runs.
struct SimCue {
  std::string file;  // empty: no cue, the track runs from the script's start
  std::optional<std::int64_t> fired_us;
  // Looks for the file once per poll until it is there.
  void poll(std::int64_t script_us);
  std::int64_t local(std::int64_t script_us) const;
};

// A pose over time: keys interpolated (position linearly, rotation by
// slerp), the first key before it and the last after it; no tracking data
// inside the lost spans.
struct SimPoseTrack {
  std::vector<SimPoseKey> keys;
  std::vector<SimSpan> lost;
  SimCue cue;
  std::optional<Transform3D> at(std::int64_t t_us) const;
};

// Thumb-to-fingertip gap per finger (index, middle, ring, little), metres;
// NaN leaves the finger at its rest place.
using SimFingerGaps = std::array<float, 4>;
inline SimFingerGaps sim_rest_gaps() {
  float n = std::numeric_limits<float>::quiet_NaN();
  return {n, n, n, n};
}

struct SimJointOverride {
  std::optional<Vec3> position;  // wrist space
  std::optional<Quat> rotation;  // wrist space
  std::optional<float> radius;
  std::optional<std::uint32_t> flags;
};

struct SimHandKey {
  std::int64_t at_us = 0;
  Transform3D wrist;
  SimFingerGaps gaps = sim_rest_gaps();
  std::map<int, SimJointOverride> joints;
  bool hold = false;
};

// A hand sampled at `hz` from `span.from_us` on; samples that fall inside a
// gap (or outside the span) are not delivered, and while the clock is in a
// gap, or past a gap before the next sample, the hand has no tracking data.
struct SimHandStream {
  double hz = 90.0;
  HandTrackingSource source = HandTrackingSource::Unobstructed;
  SimSpan span;
  std::vector<SimSpan> gaps;
  std::vector<SimHandKey> keys;
  SimCue cue;
};

struct SimControllerKey {
  std::int64_t at_us = 0;
  std::map<std::string, Transform3D> poses;
  std::optional<float> trigger;  // holds until a later key sets it
  // Physical inputs by path; each holds until a later key sets it.
  std::map<std::string, XRInputValue> inputs;
  bool hold = false;
};

struct SimControllerTrack {
  std::string profile;  // the interaction profile; none: no action inputs
  std::vector<SimControllerKey> keys;
  std::vector<SimSpan> lost;
};

struct SimBodyKey {
  std::int64_t at_us = 0;
  std::map<int, XRJoint> joints;  // tracking space; joints left out are invalid
};

struct SimBodyTrack {
  std::vector<SimBodyKey> keys;  // each holds until the next
  std::vector<SimSpan> lost;
};

struct SimFaceKey {
  std::int64_t at_us = 0;
  std::map<std::string, float> weights;  // each holds until the next
};

struct SimEvent {
  enum class Kind { Session, Recenter, PlayArea, RefreshRate };
  std::int64_t at_us = 0;
  Kind kind = Kind::Session;
  SessionState session = SessionState::Unknown;
  PlayAreaMode play_area = PlayAreaMode::Unknown;
  float refresh_rate = 0.0f;
};

// A QR code in the simulated room. Its pose is the marker's (z out of the
// printed face, y up the code); the runtime can read it while it is in the
// room and not inside a lost span of its track. With `hz` above 0 the
// runtime's detector reads it at that rate from `present.from_us` on: an
// update gives the pose of the latest reading, and moves the tracker's pose
// only when a new reading exists; at 0 every update reads it afresh.
struct SimQrCode {
  std::string text;
  MarkerType type = MarkerType::QrCode;
  float size = 0.2f;  // edge length, metres
  double hz = 0.0;
  SimPoseTrack track;
  SimSpan present;
};

// A plane of the simulated room, in tracking space. From `merge_at_us` on
// it is merged into the plane `merge_into`; after `present` it vanishes.
struct SimPlane {
  PlaneLabel label = PlaneLabel::Unknown;
  Transform3D pose;
  Vec2 extents{1.0f, 1.0f};
  std::vector<Vec2> outline;  // plane x, z; empty: none
  SimSpan present;
  std::vector<SimSpan> lost;
  std::string merge_into;
  std::int64_t merge_at_us = kSimForever;
};

// A submesh of the simulated scene mesh. Its geometry changes at each time
// of `updates_us`; `readable` false makes the runtime hand over no mesh data.
struct SimSubmesh {
  Transform3D pose;
  Vec3 extent{0.0f};
  std::vector<Vec3> vertices;
  std::vector<std::uint32_t> indices;
  bool readable = true;
  SimSpan present;
  std::vector<std::int64_t> updates_us;
};

struct SimSpatialScript {
  std::vector<std::pair<std::string, SimQrCode>> qr_codes;  // in script order
  std::vector<std::pair<std::string, SimPlane>> planes;
  std::vector<std::pair<std::uint64_t, SimSubmesh>> submeshes;
  // Spans in which the persisted anchor of that uuid cannot be localised.
  std::map<std::string, std::vector<SimSpan>> anchors_lost;
};

struct SimScript {
  SimulatedXRConfig config;
  std::vector<SimEvent> events;  // in time order
  std::optional<SimPoseTrack> head;
  std::optional<SimPoseTrack> eyes;
  std::optional<SimControllerTrack> controllers[2];  // 0 left, 1 right
  std::optional<SimHandStream> hands[2];
  std::optional<SimBodyTrack> body;
  std::optional<std::vector<SimFaceKey>> face;
  SimSpatialScript spatial;
};

}  // namespace orv
