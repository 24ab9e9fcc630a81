/*
 * Checks a QR seed against the room's saved planes before it is confirmed. A step with a new plane
 * sample asks for a fit of saved onto recent planes when one is due, and a returned fit is
 * compared with the previous accepted one; two that agree yield the seed corrected by the newer
 * fit. Losing tracking or a usable set of live planes drops the candidate and the pending fit, so
 * the agreement starts from nothing.
 */
#include "shell/room/qr_relock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/math/scalar.h"

namespace orv::shell {

namespace {

std::string number_or_na(const std::optional<double>& v, const char* fmt) {
  if (!v) return "n/a";
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, *v);
  return buf;
}

bool structural(const PlaneRecord& p) { return p.kind == "wall" || p.kind == "floor" || p.kind == "ceiling"; }

}  // namespace

std::uint64_t TrackedRelockPlanes::sample_serial() const { return planes_.sample_serial(); }

std::vector<PlaneRecord> TrackedRelockPlanes::live() const {
  std::vector<PlaneRecord> out;
  for (PlaneRecord& r : planes_.surfaces())
    if (r.seen == "live") out.push_back(std::move(r));
  return out;
}

std::vector<PlaneRecord> TrackedRelockPlanes::fresh(double after) const { return planes_.fresh_surfaces(after); }

bool PooledRelockFits::usable_reference(const std::vector<PlaneRecord>& planes) const {
  return RelockSolver::usable_reference(planes);
}

void PooledRelockFits::start(std::vector<PlaneRecord> saved, std::vector<PlaneRecord> fresh) {
  cancel();
  if (!tree_) return;
  job_ = JobPool::of(*tree_).submit<RelockFit>(
      TASK, [saved = std::move(saved), fresh = std::move(fresh)](const CancelFlag&) {
        return RelockSolver::fit(saved, fresh);
      });
}

std::optional<RelockFit> PooledRelockFits::take() {
  if (!job_ || !job_->done()) return std::nullopt;
  RelockFit fit = job_->result();
  job_.reset();
  return fit;
}

void PooledRelockFits::cancel() {
  // The worker finishes on its own copies; its answer is dropped.
  if (job_) job_->cancel();
  job_.reset();
}

void QrRelock::begin(double now, const Transform3D& seed, std::vector<PlaneRecord> saved, bool usable,
                     std::uint64_t serial) {
  seed_ = seed;
  saved_ = std::move(saved);
  usable_ = usable;
  elapsed_ = 0.0;
  last_step_ = -1.0;
  seen_at_ = -1.0;
  fresh_after_ = now;
  fit_at_ = -1.0;
  handled_ = serial;
  candidate_.reset();
  awaiting_ = false;
}

void QrRelock::reset() {
  saved_.clear();
  usable_ = false;
  candidate_.reset();
  seen_at_ = -1.0;
  fit_at_ = -1.0;
  awaiting_ = false;
}

// Marks the present sample as handled and moves the freshness limit to now, so planes observed
// before the break cannot feed the next fit.
void QrRelock::invalidate(double now, std::uint64_t serial) {
  candidate_.reset();
  seen_at_ = -1.0;
  handled_ = serial;
  fresh_after_ = now;
  fit_at_ = -1.0;
  awaiting_ = false;
}

