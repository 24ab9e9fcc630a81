#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/transform.h"

namespace orv::shell {

// One plane as the relock sees it, in room coordinates: the pose's y axis is
// its normal; `kind` is "wall", "floor", "ceiling", "table" or "unknown";
// `updated_at` the monotonic second it was last seen.
struct RelockPlane {
  std::string id;
  std::string kind;
  Transform3D pose;
  Vec2 extents{0.0f};
  double updated_at = 0.0;
};

// One fit of saved planes to live ones.
struct RelockFit {
  bool accepted = false;
  std::optional<Transform3D> transform;  // the correction of the seed
  int hypotheses = 0;
  std::optional<double> residual_deg;
  std::optional<double> residual_m;
  int inliers = 0;
  std::string reason;
};

// What the provisional stage needs of the plane relock solver.
class RelockSolver {
 public:
  virtual ~RelockSolver() = default;
  // Whether the planes can serve as a reference for a fit.
  virtual bool usable_reference(const std::vector<RelockPlane>& planes) const = 0;
  virtual RelockFit fit(const std::vector<RelockPlane>& saved, const std::vector<RelockPlane>& live) const = 0;
};

// What it needs of the tracked planes, sampled in the seed's frame.
class RelockPlanes {
 public:
  virtual ~RelockPlanes() = default;
  virtual void step(bool tracking) = 0;
  // Changes with every new sample of the planes.
  virtual std::uint64_t sample_serial() const = 0;
  // The planes seen live.
  virtual std::vector<RelockPlane> live() const = 0;
};

// The provisional stage of a QR lock in a room with saved data: the QR frame
// is only a seed until two consecutive fits of the saved planes to the live
// ones agree (0.6 to 2.0 s apart, within 5 cm and 1 degree). Times are
// monotonic seconds.
class QrRelock {
 public:
  static constexpr double MAX_TRACKED_STEP = 0.4;
  static constexpr double ANOTHER_WALL_AFTER = 20.0;
  static constexpr double FIT_INTERVAL = 0.6;
  static constexpr double CANDIDATE_MAX_AGE = 1.4;  // past the fit time
  static constexpr double LIVE_WINDOW = 1.0;
  static constexpr float STABLE_METERS = 0.05f;
  static constexpr double STABLE_DEGREES = 1.0;
  static constexpr const char* FINDING = "Finding your room - look at two walls";
  static constexpr const char* NO_REFERENCE = "No usable saved room reference - Bloom > Room > Forget";
  static constexpr const char* ANOTHER_WALL = "Look at another wall";

  struct Result {
    std::optional<Transform3D> confirm;  // the seed corrected by a stable fit
    std::string prompt;                  // a prompt to show now, "" for none
  };

  // Keeps the seed and the saved planes; `usable` says whether the solver
  // takes them as a reference. `serial` is the planes' present sample.
  void begin(double now, const Transform3D& seed, std::vector<RelockPlane> saved, bool usable, std::uint64_t serial);
  const Transform3D& seed() const { return seed_; }
  bool usable() const { return usable_; }
  // The prompt a new seed shows.
  const char* begin_prompt() const { return usable_ ? FINDING : NO_REFERENCE; }

  // One frame while provisional and the head is ok; `tracking` while the
  // session and the application are focused and not paused.
  Result step(double now, bool tracking, RelockPlanes& planes, const RelockSolver* solver);

  // When room structure was last seen (-1 none).
  double seen_at() const { return seen_at_; }
  double tracked_time() const { return elapsed_; }
  const std::optional<Transform3D>& candidate() const { return candidate_; }
  // Forgets the saved planes and the candidate.
  void reset();

 private:
  void invalidate(double now, std::uint64_t serial);

  Transform3D seed_;
  std::vector<RelockPlane> saved_;
  bool usable_ = false;
  std::uint64_t handled_ = 0;
  double elapsed_ = 0.0;
  double last_step_ = -1.0;
  double seen_at_ = -1.0;
  double fresh_after_ = 0.0;
  double fit_at_ = -1.0;
  std::optional<Transform3D> candidate_;
};

}  // namespace orv::shell
