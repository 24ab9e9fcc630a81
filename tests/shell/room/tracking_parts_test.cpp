// Pieces of the headset tracking flow: anchor corrections (eased or
// snapped), the rebase on a reference change, and the provisional QR stage
// confirmed by agreeing relock fits.
#include <gtest/gtest.h>

#include <deque>

#include "engine/core/log.h"
#include "engine/math/scalar.h"
#include "shell/room/anchor_ease.h"
#include "shell/room/qr_relock.h"

using namespace orv;
using namespace orv::shell;

namespace {

Transform3D turned(float deg, Vec3 at) { return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(deg))), at); }

}  // namespace

TEST(AnchorEase, SmallCorrectionsEaseOverAFifthOfASecondLargeOnesSnap) {
  struct Case {
    const char* name;
    float meters;
    float degrees;
    bool eases;
  };
  const Case cases[] = {
      {"9 cm and 2 degrees", 0.09f, 2.0f, true},
      {"10 cm", 0.10f, 0.0f, false},
      {"3 degrees", 0.0f, 3.0f, false},
      {"2 cm and 2.9 degrees", 0.02f, 2.9f, true},
  };
  const Transform3D current = turned(20.0f, Vec3(1, 0, -2));
  for (const Case& c : cases) {
    log::Capture lines(true);
    AnchorEase ease;
    const Transform3D target = Transform3D(current.basis.rotated(Vec3(0, 1, 0), float(deg_to_rad(c.degrees))),
                                           current.origin + Vec3(c.meters, 0, 0));
    const Transform3D now = ease.correct(current, target, 5.0);
    EXPECT_EQ(ease.running(), c.eases) << c.name;
    EXPECT_TRUE(now.is_equal_approx(c.eases ? current : target, 1e-5f)) << c.name;
    ASSERT_EQ(lines.lines().size(), 1u);
    char expected[96];
    std::snprintf(expected, sizeof expected, "ORVANE_ANCHOR correction=%s meters=%.3f degrees=%.2f",
                  c.eases ? "ease" : "snap", double(c.meters), double(c.degrees));
    EXPECT_EQ(lines.lines()[0], expected) << c.name;
    if (!c.eases) continue;
    // Half way the smoothstep weight is one half; at 0.2 s the target.
    auto mid = ease.step(5.1);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->origin.x, current.origin.x + c.meters * 0.5f, 1e-5f) << c.name;
    auto quarter = ease.step(5.05);
    EXPECT_NEAR(quarter->origin.x, current.origin.x + c.meters * 0.15625f, 1e-5f) << c.name;
    auto end = ease.step(5.2);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->is_equal_approx(target, 1e-5f)) << c.name;
    EXPECT_FALSE(ease.running());
    EXPECT_FALSE(ease.step(5.3));
  }
  // The same frame stops a running ease and logs nothing; a frame that is
  // not finite changes nothing.
  AnchorEase ease;
  (void)ease.correct(current, current * Transform3D::from_origin(Vec3(0.01f, 0, 0)), 1.0);
  ASSERT_TRUE(ease.running());
  log::Capture lines(true);
  EXPECT_TRUE(ease.correct(current, current, 1.1).is_equal_approx(current));
  EXPECT_FALSE(ease.running());
  EXPECT_TRUE(lines.lines().empty());
  EXPECT_TRUE(ease.correct(current, Transform3D::from_origin(Vec3(NAN, 0, 0)), 1.2).is_equal_approx(current));
}

TEST(AnchorEase, ARebaseKeepsTheRoomWhereItPhysicallyIs) {
  // The room in the world, the tracking origin, and a recentre that turns
  // and moves the reference frame.
  const Transform3D origin = turned(30.0f, Vec3(0.5f, 0, 0.2f));
  const Transform3D old_ref = Transform3D();
  const Transform3D new_ref = turned(-45.0f, Vec3(0.3f, 0, -1.0f));
  const Transform3D room = turned(10.0f, Vec3(2, 0, -3));
  // A point fixed in the real room has the same raw tracking coordinates
  // before and after; its world pose moves by origin x new x old^-1 x ...
  const Vec3 raw(1.0f, 1.2f, -2.0f);
  const Vec3 world_before = origin * (old_ref * raw);
  const Vec3 world_after = origin * (new_ref * raw);
  const Transform3D rebase = reference_rebase(origin, new_ref, old_ref);
  EXPECT_TRUE(is_equal_approx(rebase * world_before, world_after, 1e-5f));
  // A thing placed in the room stays over the same real point.
  const Vec3 in_room = room.affine_inverse() * world_before;
  EXPECT_TRUE(is_equal_approx((rebase * room) * in_room, world_after, 1e-5f));
  // A running ease is carried along, start and target alike.
  AnchorEase ease;
  (void)ease.correct(room, room * Transform3D::from_origin(Vec3(0.02f, 0, 0)), 0.0);
  ease.rebase(rebase);
  EXPECT_TRUE(ease.target().is_equal_approx(rebase * room * Transform3D::from_origin(Vec3(0.02f, 0, 0)), 1e-5f));
  EXPECT_TRUE(ease.step(0.0)->is_equal_approx(rebase * room, 1e-5f));
}