QrRelock::Result QrRelock::step(double now, bool tracking, RelockPlanes& planes, RelockFits* fits) {
  Result out;
  planes.step(tracking);
  if (!tracking) {
    last_step_ = -1.0;
    invalidate(now, planes.sample_serial());
    if (fits) fits->cancel();
    return out;
  }
  // The cap keeps a stall from counting as looking time: 3 s between two tracked steps adds 0.4 s.
  // After lost tracking last_step_ is -1, so the pause adds nothing.
  if (last_step_ >= 0.0) elapsed_ += std::min(now - last_step_, MAX_TRACKED_STEP);
  last_step_ = now;
  if (usable_ && elapsed_ >= ANOTHER_WALL_AFTER) out.prompt = ANOTHER_WALL;
  // Taken before the serial check, since an answer may arrive while the planes have no new sample.
  if (awaiting_ && fits) {
    if (auto fit = fits->take()) {
      awaiting_ = false;
      out.confirm = take_fit(*fit);
      if (out.confirm) return out;
    }
  }
  const std::uint64_t serial = planes.sample_serial();
  if (serial == handled_) return out;
  handled_ = serial;
  const std::vector<PlaneRecord> live = planes.live();
  if (!fits || !fits->usable_reference(live)) {
    invalidate(now, serial);
    if (fits) fits->cancel();
    // Set after invalidate, which clears it: a lone wall, floor or ceiling still counts as
    // structure seen.
    if (std::any_of(live.begin(), live.end(), structural)) seen_at_ = now;
    return out;
  }
  seen_at_ = now;
  if (!usable_ || awaiting_ || (fit_at_ >= 0.0 && now < fit_at_)) return out;
  // fit_at_ lies 0.6 s after the last request, so a candidate asked for at 10.0 s is dropped once
  // now passes 12.0 s.
  if (candidate_ && fit_at_ >= 0.0 && now - fit_at_ > CANDIDATE_MAX_AGE) candidate_.reset();
  // fresh_after_ is the time of the last request or break, so a plane must have changed again to
  // count in the next fit; two fits cannot agree by reusing the same observations.
  std::vector<PlaneRecord> recent = planes.fresh(std::max(fresh_after_, now - LIVE_WINDOW));
  if (!fits->usable_reference(recent)) return out;
  fresh_after_ = now;
  fit_at_ = now + FIT_INTERVAL;
  fits->start(saved_, std::move(recent));
  awaiting_ = true;
  // A fit that answers at once is taken in the same step.
  if (auto fit = fits->take()) {
    awaiting_ = false;
    out.confirm = take_fit(*fit);
  }
  return out;
}

std::optional<Transform3D> QrRelock::take_fit(const RelockFit& fit) {
  const Transform3D pose = fit.transform.value_or(Transform3D());
  const double yaw = rad_to_deg(double(pose.basis.get_euler().y));
  bool stable = false;
  // Two accepted fits 3 cm and 0.4 degrees apart are stable; at 6 cm the newer one does not
  // confirm but becomes the next candidate.
  if (fit.accepted && candidate_) {
    const double cand_yaw = rad_to_deg(double(candidate_->basis.get_euler().y));
    stable = glm::distance(pose.origin, candidate_->origin) <= STABLE_METERS &&
             std::abs(rad_to_deg(angle_difference(deg_to_rad(yaw), deg_to_rad(cand_yaw)))) <= STABLE_DEGREES;
  }
  char t[96];
  std::snprintf(t, sizeof t, "(%.3f, %.3f, %.3f)", double(pose.origin.x), double(pose.origin.y), double(pose.origin.z));
  const std::string reason = fit.accepted && !stable ? std::string("awaiting stable fit") : fit.reason;
  log::line("ORVANE_RELOCK", "hypotheses=%d yaw_deg=%s t=%s residual_deg=%s residual_m=%s inliers=%d result=%s reason=%s",
            fit.hypotheses, number_or_na(fit.transform ? std::optional<double>(yaw) : std::nullopt, "%.2f").c_str(), t,
            number_or_na(fit.residual_deg, "%.2f").c_str(), number_or_na(fit.residual_m, "%.3f").c_str(), fit.inliers,
            stable ? "accept" : "reject", log::escape(reason).c_str());
  // A rejected fit clears the candidate, so the two agreeing fits must follow each other directly.
  candidate_ = fit.accepted ? std::optional<Transform3D>(pose) : std::nullopt;
  if (!stable) return std::nullopt;
  // The fit moves saved planes onto planes sampled in the seed's frame, so it applies inside the
  // seed, on the right.
  return seed_ * pose;
}

}  // namespace orv::shell
