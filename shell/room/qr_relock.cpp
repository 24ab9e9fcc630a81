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

bool structural(const RelockPlane& p) { return p.kind == "wall" || p.kind == "floor" || p.kind == "ceiling"; }

}  // namespace

void QrRelock::begin(double now, const Transform3D& seed, std::vector<RelockPlane> saved, bool usable,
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
}

void QrRelock::reset() {
  saved_.clear();
  usable_ = false;
  candidate_.reset();
  seen_at_ = -1.0;
  fit_at_ = -1.0;
}

void QrRelock::invalidate(double now, std::uint64_t serial) {
  candidate_.reset();
  seen_at_ = -1.0;
  handled_ = serial;
  fresh_after_ = now;
  fit_at_ = -1.0;
}

QrRelock::Result QrRelock::step(double now, bool tracking, RelockPlanes& planes, const RelockSolver* solver) {
  Result out;
  planes.step(tracking);
  if (!tracking) {
    last_step_ = -1.0;
    invalidate(now, planes.sample_serial());
    return out;
  }
  if (last_step_ >= 0.0) elapsed_ += std::min(now - last_step_, MAX_TRACKED_STEP);
  last_step_ = now;
  if (usable_ && elapsed_ >= ANOTHER_WALL_AFTER) out.prompt = ANOTHER_WALL;
  const std::uint64_t serial = planes.sample_serial();
  if (serial == handled_) return out;
  handled_ = serial;
  const std::vector<RelockPlane> live = planes.live();
  if (!solver || !solver->usable_reference(live)) {
    invalidate(now, serial);
    if (std::any_of(live.begin(), live.end(), structural)) seen_at_ = now;
    return out;
  }
  seen_at_ = now;
  if (!usable_ || (fit_at_ >= 0.0 && now < fit_at_)) return out;
  if (candidate_ && fit_at_ >= 0.0 && now - fit_at_ > CANDIDATE_MAX_AGE) candidate_.reset();
  const double fresh_from = std::max(fresh_after_, now - LIVE_WINDOW);
  std::vector<RelockPlane> recent;
  for (const RelockPlane& p : live)
    if (p.updated_at > fresh_from) recent.push_back(p);
  if (!solver->usable_reference(recent)) return out;
  fresh_after_ = now;
  fit_at_ = now + FIT_INTERVAL;

  const RelockFit fit = solver->fit(saved_, recent);
  const Transform3D pose = fit.transform.value_or(Transform3D());
  const double yaw = rad_to_deg(double(pose.basis.get_euler().y));
  bool stable = false;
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
  candidate_ = fit.accepted ? std::optional<Transform3D>(pose) : std::nullopt;
  if (stable) out.confirm = seed_ * pose;
  return out;
}

}  // namespace orv::shell