// ---- The provisional stage -------------------------------------------------------

namespace {

// Planes of the test: each step brings a new sample unless told otherwise.
class StepPlanes : public RelockPlanes {
 public:
  std::vector<PlaneRecord> planes;
  bool new_samples = true;
  std::uint64_t serial = 0;
  double now = 0.0;
  double updated = -1.0;
  void step(bool) override {
    if (new_samples) ++serial;
    updated = now;
  }
  std::uint64_t sample_serial() const override { return serial; }
  std::vector<PlaneRecord> live() const override { return planes; }
  std::vector<PlaneRecord> fresh(double after) const override {
    return updated > after ? planes : std::vector<PlaneRecord>();
  }
};

// Fits that answer with the ones they are given, in turn, `delay` steps
// after they were asked for; walls make a reference.
class ScriptedFits : public RelockFits {
 public:
  std::deque<RelockFit> fits;
  int asked = 0;
  int delay = 0;
  bool usable_reference(const std::vector<PlaneRecord>& planes) const override {
    return std::count_if(planes.begin(), planes.end(), [](const PlaneRecord& p) { return p.kind == "wall"; }) >= 2;
  }
  void start(std::vector<PlaneRecord>, std::vector<PlaneRecord>) override {
    ++asked;
    running_ = fits.empty() ? RelockFit{} : fits.front();
    if (!fits.empty()) fits.pop_front();
    wait_ = delay;
  }
  bool running() const override { return running_.has_value(); }
  std::optional<RelockFit> take() override {
    if (!running_ || wait_-- > 0) return std::nullopt;
    std::optional<RelockFit> out = running_;
    running_.reset();
    return out;
  }
  void cancel() override { running_.reset(); }

 private:
  std::optional<RelockFit> running_;
  int wait_ = 0;
};

RelockFit accepted(Vec3 t, float yaw_deg) {
  RelockFit f;
  f.accepted = true;
  f.transform = turned(yaw_deg, t);
  f.hypotheses = 12;
  f.residual_deg = 0.4;
  f.residual_m = 0.01;
  f.inliers = 3;
  f.reason = "ok";
  return f;
}

PlaneRecord wall(int id, const Transform3D& pose) {
  PlaneRecord p;
  p.id = id;
  p.kind = "wall";
  p.room_from_plane = pose;
  p.extents = Vec2(3, 2);
  return p;
}

const std::vector<PlaneRecord> kWalls = {wall(1, Transform3D()), wall(2, turned(90, Vec3(2, 0, 0)))};

}  // namespace

TEST(QrRelock, TwoAgreeingFitsConfirmOnlyWhenTheyFollowEachOtherWithin2s) {
  struct Case {
    const char* name;
    double gap;  // seconds between the two fits
    RelockFit second;
    bool confirms;
  };
  const Case cases[] = {
      {"0.6 s apart, 3 cm and 0.5 degrees off", 0.6, accepted(Vec3(0.13f, 0, 0), 5.5f), true},
      {"2.1 s apart", 2.1, accepted(Vec3(0.11f, 0, 0), 5.0f), false},
      {"0.6 s apart but 6 cm off", 0.6, accepted(Vec3(0.16f, 0, 0), 5.0f), false},
      {"0.6 s apart but 1.5 degrees off", 0.6, accepted(Vec3(0.1f, 0, 0), 6.5f), false},
      {"0.6 s apart, the second not accepted", 0.6, RelockFit{}, false},
  };
  const Transform3D seed = turned(40.0f, Vec3(1, 0, -2));
  for (const Case& c : cases) {
    log::Capture lines(true);
    StepPlanes planes;
    planes.planes = kWalls;
    ScriptedFits solver;
    solver.fits = {accepted(Vec3(0.1f, 0, 0), 5.0f), c.second};
    QrRelock relock;
    relock.begin(0.0, seed, kWalls, true, planes.serial);
    EXPECT_STREQ(relock.begin_prompt(), QrRelock::FINDING);
    // The first fit at 0.1 s; frames every 50 ms up to the second fit.
    std::optional<Transform3D> confirmed;
    for (double t = 0.1; t <= 0.1 + c.gap + 1e-9 && !confirmed; t += 0.05) {
      planes.now = t;
      // Fits happen only when asked: keep the planes quiet between the two.
      planes.new_samples = t < 0.1 + 1e-9 || t > 0.1 + c.gap - 1e-9;
      confirmed = relock.step(t, true, planes, &solver).confirm;
    }
    EXPECT_EQ(solver.asked, 2) << c.name;
    EXPECT_EQ(confirmed.has_value(), c.confirms) << c.name;
    if (confirmed) {
      EXPECT_TRUE(confirmed->is_equal_approx(seed * *c.second.transform, 1e-5f)) << c.name;
    }
    ASSERT_EQ(lines.matching("ORVANE_RELOCK").size(), 2u) << c.name;
    EXPECT_EQ(lines.matching("ORVANE_RELOCK hypotheses=12 yaw_deg=5.00 t=(0.100, 0.000, 0.000) residual_deg=0.40 "
                             "residual_m=0.010 inliers=3 result=reject reason=awaiting stable fit")
                  .size(),
              1u)
        << c.name;
    if (c.confirms) {
      EXPECT_NE(lines.matching("ORVANE_RELOCK").back().find("result=accept reason=ok"), std::string::npos);
    }
  }
}

