/*
 * Works out where a scripted track stands at a given time, and maps request kinds and outcomes to
 * names. A cue turns script time into the track's own time, which the pose track then uses to find
 * the keys around it and blend them. A cue has to be polled before it is read, since local()
 * relies on the moment poll() stored.
 */
#include "engine/xr/simulated_script.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/file_io.h"

namespace orv {

// ---- Evaluation ----------------------------------------------------------------

namespace {

bool in_any(const std::vector<SimSpan>& spans, std::int64_t t) {
  return std::any_of(spans.begin(), spans.end(), [&](const SimSpan& s) { return s.contains(t); });
}

}  // namespace

void SimCue::poll(std::int64_t script_us) {
  // The first sighting is kept, so removing the file later neither stops nor restarts the track.
  if (!file.empty() && !fired_us && fs::exists(file)) fired_us = script_us;
}

std::int64_t SimCue::local(std::int64_t script_us) const {
  if (file.empty()) return script_us;
  return fired_us ? std::max<std::int64_t>(0, script_us - *fired_us) : 0;
}

std::optional<Transform3D> SimPoseTrack::at(std::int64_t t) const {
  if (keys.empty() || in_any(lost, t)) return std::nullopt;
  if (t <= keys.front().at_us) return keys.front().pose;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const SimPoseKey& a = keys[i];
    const SimPoseKey& b = keys[i + 1];
    // Keys must be in time order. At exactly b's time the search moves on, so b's own hold flag
    // applies.
    if (t >= b.at_us) continue;
    if (a.hold || b.at_us == a.at_us) return a.pose;
    // Keys at 1000000 and 3000000 with t = 1500000 give w = 0.25.
    float w = float(double(t - a.at_us) / double(b.at_us - a.at_us));
    Quat qa = a.pose.basis.get_rotation_quat();
    Quat qb = b.pose.basis.get_rotation_quat();
    return Transform3D(Basis::from_quat(qa.slerp(qb, w)), a.pose.origin + (b.pose.origin - a.pose.origin) * w);
  }
  return keys.back().pose;
}

// ---- Names -----------------------------------------------------------------

namespace {

// Indexed by the enum's value, so the order must match SpatialRequestKind.
constexpr const char* kRequestKindNames[kSpatialRequestKinds] = {"create_context", "discover", "persistence_context",
                                                                  "persist", "unpersist"};

}  // namespace

const char* spatial_request_kind_name(SpatialRequestKind k) {
  int i = static_cast<int>(k);
  return i >= 0 && i < kSpatialRequestKinds ? kRequestKindNames[i] : "unknown";
}

std::optional<SpatialRequestKind> spatial_request_kind_from_name(std::string_view name) {
  for (int i = 0; i < kSpatialRequestKinds; ++i) {
    if (name == kRequestKindNames[i]) return static_cast<SpatialRequestKind>(i);
  }
  return std::nullopt;
}

const char* sim_request_outcome_name(SimRequestOutcome o) {
  switch (o) {
    case SimRequestOutcome::Succeed: return "succeed";
    case SimRequestOutcome::Fail: return "fail";
    case SimRequestOutcome::NotReady: return "not_ready";
    case SimRequestOutcome::Never: return "never";
    case SimRequestOutcome::Refuse: return "refuse";
    case SimRequestOutcome::Cancel: return "cancel";
  }
  return "succeed";
}

}  // namespace orv
