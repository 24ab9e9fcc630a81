#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/jobs/job_pool.h"
#include "engine/math/transform.h"
#include "shell/core/room_types.h"
#include "shell/room/planes/relock_solver.h"
#include "shell/room/planes/room_planes.h"

namespace orv::shell {

// What the provisional stage needs of the plane relock solver: whether
// planes can serve as a reference, and fits that may take a while, one at
// a time.
class RelockFits {
 public:
  virtual ~RelockFits() = default;
  virtual bool usable_reference(const std::vector<PlaneRecord>& planes) const = 0;
  // Starts fitting the saved planes onto the fresh ones; a fit still
  // running is given up.
  virtual void start(std::vector<PlaneRecord> saved, std::vector<PlaneRecord> fresh) = 0;
  virtual bool running() const = 0;
  // The finished fit, handed over once.
  virtual std::optional<RelockFit> take() = 0;
  // Gives up a running fit.
  virtual void cancel() = 0;
};

// The relock solver's fits on the tree's worker pool, with copies of the
// planes; the main thread takes the answer once it is back.
class PooledRelockFits : public RelockFits {
 public:
  static constexpr const char* TASK = "Plane relock fit";
  explicit PooledRelockFits(SceneTree* tree = nullptr) : tree_(tree) {}
  void set_tree(SceneTree* tree) { tree_ = tree; }

  bool usable_reference(const std::vector<PlaneRecord>& planes) const override;
  void start(std::vector<PlaneRecord> saved, std::vector<PlaneRecord> fresh) override;
  bool running() const override { return job_.has_value(); }
  std::optional<RelockFit> take() override;
  void cancel() override;

 private:
  SceneTree* tree_;
  std::optional<Job<RelockFit>> job_;
};

// What it needs of the tracked planes, sampled in the seed's frame.
class RelockPlanes {
 public:
  virtual ~RelockPlanes() = default;
  virtual void step(bool tracking) = 0;
  // Changes with every new sample of the planes.
  virtual std::uint64_t sample_serial() const = 0;
  // The planes seen live.
  virtual std::vector<PlaneRecord> live() const = 0;
  // The live planes whose pose changed after `after` (monotonic seconds).
  virtual std::vector<PlaneRecord> fresh(double after) const = 0;
};

// The room's tracked planes as the provisional stage reads them; `step`
// starts or stops their sampling the way the room does.
class TrackedRelockPlanes : public RelockPlanes {
 public:
  TrackedRelockPlanes(const RoomPlanes& planes, std::function<void(bool)> step)
      : planes_(planes), step_(std::move(step)) {}
  void step(bool tracking) override { step_(tracking); }
  std::uint64_t sample_serial() const override;
  std::vector<PlaneRecord> live() const override;
  std::vector<PlaneRecord> fresh(double after) const override;

 private:
  const RoomPlanes& planes_;
  std::function<void(bool)> step_;
};

// The provisional stage of a QR lock in a room with saved data: the QR frame
// is only a seed until two consecutive fits of the saved planes to the live
// ones agree (0.6 to 2.0 s apart, within 5 cm and 1 degree). A fit is
// asked for at most every 0.6 s and only on planes seen in the last second;
// its answer is taken at the first step after it came. Times are monotonic
// seconds.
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
  void begin(double now, const Transform3D& seed, std::vector<PlaneRecord> saved, bool usable, std::uint64_t serial);
  const Transform3D& seed() const { return seed_; }
  bool usable() const { return usable_; }
  // The prompt a new seed shows.
  const char* begin_prompt() const { return usable_ ? FINDING : NO_REFERENCE; }

  // One frame while provisional and the head is ok; `tracking` while the
  // session and the application are focused and not paused.
  Result step(double now, bool tracking, RelockPlanes& planes, RelockFits* fits);

  // When room structure was last seen (-1 none).
  double seen_at() const { return seen_at_; }
  double tracked_time() const { return elapsed_; }
  const std::optional<Transform3D>& candidate() const { return candidate_; }
  const std::vector<PlaneRecord>& saved() const { return saved_; }
  // Forgets the saved planes and the candidate.
  void reset();

 private:
  void invalidate(double now, std::uint64_t serial);
  void request_fit(double now, RelockFits& fits);
  // A fit came back: the candidate it makes, and the seed it confirms.
  std::optional<Transform3D> take_fit(const RelockFit& fit);

  Transform3D seed_;
  std::vector<PlaneRecord> saved_;
  bool usable_ = false;
  std::uint64_t handled_ = 0;
  double elapsed_ = 0.0;
  double last_step_ = -1.0;
  double seen_at_ = -1.0;
  double fresh_after_ = 0.0;
  double fit_at_ = -1.0;
  std::optional<Transform3D> candidate_;
  // A fit was asked for and its answer still counts.
  bool awaiting_ = false;
};

}  // namespace orv::shell