TEST(QrRelock, AFitThatAnswersLaterStillCountsUnlessTrackingDroppedWhileItRan) {
  const Transform3D seed = turned(40.0f, Vec3(1, 0, -2));
  for (const bool drop : {false, true}) {
    StepPlanes planes;
    planes.planes = kWalls;
    ScriptedFits fits;
    fits.delay = 3;
    fits.fits = {accepted(Vec3(0.1f, 0, 0), 5.0f), accepted(Vec3(0.1f, 0, 0), 5.0f)};
    QrRelock relock;
    relock.begin(0.0, seed, kWalls, true, planes.serial);
    std::optional<Transform3D> confirmed;
    double at = 0.0;
    for (double t = 0.1; t < 3.0 && !confirmed; t += 0.05) {
      planes.now = t;
      // One untracked step while the first fit runs.
      const bool tracking = !(drop && t > 0.12 && t < 0.17);
      confirmed = relock.step(t, tracking, planes, &fits).confirm;
      at = t;
    }
    if (drop) {
      EXPECT_FALSE(confirmed) << "the first fit was given up: only one accepted fit is left";
      EXPECT_GE(fits.asked, 3);
    } else {
      ASSERT_TRUE(confirmed);
      EXPECT_TRUE(confirmed->is_equal_approx(seed * turned(5.0f, Vec3(0.1f, 0, 0)), 1e-5f));
      EXPECT_NEAR(at, 0.85, 0.01) << "the second fit, asked at 0.7 s, answered three steps later";
    }
  }
}

TEST(QrRelock, WithoutAUsableReferenceStructureIsSeenButNothingIsFitted) {
  StepPlanes planes;
  ScriptedFits solver;
  QrRelock relock;
  relock.begin(0.0, Transform3D(), {}, false, planes.serial);
  EXPECT_STREQ(relock.begin_prompt(), QrRelock::NO_REFERENCE);
  // One wall is no reference, but it is room structure.
  planes.planes = {kWalls[0]};
  (void)relock.step(0.5, true, planes, &solver);
  EXPECT_DOUBLE_EQ(relock.seen_at(), 0.5);
  // Two walls are a reference, yet the saved planes are not: no fit.
  planes.planes = kWalls;
  for (double t = 0.6; t < 3.0; t += 0.1) EXPECT_FALSE(relock.step(t, true, planes, &solver).confirm);
  EXPECT_EQ(solver.asked, 0);
  // No solver at all: the same.
  (void)relock.step(3.0, true, planes, nullptr);
  EXPECT_DOUBLE_EQ(relock.seen_at(), 3.0);
  // Losing tracking forgets what was seen.
  (void)relock.step(3.1, false, planes, &solver);
  EXPECT_DOUBLE_EQ(relock.seen_at(), -1.0);
}

TEST(QrRelock, AfterTwentyTrackedSecondsItAsksForAnotherWall) {
  StepPlanes planes;
  planes.new_samples = false;
  ScriptedFits solver;
  QrRelock relock;
  relock.begin(0.0, Transform3D(), kWalls, true, planes.serial);
  std::string prompt;
  double t = 0.0;
  // Untracked time does not count, and no single step counts over 0.4 s.
  for (; t < 10.0; t += 0.1) (void)relock.step(t, false, planes, &solver);
  (void)relock.step(10.0, true, planes, &solver);
  (void)relock.step(15.0, true, planes, &solver);  // a hitch counts 0.4 s
  EXPECT_NEAR(relock.tracked_time(), 0.4, 1e-9);
  for (t = 15.1; prompt.empty() && t < 60.0; t += 0.1) prompt = relock.step(t, true, planes, &solver).prompt;
  EXPECT_EQ(prompt, QrRelock::ANOTHER_WALL);
  EXPECT_NEAR(t - 0.1, 15.0 + 19.6, 0.15);
}
