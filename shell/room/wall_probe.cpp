/*
 * Samples tracked wall planes at intervals after begin and reports one that fits behind the code
 * and has held still long enough. On each sample, step passes the live planes through candidate,
 * which tests the geometry and scores the fit, and similar decides whether a plane's run in runs_
 * continues or restarts. The best-scoring stable plane ends the probe, as does the deadline.
 * Callers run setup first, then begin, then step repeatedly with times from the same clock.
 */
#include "shell/room/wall_probe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "engine/math/scalar.h"
#include "shell/room/planes/android_source.h"
#include "shell/room/planes/room_planes.h"

namespace orv::shell {

namespace {

// Comparisons of times made of summed frame steps.
constexpr double kTimeSlop = 1e-9;

bool finite2(const Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

// ---- The probe -----------------------------------------------------------------

void WallProbe::setup(WallPlaneSource* planes, SceneTree* tree) {
  // Planes passed in are borrowed and must outlive their use here; own_ is filled just for the
  // null case, which is also how step knows whether to poll.
  own_.reset();
  if (!planes) {
    own_ = std::make_unique<RoomPlanes>(tree ? std::make_unique<AndroidSource>(*tree) : nullptr);
    planes = own_.get();
  }
  planes_ = planes;
}

void WallProbe::begin(double now, const Transform3D& room_from_qr) {
  if (is_active()) return;
  qr_ = room_from_qr;
  deadline_ = now + TIMEOUT;
  next_sample_ = now;
  runs_.clear();
}

void WallProbe::cancel() {
  // A negative deadline is what marks the probe as idle.
  deadline_ = -1.0;
  runs_.clear();
}

WallProbe::Answer WallProbe::step(double now, bool can_sample, const Transform3D& room_from_origin) {
  if (!is_active()) return {};
  if (now >= deadline_) {
    cancel();
    return {Outcome::TimedOut, {}};
  }
  if (!can_sample) {
    // A pause in sampling breaks stability, so the runs start over, but the deadline keeps
    // counting.
    runs_.clear();
    return {};
  }
  if (now + kTimeSlop < next_sample_) return {};
  next_sample_ = now + SAMPLE_INTERVAL;
  if (!planes_) return {};
  if (own_) own_->poll(room_from_origin, now);
  std::optional<WallResult> best;
  std::set<std::string> kept;
  for (const WallPlane& plane : planes_->live_walls()) {
    auto face = candidate(plane, qr_);
    if (!face) continue;
    auto it = runs_.find(plane.id);
    // Comparing with the first sample of the run, not the latest, stops a slowly drifting plane
    // from passing as stable.
    if (it == runs_.end() || now - it->second.last > MAX_SAMPLE_GAP || !similar(*face, it->second.first)) {
      it = runs_.insert_or_assign(plane.id, Run{*face, now, now}).first;
    }
    it->second.last = now;
    kept.insert(plane.id);
    // With samples 0.2 s apart, the fourth sample of a run is the earliest that can qualify.
    if (now - it->second.since + kTimeSlop >= STABLE_TIME && (!best || face->score < best->score)) best = face;
  }
  // A plane absent or unsuitable in one sample loses its run.
  std::erase_if(runs_, [&](const auto& run) { return !kept.count(run.first); });
  if (!best) return {};
  cancel();
  return {Outcome::Found, *best};
}

std::optional<WallResult> WallProbe::candidate(const WallPlane& plane, const Transform3D& room_from_qr) {
  const Transform3D& p = plane.pose;
  if (!p.is_finite() || !finite2(plane.size) || std::min(plane.size.x, plane.size.y) < 0.05f ||
      std::abs(p.basis.determinant()) < 0.001f) {
    return std::nullopt;
  }
  const Vec3 qr_normal = normalized(room_from_qr.basis[2]);
  Vec3 normal = normalized(p.basis[1]);
  float alignment = glm::dot(qr_normal, normal);
  const float min_alignment = float(std::cos(deg_to_rad(MAX_ANGLE_DEG)));
  if (std::abs(normal.y) > 0.9f || std::abs(alignment) < min_alignment) return std::nullopt;
  // A tracked plane may face either way; flipping makes the normal point to the code's side and
  // keeps depth positive in front of the wall.
  if (alignment < 0.0f) {
    normal = -normal;
    alignment = -alignment;
  }
  // Dividing by the alignment turns the perpendicular distance into distance along the code's
  // normal: 0.1 m at 12 degrees becomes about 0.102 m.
  auto depth_of = [&](const Vec3& point) { return glm::dot(point - p.origin, normal) / alignment; };
  const float depth = depth_of(room_from_qr.origin);
  if (!(depth >= MIN_DEPTH && depth <= MAX_DEPTH)) return std::nullopt;

  const Vec3 x = normalized(glm::cross(Vec3(0, 1, 0), normal));
  const Vec3 y = glm::cross(normal, x);
  auto face = [&](const Vec3& v) { return Vec2(glm::dot(v, x), glm::dot(v, y)); };
  const Vec2 half_a = face(p.basis[0] * (plane.size.x * 0.5f));
  const Vec2 half_b = face(p.basis[2] * (plane.size.y * 0.5f));
  // Summing both half axes gives the upright rectangle that encloses the plane even when it is
  // rolled within the wall.
  const Vec2 native(std::abs(half_a.x) + std::abs(half_b.x), std::abs(half_a.y) + std::abs(half_b.y));

  Vec2 tv_lo(std::numeric_limits<float>::infinity()), tv_hi(-std::numeric_limits<float>::infinity());
  for (float sx : {-1.0f, 1.0f}) {
    for (float sy : {-1.0f, 1.0f}) {
      const Vec3 corner = room_from_qr * Vec3(sx * TV_HALF.x, sy * TV_HALF.y, 0.0f);
      const float corner_depth = depth_of(corner);
      if (!(corner_depth >= MIN_DEPTH)) return std::nullopt;
      // Slides the corner back along the code's normal until it lies on the wall.
      const Vec2 on_wall = face(corner - qr_normal * corner_depth - p.origin);
      tv_lo = glm::min(tv_lo, on_wall);
      tv_hi = glm::max(tv_hi, on_wall);
    }
  }
  if (!finite2(tv_lo) || !finite2(tv_hi)) return std::nullopt;
  // Zero on an axis where the two rectangles overlap. If the plane ends at 1.0 and the TV starts
  // at 1.1, the gap of 0.1 is still accepted.
  const Vec2 gap = glm::max(Vec2(0.0f), glm::max(tv_lo - native, -native - tv_hi));
  if (gap.x > EDGE_SLOP.x || gap.y > EDGE_SLOP.y) return std::nullopt;

  // The face covers the tracked plane and also the TV with its margin, so its centre can differ
  // from the plane's origin.
  const Vec2 lo = glm::min(-native, tv_lo - TV_MARGIN);
  const Vec2 hi = glm::max(native, tv_hi + TV_MARGIN);
  const Vec2 mid = (lo + hi) * 0.5f;
  const Vec2 tv_centre = (tv_lo + tv_hi) * 0.5f;
  const Vec2 outside = glm::max(Vec2(0.0f), glm::abs(tv_centre) - native);

  WallResult r;
  r.normal = normal;
  r.center = p.origin + x * mid.x + y * mid.y;
  r.extent = (hi - lo) * 0.5f;
  r.source_center = p.origin;
  r.source_size = plane.size;
  r.native_half = native;
  r.depth = depth;
  // A TV centre 0.3 m beyond the plane's side at depth 0.05 scores 0.35, and loses to a plane that
  // contains it at the same depth.
  r.score = glm::length(outside) + depth;
  return r;
}

bool WallProbe::similar(const WallResult& a, const WallResult& b) {
  return glm::distance(a.source_center, b.source_center) <= 0.06f && glm::distance(a.native_half, b.native_half) < 0.06f &&
         glm::dot(a.normal, b.normal) > float(std::cos(deg_to_rad(4.0)));
}

}  // namespace orv::shell
